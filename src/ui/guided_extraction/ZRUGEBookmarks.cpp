/*
 * Keeps a list of named web addresses in the preferences and shows it in a popover where entries
 * can be opened, added, renamed, readdressed and removed. The popover works on its own copy,
 * _bookmarks, which it reads again each time it is shown. An edit changes that copy, refills the
 * table and then saves the whole list. Table rows, menu targets and _bookmarks share one
 * numbering, so the table has to be refilled after every change. Names and addresses are asked for
 * in sheets that answer later, which is why row numbers are checked once more when the answer
 * arrives.
 */
#include "ui/guided_extraction/ZRUGEBookmarks.h"

#include <giomm/menu.h>
#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>

#include <utility>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

// ---- One bookmark ----

void ZRUGEBookmark::setURLString(std::string_view text) {
    // Text that does not parse leaves the former address in place, without any sign to the caller.
    if (auto parsed = URL::fromString(text)) {
        url = *parsed;
    }
}

// The address is written in its absolute form, so no "base" entry is needed; fromPropertyList()
// still accepts one.
PropertyList ZRUGEBookmark::toPropertyList() const {
    return PropertyList::Dictionary{{"name", name},
                                    {"url", PropertyList::Dictionary{{"relative", url.absoluteString()}}}};
}

ZRUGEBookmark ZRUGEBookmark::fromPropertyList(const PropertyList& list) {
    const auto& record = list.asDictionary();
    const auto& address = record.at("url").asDictionary();
    const std::string& relative = address.at("relative").asString();
    std::optional<URL> url;
    // With a base present, the address is resolved against it. A base that does not parse fails
    // the whole bookmark; the relative part is not tried on its own.
    if (const PropertyList* base = address.find("base")) {
        const auto resolvedBase = URL::fromString(base->asDictionary().at("relative").asString());
        url = resolvedBase ? URL::fromString(relative, *resolvedBase) : std::nullopt;
    } else {
        url = URL::fromString(relative);
    }
    if (!url) {
        throw PropertyList::Error("The bookmark address " + relative + " is no URL.");
    }
    return {record.at("name").asString(), *url};
}

// ---- The stored list ----

namespace {

// As the preferences name a file they keep aside: 20261227T181437Z.
std::string utcStamp() {
    GDateTime* now = g_date_time_new_now_utc();
    gchar* text = g_date_time_format(now, "%Y%m%dT%H%M%SZ");
    // Copied before g_free(), since g_date_time_format() hands over a string that the caller must
    // release.
    std::string stamp = text ? text : "";
    g_free(text);
    g_date_time_unref(now);
    return stamp;
}

}  // namespace

// Returns an empty list both when nothing is stored and when the stored value cannot be decoded.
// In the second case it also writes to the preferences: the value is moved to another key, so that
// a later save() cannot overwrite it.
std::vector<ZRUGEBookmark> ZRUGEBookmarks::read(ZRPreferences& preferences) {
    const auto stored = preferences.value(kKey);
    if (!stored) {
        return {};
    }
    try {
        return stored->decode<std::vector<ZRUGEBookmark>>();
    } catch (const std::exception& error) {
        std::string aside = std::string(kUnreadablePrefix) + utcStamp();
        // The stamp counts whole seconds, so two values set aside within one second would share a
        // name. The first gets the bare stamp, the next ones the endings -2, -3 and so on, until a
        // key is free.
        for (int n = 2; preferences.value(aside); ++n) {
            aside = std::string(kUnreadablePrefix) + utcStamp() + "-" + std::to_string(n);
        }
        // The copy is stored before the old key is removed. With kKey gone, the next read takes
        // the early return above instead of setting the same value aside again.
        preferences.perform([&](ZRPreferences& store) {
            store.set(aside, *stored);
            store.removeValue(kKey);
        });
        ZRLog("The bookmarks of the extraction browser could not be read (" + std::string(error.what()) +
              "). They were kept as " + aside + " and the list starts empty.");
        return {};
    }
}

// Replaces the whole stored list. Encoding is finished before the store is touched; exceptions
// other than PropertyList::Error go on to the caller.
void ZRUGEBookmarks::save(ZRPreferences& preferences, const std::vector<ZRUGEBookmark>& bookmarks) {
    try {
        const PropertyList encoded = PropertyList::encode(bookmarks);
        preferences.perform([&](ZRPreferences& store) { store.set(kKey, encoded); });
    } catch (const PropertyList::Error& error) {
        // Nothing is written: what was stored stays.
        ZRLog("The bookmarks of the extraction browser could not be saved: " + std::string(error.what()));
    }
}

