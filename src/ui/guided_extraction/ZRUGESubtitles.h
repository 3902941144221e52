#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRSubtitleQuality.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"
#include "ui/guided_extraction/ZRUGEFoundItems.h"

class ZRBadgedButton;

// The extraction window's subtitle tracks: the toolbar button's menu, and
// saving a chosen track straight into the download folder (it never goes to
// the queue). A banner over the page shows while any save runs. Main thread
// only; the fetch and the write run on the global queue.
class ZRUGESubtitles : public ZRObject {
public:
    using SubtitleItem = ZRUGEResourceProcessor::SubtitleItem;

    // What a save needs, fixed on the main thread when it starts.
    struct SaveRequest {
        URL source;
        ZRSubtitleFormat format;  // the format the parser reads the track as
        std::string baseName;
        URL folder;
        std::optional<URL> page;
        std::string pathExtension;
    };

    // Both the overlay and the button belong to the window, which outlives this.
    ZRUGESubtitles(ZRUGEFoundItems& items, ZRBadgedButton& button, Gtk::Overlay& overlay,
                   Gtk::Window& window);
    ~ZRUGESubtitles() override;
    ZRUGESubtitles(const ZRUGESubtitles&) = delete;
    ZRUGESubtitles& operator=(const ZRUGESubtitles&) = delete;

    // The toolbar button's menu: one entry per track, then Clear; a disabled
    // "No Subtitles" when there is none.
    void showSubtitles();
    void _downloadSubtitles(const std::shared_ptr<SubtitleItem>& item);
    void _clearSubtitles();

    // The menu as last shown (made on first use).
    Gtk::PopoverMenu& menu();
    // The menu's actions ("subtitles.download" with the entry's index, "subtitles.clear").
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return _actions; }
    // The saves started and not yet finished.
    int savesInFlight() const { return _savesInFlight; }
    // The banner shown while any save runs.
    Gtk::Revealer& progressIndicator() { return *_progress; }

    // The file name a track is saved under: the page title, its slashes as
    // colons (the name stays one component).
    static std::string baseName(const std::string& pageTitle);
    // The save for a track, with the settings of this moment; absent when no
    // parser reads the track, declared or detected.
    static std::optional<SaveRequest> saveRequest(const SubtitleItem& item);
    // Writes the track to a free name in the folder; the file, or throws
    // with the text the user is shown. Blocks: never on the main thread.
    static std::filesystem::path save(const SaveRequest& request);

private:
    void _finishSave(const std::shared_ptr<SubtitleItem>& item, const std::optional<std::string>& error);
    void _updateBadge();
    void _updateProgress();

    ZRUGEFoundItems& _items;
    ZRBadgedButton& _button;
    Gtk::Window& _window;
    Gtk::Overlay& _overlay;
    Glib::RefPtr<Gio::SimpleActionGroup> _actions;
    std::unique_ptr<Gtk::PopoverMenu> _menu;
    // The tracks of the menu on screen, by the index its entries carry.
    std::vector<std::shared_ptr<SubtitleItem>> _menuItems;
    Gtk::Revealer* _progress = nullptr;
    int _savesInFlight = 0;
};
