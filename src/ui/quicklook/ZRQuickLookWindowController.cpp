/*
 * Plays a download in a preview window and steps through the download queue. Setting a downloader
 * or stepping to another one ends in _reloadMedia(), which chooses the file or preview address,
 * swaps the player's media and adjusts title and window size. The shared controller is made on
 * demand and lives until its window closes: windowWillClose() stops playback, clears the shared
 * pointer and then deletes the object from the main loop. A reference from shared() must therefore
 * not be kept past that close.
 */
#include "ui/quicklook/ZRQuickLookWindowController.h"

#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/mediafile.h>

#include <algorithm>
#include <filesystem>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCoreUI/ZRStyleSheet.h"

namespace {

// Null or the controller whose window has not been closed yet; cleared before the object is
// deleted, so it does not dangle.
ZRQuickLookWindowController* sharedController = nullptr;

void wobble(Gtk::Widget& sender) {
    sender.remove_css_class(ZRQuickLookWindowController::kWobbleClass);
    sender.add_css_class(ZRQuickLookWindowController::kWobbleClass);
    // Taken off after the shake so the next one plays again; the slot ends with the widget.
    Glib::signal_timeout().connect_once(sigc::bind(sigc::mem_fun(sender, &Gtk::Widget::remove_css_class),
                                                   Glib::ustring(ZRQuickLookWindowController::kWobbleClass)),
                                        ZRQuickLookWindowController::kWobbleMilliseconds);
}

}  // namespace

ZRQuickLookWindowController& ZRQuickLookWindowController::shared() {
    if (!sharedController) {
        sharedController = new ZRQuickLookWindowController();
    }
    return *sharedController;
}

ZRQuickLookWindowController* ZRQuickLookWindowController::existingShared() {
    return sharedController;
}

ZRQuickLookWindowController::ZRQuickLookWindowController() : ZRWindowController(kNibName) {
    windowDidLoad();
}

void ZRQuickLookWindowController::windowDidLoad() {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRQuickLookWindowController.css");
    // A minimum height only: -1 leaves the width free, and titleBarHeight() measures what the bar
    // really takes.
    outlet<Gtk::Widget>("titleBar").set_size_request(-1, kTitleBarHeight);
    nextButton().signal_clicked().connect([this] { next(nextButton()); });
    previousButton().signal_clicked().connect([this] { previous(previousButton()); });
    window().signal_close_request().connect(
        [this] {
            windowWillClose();
            // False lets the window go on to close after the cleanup.
            return false;
        },
        false);
}

void ZRQuickLookWindowController::setDownloader(std::shared_ptr<ZRDownloader> downloader) {
    downloader_ = std::move(downloader);
    _reloadMedia();
}

// Width alone decides, and the halving happens once with integer division: when the width is over
// kLargeWidth, a height of 1081 becomes 540. A zero or negative side means the size is unknown.
std::optional<std::pair<int, int>> ZRQuickLookWindowController::contentSizeFor(int width, int height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    if (width > kLargeWidth) {
        return std::pair{width / 2, height / 2};
    }
    return std::pair{width, height};
}

void ZRQuickLookWindowController::_reloadMedia() {
    const auto quality = downloader_ ? downloader_->qualityForQuickLook() : std::nullopt;
    std::optional<URL> media;
    if (downloader_) {
        // A finished download plays from its file; the rest from the preview quality.
        if (auto file = downloader_->fileURL(); file && file->isFileURL()) {
            // The error_code overload reports a missing or unreadable file as false instead of
            // throwing, and the preview address is tried next.
            std::error_code error;
            if (std::filesystem::is_regular_file(file->fileSystemPath(), error)) {
                media = *file;
            }
        }
        if (!media && quality && quality->url) {
            media = quality->url;
        }
    }
    // The old stream is paused before it is replaced or dropped, so its sound does not run on
    // beside the new one.
    if (auto stream = playerView().get_media_stream()) {
        stream->pause();
    }
    // Reached without a downloader or when it offers nothing playable: title, player and stored
    // values are emptied so nothing of the previous item remains.
    if (!media) {
        mediaURL_.reset();
        contentSize_.reset();
        titleLabel().set_text("");
        playerView().set_media_stream({});
        return;
    }
    mediaURL_ = media;
    auto file = media->isFileURL() ? Gio::File::create_for_path(media->fileSystemPath().string())
                                   : Gio::File::create_for_uri(media->absoluteString());
    playerView().set_file(file);
    // Asked for again because set_file gave the player a new stream; the one paused above is no
    // longer its own.
    if (auto stream = playerView().get_media_stream()) {
        stream->play();
    }
    // Without a known size the window keeps the one it has.
    if (quality) {
        if (auto size = contentSizeFor(quality->width, quality->height)) {
            contentSize_ = size;
            // The content takes the size; the title area comes on top of it.
            window().set_default_size(size->first, size->second + titleBarHeight());
        }
    }
    // downloader_ cannot be null here, since media is only ever found through it.
    titleLabel().set_text(downloader_->metadata().title.value_or(""));
}

int ZRQuickLookWindowController::titleBarHeight() const {
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    outlet<Gtk::Widget>("titleBar")
        .measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    // The style or the contents may ask for more than the constant, and the window size has to
    // include the real height or the video area would shrink.
    return std::max(natural, kTitleBarHeight);
}

void ZRQuickLookWindowController::next(Gtk::Widget& sender) {
    step(sender, 1);
}

void ZRQuickLookWindowController::previous(Gtk::Widget& sender) {
    step(sender, -1);
}

void ZRQuickLookWindowController::step(Gtk::Widget& sender, int direction) {
    if (!downloader_) {
        return;
    }
    // The position is looked up afresh in a copy of the queue at each step, as downloads may have
    // come or gone. A downloader no longer in it has no neighbours, so the click does nothing.
    const auto queue = ZRDownloadsController::shared().downloaders();
    const auto found = std::find(queue.begin(), queue.end(), downloader_);
    if (found == queue.end()) {
        return;
    }
    const auto index = found - queue.begin();
    const auto target = index + direction;
    // The target is signed, so stepping back from index 0 gives -1 rather than a huge number. In a
    // queue of three, 2 + 1 = 3 is past the end; both cases shake the button and keep the current
    // item.
    if (target < 0 || target >= static_cast<long>(queue.size())) {
        wobble(sender);
        return;
    }
    downloader_ = queue[static_cast<std::size_t>(target)];
    _reloadMedia();
}

void ZRQuickLookWindowController::windowWillClose() {
    if (auto stream = playerView().get_media_stream()) {
        stream->pause();
    }
    playerView().set_media_stream({});
    // Clearing the pointer first lets shared() make a new controller before the idle call runs,
    // and a repeated close no longer matches, so the deletion is queued once.
    if (sharedController == this) {
        sharedController = nullptr;
        // Not while the window is still closing.
        Glib::signal_idle().connect_once([this] { delete this; });
    }
}
