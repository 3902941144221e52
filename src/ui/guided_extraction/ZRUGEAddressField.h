#pragma once

#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontroller.h>
#include <gtkmm/listview.h>
#include <gtkmm/popover.h>
#include <gtkmm/singleselection.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRNib.h"
#include "ui/guided_extraction/ZRUGEHistory.h"

// The extraction window's address field with its completion list: while the
// field has the keyboard, every change of its text lists first what was
// typed, then up to ten pages of the browsing history that hold the text.
// Up and Down move through the list, Return or a click opens an entry,
// Escape hides the list. Only the field's own keys are looked at, so keys
// meant for another window never reach it. Main thread only.
class ZRUGEAddressField {
public:
    static constexpr std::size_t kMaximumHistoryItems = 10;

    // One entry of the list: a page of the history, or the typed text.
    class Item : public Glib::Object {
    public:
        static Glib::RefPtr<Item> create(ZRUGEHistoryItem item);
        static Glib::RefPtr<Item> create(std::string query);

        const std::optional<ZRUGEHistoryItem>& item() const { return _item; }
        const std::optional<std::string>& searchQuery() const { return _searchQuery; }
        // The page's title, else "Untitled"; for the typed text, "Open "…"...".
        std::string pageTitle() const;
        // The page's address; empty for the typed text.
        std::string urlString() const;

    private:
        Item();
        std::optional<ZRUGEHistoryItem> _item;
        std::optional<std::string> _searchQuery;
    };

    // The list under the field: a popover that never takes the keyboard.
    class HistoryItemsController : public ZRNibController {
    public:
        static constexpr const char* kNibName = "UGEHistoryItemsController";
        static constexpr int kHistoryRowHeight = 40;
        static constexpr int kQueryRowHeight = 24;

        explicit HistoryItemsController(Gtk::Widget& parentView);
        ~HistoryItemsController() override;

        // Shows these entries, the first one selected.
        void reload(std::vector<Glib::RefPtr<Item>> items);
        const std::vector<Glib::RefPtr<Item>>& items() const { return _items; }
        // The selected entry; null when none is.
        Glib::RefPtr<Item> selectedItem() const;
        // Stay put at either end; with nothing selected they start at the near end.
        void selectNext();
        void selectPrevious();
        // Called with the entry a click opens.
        std::function<void(const Glib::RefPtr<Item>&)> selectionHandler;

        void showWindow();
        void orderOut();
        bool isShown() const;
        Gtk::Popover& window() const { return outlet<Gtk::Popover>("window"); }
        Gtk::ListView& tableView() const { return outlet<Gtk::ListView>("tableView"); }

        static int heightOfRow(const Item& item) {
            return item.urlString().empty() ? kQueryRowHeight : kHistoryRowHeight;
        }

    private:
        void _select();
        void _reposition();

        Gtk::Widget& _parentView;
        Glib::RefPtr<Gio::ListStore<Item>> _arrayController;
        Glib::RefPtr<Gtk::SingleSelection> _selection;
        std::vector<Glib::RefPtr<Item>> _items;
    };

    using Search =
        std::function<std::vector<ZRUGEHistoryItem>(const std::string& text, std::size_t maxCount)>;

    // `go` is the field's own action: it loads what the field holds.
    ZRUGEAddressField(Gtk::Entry& field, Search search, std::function<void()> go);
    ~ZRUGEAddressField();
    ZRUGEAddressField(const ZRUGEAddressField&) = delete;
    ZRUGEAddressField& operator=(const ZRUGEAddressField&) = delete;

    Gtk::Entry& field() const { return _field; }
    HistoryItemsController& itemsController();
    // From the field having the keyboard to its losing it.
    bool isEditing() const { return _editing; }

    // A key pressed in the field; true when it was taken.
    bool _handleKey(unsigned keyval, Gdk::ModifierType state);
    void _refilter();
    // Opens the entry (null: the text as typed) through the field's action.
    void _load(const Glib::RefPtr<Item>& item);
    void _pasteAndGo();

private:
    void becomeFirstResponder();
    void controlTextDidEndEditing();
    void hideList();

    Gtk::Entry& _field;
    Search _search;
    std::function<void()> _go;
    std::unique_ptr<HistoryItemsController> _itemsController;
    Glib::RefPtr<Gio::SimpleActionGroup> _actions;
    std::vector<Glib::RefPtr<Gtk::EventController>> _controllers;
    sigc::connection _changed;
    sigc::connection _unmapped;
    bool _editing = false;
    bool _loading = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
