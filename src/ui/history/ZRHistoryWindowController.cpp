#include "ui/history/ZRHistoryWindowController.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <unordered_set>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQAppearance.h"
#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "ui/history/ZRHistoryCollectionViewItem.h"
#include "ui/main_window/ZRProgressManager.h"

namespace {

ZRHistoryWindowController*& sharedController() {
    static ZRHistoryWindowController* controller = nullptr;
    return controller;
}

// The store's folding, with a shortcut for plain ASCII (most titles and
// every address), which folding leaves as its lower case.
std::string folded(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        return ZRCompletedDownloadDetail::foldedForSearch(text);
    }
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

void installStyle() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display) {
        return;
    }
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_resource("/com/quenbright/Lumora/css/ZRHistoryWindowController.css");
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A list model over a vector that its owner keeps; the owner tells the
// model's observers what it changed.
struct ZRHistoryListModel {
    GObject parent;
    const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>* items;
};
struct ZRHistoryListModelClass {
    GObjectClass parent;
};

GType historyListModelItemType(GListModel*) {
    return G_TYPE_OBJECT;
}
guint historyListModelCount(GListModel* model) {
    return static_cast<guint>(reinterpret_cast<ZRHistoryListModel*>(model)->items->size());
}
gpointer historyListModelItem(GListModel* model, guint position) {
    const auto& items = *reinterpret_cast<ZRHistoryListModel*>(model)->items;
    return position < items.size() ? g_object_ref(items[position]->gobj()) : nullptr;
}
void historyListModelInterface(GListModelInterface* interface) {
    interface->get_item_type = historyListModelItemType;
    interface->get_n_items = historyListModelCount;
    interface->get_item = historyListModelItem;
}

GType historyListModelType() {
    static const GType type = [] {
        const GTypeInfo info{sizeof(ZRHistoryListModelClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                             sizeof(ZRHistoryListModel),      0,       nullptr, nullptr};
        const GType registered =
            g_type_register_static(G_TYPE_OBJECT, "ZRHistoryListModel", &info, GTypeFlags(0));
        const GInterfaceInfo listModel{reinterpret_cast<GInterfaceInitFunc>(historyListModelInterface),
                                       nullptr, nullptr};
        g_type_add_interface_static(registered, G_TYPE_LIST_MODEL, &listModel);
        return registered;
    }();
    return type;
}

Glib::RefPtr<Gio::ListModel> makeListModel(
    const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& items) {
    auto* model = static_cast<ZRHistoryListModel*>(g_object_new(historyListModelType(), nullptr));
    model->items = &items;
    return Glib::wrap(G_LIST_MODEL(model));
}

}  // namespace

// ---- Entry object ----

Glib::RefPtr<ZRCompletedDownloadObject> ZRCompletedDownloadObject::create(ZRCompletedDownload entry) {
    return Glib::make_refptr_for_instance(new ZRCompletedDownloadObject(std::move(entry)));
}

ZRCompletedDownloadObject::ZRCompletedDownloadObject(ZRCompletedDownload entry)
    : entry_(std::move(entry)),
      foldedTitle_(folded(entry_.title())),
      foldedPage_(folded(entry_.originalWebSiteURLString().value_or(""))) {}

bool ZRCompletedDownloadObject::matches(const std::string& foldedText) const {
    return foldedTitle_.find(foldedText) != std::string::npos ||
           foldedPage_.find(foldedText) != std::string::npos;
}

Glib::RefPtr<Gdk::Texture> ZRCompletedDownloadObject::previewTexture() {
    if (!textureLoaded_) {
        textureLoaded_ = true;
        auto data = ZRCompletedDownloadsController::shared().previewImage(identifier());
        if (!data.empty()) {
            try {
                auto bytes = Glib::Bytes::create(data.data(), data.size());
                texture_ = Gdk::Texture::create_from_bytes(bytes);
            } catch (const Glib::Error& error) {
                ZRLog(std::string("The preview image of a completed download could not be read: ") +
                      error.what());
            }
        }
    }
    return texture_;
}

// ---- Cell ----

