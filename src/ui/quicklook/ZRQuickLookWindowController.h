#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/video.h>

#include <memory>
#include <optional>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/URL.h"
#include "ZRCoreUI/ZRNib.h"

// The preview player of a queued download: a small dark window that plays
// the download's preview quality at its size (half of it beyond 2048 pixels
// wide), shows its title and steps through the queue. One window at a time:
// made by the first Quick Look, dropped when it closes. Main thread only.
class ZRQuickLookWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRQuickLookWindowController";
    static constexpr int kTitleBarHeight = 28;
    static constexpr int kLargeWidth = 2048;
    // The class that makes a step button shake once.
    static constexpr const char* kWobbleClass = "wobble";
    static constexpr unsigned kWobbleMilliseconds = 600;

    // The window of the moment, made when there is none.
    static ZRQuickLookWindowController& shared();
    // The window of the moment, if there is one.
    static ZRQuickLookWindowController* existingShared();

    const std::shared_ptr<ZRDownloader>& downloader() const { return downloader_; }
    // Shows the download in the window.
    void setDownloader(std::shared_ptr<ZRDownloader> downloader);

    // Plays the download's preview, or empties the window when it has none.
    void _reloadMedia();
    // The step buttons: the neighbouring download of the queue, or a shake
    // of the button at either end.
    void next(Gtk::Widget& sender);
    void previous(Gtk::Widget& sender);

    // What plays: the finished file when it is on disk, else the preview quality's link.
    std::optional<URL> mediaURL() const { return mediaURL_; }
    // The size of the content the preview asked for, if it did.
    std::optional<std::pair<int, int>> contentSize() const { return contentSize_; }

    // The height of the title area above the player.
    int titleBarHeight() const;

    Gtk::Video& playerView() const { return outlet<Gtk::Video>("playerView"); }
    Gtk::Label& titleLabel() const { return outlet<Gtk::Label>("titleLabel"); }
    Gtk::Button& nextButton() const { return outlet<Gtk::Button>("nextButton"); }
    Gtk::Button& previousButton() const { return outlet<Gtk::Button>("previousButton"); }

    // The content size for a preview of that many pixels, if it gives one.
    static std::optional<std::pair<int, int>> contentSizeFor(int width, int height);

private:
    ZRQuickLookWindowController();
    void windowDidLoad();
    void step(Gtk::Widget& sender, int direction);
    // Stops playback and drops the window.
    void windowWillClose();

    std::shared_ptr<ZRDownloader> downloader_;
    std::optional<URL> mediaURL_;
    std::optional<std::pair<int, int>> contentSize_;
};