// Accepts http, https and javascript addresses and returns nothing for the rest, so a bare host
// name without a scheme is refused. The prefixes are compared with exact case.
std::optional<URL> ZRUGEBookmarks::urlFromEnteredText(std::string_view text) {
    if (text.starts_with("http")) {
        // "httpfoo:" is no web address, whatever it starts with.
        auto url = URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(text));
        if (url && url->scheme() != "http" && url->scheme() != "https") {
            return std::nullopt;
        }
        return url;
    }
    constexpr std::string_view kScript = "javascript:";
    if (text.starts_with(kScript)) {
        // The script is tried unchanged first, so that one which is already escaped is not escaped
        // twice. When that fails, the part after the prefix is percent-encoded: "javascript:a b"
        // becomes "javascript:a%20b".
        if (auto parsed = URL::fromString(text)) {
            return parsed;
        }
        return URL::fromString(std::string(kScript) + addingPercentEncoding(text.substr(kScript.size()),
                                                                            URLAllowedCharacters::host));
    }
    return std::nullopt;
}

// ---- The popover ----

namespace {

// The list store holds GObjects, so each bookmark is wrapped in one. It is a copy: edits go to
// _bookmarks and reach the table through reloadTable().
class BookmarkObject : public Glib::Object {
public:
    static Glib::RefPtr<BookmarkObject> create(ZRUGEBookmark bookmark) {
        auto made = Glib::make_refptr_for_instance(new BookmarkObject());
        made->bookmark = std::move(bookmark);
        return made;
    }
    // A bookmark needs some URL from the start; create() replaces this one at once.
    ZRUGEBookmark bookmark{"", *URL::fromString("about:blank")};

private:
    BookmarkObject() : Glib::ObjectBase(typeid(BookmarkObject)) {}
};

class BookmarkRow : public Gtk::Box {
public:
    BookmarkRow() : Gtk::Box(Gtk::Orientation::VERTICAL) {
        add_css_class("uge-bookmark");
        for (Gtk::Label* label : {&name, &address}) {
            label->set_xalign(0);
            label->set_ellipsize(Pango::EllipsizeMode::END);
            append(*label);
        }
        address.add_css_class("dim-label");
        address.add_css_class("caption");
    }
    Gtk::Label name;
    Gtk::Label address;
    // The position this widget was last bound to. Widgets are reused for other rows, so the menu
    // reads it at the moment of the click.
    unsigned row = 0;
};

}  // namespace

// Attaches the popover to the anchor and wires table, menu and buttons to the methods below. The
// window controller is held by reference and must outlive this object.
ZRUGEBookmarksViewController::ZRUGEBookmarksViewController(
    ZRGuidedExtractionWindowController& guidedExtractionController, Gtk::Widget& anchor)
    : ZRNibController(kNibName),
      _guidedExtractionController(guidedExtractionController),
      _controller(Gio::ListStore<Glib::Object>::create()),
      _bookmarks(ZRUGEBookmarks::read(ZRPreferences::shared())) {
    view().set_parent(anchor);
    addButton().signal_clicked().connect([this] { addCurrentURL(); });

    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<BookmarkRow>();
        // Right click, or Control-click, opens the row's menu.
        auto click = Gtk::GestureClick::create();
        // Zero listens to all buttons; the handler sorts out which press opens the menu.
        click->set_button(0);
        // The gesture is captured as a plain pointer because a counted one, held in its own
        // handler, would keep the gesture alive for good.
        click->signal_pressed().connect([this, row, click = click.get()](int, double x, double y) {
            const guint button = click->get_current_button();
            const bool control =
                (click->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType{};
            if (button == GDK_BUTTON_SECONDARY || (button == GDK_BUTTON_PRIMARY && control)) {
                // Claiming the press keeps the list view from also treating it as a click on the
                // row.
                click->set_state(Gtk::EventSequenceState::CLAIMED);
                showMenu(row->row, x, y, *row);
            }
        });
        row->add_controller(click);
        item->set_child(*row);
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<BookmarkRow*>(item->get_child());
        const auto object = std::dynamic_pointer_cast<BookmarkObject>(item->get_item());
        if (row && object) {
            row->row = item->get_position();
            row->name.set_text(object->bookmark.name);
            row->address.set_text(object->bookmark.urlString());
            row->set_tooltip_text(object->bookmark.urlString());
        }
    });
    tableView().set_factory(factory);
    auto selection = Gtk::SingleSelection::create(_controller);
    // Nothing is highlighted until the user picks a row.
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    tableView().set_model(selection);
    tableView().signal_activate().connect([this](guint row) { _openBookmark(row); });

    _actions = Gio::SimpleActionGroup::create();
    // Ties an action name to a method that takes a row number. The parameter type must match the
    // guint32 target that showMenu() puts on its items, or the action will not run.
    const auto rowAction = [this](const char* name, void (ZRUGEBookmarksViewController::*act)(unsigned)) {
        _actions->add_action_with_parameter(
            name, Glib::VARIANT_TYPE_UINT32, [this, act](const Glib::VariantBase& row) {
                (this->*act)(Glib::VariantBase::cast_dynamic<Glib::Variant<guint32>>(row).get());
            });
    };
    rowAction("rename", &ZRUGEBookmarksViewController::_renameBookmark);
    rowAction("change-url", &ZRUGEBookmarksViewController::_changeURL);
    rowAction("remove", &ZRUGEBookmarksViewController::_removeBookmark);
    // The row menu finds these actions by walking up its parent widgets from the table, so the
    // table has to lie inside this view.
    view().insert_action_group("bookmarks", _actions);
}