class ZRHistoryCell : public Gtk::Box {
public:
    explicit ZRHistoryCell(ZRCompletedDownloadsCollectionView& grid) : grid_(&grid) {
        add_css_class("history-cell");
        if (!grid.spareItems_.empty()) {
            item_ = std::move(grid.spareItems_.back());
            grid.spareItems_.pop_back();
        } else {
            item_ = std::make_unique<ZRHistoryCollectionViewItem>();
        }
        auto& view = item_->view();
        view.set_hexpand(true);
        view.set_vexpand(true);
        append(view);
        item_->setCollectionView(&grid);
        grid_->cells_.insert(this);
        applyHeight();
    }
    ~ZRHistoryCell() override {
        if (gobj() && item_->view().get_parent() == this) {
            remove(item_->view());
        }
        if (grid_) {
            grid_->cells_.erase(this);
            if (grid_->spareItems_.size() < ZRCompletedDownloadsCollectionView::kMaximumSpareItems &&
                !item_->view().get_parent()) {
                item_->prepareForReuse();
                grid_->spareItems_.push_back(std::move(item_));
            }
        }
    }
    void applyHeight() { set_size_request(-1, static_cast<int>(grid_->itemHeight())); }
    ZRHistoryCollectionViewItem& item() { return *item_; }
    void detach() { grid_ = nullptr, item_->setCollectionView(nullptr); }

private:
    ZRCompletedDownloadsCollectionView* grid_;
    std::unique_ptr<ZRHistoryCollectionViewItem> item_;
};

// ---- Grid ----

ZRCompletedDownloadsCollectionView::ZRCompletedDownloadsCollectionView() {
    add_css_class("history-view");
    set_focusable(true);
    const std::string label = Localized("History");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    factory_ = Gtk::SignalListItemFactory::create();
    factory_->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        listItem->set_child(*Gtk::make_managed<ZRHistoryCell>(*this));
        listItem->set_activatable(false);
    });
    factory_->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* cell = dynamic_cast<ZRHistoryCell*>(listItem->get_child());
        auto object = std::dynamic_pointer_cast<ZRCompletedDownloadObject>(listItem->get_item());
        if (cell && object) {
            cell->item().setRepresentedObject(object);
            cell->item().setSelected(isSelected(object->identifier()));
        }
    });
    factory_->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* cell = dynamic_cast<ZRHistoryCell*>(listItem->get_child())) {
            cell->item().setRepresentedObject(nullptr);
        }
    });
    set_factory(factory_);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType modifiers) { return keyPressed(key, modifiers); }, false);
    add_controller(keys);
}

ZRCompletedDownloadsCollectionView::~ZRCompletedDownloadsCollectionView() {
    for (auto* cell : cells_) {
        cell->detach();
    }
    spareItems_.clear();
}

void ZRCompletedDownloadsCollectionView::setEntries(const Glib::RefPtr<Gio::ListModel>& entries) {
    entries_ = entries;
    set_model(Gtk::NoSelection::create(entries));
}

Glib::RefPtr<ZRCompletedDownloadObject> ZRCompletedDownloadsCollectionView::entryAt(std::size_t index) const {
    if (!entries_ || index >= entries_->get_n_items()) {
        return {};
    }
    return std::dynamic_pointer_cast<ZRCompletedDownloadObject>(
        entries_->get_object(static_cast<guint>(index)));
}

std::optional<std::size_t> ZRCompletedDownloadsCollectionView::indexOf(std::int64_t identifier) const {
    const std::size_t count = numberOfItems();
    for (std::size_t index = 0; index < count; ++index) {
        auto* object =
            static_cast<GObject*>(g_list_model_get_item(entries_->gobj(), static_cast<guint>(index)));
        auto* wrapper = dynamic_cast<ZRCompletedDownloadObject*>(Glib::wrap_auto(object, false));
        const bool found = wrapper && wrapper->identifier() == identifier;
        g_object_unref(object);
        if (found) {
            return index;
        }
    }
    return std::nullopt;
}

void ZRCompletedDownloadsCollectionView::setSelection(std::set<std::int64_t> selection) {
    if (selection == selection_) {
        return;
    }
    selection_ = std::move(selection);
    refreshCells();
    if (onSelectionChange) {
        onSelectionChange();
    }
}

void ZRCompletedDownloadsCollectionView::keepSelectionToShownEntries() {
    if (selection_.empty()) {
        return;
    }
    std::set<std::int64_t> shown;
    const std::size_t count = numberOfItems();
    for (std::size_t index = 0; index < count && shown.size() < selection_.size(); ++index) {
        if (auto object = entryAt(index); object && isSelected(object->identifier())) {
            shown.insert(object->identifier());
        }
    }
    if (anchor_ && !shown.count(*anchor_)) {
        anchor_.reset();
    }
    setSelection(std::move(shown));
}

void ZRCompletedDownloadsCollectionView::refreshCells() {
    for (auto* cell : cells_) {
        const auto& object = cell->item().representedObject();
        cell->item().setSelected(object && isSelected(object->identifier()));
    }
}

