#pragma once

#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"
#include "ZRCoreUI/ZRNib.h"

// The sheet in which the user types or pastes links: a dialog modal to the
// main window. Two or more lines that are all web links may become a
// numbered playlist; anything else goes to the link intake. Made with the
// main window. Main thread only.
class ZROpenURLsController {
public:
    static constexpr const char* kNibName = "ZROpenURLsController";

    explicit ZROpenURLsController(Gtk::Window& mainWindow);
    ~ZROpenURLsController();

    Gtk::Window& mainWindow() const { return *mainWindow_; }
    Gtk::Window& openWindow() const { return nib_->window(); }
    Gtk::TextView& textView() const { return *textView_; }
    bool isShown() const { return openWindow().get_visible(); }

    // Empties the text and shows the sheet.
    void runOpenPanel();
    // The sheet's confirming button.
    void open();
    void cancel();
    // Closes the sheet and opens the import of a link list.
    void importFromFile();

    // The lines of a text that may form a playlist: at least two, each a
    // whole web link (empty lines do not count). Empty when they do not.
    static std::vector<URL> playlistURLs(std::string_view text);

    ZROpenURLsController(const ZROpenURLsController&) = delete;
    ZROpenURLsController& operator=(const ZROpenURLsController&) = delete;

private:
    void closeSheet();
    // Asks whether the links form a playlist.
    void _addURLs(const std::vector<URL>& urls);

    Gtk::Window* mainWindow_;
    std::unique_ptr<ZRWindowController> nib_;
    Gtk::TextView* textView_ = nullptr;
};