ZRUGEBookmarksViewController::~ZRUGEBookmarksViewController() {
    // An open question is cancelled; its answer finds nobody to go to.
    _alive.reset();
    // _alive is already gone at this point, and that order matters: the response can run the
    // sheet's callback at once, which would otherwise reset _alert while its window is still in
    // use here.
    if (_alert && _alert->isShown()) {
        _alert->window().response(Gtk::ResponseType::CANCEL);
    }
    // The menu hangs on the table, so it is detached before the popover around it is taken down.
    if (_rowMenu) {
        _rowMenu->popdown();
        _rowMenu->unparent();
    }
    view().popdown();
    view().unparent();
}

void ZRUGEBookmarksViewController::show() {
    viewWillAppear();
    view().popup();
}

void ZRUGEBookmarksViewController::viewWillAppear() {
    // Picks up changes made to the stored list since the last showing. It also means that row
    // numbers held by an open question may no longer fit the list.
    _bookmarks = ZRUGEBookmarks::read(ZRPreferences::shared());
    reloadTable();
}

void ZRUGEBookmarksViewController::reloadTable() {
    std::vector<Glib::RefPtr<Glib::Object>> objects;
    for (const Bookmark& bookmark : _bookmarks) {
        objects.push_back(BookmarkObject::create(bookmark));
    }
    // Replacing all objects makes the table bind its rows anew, which brings BookmarkRow::row up
    // to date after a removal.
    _controller->splice(0, _controller->get_n_items(), objects);
    _updateNoBookmarksView();
}

// Shows either the table or the placeholder, never both.
void ZRUGEBookmarksViewController::_updateNoBookmarksView() {
    const bool none = _bookmarks.empty();
    noBookmarksView().set_visible(none);
    scrollView().set_visible(!none);
}

void ZRUGEBookmarksViewController::save() {
    ZRUGEBookmarks::save(ZRPreferences::shared(), _bookmarks);
}

// The answer goes on only when it is given, and while this controller lives.
void ZRUGEBookmarksViewController::ask(std::string_view message, std::string_view text,
                                       std::function<void(std::string)> answer) {
    // There is room for one alert at a time; a new question destroys the one before it.
    _alert.emplace();
    _alert->setMessageText(message);
    _alert->addOKButton();
    _alert->addCancelButton();
    std::weak_ptr<bool> alive = _alive;
    _alert->beginSheetModal(text, false, &_guidedExtractionController.window(),
                            [this, alive, answer = std::move(answer)](std::optional<std::string> entered) {
                                if (alive.expired()) {
                                    return;
                                }
                                _alert.reset();
                                // No value means the question was cancelled. An empty string still
                                // counts as an answer, and the callers decide what to do with it.
                                if (entered) {
                                    answer(*entered);
                                }
                            });
}