void ZRCompletedDownloadsCollectionView::applySize(const ZRQueueManagerBase::ItemSize& size) {
    setColumns(size.columns);
    if (itemHeight_ != size.height) {
        itemHeight_ = size.height;
        for (auto* cell : cells_) {
            cell->applyHeight();
        }
    }
}

bool ZRCompletedDownloadsCollectionView::keyPressed(guint key, Gdk::ModifierType modifiers) {
    const bool control = (modifiers & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
    if ((key == GDK_KEY_BackSpace && control) || key == GDK_KEY_Delete || key == GDK_KEY_KP_Delete) {
        if (controller) {
            controller->removeSelection();
        }
        return true;
    }
    if (key == GDK_KEY_a && control) {
        std::set<std::int64_t> all;
        for (std::size_t index = 0; index < numberOfItems(); ++index) {
            all.insert(entryAt(index)->identifier());
        }
        setSelection(std::move(all));
        return true;
    }
    if (key == GDK_KEY_Escape && !selection_.empty()) {
        setSelection({});
        return true;
    }
    return false;
}

// ---- Window controller ----

ZRHistoryWindowController& ZRHistoryWindowController::shared() {
    auto*& controller = sharedController();
    if (!controller) {
        controller = new ZRHistoryWindowController();
    }
    return *controller;
}

bool ZRHistoryWindowController::hasShared() {
    return sharedController() != nullptr;
}

void ZRHistoryWindowController::resetSharedForTesting() {
    auto*& controller = sharedController();
    delete controller;
    controller = nullptr;
}

ZRHistoryWindowController::ZRHistoryWindowController() : ZRWindowController(kNibName) {
    installStyle();
    _contentStack = &outlet<Gtk::Stack>("contentStack");
    _searchField = &outlet<Gtk::SearchEntry>("searchField");
    _noDownloadsLabel = &outlet<Gtk::Label>("noDownloadsLabel");
    _noDownloadsDetailsLabel = &outlet<Gtk::Label>("noDownloadsDetailsLabel");
    _removeButton = &outlet<Gtk::Button>("removeButton");
    _addFromQueueButton = &outlet<Gtk::MenuButton>("addFromQueueButton");
    auto& scrollView = outlet<Gtk::ScrolledWindow>("scrollView");
    _collectionView = Gtk::make_managed<ZRCompletedDownloadsCollectionView>();
    _collectionView->controller = this;
    scrollView.set_child(*_collectionView);

    _controller = makeListModel(shown_);
    _collectionView->setEntries(_controller);
    _controller->signal_items_changed().connect([this](guint, guint, guint) {
        updateContent();
        applyLayout();
    });
    _collectionView->onSelectionChange = [this] { updateRemoveButton(); };

    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("remove-selection", [this] { removeSelection(); });
    actions_->add_action("clear", [this] { clear(); });
    actions_->add_action("export", [this] { exportHistory(); });
    actions_->add_action("import", [this] { importFromXML(); });
    actions_->add_action_with_parameter(
        "add-from-queue", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& parameter) {
            const auto index = static_cast<std::size_t>(
                Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(parameter).get());
            if (index < menuDownloaders_.size()) {
                ZRCompletedDownloadsController::shared().addCompletedDownload(*menuDownloaders_[index]);
            }
        });
    actions_->add_action("add-all-from-queue", [this] {
        for (const auto& downloader : menuDownloaders_) {
            ZRCompletedDownloadsController::shared().addCompletedDownload(*downloader);
        }
    });
    window().insert_action_group("history", actions_);

    _addFromQueueSubmenu = Gio::Menu::create();
    _addFromQueueButton->set_menu_model(_addFromQueueSubmenu);
    _addFromQueueButton->set_create_popup_func([this] {
        menuWillOpen();
        _addFromQueueButton->set_menu_model(_addFromQueueSubmenu);
    });
    _searchField->signal_search_changed().connect([this] { search(); });
    _searchField->set_key_capture_widget(window());

    awakeFromNib();
    windowDidLoad();
}

ZRHistoryWindowController::~ZRHistoryWindowController() {
    clearWeakReferences();
    *alive_ = false;
    if (_operationProgressWindowController) {
        _operationProgressWindowController->operation()->cancel();
    }
    _collectionView->controller = nullptr;
    _collectionView->onSelectionChange = nullptr;
    // The window goes after these members: its grid lets go of the list first,
    // and the list no longer reads the vector that goes with them.
    _collectionView->set_model({});
    static const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> none;
    reinterpret_cast<ZRHistoryListModel*>(_controller->gobj())->items = &none;
}

void ZRHistoryWindowController::awakeFromNib() {
    _reload();
}

