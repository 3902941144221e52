/*
 * Lists the websites that hold data in the web view's store and removes some or all of that data,
 * from a sheet with a search field, a table and a removal menu. Fetched records become
 * _allEntries, and the table gets one row per entry in the same order, so a row's index is also
 * its entry's index; filter, selection and removal rely on that. Menu actions carry an int tag to
 * the removeAll methods, then through _removeAll and _remove, which ends in a fresh _reload.
 * loading_ stays set for that whole path and keeps a second removal from starting. Asynchronous
 * callbacks hold a weak pointer to alive_ and return early once the controller is gone.
 */
#include "ui/preferences/WebSiteDataManagementViewController.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/sizegroup.h>

#include <algorithm>

#include "LumoraCore/CookieImporter.h"
#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"
#include "ZRCoreUI/ZRStyleSheet.h"

namespace {

using Controller = WebSiteDataManagementViewController;

// One mask for both the fetch and the command that removes everything, so that command covers the
// same kinds of data as the table's three columns.
constexpr unsigned kListedTypes =
    WKWebsiteDataStore::cookies | WKWebsiteDataStore::localStorage | WKWebsiteDataStore::sessionStorage;

// Lowers ASCII letters only. Other bytes pass through unchanged, so multi-byte UTF-8 stays intact
// and the result does not depend on the locale.
std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return lower;
}

// "Name" contains "text", ignoring case and diacritics.
bool containsIgnoringCaseAndDiacritics(const std::string& name, const std::string& text) {
    // Transliterates to ASCII first and folds case second, so "Café" becomes "Cafe" and then
    // "cafe". The null locale means the current one. Both GLib calls return new strings, which
    // have to be freed here after the copy into result.
    const auto fold = [](const std::string& value) {
        gchar* stripped = g_str_to_ascii(value.c_str(), nullptr);
        gchar* folded = g_utf8_casefold(stripped, -1);
        std::string result(folded);
        g_free(folded);
        g_free(stripped);
        return result;
    };
    return fold(name).find(fold(text)) != std::string::npos;
}

// One removal command of the menu.
struct Command {
    // The name without its group; rebuildMenu puts kActionGroup and a dot before it, and the
    // constructor registers the bare name.
    const char* action;
    unsigned types;
    const char* allTitle;
    const char* selectionTitle;
    // Receives the tag of the chosen menu item, so one method serves both the "all" and the
    // "selected" title.
    void (Controller::*perform)(int tag);
};

// The order here is the order of the items in each menu section. The constructor's action slots
// keep references to these elements, which works because the array lives as long as the program.
const Command kCommands[] = {
    {"remove-all", kListedTypes, "Remove All Data...", "Remove Data of Selected Websites",
     &Controller::removeAll},
    {"remove-cookies", WKWebsiteDataStore::cookies, "Remove All Cookies...",
     "Remove Cookies of Selected Websites", &Controller::removeAllCookies},
    {"remove-local-storage", WKWebsiteDataStore::localStorage, "Remove All Local Storage...",
     "Remove Local Storage of Selected Websites", &Controller::removeAllLocalStorage},
    {"remove-session-storage", WKWebsiteDataStore::sessionStorage, "Remove All Session Storage...",
     "Remove Session Storage of Selected Websites", &Controller::removeAllSessionStorage},
};

// Only tag 0 means every website; any other value falls to the narrower choice, the selection.
Controller::RemovalType removalType(int tag) {
    return tag == Controller::kAllTag ? Controller::RemovalType::all : Controller::RemovalType::selection;
}

// Owns the open sheets. The vector is allocated once and never deleted, so no window is destroyed
// during static destruction, when GTK may already be shutting down.
std::vector<std::unique_ptr<Controller>>& presentedSheets() {
    static auto* sheets = new std::vector<std::unique_ptr<Controller>>();
    return *sheets;
}

}  // namespace

