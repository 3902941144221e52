#include "ui/quicklook/ZRQuickLookWindowController.h"

#include <gtkmm/label.h>

ZRQuickLookWindowController& ZRQuickLookWindowController::shared() {
    static auto* controller = new ZRQuickLookWindowController();
    return *controller;
}

ZRQuickLookWindowController::ZRQuickLookWindowController() : ZRWindowController(kNibName) {}

void ZRQuickLookWindowController::setDownloader(std::shared_ptr<ZRDownloader> downloader) {
    downloader_ = std::move(downloader);
    std::string title;
    if (downloader_) {
        title = downloader_->metadata().title.value_or(downloader_->url().lastPathComponent());
    }
    outlet<Gtk::Label>("titleLabel").set_text(title);
}
