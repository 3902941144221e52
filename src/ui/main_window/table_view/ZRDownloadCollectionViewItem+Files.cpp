// The row's commands on the download's files and links.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>

#include <nlohmann/json.hpp>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "VarquineUI/VQOpenWithMenu.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"
#include "ui/quicklook/ZRQuickLookWindowController.h"
#include "ui/util/ZRFileChooser.h"

using State = ZRDownloader::State;

namespace {

// Hands out a reference to a function-local static, so setPanelRunner can replace the runner and
// runPanel sees the change. While the runner is empty, runPanel falls back to the real file
// chooser.
ZRDownloadCollectionViewItem::PanelRunner& panelRunner() {
    static ZRDownloadCollectionViewItem::PanelRunner runner;
    return runner;
}

// Gives null for a missing or hidden main window; the chooser then opens without a parent.
Gtk::Window* visibleMainWindow() {
    Gtk::Window* window = ZRApplication::shared().mainWindow();
    return window && window->get_visible() ? window : nullptr;
}

// A file chooser run in a nested loop until it is answered.
std::optional<std::filesystem::path> runFileChooser(
    const ZRDownloadCollectionViewItem::PanelRequest& request) {
    using Kind = ZRDownloadCollectionViewItem::PanelRequest::Kind;
    const bool save = request.kind == Kind::save;
    auto chooser = Gtk::FileChooserNative::create(
        save ? Localized("Save") : Localized("Select Destination Folder..."),
        save ? Gtk::FileChooser::Action::SAVE : Gtk::FileChooser::Action::SELECT_FOLDER);
    if (auto* parent = visibleMainWindow()) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    if (save) {
        chooser->set_current_name(request.suggestedName);
    }
    // Suffixes are written without a dot, such as "json". An empty list sets no filter at all, so
    // the chooser shows files of every kind.
    if (!request.allowedFileTypes.empty()) {
        auto filter = Gtk::FileFilter::create();
        for (const auto& type : request.allowedFileTypes) {
            filter->add_suffix(type);
        }
        chooser->set_filter(filter);
    }
    if (request.initialFolder) {
        chooser->set_current_folder(Gio::File::create_for_path(request.initialFolder->string()));
    }
    return ZRRunFileChooserModally(chooser);
}

void showConfirmation() {
    ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
        Localized("Done"), std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

// Saves one track to the chosen file on a worker; the completion gets the
// failure's text, nothing on success, on the main thread.
void saveTrack(const ZRSubtitleQuality& track, const std::filesystem::path& destination,
               std::function<void(std::optional<std::string>)> completion) {
    // A format without a parser class cannot be written. The completion then runs at once, before
    // saveTrack returns; in the other case it runs later, from the main queue.
    const ZRSubtitleParser* parser = track.format.formatClass();
    if (!parser) {
        completion(Localized("The subtitles are in a format that cannot be saved."));
        return;
    }
    // The track, path and completion are captured by copy, so the worker depends on nothing the
    // caller keeps. The parser is a bare pointer and must stay valid until the save has ended.
    DispatchQueue::global().async([parser, track, destination, completion] {
        // The caller has moved on by the time the save fails, so an exception could not reach it;
        // it is turned into text for the completion instead.
        std::optional<std::string> failure;
        try {
            parser->saveSubtitles(track, URL::fileURL(destination));
        } catch (const ZRSubtitleParser::Error& error) {
            failure = error.error().localizedDescription();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The completions show alerts and notifications, so they go back to the main thread rather
        // than run on the worker.
        DispatchQueue::main().async([completion, failure] { completion(failure); });
    });
}

}  // namespace

// The runner is shared by every row, not kept per item. Setting an empty one brings the file
// chooser back.
void ZRDownloadCollectionViewItem::setPanelRunner(PanelRunner runner) {
    panelRunner() = std::move(runner);
}

// The call returns only once the panel is answered, and an empty result means nothing was chosen.
// The chooser's nested loop lets other events run meanwhile, so callers read what must not change
// before this call and what must be current after it.
std::optional<std::filesystem::path> ZRDownloadCollectionViewItem::runPanel(const PanelRequest& request) {
    if (panelRunner()) {
        return panelRunner()(request);
    }
    return runFileChooser(request);
}

void ZRDownloadCollectionViewItem::showErrorAlert(const std::string& message) {
    ZRAlert alert;
    alert.setAlertStyle(ZRAlert::Style::Warning);
    alert.setMessageText(message);
    alert.addOKButton();
    alert.runModal();
}

// A download without a title passes an empty string to the sanitizer.
std::string ZRDownloadCollectionViewItem::suggestedFileName(const std::string& extension) const {
    // Titles come from web pages: the suggestion is one safe file name.
    return ZRPathUtilities::sanitizedFileName(downloader_->metadata().title.value_or(""), extension);
}

// Prefers the referring page over the download's own address, which may be that of the media
// itself. Opening in the browser, guided extraction and the plain copy command all go through
// here.
URL ZRDownloadCollectionViewItem::pageLink() const {
    if (const auto referer = downloader_->refererURL()) {
        return *referer;
    }
    return downloader_->url();
}

std::string ZRDownloadCollectionViewItem::subtitleFileExtension(const ZRSubtitleQuality& track,
                                                                bool keepOriginalFormat) {
    // The engine's rule: what it writes under this name is really of that format.
    return track.format.pathExtension(keepOriginalFormat);
}

// ---- Subtitles ----

void ZRDownloadCollectionViewItem::downloadSpecificSubtitles(int index) {
    // The index is a position in the download's own track order, as makeSubtitlesMenu stores it in
    // the "download-subtitles" items. The list may have changed since that menu was built, so an
    // index outside it is ignored.
    const auto tracks = downloader_->subtitleQualities();
    if (index < 0 || static_cast<std::size_t>(index) >= tracks.size()) {
        return;
    }
    // Copied before the panel opens, so the track that was picked is the one saved even if the
    // list changes while the user chooses a file.
    const auto track = tracks[static_cast<std::size_t>(index)];
    const std::string extension = subtitleFileExtension(
        track, ZRPreferences::shared().get(ZRCorePreferences::keepOriginalSubtitlesFormat));
    const auto chosen =
        runPanel({PanelRequest::Kind::save, suggestedFileName(extension), {extension}, std::nullopt});
    if (!chosen) {
        return;
    }
    // The callback captures nothing of the row, so it can report the result even after the row is
    // gone.
    saveTrack(track, *chosen, [](std::optional<std::string> failure) {
        if (failure) {
            ZRAlert alert;
            alert.setMessageText(*failure);
            alert.addOKButton();
            alert.show([](int) {});
        } else {
            showConfirmation();
        }
    });
}

void ZRDownloadCollectionViewItem::downloadSubtitles() {
    const bool keep = ZRPreferences::shared().get(ZRCorePreferences::keepOriginalSubtitlesFormat);
    // Read once, before the panel; selecting another track while the panel is open does not change
    // what gets saved.
    const auto selected = downloader_->selectedSubtitleQuality();
    // Without the keep-format preference this is "srt"; with it, the selected track's own
    // extension. With the preference on and no track selected it stays empty: the name then still
    // ends in "srt", but no file type filter is set.
    std::optional<std::string> extension;
    if (!keep) {
        extension = "srt";
    } else if (selected) {
        extension = subtitleFileExtension(*selected, true);
    }
    PanelRequest request{
        PanelRequest::Kind::save, suggestedFileName(extension.value_or("srt")), {}, std::nullopt};
    if (extension) {
        request.allowedFileTypes = {*extension};
    }
    const auto chosen = runPanel(request);
    if (!chosen) {
        return;
    }
    if (!selected) {
        showErrorAlert(Localized("No subtitles are selected."));
        return;
    }
    // The save ends later on the main thread, when the row may no longer exist. The weak reference
    // neither keeps the row alive nor dangles; the alert is shown only if the row is still there.
    ZRWeakReference<ZRDownloadCollectionViewItem> row(this);
    saveTrack(*selected, *chosen, [row](std::optional<std::string> failure) {
        if (failure) {
            if (auto* self = row.get()) {
                self->showErrorAlert(*failure);
            }
        }
    });
}

// ---- Metadata and thumbnail ----

void ZRDownloadCollectionViewItem::saveMetadata() {
    PanelRequest request{PanelRequest::Kind::save, suggestedFileName("json"), {"json"}, std::nullopt};
    // Starts in the folder of the downloaded file when there is a local one; otherwise the chooser
    // decides where to open.
    if (const auto file = downloader_->fileURL(); file && file->isFileURL()) {
        request.initialFolder = file->fileSystemPath().parent_path();
    }
    const auto chosen = runPanel(request);
    if (!chosen) {
        return;
    }
    // The JSON is built inside the try because dump() throws on text that is not valid UTF-8. It
    // is built before the write begins, so such a failure leaves the chosen file untouched.
    try {
        ZRFileUtilities::writeFileAtomically(*chosen,
                                             downloader_->metadata().dictionaryRepresentation().dump());
    } catch (const std::exception& error) {
        showErrorAlert(error.what());
    }
}

void ZRDownloadCollectionViewItem::saveThumbnail() {
    // Taken before the panel opens, so the saved image is the one the download had when the
    // command was given.
    const auto image = downloader_->metadata().previewImage;
    const auto chosen = runPanel({PanelRequest::Kind::save, suggestedFileName("jpg"), {"jpg"}, std::nullopt});
    if (!chosen) {
        return;
    }
    // Collects the one message to show: any text here leads to the alert at the end, and none
    // leads to the confirmation.
    std::optional<std::string> failure;
    if (!image || image->empty()) {
        failure = Localized("The download has no thumbnail image.");
    } else {
        // The loader and save calls share this error. It starts as null, as GLib requires, and a
        // failing step fills it while the later steps are skipped.
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, image->data(), image->size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error)) {
            // The loader owns this pixbuf, so the loader may be released only after the save. The
            // result can be null even though both calls succeeded, which the last branch below
            // reports.
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        } else {
            // A loader has to be closed before its last reference is dropped, even after a failed
            // write. Null is passed so that the first error is kept.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        if (pixbuf) {
            // Encodes beside the target, "a.jpg" by way of "a.jpg.part", so the rename stays
            // within one folder and an existing file is replaced only by a complete image.
            const std::string temporary = chosen->string() + ".part";
            // Options are key and value strings ended by a null; the quality runs from 0 to 100.
            if (gdk_pixbuf_save(pixbuf, temporary.c_str(), "jpeg", &error, "quality", "90", nullptr)) {
                std::error_code code;
                std::filesystem::rename(temporary, *chosen, code);
                if (code) {
                    std::filesystem::remove(temporary, code);
                    failure = Localized("The thumbnail image could not be saved.");
                }
            }
        }
        // GLib's message comes first. The general text is for an image that gave neither a pixbuf
        // nor an error.
        if (error) {
            failure = error->message;
            g_clear_error(&error);
        } else if (!pixbuf && !failure) {
            failure = Localized("The thumbnail image could not be read.");
        }
        g_object_unref(loader);
    }
    if (failure) {
        showErrorAlert(*failure);
    } else {
        showConfirmation();
    }
}