bool WebSiteDataManagementViewController::cookieDomainBelongsToSite(std::string_view cookieDomain,
                                                                    std::string_view siteName) {
    std::string domain = lowercased(cookieDomain);
    std::string site = lowercased(siteName);
    for (std::string* name : {&domain, &site}) {
        if (name->starts_with('.')) {
            name->erase(0, 1);
        }
    }
    // An empty site would otherwise pass the suffix test below, since every string ends with the
    // empty one.
    if (domain.empty() || site.empty()) {
        return false;
    }
    if (domain == site) {
        return true;
    }
    return domain.size() > site.size() && domain.ends_with(site) &&
           domain[domain.size() - site.size() - 1] == '.';
}

// Builds the window from top to bottom, then starts the first load. The load comes last because
// its result goes into the table, the menu and columns_, which must exist by then.
WebSiteDataManagementViewController::WebSiteDataManagementViewController()
    : _backgroundView(Gtk::Orientation::VERTICAL, 0), _mainContentView(Gtk::Orientation::VERTICAL, 12) {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/WebSiteDataManagementViewController.css");
    window_.set_title(Localized("Website Data"));
    window_.set_default_size(640, 480);
    // Closing only hides the window. presentSheet waits for that hide signal to release the
    // controller.
    window_.set_hide_on_close(true);

    // The theme's view colour: white in a light theme, dark in a dark one.
    _backgroundView.add_css_class("view");
    window_.set_child(_backgroundView);

    _loadingProgressIndicator.set_name("loadingProgressIndicator");
    _loadingProgressIndicator.set_size_request(32, 32);
    _loadingProgressIndicator.set_vexpand(true);
    _loadingProgressIndicator.set_halign(Gtk::Align::CENTER);
    _loadingProgressIndicator.set_valign(Gtk::Align::CENTER);
    _backgroundView.append(_loadingProgressIndicator);

    _mainContentView.set_name("mainContentView");
    _mainContentView.set_vexpand(true);
    _mainContentView.set_margin_top(18);
    _mainContentView.set_margin_start(18);
    _mainContentView.set_margin_end(18);
    _backgroundView.append(_mainContentView);

    auto* tools = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    _searchField.set_name("searchField");
    _searchField.set_hexpand(true);
    // GTK 4.8's search entry is no Gtk::Entry: its placeholder is a property of its own.
    _searchField.set_property("placeholder-text", Glib::ustring(Localized("Search Websites")));
    _searchField.signal_search_changed().connect([this] { search(_searchField.get_text()); });
    tools->append(_searchField);
    removeButton_.set_name("removeButton");
    removeButton_.set_label(Localized("Remove"));
    tools->append(removeButton_);
    _mainContentView.append(*tools);

    actions_ = Gio::SimpleActionGroup::create();
    for (const auto& command : kCommands) {
        // The action's parameter is the int32 tag that rebuildMenu sets as the item's target. The
        // type declared here, the cast in the slot and that target must stay the same type.
        actions_->add_action_with_parameter(
            command.action, Glib::VARIANT_TYPE_INT32, [this, &command](const Glib::VariantBase& parameter) {
                const int tag = Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(parameter).get();
                (this->*command.perform)(tag);
            });
    }
    window_.insert_action_group(kActionGroup, actions_);
    // The button keeps this one menu object for good. rebuildMenu changes its contents in place,
    // so neither the button nor the raw pointer _removalOptionsMenu needs updating.
    menu_ = Gio::Menu::create();
    _removalOptionsMenu = menu_.get();
    removeButton_.set_menu_model(menu_);
    rebuildMenu();

    // The table: a row of column titles over the websites.
    auto columns = std::vector<Glib::RefPtr<Gtk::SizeGroup>>();
    // One size group per flag column, shared by the title and the flags of each row. That keeps
    // the columns aligned although header and rows are separate boxes.
    for (int i = 0; i < 3; ++i) {
        columns.push_back(Gtk::SizeGroup::create(Gtk::SizeGroup::Mode::HORIZONTAL));
    }
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    header->set_margin_start(12);
    header->set_margin_end(12);
    // An empty group marks the website column: left-aligned and taking the spare width. Titles
    // with a group are centred and keep to the group's width.
    const auto addTitle = [&](const std::string& text, const Glib::RefPtr<Gtk::SizeGroup>& group) {
        auto* title = Gtk::make_managed<Gtk::Label>(text);
        title->add_css_class("heading");
        title->set_xalign(group ? 0.5f : 0.0f);
        title->set_hexpand(!group);
        if (group) {
            group->add_widget(*title);
        }
        header->append(*title);
    };
    addTitle(Localized("Website"), {});
    addTitle(Localized("Cookies"), columns[0]);
    addTitle(Localized("Local Storage"), columns[1]);
    addTitle(Localized("Session Storage"), columns[2]);
    _mainContentView.append(*header);
    // Kept because rebuildTable adds the flag labels of later rows to the same groups.
    columns_ = std::move(columns);

    tableView_.set_name("websites");
    tableView_.set_selection_mode(Gtk::SelectionMode::MULTIPLE);
    tableView_.set_activate_on_single_click(false);
    // Hidden rows stay in the list box, so get_index() still counts them and remains a valid index
    // into _allEntries. The bounds check covers moments when rows and entries differ in number.
    tableView_.set_filter_func([this](Gtk::ListBoxRow* row) {
        const auto index = static_cast<std::size_t>(row->get_index());
        return index < _allEntries.size() && isShown(_allEntries[index]);
    });
    // Removing rows can change the selection while old rows no longer match the new entries.
    // rebuildTable sets rebuilding_ to silence those signals and updates the menu once at the end.
    tableView_.signal_selected_rows_changed().connect([this] {
        if (!rebuilding_) {
            tableViewSelectionDidChange();
        }
    });
    auto* none = Gtk::make_managed<Gtk::Label>(Localized("No website data"));
    none->add_css_class("dim-label");
    none->set_margin_top(24);
    none->set_margin_bottom(24);
    tableView_.set_placeholder(*none);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // No horizontal scrolling, so a long website name is shortened with an ellipsis instead of
    // widening the table.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(tableView_);
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_child(*scroller);
    _mainContentView.append(*frame);

    _relaunchLumoraLabel.set_name("relaunchLumoraLabel");
    _relaunchLumoraLabel.set_text(
        Localized("Relaunch Lumora so that pages already open forget the removed data."));
    _relaunchLumoraLabel.set_wrap(true);
    _relaunchLumoraLabel.set_xalign(0);
    _relaunchLumoraLabel.add_css_class("dim-label");
    // Hidden until a removal has finished; after that it stays visible for the life of the sheet.
    _relaunchLumoraLabel.set_visible(false);
    _mainContentView.append(_relaunchLumoraLabel);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttons->set_halign(Gtk::Align::END);
    buttons->set_margin_top(12);
    buttons->set_margin_bottom(18);
    buttons->set_margin_end(18);
    auto* done = Gtk::make_managed<Gtk::Button>(Localized("Done"));
    done->set_name("doneButton");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([this] { window_.close(); });
    buttons->append(*done);
    _backgroundView.append(*buttons);

    // Loading begins with construction, not when the window is shown. The content stays hidden
    // behind the spinner until the table has been filled.
    showLoading(true);
    _reload([this] { showLoading(false); });
}

