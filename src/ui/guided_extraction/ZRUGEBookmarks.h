#pragma once

#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/listview.h>
#include <gtkmm/popover.h>
#include <gtkmm/popovermenu.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRNib.h"

class ZRGuidedExtractionWindowController;
class ZRPreferences;

// A named address of the extraction browser.
struct ZRUGEBookmark {
    std::string name;
    URL url;

    std::string urlString() const { return url.absoluteString(); }
    // Keeps the address when the text is no URL.
    void setURLString(std::string_view text);

    // {"name": text, "url": {"relative": text}}, the keyed form earlier runs stored.
    PropertyList toPropertyList() const;
    static ZRUGEBookmark fromPropertyList(const PropertyList& list);
    friend bool operator==(const ZRUGEBookmark&, const ZRUGEBookmark&) = default;
};

// The stored list, under "ZRUGEBookmarks" of the preferences.
namespace ZRUGEBookmarks {

constexpr std::string_view kKey = "ZRUGEBookmarks";
// Where a list that could not be read is kept, with the time it was found.
constexpr std::string_view kUnreadablePrefix = "ZRUGEBookmarks.unreadable-";

// The stored list in adding order. A stored value that does not read is
// moved aside under kUnreadablePrefix (never over an earlier one) and the
// list starts empty, so the next save cannot overwrite the user's bookmarks.
std::vector<ZRUGEBookmark> read(ZRPreferences& preferences);
// Writes the whole list at once and synchronises the store.
void save(ZRPreferences& preferences, const std::vector<ZRUGEBookmark>& bookmarks);
// The address a user typed for a bookmark: web addresses (non-ASCII escaped)
// and scripts; nothing for anything else.
std::optional<URL> urlFromEnteredText(std::string_view text);

}  // namespace ZRUGEBookmarks

// The bookmarks popover of the extraction window: its list opens a bookmark
// on a double click (or Return) and offers Rename, Change URL and Remove on a
// right click or a Control-click. Main thread only.
class ZRUGEBookmarksViewController : public ZRNibController {
public:
    using Bookmark = ZRUGEBookmark;
    static constexpr const char* kNibName = "ZRUGEBookmarksViewController";

    // The popover points at the anchor, which must outlive this controller.
    ZRUGEBookmarksViewController(ZRGuidedExtractionWindowController& guidedExtractionController,
                                 Gtk::Widget& anchor);
    ~ZRUGEBookmarksViewController() override;

    Gtk::Popover& view() const { return outlet<Gtk::Popover>("view"); }
    Gtk::ListView& tableView() const { return outlet<Gtk::ListView>("tableView"); }
    Gtk::Widget& noBookmarksView() const { return outlet<Gtk::Widget>("noBookmarksView"); }
    Gtk::Widget& scrollView() const { return outlet<Gtk::Widget>("scrollView"); }
    Gtk::Button& addButton() const { return outlet<Gtk::Button>("addButton"); }
    // The menu of a row, while one is open.
    Gtk::PopoverMenu* rowMenu() const { return _rowMenu; }
    const std::vector<Bookmark>& bookmarks() const { return _bookmarks; }
    // The question being asked (a name or an address), if any.
    const std::optional<ZRAlert>& alert() const { return _alert; }

    // Reads the stored list again and opens the popover.
    void show();
    void viewWillAppear();
    void addCurrentURL();
    void _openBookmark(unsigned row);
    void _renameBookmark(unsigned row);
    void _changeURL(unsigned row);
    void _removeBookmark(unsigned row);
    // The row's menu, as a right click opens it.
    void showMenu(unsigned row, double x, double y, Gtk::Widget& over);

private:
    void _updateNoBookmarksView();
    void reloadTable();
    void save();
    void ask(std::string_view message, std::string_view text, std::function<void(std::string)> answer);

    ZRGuidedExtractionWindowController& _guidedExtractionController;
    Glib::RefPtr<Gio::ListStore<Glib::Object>> _controller;
    std::vector<Bookmark> _bookmarks;
    Glib::RefPtr<Gio::SimpleActionGroup> _actions;
    Gtk::PopoverMenu* _rowMenu = nullptr;
    std::optional<ZRAlert> _alert;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