void ZRHistoryWindowController::windowDidLoad() {
    VQAnalytics::reportEvent(kOpenEvent);
    layout_.setPreferredColumnWidth(kPreferredColumnWidth);
    layout_.setMaximumColumnWidth(kMaximumColumnWidth);
    layout_.onInvalidate = [this] { applyLayout(); };
    layout_.awakeFromNib();
    _collectionView->onWidthChange = [this](int) { applyLayout(); };
    _updateAppearance();
    appearanceObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppearanceSettingsDidChange, nullptr, [this](const Notification&) { _updateAppearance(); });
    storeObservation_ = NotificationCenter::defaultCenter().addObserver(
        ZRCompletedDownloadsController::didChangeNotification, &ZRCompletedDownloadsController::shared(),
        [this](const Notification& notification) { storeDidChange(notification); });
    ZRProgressManager::shared().addQueueStateObserver(this);
    updateContent();
    updateRemoveButton();
}

void ZRHistoryWindowController::applyLayout() {
    const double width = _collectionView->frameWidth();
    if (width <= 0) {
        return;
    }
    auto size = layout_.itemSize(width, _collectionView->numberOfItems());
    // Pictures want room: cards are a little wider than high, as the
    // layout's rows are for the queue.
    if (size.height >= ZRQueueManagerBase::kRowHeight) {
        size.height = std::clamp(std::round(size.width * 0.5), 150.0, 260.0);
    }
    _collectionView->applySize(size);
}

void ZRHistoryWindowController::_reload() {
    // Objects that stay keep their folded texts.
    std::unordered_map<std::int64_t, Glib::RefPtr<ZRCompletedDownloadObject>> existing;
    existing.reserve(_allEntries.size());
    for (auto& object : _allEntries) {
        existing.emplace(object->identifier(), std::move(object));
    }
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> objects;
    for (auto& entry : ZRCompletedDownloadsController::shared().fetchAllCompletedDownloads(false)) {
        auto found = existing.find(entry.identifier());
        if (found != existing.end() && found->second->entry() == entry) {
            objects.push_back(std::move(found->second));
        } else {
            objects.push_back(ZRCompletedDownloadObject::create(std::move(entry)));
        }
    }
    _allEntries = std::move(objects);
    changesPending_ = false;
    arrangeObjects();
}

void ZRHistoryWindowController::arrangeObjects() {
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> matching;
    if (foldedFilterText_.empty()) {
        matching = _allEntries;
    } else {
        for (const auto& object : _allEntries) {
            if (object->matches(foldedFilterText_)) {
                matching.push_back(object);
            }
        }
    }
    if (matching != shown_) {
        // Only the part that differs is replaced, so the grid keeps the cells around it.
        std::size_t head = 0;
        while (head < matching.size() && head < shown_.size() && matching[head] == shown_[head]) {
            ++head;
        }
        std::size_t tail = 0;
        while (tail < matching.size() - head && tail < shown_.size() - head &&
               matching[matching.size() - 1 - tail] == shown_[shown_.size() - 1 - tail]) {
            ++tail;
        }
        const auto removed = static_cast<guint>(shown_.size() - head - tail);
        const auto added = static_cast<guint>(matching.size() - head - tail);
        shown_ = std::move(matching);
        g_list_model_items_changed(_controller->gobj(), static_cast<guint>(head), removed, added);
    }
    _collectionView->keepSelectionToShownEntries();
    updateContent();
}

void ZRHistoryWindowController::storeDidChange(const Notification& notification) {
    if (importRunning_) {
        changesPending_ = true;
        return;
    }
    const auto* inserted = notification.value<std::vector<std::int64_t>>(
        std::string(ZRCompletedDownloadsController::insertedIdentifiersKey));
    const auto* removed = notification.value<std::vector<std::int64_t>>(
        std::string(ZRCompletedDownloadsController::removedIdentifiersKey));
    if (inserted && !inserted->empty()) {
        // New entries take their place by date; one reload places them all.
        if (!changesPending_) {
            changesPending_ = true;
            std::weak_ptr<bool> alive = alive_;
            Glib::signal_idle().connect_once([this, alive] {
                if (alive.lock() && changesPending_) {
                    _reload();
                }
            });
        }
        return;
    }
    if (!removed || removed->empty()) {
        return;
    }
    const std::unordered_set<std::int64_t> gone(removed->begin(), removed->end());
    std::erase_if(_allEntries, [&](const auto& object) { return gone.count(object->identifier()) > 0; });
    arrangeObjects();
    auto selection = _collectionView->selection();
    for (auto identifier : gone) {
        selection.erase(identifier);
    }
    _collectionView->setSelection(std::move(selection));
    updateContent();
}