WebSiteDataManagementViewController::~WebSiteDataManagementViewController() {
    *alive_ = false;
    // The action slots capture this, so the window gives up the group before the members go.
    window_.insert_action_group(kActionGroup, {});
}

// The returned reference stays valid until the sheet is hidden and the next idle callback has run.
// The vector holds pointers, so opening another sheet does not move this one.
WebSiteDataManagementViewController& WebSiteDataManagementViewController::presentSheet(
    ZRPreferencePaneViewController& pane) {
    auto& sheets = presentedSheets();
    sheets.push_back(std::make_unique<Controller>());
    Controller& sheet = *sheets.back();
    sheet.window_.signal_hide().connect([&sheet] {
        // Not from inside the window's own signal.
        Glib::signal_idle().connect_once([&sheet] {
            // Finds the sheet by address and erases it, which destroys the controller together
            // with its window.
            auto& open = presentedSheets();
            std::erase_if(open, [&](const auto& held) { return held.get() == &sheet; });
        });
    });
    pane.presentSheet(sheet.window_);
    return sheet;
}

// The single test of visibility, shared by the table's filter, the selection and
// arrangedObjects(), so they agree on what is shown. An empty filter shows everything.
bool WebSiteDataManagementViewController::isShown(const WebSiteEntry& entry) const {
    return filter_.empty() || containsIgnoringCaseAndDiacritics(entry.name, filter_);
}

