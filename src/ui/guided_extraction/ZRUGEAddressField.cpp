/*
 * Offers completions under a text entry and opens the chosen one. Gaining focus or changing the
 * text runs _refilter(), which asks the search function for pages, puts the typed text in front
 * and hands the result to a popover list. Return in the entry and a click in the list both end in
 * _load(), which writes a page's address into the entry, empties the list and runs the go action.
 * Two flags steer this: _editing keeps the list from opening while the entry has no focus, and
 * _loading keeps text set by this code from starting a new search.
 */
#include "ui/guided_extraction/ZRUGEAddressField.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/clipboard.h>
#include <giomm/menu.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/signallistitemfactory.h>

#include <utility>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

// ---- Item ----

ZRUGEAddressField::Item::Item() : Glib::ObjectBase(typeid(Item)) {}

// The two create() overloads each fill one of the two optionals, so an entry made here is either a
// page or typed text.
Glib::RefPtr<ZRUGEAddressField::Item> ZRUGEAddressField::Item::create(ZRUGEHistoryItem item) {
    auto made = Glib::make_refptr_for_instance(new Item());
    made->_item = std::move(item);
    return made;
}

Glib::RefPtr<ZRUGEAddressField::Item> ZRUGEAddressField::Item::create(std::string query) {
    auto made = Glib::make_refptr_for_instance(new Item());
    made->_searchQuery = std::move(query);
    return made;
}

// A page without a title still needs a visible row, hence the fallback. For typed text foo the row
// reads: Open "foo"...
std::string ZRUGEAddressField::Item::pageTitle() const {
    if (_item) {
        return _item->pageTitle.empty() ? Localized("Untitled") : _item->pageTitle;
    }
    return LocalizedFormat("Open \"%@\"...", {_searchQuery.value_or("")});
}

// The empty result doubles as the mark of typed text: the row hides its address label,
// heightOfRow() picks the lower height and _load() leaves the field's text alone. A page stored
// with an empty address is treated the same way.
std::string ZRUGEAddressField::Item::urlString() const {
    return _item ? _item->urlString : std::string();
}

// ---- The list ----

namespace {

// One row: the title above the address; the typed entry has the title only.
class HistoryItemRow : public Gtk::Box {
public:
    HistoryItemRow() : Gtk::Box(Gtk::Orientation::VERTICAL) {
        set_valign(Gtk::Align::CENTER);
        add_css_class("uge-history-item");
        for (Gtk::Label* label : {&title, &address}) {
            label->set_xalign(0);
            label->set_ellipsize(Pango::EllipsizeMode::END);
            label->set_single_line_mode(true);
            append(*label);
        }
        address.add_css_class("dim-label");
        address.add_css_class("caption");
    }

    // The list view reuses row widgets for other entries, so everything that depends on the entry
    // is set again here, including the label's visibility and the height.
    void show(const ZRUGEAddressField::Item& item) {
        title.set_text(item.pageTitle());
        const std::string url = item.urlString();
        address.set_text(url);
        address.set_visible(!url.empty());
        set_size_request(-1, ZRUGEAddressField::HistoryItemsController::heightOfRow(item));
    }

    Gtk::Label title;
    Gtk::Label address;
};

}  // namespace

// Builds the list view and its popover once; later changes go through reload(). The parent widget
// is held by reference and must outlive this controller, whose destructor still detaches the
// popover from it.
ZRUGEAddressField::HistoryItemsController::HistoryItemsController(Gtk::Widget& parentView)
    : ZRNibController(kNibName), _parentView(parentView), _arrayController(Gio::ListStore<Item>::create()) {
    auto& table = tableView();
    auto factory = Gtk::SignalListItemFactory::create();
    // Setup creates an empty row widget; bind, below, fills it whenever the list view assigns it
    // an entry.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*Gtk::make_managed<HistoryItemRow>());
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<HistoryItemRow*>(item->get_child());
        const auto entry = std::dynamic_pointer_cast<Item>(item->get_item());
        if (row && entry) {
            row->show(*entry);
        }
    });
    table.set_factory(factory);
    _selection = Gtk::SingleSelection::create(_arrayController);
    // Without this the model would pick a row by itself, and the "nothing selected" state that
    // reload() sets for an empty list could not be relied on.
    _selection->set_autoselect(false);
    _selection->set_can_unselect(true);
    table.set_model(_selection);
    // The row under the pointer is the selected one; a click opens it.
    table.set_single_click_activate(true);
    // Focus must stay in the entry: if the table took it on a click, the entry's leave handler
    // would end editing and hide the list before the click could open anything.
    table.set_can_focus(false);
    table.set_focusable(false);
    table.signal_activate().connect([this](guint position) {
        // The activated position is selected first because _select() reads the entry back from the
        // selection.
        _selection->set_selected(position);
        _select();
    });
    auto& popover = window();
    popover.set_parent(_parentView);
    // Not modal: the field keeps the keyboard while the list is shown.
    popover.set_autohide(false);
    popover.set_has_arrow(false);
    popover.set_can_focus(false);
    popover.set_position(Gtk::PositionType::BOTTOM);
}