void ZRHistoryWindowController::search() {
    const std::string foldedText = folded(std::string(_searchField->get_text()));
    if (foldedText == foldedFilterText_) {
        return;
    }
    foldedFilterText_ = foldedText;
    arrangeObjects();
}

void ZRHistoryWindowController::removeSelection() {
    const auto& selection = _collectionView->selection();
    if (selection.empty()) {
        return;
    }
    // By identity: what the grid shows may move while the store works.
    std::vector<ZRCompletedDownload> entries;
    for (const auto& object : _allEntries) {
        if (entries.size() == selection.size()) {
            break;
        }
        if (selection.count(object->identifier())) {
            entries.push_back(object->entry());
        }
    }
    _collectionView->setSelection({});
    _collectionView->setAnchor(std::nullopt);
    ZRCompletedDownloadsController::shared().removeCompletedDownloads(entries);
}

void ZRHistoryWindowController::clear() {
    ZRAlert alert;
    alert.setMessageText(Localized("Do you really want to clear all history?"));
    alert.setInformativeText(Localized("This action cannot be undone."));
    alert.addCancelButton();
    auto& clearButton = alert.addButton(Localized("Clear"));
    clearButton.add_css_class("destructive-action");
    std::weak_ptr<bool> alive = alive_;
    alert.beginSheetModal(&window(), [this, alive](int response) {
        if (!alive.lock() || response != ZRAlert::kSecondButtonReturn) {
            return;
        }
        ZRCompletedDownloadsController::shared().clearAndSave();
        _collectionView->setSelection({});
        _reload();
    });
}

void ZRHistoryWindowController::queueDidFinishDownload(const ZRDownloaderPointer&) {
    _reload();
}

void ZRHistoryWindowController::menuWillOpen() {
    _addFromQueueSubmenu->remove_all();
    menuDownloaders_ = ZRDownloadsController::shared().downloaders();
    auto downloads = Gio::Menu::create();
    for (std::size_t index = 0; index < menuDownloaders_.size(); ++index) {
        const auto& downloader = menuDownloaders_[index];
        auto title = downloader->metadata().title.value_or("");
        if (title.empty()) {
            title = downloader->url().host().value_or(Localized("Untitled"));
        }
        auto item = Gio::MenuItem::create(title, "");
        item->set_action_and_target("history.add-from-queue",
                                    Glib::Variant<gint32>::create(static_cast<gint32>(index)));
        downloads->append_item(item);
    }
    if (menuDownloaders_.empty()) {
        // No action: shown disabled.
        _addFromQueueSubmenu->append(Localized("No Downloads in Queue"), "history.no-downloads-in-queue");
        return;
    }
    _addFromQueueSubmenu->append_section(downloads);
    auto all = Gio::Menu::create();
    all->append(Localized("Add All"), "history.add-all-from-queue");
    _addFromQueueSubmenu->append_section(all);
}

void ZRHistoryWindowController::_updateAppearance() {
    if (VQAppearance::prefersDarkAppearance()) {
        window().add_css_class("dark");
    } else {
        window().remove_css_class("dark");
    }
}

void ZRHistoryWindowController::updateContent() {
    const bool storeEmpty = _allEntries.empty();
    const bool shownEmpty = _collectionView->numberOfItems() == 0;
    if (!shownEmpty) {
        _contentStack->set_visible_child("grid");
    } else {
        _noDownloadsLabel->set_text(storeEmpty ? Localized("No Downloads in History")
                                               : Localized("No Results Found"));
        _noDownloadsDetailsLabel->set_text(storeEmpty ? Localized("Completed downloads appear here.")
                                                      : Localized("Try a different search."));
        _contentStack->set_visible_child("empty");
    }
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("clear"))) {
        action->set_enabled(!storeEmpty);
    }
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("export"))) {
        action->set_enabled(!_operationProgressWindowController);
    }
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("import"))) {
        action->set_enabled(!_operationProgressWindowController);
    }
}

void ZRHistoryWindowController::updateRemoveButton() {
    if (auto action =
            std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("remove-selection"))) {
        action->set_enabled(!_collectionView->selection().empty());
    }
}

void ZRHistoryWindowController::showError(const std::string& message, const std::string& informative) {
    if (onErrorForTesting) {
        onErrorForTesting(message, informative);
        return;
    }
    ZRAlert alert;
    alert.setAlertStyle(ZRAlert::Style::Warning);
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.addOKButton();
    alert.beginSheetModal(&window(), [](int) {});
}
