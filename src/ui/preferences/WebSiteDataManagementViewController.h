#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/sizegroup.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "WKCompatibility/WKWebView.h"

class ZRPreferencePaneViewController;

// The sheet that lists the websites holding cookies, local storage or session
// storage in the extraction browser's session, and removes one kind of data or
// all three, of every website or of the selected ones. Removing cookies also
// removes the matching ones the engine took over for its own requests.
// Main thread only.
class WebSiteDataManagementViewController {
public:
    // One row.
    struct WebSiteEntry {
        bool hasCookies = false;
        bool hasLocalStorage = false;
        bool hasSessionStorage = false;
        std::string name;
        WKWebsiteDataStore::DataRecord record;
    };

    // The menu's removal commands; an item's tag 0 means every website, any
    // other the selected ones.
    enum class RemovalType { all, selection };
    static constexpr int kAllTag = 0;
    static constexpr int kSelectionTag = 1;
    // The action group's prefix in the sheet.
    static constexpr const char* kActionGroup = "websitedata";

    WebSiteDataManagementViewController();
    ~WebSiteDataManagementViewController();
    WebSiteDataManagementViewController(const WebSiteDataManagementViewController&) = delete;
    WebSiteDataManagementViewController& operator=(const WebSiteDataManagementViewController&) = delete;

    // A new sheet over the pane, alive until it is closed.
    static WebSiteDataManagementViewController& presentSheet(ZRPreferencePaneViewController& pane);

    // The sheet's window, made with the controller; it starts loading once shown.
    Gtk::Window& window() { return window_; }

    // Whether a cookie of that domain (as a cookie store lists it, a leading
    // dot allowed) belongs to the website of that display name: the same
    // host, or one below it at a label boundary; "ample.com" is not
    // "example.com". Letter case does not count.
    static bool cookieDomainBelongsToSite(std::string_view cookieDomain, std::string_view siteName);

    // Actions: the tag chooses every website (0) or the selection.
    void removeAll(int tag);
    void removeAllCookies(int tag);
    void removeAllLocalStorage(int tag);
    void removeAllSessionStorage(int tag);
    void search(const std::string& text);
    void tableViewSelectionDidChange();

    // For tests and the window.
    bool isLoading() const { return loading_; }
    const std::vector<WebSiteEntry>& allEntries() const { return _allEntries; }
    // The entries shown under the filter, in order.
    std::vector<const WebSiteEntry*> arrangedObjects() const;
    std::vector<const WebSiteEntry*> selectedObjects() const;
    // Selects the shown rows of these names, only those.
    void selectEntries(const std::vector<std::string>& names);
    Gtk::SearchEntry& searchField() { return _searchField; }
    Gtk::Label& relaunchLumoraLabel() { return _relaunchLumoraLabel; }
    Gtk::Widget& mainContentView() { return _mainContentView; }
    Gtk::Spinner& loadingProgressIndicator() { return _loadingProgressIndicator; }
    Gtk::ListBox& tableView() { return tableView_; }
    // The removal commands as the menu shows them now: (label, tag).
    std::vector<std::pair<std::string, int>> removalMenuItems() const;

private:
    void _reload(std::function<void()> completion);
    void _removeAll(unsigned types, RemovalType removalType);
    void _remove(const std::vector<WebSiteEntry>& entries, unsigned types, RemovalType removalType);
    void showLoading(bool loading);
    void rebuildTable();
    void rebuildMenu();
    bool isShown(const WebSiteEntry& entry) const;

    Gtk::Window window_;
    Gtk::Box _backgroundView;
    Gtk::Spinner _loadingProgressIndicator;
    Gtk::Box _mainContentView;
    Gtk::Label _relaunchLumoraLabel;
    Gio::Menu* _removalOptionsMenu = nullptr;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Gtk::MenuButton removeButton_;
    Gtk::SearchEntry _searchField;
    Gtk::ListBox tableView_;
    // The three flag columns, each as wide as its title.
    std::vector<Glib::RefPtr<Gtk::SizeGroup>> columns_;
    std::vector<WebSiteEntry> _allEntries;
    std::string filter_;
    bool loading_ = false;
    bool rebuilding_ = false;
    // Completions that come after the sheet is gone do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