// The pointers lead into _allEntries and are invalid once a reload replaces it; don't keep them
// across one.
std::vector<const Controller::WebSiteEntry*> WebSiteDataManagementViewController::arrangedObjects() const {
    std::vector<const WebSiteEntry*> shown;
    for (const auto& entry : _allEntries) {
        if (isShown(entry)) {
            shown.push_back(&entry);
        }
    }
    return shown;
}

// Maps selected rows to entries by index and leaves out those the filter hides, so a removal
// cannot reach them. As with arrangedObjects(), the pointers last only until the next reload.
std::vector<const Controller::WebSiteEntry*> WebSiteDataManagementViewController::selectedObjects() const {
    std::vector<const WebSiteEntry*> selected;
    for (const auto* row : const_cast<Gtk::ListBox&>(tableView_).get_selected_rows()) {
        const auto index = static_cast<std::size_t>(row->get_index());
        if (index < _allEntries.size() && isShown(_allEntries[index])) {
            selected.push_back(&_allEntries[index]);
        }
    }
    return selected;
}

// Replaces the selection. Names that are unknown or hidden by the filter are skipped, and an empty
// list just clears it.
void WebSiteDataManagementViewController::selectEntries(const std::vector<std::string>& names) {
    tableView_.unselect_all();
    for (std::size_t index = 0; index < _allEntries.size(); ++index) {
        const auto& entry = _allEntries[index];
        if (isShown(entry) && std::find(names.begin(), names.end(), entry.name) != names.end()) {
            tableView_.select_row(*tableView_.get_row_at_index(static_cast<int>(index)));
        }
    }
}

// Reads the labels and tags back from the menu model itself, going through the sections and then
// their items, so the result is what the button would show.
std::vector<std::pair<std::string, int>> WebSiteDataManagementViewController::removalMenuItems() const {
    std::vector<std::pair<std::string, int>> items;
    for (int section = 0; section < _removalOptionsMenu->get_n_items(); ++section) {
        // An entry without a section link yields null, and the inner loop then skips it.
        auto link = _removalOptionsMenu->get_item_link(section, Gio::MenuModel::Link::SECTION);
        for (int item = 0; link && item < link->get_n_items(); ++item) {
            const Glib::VariantBase label =
                link->get_item_attribute(item, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
            const Glib::VariantBase target =
                link->get_item_attribute(item, Gio::MenuModel::Attribute::TARGET, Glib::VARIANT_TYPE_INT32);
            items.emplace_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get(),
                               Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(target).get());
        }
    }
    return items;
}

// Builds one section per tag: with nothing selected, four items with tag 0; with a selection, four
// more with tag 1. Needs to run after each change of the selection.
void WebSiteDataManagementViewController::rebuildMenu() {
    const bool anySelected = !selectedObjects().empty();
    menu_->remove_all();
    for (const int tag : {kAllTag, kSelectionTag}) {
        // The commands on the selection only while there is one.
        if (tag != kAllTag && !anySelected) {
            continue;
        }
        auto section = Gio::Menu::create();
        for (const auto& command : kCommands) {
            auto item = Gio::MenuItem::create(
                Localized(tag == kAllTag ? command.allTitle : command.selectionTitle), "");
            // Gives for example "websitedata.remove-cookies" with target 1. The prefix must match
            // the one under which the window holds the action group.
            item->set_action_and_target(std::string(kActionGroup) + "." + command.action,
                                        Glib::Variant<int>::create(tag));
            section->append_item(item);
        }
        menu_->append_section(section);
    }
}

