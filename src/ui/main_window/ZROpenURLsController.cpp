/*
 * Takes the text entered in a sheet over the main window and turns its links into downloads. Two
 * or more non-empty lines that are all http links lead to the question of playlist or individual
 * links; other text goes through allURLs. Individual links are handed to the drag operation
 * processor, while a playlist is built here as numbered downloaders and added in one call. The
 * sheet closes once links are handed on, or on cancel or import, so backing out of a question
 * keeps the text.
 */
#include "ui/main_window/ZROpenURLsController.h"

#include <gtkmm/button.h>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ui/main_window/ZRDragOperationProcessor.h"

ZROpenURLsController::ZROpenURLsController(Gtk::Window& mainWindow)
    : mainWindow_(&mainWindow), nib_(std::make_unique<ZRWindowController>(kNibName)) {
    textView_ = &nib_->outlet<Gtk::TextView>("textView");
    nib_->outlet<Gtk::Button>("openButton").signal_clicked().connect([this] { open(); });
    nib_->outlet<Gtk::Button>("cancelButton").signal_clicked().connect([this] { cancel(); });
    nib_->outlet<Gtk::Button>("importButton").signal_clicked().connect([this] { importFromFile(); });
    openWindow().set_default_widget(nib_->outlet<Gtk::Button>("openButton"));
    openWindow().signal_close_request().connect(
        [this] {
            // Returning true stops GTK's default close handling, so the window is only hidden and
            // its widgets stay usable for the next runOpenPanel.
            cancel();
            return true;
        },
        false);
}

ZROpenURLsController::~ZROpenURLsController() = default;

void ZROpenURLsController::runOpenPanel() {
    // Closing only hides the sheet, so the text of the last use would still be there.
    textView_->get_buffer()->set_text("");
    auto& sheet = openWindow();
    sheet.set_transient_for(*mainWindow_);
    sheet.set_modal(true);
    sheet.present();
    textView_->grab_focus();
}

void ZROpenURLsController::closeSheet() {
    openWindow().set_visible(false);
}

void ZROpenURLsController::cancel() {
    closeSheet();
}

void ZROpenURLsController::importFromFile() {
    closeSheet();
    ZRApplicationActions::activate("import-from-file");
}

// All or nothing: one line that does not start with "http" or does not parse empties the result,
// which open() takes as "not a playlist". Two links with a blank line between them give two URLs;
// a third line "notes" gives none. Order and duplicates are kept.
std::vector<URL> ZROpenURLsController::playlistURLs(std::string_view text) {
    std::vector<std::string> lines;
    for (auto& line : ZRString::components(text, ZRString::kNewlineCharacters)) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    if (lines.size() < 2) {
        return {};
    }
    std::vector<URL> urls;
    for (const auto& line : lines) {
        auto url = line.starts_with("http") ? URL::fromString(line) : std::nullopt;
        if (!url) {
            return {};
        }
        urls.push_back(std::move(*url));
    }
    return urls;
}

void ZROpenURLsController::open() {
    const std::string text = textView_->get_buffer()->get_text();
    if (auto urls = playlistURLs(text); !urls.empty()) {
        _addURLs(urls);
        return;
    }
    const auto urls = allURLs(text);
    if (urls.empty()) {
        ZRAlert alert;
        alert.setMessageText(Localized("No URLs found!"));
        alert.addButton(Localized("OK"));
        alert.runModal();
        return;
    }
    ZRDragOperationProcessor().processURLs(urls);
    closeSheet();
}

void ZROpenURLsController::_addURLs(const std::vector<URL>& urls) {
    ZRAlert question;
    question.setMessageText(Localized("Would you like to add these links as a playlist or individually?"));
    question.setInformativeText(Localized("Playlist download will have the links indexed."));
    question.addButton(Localized("Playlist"));
    question.addButton(Localized("Individually"));
    question.addCancelButton();
    const int answer = question.runModal();
    // Answers follow the order in which the buttons were added: second is Individually, third is
    // Cancel. Any other answer carries on as a playlist.
    if (answer == ZRAlert::kSecondButtonReturn) {
        ZRDragOperationProcessor().processURLs(urls);
        closeSheet();
        return;
    }
    if (answer == ZRAlert::kThirdButtonReturn) {
        return;
    }

    ZRAlert nameAlert;
    nameAlert.setMessageText(Localized("Please enter playlist name:"));
    nameAlert.addButton(Localized("Continue"));
    nameAlert.addCancelButton();
    const auto name = nameAlert.runModal("", false);
    // No value stops here with the sheet still open; an empty name goes on and is stored below as
    // nullopt.
    if (!name) {
        return;
    }

    std::vector<ZRDownloadsController::Downloader> downloaders;
    const int count = static_cast<int>(urls.size());
    for (int index = 0; index < count; ++index) {
        const URL& url = urls[static_cast<std::size_t>(index)];
        const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url);
        auto downloader = type ? type->make(url, ZRDownloadQualities::empty())
                               : HTTPDirectDownloader::make(url, ZRDownloadQualities::empty());
        // This is a copy, so the change takes effect only through setMetadata. Positions count
        // from 1: the last of three links gets index 3 and count 3.
        auto metadata = downloader->metadata();
        metadata.playlistInformation = ZRDownloader::PlaylistInformation{
            index + 1, name->empty() ? std::nullopt : std::optional<std::string>(*name), count, false};
        downloader->setMetadata(std::move(metadata));
        downloaders.push_back(std::move(downloader));
    }
    ZRDownloadsController::shared().addDownloaders(downloaders);
    closeSheet();
}