// ---- Rename and destination ----

void ZRDownloadCollectionViewItem::renameDownload() {
    // The callback holds the download itself, because the row may show another one by the time the
    // alert is answered. The name goes to the download the user asked to rename.
    const auto downloader = downloader_;
    ZRAlert alert;
    alert.setMessageText(Localized("Enter new name:"));
    alert.addButton(Localized("Rename"));
    alert.addButton(Localized("Cancel"));
    ZRWeakReference<ZRDownloadCollectionViewItem> row(this);
    alert.show(downloader->metadata().title.value_or(""), false,
               [row, downloader](std::optional<std::string> text) {
                   if (!text) {
                       return;
                   }
                   // The title only names the download; the engine makes the file name
                   // from it with its own safe naming, inside the destination folder.
                   auto metadata = downloader->metadata();
                   // Each step reads the metadata back before changing one field, so anything
                   // setMetadata alters on its own is carried along instead of being overwritten
                   // by an older copy. The custom title flag is off while the title is replaced
                   // and comes on last.
                   metadata.hasCustomTitle = false;
                   downloader->setMetadata(metadata);
                   metadata = downloader->metadata();
                   metadata.wasRenamed = true;
                   downloader->setMetadata(metadata);
                   metadata = downloader->metadata();
                   metadata.title = *text;
                   downloader->setMetadata(metadata);
                   metadata = downloader->metadata();
                   metadata.hasCustomTitle = true;
                   downloader->setMetadata(metadata);
                   // The title is redrawn only if the row still exists and still shows this
                   // download.
                   if (auto* self = row.get(); self && self->downloader_ == downloader) {
                       self->reloadTitle();
                   }
               });
}