// The proposed name is the page title, or the host when the title is missing or empty, or nothing
// when there is no host either.
void ZRUGEBookmarksViewController::addCurrentURL() {
    const auto current = ZRGuidedExtractionWindowController::currentURL();
    if (!current) {
        _alert.emplace();
        _alert->setMessageText(Localized("There is no site loaded in the User-Guided Extraction."));
        _alert->setInformativeText(Localized("Please load a webpage first."));
        _alert->addOKButton();
        std::weak_ptr<bool> alive = _alive;
        _alert->beginSheetModal(&_guidedExtractionController.window(), [this, alive](int) {
            if (!alive.expired()) {
                _alert.reset();
            }
        });
        return;
    }
    std::string proposed = _guidedExtractionController.webViewProvider().mainFrameTitle().value_or("");
    if (proposed.empty()) {
        proposed = current->host().value_or("");
    }
    // Copied now, so the bookmark gets the page that was open when the question was asked, even if
    // another one has loaded by the time it is answered.
    const URL url = *current;
    ask(Localized("Please enter name for the bookmark:"), proposed, [this, url](std::string name) {
        _bookmarks.push_back({std::move(name), url});
        reloadTable();
        save();
    });
}

void ZRUGEBookmarksViewController::_openBookmark(unsigned row) {
    if (row >= _bookmarks.size()) {
        return;
    }
    // A copy rather than a reference, so the address stays valid whatever happens to _bookmarks
    // while the popover closes and the page loads.
    const URL url = _bookmarks[row].url;
    view().popdown();
    _guidedExtractionController.loadURLFromWindow(url);
}

void ZRUGEBookmarksViewController::_renameBookmark(unsigned row) {
    if (row >= _bookmarks.size()) {
        return;
    }
    ask(Localized("Enter new name for this bookmark:"), _bookmarks[row].name, [this, row](std::string name) {
        // The list may have become shorter since the question was asked. An empty name keeps the
        // old one.
        if (name.empty() || row >= _bookmarks.size()) {
            return;
        }
        _bookmarks[row].name = std::move(name);
        reloadTable();
        save();
    });
}

void ZRUGEBookmarksViewController::_changeURL(unsigned row) {
    if (row >= _bookmarks.size()) {
        return;
    }
    ask(Localized("Enter new URL for this bookmark:"), _bookmarks[row].urlString(),
        [this, row](std::string text) {
            if (text.empty() || row >= _bookmarks.size()) {
                return;
            }
            const auto url = ZRUGEBookmarks::urlFromEnteredText(text);
            // An address that is not accepted goes to the log, and the bookmark keeps its old one.
            if (!url) {
                ZRLog("Cannot create bookmark from " + text);
                return;
            }
            _bookmarks[row].url = *url;
            reloadTable();
            save();
        });
}

void ZRUGEBookmarksViewController::_removeBookmark(unsigned row) {
    if (row >= _bookmarks.size()) {
        return;
    }
    // The check above keeps the iterator in range. Later bookmarks move up by one: after removing
    // row 1 of four, the former row 2 is row 1.
    _bookmarks.erase(_bookmarks.begin() + row);
    reloadTable();
    save();
}

// The menu model is built anew for each click because its items carry the row number as their
// target.
void ZRUGEBookmarksViewController::showMenu(unsigned row, double x, double y, Gtk::Widget& over) {
    auto menu = Gio::Menu::create();
    const std::pair<const char*, const char*> items[] = {{"Rename...", "bookmarks.rename"},
                                                         {"Change URL...", "bookmarks.change-url"},
                                                         {"Remove...", "bookmarks.remove"}};
    for (const auto& [title, action] : items) {
        auto item = Gio::MenuItem::create(Localized(title), "");
        item->set_action_and_target(action, Glib::Variant<guint32>::create(row));
        menu->append_item(item);
    }
    // The popover itself is made once and hangs on the table, since a row widget may be reused or
    // dropped when the table is refilled.
    if (!_rowMenu) {
        _rowMenu = Gtk::make_managed<Gtk::PopoverMenu>();
        _rowMenu->set_parent(tableView());
        _rowMenu->set_has_arrow(false);
    }
    _rowMenu->set_menu_model(menu);
    double tx = x;
    double ty = y;
    // The click is measured from the row's corner, but the menu is placed relative to the table. A
    // click 12 pixels down a row that starts at 80 points to 92.
    over.translate_coordinates(tableView(), x, y, tx, ty);
    _rowMenu->set_pointing_to(Gdk::Rectangle(static_cast<int>(tx), static_cast<int>(ty), 1, 1));
    _rowMenu->popup();
}