// The popover was attached with set_parent(), not placed in a container, so it has to be detached
// by hand while the parent still exists.
ZRUGEAddressField::HistoryItemsController::~HistoryItemsController() {
    window().popdown();
    window().unparent();
}

// _items and the list store are filled from the same vector in the same order, so a selected
// position is a valid index into both. Any change to one has to be made to the other.
void ZRUGEAddressField::HistoryItemsController::reload(std::vector<Glib::RefPtr<Item>> items) {
    _items = std::move(items);
    _arrayController->splice(0, _arrayController->get_n_items(), _items);
    _selection->set_selected(_items.empty() ? GTK_INVALID_LIST_POSITION : 0);
    _reposition();
}

Glib::RefPtr<ZRUGEAddressField::Item> ZRUGEAddressField::HistoryItemsController::selectedItem() const {
    const guint row = _selection->get_selected();
    if (row == GTK_INVALID_LIST_POSITION || row >= _items.size()) {
        return nullptr;
    }
    return _items[row];
}

// With three entries, row 1 moves to 2, and row 2 stays because 2 + 1 is not below 3.
void ZRUGEAddressField::HistoryItemsController::selectNext() {
    const guint row = _selection->get_selected();
    if (row == GTK_INVALID_LIST_POSITION) {
        if (!_items.empty()) {
            _selection->set_selected(0);
        }
    } else if (row + 1 < _items.size()) {
        _selection->set_selected(row + 1);
    }
}

// With three entries and no selection this starts at row 2, the last; row 0 stays where it is.
void ZRUGEAddressField::HistoryItemsController::selectPrevious() {
    const guint row = _selection->get_selected();
    if (row == GTK_INVALID_LIST_POSITION) {
        if (!_items.empty()) {
            _selection->set_selected(static_cast<guint>(_items.size() - 1));
        }
    } else if (row > 0) {
        _selection->set_selected(row - 1);
    }
}

// The local item holds its own reference. The handler leads to _load(), which empties _items, so a
// reference into that vector would not survive the call.
void ZRUGEAddressField::HistoryItemsController::_select() {
    if (auto item = selectedItem(); item && selectionHandler) {
        selectionHandler(item);
    }
}

void ZRUGEAddressField::HistoryItemsController::showWindow() {
    _reposition();
    window().popup();
}

void ZRUGEAddressField::HistoryItemsController::orderOut() {
    window().popdown();
}

bool ZRUGEAddressField::HistoryItemsController::isShown() const {
    return window().get_visible();
}

// As wide as the field, and as tall as its rows need.
void ZRUGEAddressField::HistoryItemsController::_reposition() {
    // The typed text and three pages need 24 + 3 * 40 = 144 pixels.
    int height = 0;
    for (const auto& item : _items) {
        height += heightOfRow(*item);
    }
    // The parent's width is 0 until it has been laid out; the lower bound of 1 keeps the request
    // positive.
    tableView().set_size_request(std::max(_parentView.get_width(), 1), height);
    if (isShown()) {
        // A popover that is already open has to be presented again to take up its new size.
        window().present();
    }
}

// ---- The field ----

ZRUGEAddressField::ZRUGEAddressField(Gtk::Entry& field, Search search, std::function<void()> go)
    : _field(field), _search(std::move(search)), _go(std::move(go)) {
    auto keys = Gtk::EventControllerKey::create();
    // Ahead of the field itself, which would take Return as its activation.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return _handleKey(keyval, state); }, false);
    _field.add_controller(keys);
    _controllers.push_back(keys);

    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] { becomeFirstResponder(); });
    focus->signal_leave().connect([this] { controlTextDidEndEditing(); });
    _field.add_controller(focus);
    _controllers.push_back(focus);

    // A field that leaves the screen with its window takes its list along.
    _unmapped = _field.signal_unmap().connect([this] { controlTextDidEndEditing(); });
    // Text set from outside while the entry has no focus, and text set by _load() or a paste, must
    // not bring the list up.
    _changed = _field.signal_changed().connect([this] {
        if (_editing && !_loading) {
            _refilter();
        }
    });

    _actions = Gio::SimpleActionGroup::create();
    _actions->add_action("paste-and-go", [this] { _pasteAndGo(); });
    _field.insert_action_group("address", _actions);
    auto menu = Gio::Menu::create();
    menu->append(Localized("Paste and Go"), "address.paste-and-go");
    _field.set_extra_menu(menu);
}