// The download is held from before the panel, so the folder goes to the one the command was meant
// for even if the row changes its download meanwhile.
void ZRDownloadCollectionViewItem::selectDestination() {
    const auto downloader = downloader_;
    const auto chosen = runPanel({PanelRequest::Kind::chooseFolder, "", {}, std::nullopt});
    if (!chosen) {
        return;
    }
    // The state is read after the panel closes, because the download can move on while it is open.
    // Outside processing and ready, the chosen folder is dropped.
    const State state = downloader->state();
    if (state == State::processing || state == State::ready) {
        downloader->setCustomDestinationFolderURL(URL::fileURL(*chosen, true));
    }
}

// ---- Opening ----

void ZRDownloadCollectionViewItem::openWithApplication(const std::string& applicationIdentifier) {
    const auto file = downloader_->fileURL();
    const auto application = VQOpenWithMenu::application(applicationIdentifier);
    if (!file) {
        return;
    }
    // The callback owns copies of the URL and the identifier and uses no row, so it may run after
    // the row is gone.
    ZRWorkspace::shared().openURLs({*file}, application,
                                   [file = *file, applicationIdentifier](std::optional<std::string> error) {
                                       if (error) {
                                           ZRLog("Can't open " + file.absoluteString() + " with " +
                                                 applicationIdentifier + " due to error " + *error);
                                       }
                                   });
}