// Makes the rows anew from _allEntries, in its order. The old rows take the selection with them,
// so nothing is selected afterwards.
void WebSiteDataManagementViewController::rebuildTable() {
    rebuilding_ = true;
    // The remaining rows move up after each removal, so index 0 is the next one until the list is
    // empty and null comes back.
    while (auto* row = tableView_.get_row_at_index(0)) {
        tableView_.remove(*row);
    }
    for (const auto& entry : _allEntries) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        box->set_margin_top(6);
        box->set_margin_bottom(6);
        box->set_margin_start(12);
        box->set_margin_end(12);
        auto* name = Gtk::make_managed<Gtk::Label>(entry.name);
        name->set_xalign(0);
        name->set_hexpand(true);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        box->append(*name);
        // Same order as the header's titles and columns_; a change to one needs the same change in
        // the others.
        const bool flags[] = {entry.hasCookies, entry.hasLocalStorage, entry.hasSessionStorage};
        for (std::size_t column = 0; column < std::size(flags); ++column) {
            // A dot in the theme's colours: emoji fonts are not everywhere.
            auto* flag = Gtk::make_managed<Gtk::Label>("●");
            flag->add_css_class("website-data-flag");
            flag->add_css_class(flags[column] ? "yes" : "no");
            flag->set_tooltip_text(flags[column] ? Localized("Yes") : Localized("No"));
            columns_[column]->add_widget(*flag);
            box->append(*flag);
        }
        // The list box wraps the box in a row of its own, so one append makes one row and the
        // indexes keep matching.
        tableView_.append(*box);
    }
    rebuilding_ = false;
    // The signals were ignored during the rebuild, so the menu is brought up to date here.
    tableViewSelectionDidChange();
}

// Switches between spinner and content. loading_ is also the lock that _removeAll checks, so each
// path that sets it has to end in showLoading(false).
void WebSiteDataManagementViewController::showLoading(bool loading) {
    loading_ = loading;
    _mainContentView.set_visible(!loading);
    _loadingProgressIndicator.set_visible(loading);
    _loadingProgressIndicator.set_spinning(loading);
}

// Fetches the records, turns them into sorted entries and rebuilds the table. The completion runs
// after that, so it sees the new entries; it does not run if the controller is gone by then.
void WebSiteDataManagementViewController::_reload(std::function<void()> completion) {
    WKWebsiteDataStore::fetchDataRecords(
        kListedTypes, [this, alive = std::weak_ptr<bool>(alive_), completion = std::move(completion)](
                          std::vector<WKWebsiteDataStore::DataRecord> records) {
            if (!alive.lock()) {
                return;
            }
            std::vector<WebSiteEntry> entries;
            for (auto& record : records) {
                WebSiteEntry entry;
                entry.name = record.displayName;
                entry.hasCookies = record.dataTypes & WKWebsiteDataStore::cookies;
                entry.hasLocalStorage = record.dataTypes & WKWebsiteDataStore::localStorage;
                entry.hasSessionStorage = record.dataTypes & WKWebsiteDataStore::sessionStorage;
                // Moved last, because the name and the flags above are read from the record. The
                // entry keeps the record since _remove passes it back to the store.
                entry.record = std::move(record);
                entries.push_back(std::move(entry));
            }
            // Orders by byte value, so capitals come before small letters. Entries of the same
            // name keep the order in which they were fetched.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const WebSiteEntry& a, const WebSiteEntry& b) { return a.name < b.name; });
            // Pointers from arrangedObjects() and selectedObjects() end here. The rows must be
            // rebuilt at once, as they are tied to the entries by index.
            _allEntries = std::move(entries);
            rebuildTable();
            if (completion) {
                completion();
            }
        });
}