// The field may outlive this: nothing of it may call here any more.
ZRUGEAddressField::~ZRUGEAddressField() {
    // The field is used throughout this destructor, and again when the list controller is
    // destroyed after it, so it must still be alive here.
    _changed.disconnect();
    _unmapped.disconnect();
    for (const auto& controller : _controllers) {
        _field.remove_controller(controller);
    }
    _field.set_extra_menu({});
    _field.remove_action_group("address");
}

// The popover is built on first use. Code that merely hides or reads the list tests
// _itemsController instead, so that it doesn't create one.
ZRUGEAddressField::HistoryItemsController& ZRUGEAddressField::itemsController() {
    if (!_itemsController) {
        _itemsController = std::make_unique<HistoryItemsController>(_field);
        _itemsController->selectionHandler = [this](const Glib::RefPtr<Item>& item) { _load(item); };
    }
    return *_itemsController;
}

void ZRUGEAddressField::becomeFirstResponder() {
    _editing = true;
    _refilter();
}

void ZRUGEAddressField::controlTextDidEndEditing() {
    _editing = false;
    hideList();
}

void ZRUGEAddressField::hideList() {
    if (_itemsController && _itemsController->isShown()) {
        _itemsController->orderOut();
    }
}

// Runs on focus as well as on text changes, so the list can appear before anything is typed.
// Without a search function there is no list at all.
void ZRUGEAddressField::_refilter() {
    if (!_search) {
        return;
    }
    const std::string text = _field.get_text();
    std::vector<Glib::RefPtr<Item>> items;
    for (auto& found : _search(text, kMaximumHistoryItems)) {
        items.push_back(Item::create(std::move(found)));
    }
    // The search gets the text as it stands, the typed entry its trimmed form; text of spaces
    // alone adds no such entry.
    const std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
    if (!trimmed.empty()) {
        items.insert(items.begin(), Item::create(trimmed));
    }
    // Taken before the vector is moved away in the next call.
    const bool empty = items.empty();
    itemsController().reload(std::move(items));
    if (empty) {
        hideList();
    } else if (_editing) {
        itemsController().showWindow();
    }
}

bool ZRUGEAddressField::_handleKey(unsigned keyval, Gdk::ModifierType state) {
    const auto kModifiers = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                            Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK;
    // Shift is not in this set, so Shift with Return still opens the entry, while Control with
    // Return goes on to the field.
    if ((state & kModifiers) != Gdk::ModifierType{}) {
        return false;
    }
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            _load(_itemsController ? _itemsController->selectedItem() : nullptr);
            return true;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            itemsController().selectPrevious();
            return true;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            itemsController().selectNext();
            return true;
        case GDK_KEY_Escape:
            // Escape is taken just while the list is open; pressed again, it goes on to whatever
            // else handles it.
            if (_itemsController && _itemsController->isShown()) {
                hideList();
                return true;
            }
            return false;
        default:
            return false;
    }
}

void ZRUGEAddressField::_load(const Glib::RefPtr<Item>& item) {
    // Covers set_text(), whose change signal would otherwise search for the address and reopen the
    // list.
    _loading = true;
    if (item && !item->urlString().empty()) {
        _field.set_text(item->urlString());
        _field.set_position(-1);
    }
    _loading = false;
    if (_itemsController) {
        // Clears the selection too, so another Return without further typing opens the field's
        // text and not the entry chosen before.
        _itemsController->reload({});
    }
    hideList();
    if (_go) {
        _go();
    }
}

void ZRUGEAddressField::_pasteAndGo() {
    // The clipboard answers later from the main loop, when this object may be gone. _alive dies
    // with it, so the weak pointer is tested before any member is touched.
    std::weak_ptr<bool> alive = _alive;
    _field.get_clipboard()->read_text_async([this, alive](const Glib::RefPtr<Gio::AsyncResult>& result) {
        if (alive.expired()) {
            return;
        }
        Glib::ustring text;
        try {
            text = _field.get_clipboard()->read_text_finish(result);
        } catch (const Glib::Error&) {
            return;  // nothing to paste: nothing to load
        }
        int start = 0;
        int end = 0;
        // The pasted text replaces a selection, or goes in at the cursor when there is none.
        if (_field.get_selection_bounds(start, end)) {
            _field.delete_text(start, end);
        }
        int position = _field.get_position();
        _loading = true;
        _field.insert_text(text, -1, position);
        _loading = false;
        // Null means that the field's text, now including the paste, is opened as it stands.
        _load(nullptr);
    });
}