void ZRDownloadCollectionViewItem::openInMorvane(const std::string& presetIdentifier) {
    const auto file = downloader_->fileURL();
    if (!file) {
        return;
    }
    // The menu hands over only an identifier, so the preset is looked up in the current list. One
    // that has since disappeared starts no conversion.
    for (const auto& preset : ZRMorvaneIntegration::shared().availablePresets()) {
        if (preset.identifier == presetIdentifier) {
            ZRMorvaneIntegration::shared().convertFile(*file, preset);
            return;
        }
    }
}

void ZRDownloadCollectionViewItem::openSelectedLinkInBrowser() {
    const URL link = pageLink();
    // A page's link could name any scheme; only web pages go to the browser.
    const std::string scheme = link.absoluteString().substr(0, link.absoluteString().find(':'));
    // A link beginning with "file:" gives the scheme "file" and is only logged. Without a colon,
    // find returns npos and the whole text is compared, which fails here as well.
    if (scheme != "http" && scheme != "https") {
        ZRLog("Not opening a link that is no web page: " + link.absoluteString());
        return;
    }
    ZRWorkspace::shared().openURL(link);
}

void ZRDownloadCollectionViewItem::openInUserGuidedExtraction() {
    // Extraction starts from the page the media was found on, if known, not from the media
    // address.
    ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(pageLink());
}

void ZRDownloadCollectionViewItem::openInExternalApplication() {
    // Only a local file is opened; a download without one does nothing.
    if (const auto file = downloader_->fileURL(); file && file->isFileURL()) {
        ZRWorkspace::shared().openURL(*file);
    }
}

void ZRDownloadCollectionViewItem::revealDownloadInFinder() {
    if (const auto file = downloader_->fileURL()) {
        ZRWorkspace::shared().activateFileViewerSelectingURLs({*file});
    }
}

void ZRDownloadCollectionViewItem::moveToTrash() {
    const auto file = downloader_->fileURL();
    // Only a file that is complete may go: a finished state can come with an error, so both are
    // checked. The test for a missing file must stand before isFileURL, which dereferences it.
    if (downloader_->state() != State::finished || downloader_->error() || !file || !file->isFileURL()) {
        return;
    }
    try {
        Gio::File::create_for_path(file->fileSystemPath().string())->trash();
    } catch (const Glib::Error& error) {
        showErrorAlert(error.what());
    }
}

void ZRDownloadCollectionViewItem::quickLook() {
    auto& controller = ZRQuickLookWindowController::shared();
    // The controller is shared by all rows, so it is given this row's download before its window
    // is shown.
    controller.setDownloader(downloader_);
    controller.showWindow();
}

void ZRDownloadCollectionViewItem::copySelectedLink(bool downloadURL) {
    const URL link = downloadURL ? downloader_->url() : pageLink();
    const std::string text = link.absoluteString();
    // Lines of a text/uri-list end with CR LF. The plain string offered beside it stays without a
    // line end, so pasting into text adds no break.
    const std::string uriList = text + "\r\n";
    GBytes* bytes = g_bytes_new(uriList.data(), uriList.size());
    GdkContentProvider* providers[] = {gdk_content_provider_new_for_bytes("text/uri-list", bytes),
                                       gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str())};
    // The provider holds its own reference to the bytes, so the local one is released here.
    g_bytes_unref(bytes);
    // The union takes over both providers, so they must not be released separately. The clipboard
    // takes its own reference to the union, which is why only that is released at the end.
    GdkContentProvider* content = gdk_content_provider_new_union(providers, 2);
    gdk_clipboard_set_content(view_.get_clipboard()->gobj(), content);
    g_object_unref(content);
}