// The new filter is stored first because isShown() reads it, both in the loop and in the table's
// filter function. Rows dropped from the selection are not selected again when the search is
// cleared.
void WebSiteDataManagementViewController::search(const std::string& text) {
    filter_ = text;
    // Rows the filter hides leave the selection: removing the selection
    // never touches a website the user cannot see.
    for (auto* row : tableView_.get_selected_rows()) {
        const auto index = static_cast<std::size_t>(row->get_index());
        if (index >= _allEntries.size() || !isShown(_allEntries[index])) {
            tableView_.unselect_row(row);
        }
    }
    tableView_.invalidate_filter();
    tableViewSelectionDidChange();
}

void WebSiteDataManagementViewController::tableViewSelectionDidChange() {
    rebuildMenu();
}

void WebSiteDataManagementViewController::removeAll(int tag) {
    _removeAll(kListedTypes, removalType(tag));
}

void WebSiteDataManagementViewController::removeAllCookies(int tag) {
    _removeAll(WKWebsiteDataStore::cookies, removalType(tag));
}

void WebSiteDataManagementViewController::removeAllLocalStorage(int tag) {
    _removeAll(WKWebsiteDataStore::localStorage, removalType(tag));
}

void WebSiteDataManagementViewController::removeAllSessionStorage(int tag) {
    _removeAll(WKWebsiteDataStore::sessionStorage, removalType(tag));
}

// Removes the selection at once but asks first when every website is meant. The loading state is
// set before the question, so no other removal can start while the alert is open.
void WebSiteDataManagementViewController::_removeAll(unsigned types, RemovalType removalType) {
    if (loading_) {
        return;  // one load or removal at a time
    }
    showLoading(true);
    if (removalType == RemovalType::selection) {
        // Copies the entries, because selectedObjects() returns pointers and _remove takes a
        // vector of values.
        std::vector<WebSiteEntry> entries;
        for (const auto* entry : selectedObjects()) {
            entries.push_back(*entry);
        }
        _remove(entries, types, removalType);
        return;
    }
    ZRAlert alert;
    alert.setMessageText(Localized("Do you really want to remove these items?"));
    alert.setInformativeText(Localized("This action cannot be undone."));
    alert.addCancelButton();
    alert.addButton(Localized("Remove")).add_css_class("destructive-action");
    alert.beginSheetModal(&window_, [this, types, alive = std::weak_ptr<bool>(alive_)](int response) {
        if (!alive.lock()) {
            return;
        }
        // Remove is added after Cancel, which makes it the second button. Any other response
        // counts as a refusal and must lift the loading state again.
        if (response != ZRAlert::kSecondButtonReturn) {
            showLoading(false);
            return;
        }
        // Also the websites the search hides.
        _remove(_allEntries, types, RemovalType::all);
    });
}

// Clears the importer's cookies first, then the web view's store, then reloads. The loading state
// set by _removeAll lasts until that reload has rebuilt the table.
void WebSiteDataManagementViewController::_remove(const std::vector<WebSiteEntry>& entries, unsigned types,
                                                  RemovalType removalType) {
    if (types & WKWebsiteDataStore::cookies) {
        auto& storage = CookieImporter::shared();
        // For every website the cookies are not compared with the entries, so those that match no
        // listed name are included too.
        if (removalType == RemovalType::all) {
            storage.removeAllCookies();
        } else {
            storage.removeCookies([&](const CookieImporter::Cookie& cookie) {
                return std::any_of(entries.begin(), entries.end(), [&](const WebSiteEntry& entry) {
                    return cookieDomainBelongsToSite(cookie.domain, entry.name);
                });
            });
        }
    }
    // entries may be _allEntries itself, which the reload replaces, so the records are copied out
    // and the callback does not use entries.
    std::vector<WKWebsiteDataStore::DataRecord> records;
    for (const auto& entry : entries) {
        records.push_back(entry.record);
    }
    WKWebsiteDataStore::removeData(types, records, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) {
            return;
        }
        _relaunchLumoraLabel.set_visible(true);
        // Reads the list back from the store instead of editing the entries here, so a website
        // that still holds another kind of data stays listed with its remaining flags.
        _reload([this] { showLoading(false); });
    });
}
