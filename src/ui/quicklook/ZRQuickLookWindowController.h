#pragma once

#include <memory>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCoreUI/ZRNib.h"

// The preview player of a download. One window, made on first use and kept
// for the run; so far it shows the download's title, the player is still to
// come. Main thread only.
class ZRQuickLookWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRQuickLookWindowController";

    static ZRQuickLookWindowController& shared();

    const std::shared_ptr<ZRDownloader>& downloader() const { return downloader_; }
    // Shows the download in the window.
    void setDownloader(std::shared_ptr<ZRDownloader> downloader);

private:
    ZRQuickLookWindowController();

    std::shared_ptr<ZRDownloader> downloader_;
};
