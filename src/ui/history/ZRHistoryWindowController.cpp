/*
 * Shows the history of completed downloads as a searchable grid and carries out the window's
 * commands on it. _reload() fetches the entries from the store and rebuilds the search index over
 * them; arrangeObjects() then filters them and hands the result to the grid's setEntries(), which
 * changes the list model that GTK builds its cells from. Typed searches and store notifications
 * come back into the same path. The index answers with positions in _allEntries, so the two must
 * change together. Pictures are decoded on a worker and delivered on the main thread.
 */
#include "ui/history/ZRHistoryWindowController.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQAppearance.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "ZRCoreUI/ZRStyleSheet.h"
#include "ui/history/ZRHistoryCollectionViewItem.h"
#include "ui/main_window/ZRProgressManager.h"

namespace {

// Hands out the pointer itself by reference, so that shared() can fill it in and
// resetSharedForTesting() can clear it.
ZRHistoryWindowController*& sharedController() {
    static ZRHistoryWindowController* controller = nullptr;
    return controller;
}

// The store's folding, with a shortcut for plain ASCII (most titles and
// every address), which folding leaves as its lower case.
std::string folded(std::string_view text) {
    // In UTF-8 each byte of a character beyond ASCII has its high bit set, so a single one sends
    // the whole text to the store's folding. "ABC-1" stays here and becomes "abc-1"; "Ärger" goes
    // there.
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
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRHistoryWindowController.css");
}

// One position of the grid's list: the entry it shows now.
class ZRHistoryRow : public Glib::Object {
public:
    static Glib::RefPtr<ZRHistoryRow> create(Glib::RefPtr<ZRCompletedDownloadObject> entry) {
        return Glib::make_refptr_for_instance(new ZRHistoryRow(std::move(entry)));
    }
    // setEntries() may replace this while the row stays in the list; the cell bound to the row
    // picks it up at its next update().
    Glib::RefPtr<ZRCompletedDownloadObject> entry;

private:
    explicit ZRHistoryRow(Glib::RefPtr<ZRCompletedDownloadObject> shown) : entry(std::move(shown)) {}
};

}  // namespace

// What the grid's list model holds: the entries shown and, where GTK has
// asked for them, their rows. Both vectors have the same length.
struct ZRHistoryRows {
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> entries;
    std::vector<Glib::RefPtr<ZRHistoryRow>> rows;

    // Creates the row at the first request, so a long history costs row objects only for the
    // positions GTK has looked at. The position must be below the length, and the reference
    // returned holds only until the vector next changes.
    const Glib::RefPtr<ZRHistoryRow>& row(std::size_t position) {
        auto& row = rows[position];
        if (!row) {
            row = ZRHistoryRow::create(entries[position]);
        }
        return row;
    }
};

namespace {

// The list model GTK reads; it owns the rows, so that it can outlive the grid.
struct ZRHistoryListModel {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GObject parent;
    // A plain pointer, because GObject allocates the instance itself and runs no C++ constructors
    // or destructors on it. historyListModelInit() creates the rows and historyListModelFinalize()
    // deletes them.
    ZRHistoryRows* rows;
};
struct ZRHistoryListModelClass {
    GObjectClass parent;
};

// Kept from class initialisation, as finalize has to pass the object on to the parent class.
GObjectClass* historyListModelParentClass = nullptr;

// Promises no more than a GObject, so the factory's bind handler checks with a dynamic cast that
// it got a ZRHistoryRow.
GType historyListModelItemType(GListModel*) {
    return G_TYPE_OBJECT;
}
guint historyListModelCount(GListModel* model) {
    return static_cast<guint>(reinterpret_cast<ZRHistoryListModel*>(model)->rows->entries.size());
}
// The caller owns what it gets, hence the extra reference. Null past the end is how a list model
// says that a position does not exist.
gpointer historyListModelItem(GListModel* model, guint position) {
    auto& rows = *reinterpret_cast<ZRHistoryListModel*>(model)->rows;
    return position < rows.entries.size() ? g_object_ref(rows.row(position)->gobj()) : nullptr;
}
void historyListModelInterface(gpointer iface, gpointer) {
    auto* interface = static_cast<GListModelInterface*>(iface);
    interface->get_item_type = historyListModelItemType;
    interface->get_n_items = historyListModelCount;
    interface->get_item = historyListModelItem;
}
void historyListModelInit(GTypeInstance* instance, gpointer) {
    reinterpret_cast<ZRHistoryListModel*>(instance)->rows = new ZRHistoryRows();
}
// The rows go first, since the instance must not be touched after the parent's finalize has run.
void historyListModelFinalize(GObject* object) {
    delete reinterpret_cast<ZRHistoryListModel*>(object)->rows;
    historyListModelParentClass->finalize(object);
}
void historyListModelClassInit(gpointer klass, gpointer) {
    historyListModelParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = historyListModelFinalize;
}

GType historyListModelType() {
    // The initialiser of the static runs once, which matters because GType refuses a second
    // registration under the same name. The interface is added before the type is handed out, so
    // no instance can exist without it.
    static const GType type = [] {
        const GTypeInfo info{sizeof(ZRHistoryListModelClass),
                             nullptr,
                             nullptr,
                             historyListModelClassInit,
                             nullptr,
                             nullptr,
                             sizeof(ZRHistoryListModel),
                             0,
                             historyListModelInit,
                             nullptr};
        const GType registered =
            g_type_register_static(G_TYPE_OBJECT, "ZRHistoryListModel", &info, GTypeFlags(0));
        const GInterfaceInfo listModel{historyListModelInterface, nullptr, nullptr};
        g_type_add_interface_static(registered, G_TYPE_LIST_MODEL, &listModel);
        return registered;
    }();
    return type;
}

Glib::RefPtr<Gio::ListModel> makeListModel() {
    return Glib::wrap(G_LIST_MODEL(g_object_new(historyListModelType(), nullptr)));
}

// The cast is not checked, so the model must come from makeListModel(). The reference is good for
// as long as the model lives.
ZRHistoryRows& rowsOf(const Glib::RefPtr<Gio::ListModel>& model) {
    return *reinterpret_cast<ZRHistoryListModel*>(model->gobj())->rows;
}

}  // namespace

// ---- Entry object ----

Glib::RefPtr<ZRCompletedDownloadObject> ZRCompletedDownloadObject::create(ZRCompletedDownload entry) {
    return Glib::make_refptr_for_instance(new ZRCompletedDownloadObject(std::move(entry)));
}

// The folded texts are read from entry_, as the parameter has been moved from by then. An entry
// without a page address gets an empty folded page.
ZRCompletedDownloadObject::ZRCompletedDownloadObject(ZRCompletedDownload entry)
    : entry_(std::move(entry)),
      foldedTitle_(folded(entry_.title())),
      foldedPage_(folded(entry_.originalWebSiteURLString().value_or(""))) {}

// Built at the first request and then kept. An entry that changed in the store gets a new object
// in _reload(), and with it a new line.
const std::string& ZRCompletedDownloadObject::detailsLine() {
    if (!detailsLine_) {
        detailsLine_ = ZRHistoryCollectionViewItem::detailsLine(entry_);
    }
    return *detailsLine_;
}

// ---- Filter ----

void ZRHistoryFilterIndex::rebuild(const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& entries) {
    std::size_t length = 0;
    for (const auto& object : entries) {
        // The 2 counts the two NULs of an entry, so the reserved length is exact.
        length += object->foldedTitle().size() + object->foldedPage().size() + 2;
    }
    texts_.clear();
    texts_.reserve(length);
    starts_.clear();
    starts_.reserve(entries.size() + 1);
    for (const auto& object : entries) {
        starts_.push_back(texts_.size());
        texts_ += object->foldedTitle();
        texts_ += '\0';
        texts_ += object->foldedPage();
        texts_ += '\0';
    }
    // The end of the text closes the list, so the last entry has a next start like the others.
    starts_.push_back(texts_.size());
}

// Gives the positions in ascending order and each at most once, however often the text occurs in
// an entry. The text must have been folded in the same way as the titles, as the comparison is
// byte by byte.
std::vector<std::size_t> ZRHistoryFilterIndex::matching(std::string_view foldedText) const {
    // starts_ is empty until the first rebuild(), and after that one longer than the number of
    // entries.
    const std::size_t count = starts_.empty() ? 0 : starts_.size() - 1;
    std::vector<std::size_t> found;
    if (foldedText.empty()) {
        found.resize(count);
        for (std::size_t index = 0; index < count; ++index) {
            found[index] = index;
        }
        return found;
    }
    // A NUL in the text could match the separators and so reach across fields or entries; such a
    // text finds nothing.
    if (foldedText.find('\0') != std::string_view::npos) {
        return found;
    }
    const char* const begin = texts_.data();
    const char* const end = begin + texts_.size();
    const char* from = begin;
    while (from < end) {
        const auto* hit = static_cast<const char*>(
            memmem(from, static_cast<std::size_t>(end - from), foldedText.data(), foldedText.size()));
        if (!hit) {
            break;
        }
        // The entry the match lies in; the search goes on after it.
        const auto next =
            std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::size_t>(hit - begin));
        // next is the first start beyond the hit, so the entry is the one before it. It cannot be
        // begin(), as the first start is 0, nor end(), as the last start is the text's length and
        // a hit lies below that. With starts 0, 5 and 8, a hit at 5 makes next point to the 8, at
        // index 2; the entry is 1 and the search goes on from 8, the end.
        const auto index = static_cast<std::size_t>(next - starts_.begin()) - 1;
        found.push_back(index);
        from = begin + *next;
    }
    return found;
}

// A read of the picture under way; the object lets go of it when it no
// longer wants the picture. Main thread only, but for `wanted`.
struct ZRCompletedDownloadObject::TextureLoad {
    // Null once the object has let go. The callback on the main thread checks it before it touches
    // the object.
    ZRCompletedDownloadObject* object = nullptr;
    // Atomic because the worker reads it while the main thread may clear it. It only saves work;
    // whether a result is delivered is decided by object.
    std::atomic<bool> wanted{true};
};

// Cuts the tie to a load still running, whose callback would otherwise reach a deleted object.
ZRCompletedDownloadObject::~ZRCompletedDownloadObject() {
    releasePreviewTexture();
}

// Counts the viewers, as there may be more than one at a time. Each call needs its
// endShowingPreview(), or the count does not come back to zero and the texture is kept.
void ZRCompletedDownloadObject::beginShowingPreview() {
    ++previewViewers_;
}

void ZRCompletedDownloadObject::endShowingPreview() {
    // The test against zero keeps an unmatched call from taking the count below it.
    if (previewViewers_ > 0 && --previewViewers_ == 0) {
        releasePreviewTexture();
    }
}

// Returns what there is now and starts a load if there is neither a result nor a load under way.
// Null therefore means not yet or no picture; previewTextureLoaded_ tells when to ask again. A
// read that failed or found no data counts as loaded too, so it is not repeated until
// releasePreviewTexture() runs.
Glib::RefPtr<Gdk::Texture> ZRCompletedDownloadObject::previewTexture() {
    if (textureLoaded_ || textureLoad_) {
        return texture_;
    }
    // Decoding waits for the store and costs more than a keystroke can spend
    // on every cell a filter fills, so it runs on a worker.
    auto load = std::make_shared<TextureLoad>();
    load->object = this;
    textureLoad_ = load;
    // Captures the load and a copy of the identifier but not the object, which may be gone before
    // the worker gets to run.
    DispatchQueue::global().async([load, identifier = identifier()] {
        // A load given up while it waited in the queue ends here, without a read from the store.
        if (!load->wanted) {
            return;
        }
        GdkTexture* texture = nullptr;
        std::string failure;
        const auto data = ZRCompletedDownloadsController::shared().previewImage(identifier);
        if (!data.empty() && load->wanted) {
            GBytes* bytes = g_bytes_new(data.data(), data.size());
            GError* error = nullptr;
            // Returns null and sets the error if the data cannot be decoded. The message travels
            // to the main thread and is logged there.
            texture = gdk_texture_new_from_bytes(bytes, &error);
            g_bytes_unref(bytes);
            if (error) {
                failure = error->message;
                g_error_free(error);
            }
        }
        DispatchQueue::main().async([load, texture, failure] {
            // Takes over the reference the worker got. This comes before the look at load->object,
            // so the texture is released even when nobody wants it any more.
            auto picture = texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
            if (!failure.empty()) {
                ZRLog("The preview image of a completed download could not be read: " + failure);
            }
            if (auto* object = load->object) {
                // All state is in place before the signal goes out, so a handler that calls
                // previewTexture() gets the result and starts no second load.
                object->textureLoad_.reset();
                object->texture_ = std::move(picture);
                object->textureLoaded_ = true;
                object->previewTextureLoaded_.emit();
            }
        });
    });
    return texture_;
}

// Gives up a running load as well as a finished picture, and the next previewTexture() starts
// afresh. A late result of the old load finds its object null and is dropped, even if a new load
// is under way by then.
void ZRCompletedDownloadObject::releasePreviewTexture() {
    if (textureLoad_) {
        textureLoad_->wanted = false;
        textureLoad_->object = nullptr;
        textureLoad_.reset();
    }
    texture_.reset();
    textureLoaded_ = false;
}

// ---- Cell ----

class ZRHistoryCell : public Gtk::Box {
public:
    // Takes over the item of an earlier cell if the grid has one spare, and builds a new one only
    // otherwise. The cell enters itself in the grid's cells_, through which refreshCells() and
    // applySize() reach it.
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
        // The view has to leave this box before it can be appended to another cell. gobj() is null
        // if the GTK widget is gone already, and then there is nothing to remove it from.
        if (gobj() && item_->view().get_parent() == this) {
            remove(item_->view());
        }
        // Null after detach(): the grid's sets are then no longer there to be changed.
        if (grid_) {
            grid_->cells_.erase(this);
            // An item is kept only while there is room among the spares and its view is free of a
            // parent; otherwise it is deleted with the cell.
            if (grid_->spareItems_.size() < ZRCompletedDownloadsCollectionView::kMaximumSpareItems &&
                !item_->view().get_parent()) {
                item_->prepareForReuse();
                grid_->spareItems_.push_back(std::move(item_));
            }
        }
    }
    // The -1 leaves the width to GTK, and a fraction of the height is cut off. Reads grid_
    // unchecked, so it must not be called after detach().
    void applyHeight() { set_size_request(-1, static_cast<int>(grid_->itemHeight())); }
    ZRHistoryCollectionViewItem& item() { return *item_; }
    void detach() { grid_ = nullptr, item_->setCollectionView(nullptr); }

    // The row is kept, so that update() can run again when its entry or the selection changes
    // without GTK binding anew.
    void bind(Glib::RefPtr<ZRHistoryRow> row) {
        row_ = std::move(row);
        update();
    }
    // Without a row, update() returns early, so refreshCells() passes over this cell until the
    // next bind().
    void unbind() {
        row_.reset();
        item_->setRepresentedObject(nullptr);
    }
    // Shows what the row shows now.
    void update() {
        if (!row_ || !grid_) {
            return;
        }
        // The object is set only if it is another one, which spares the item needless work. The
        // selection is set each time, as it can change while the entry stays.
        if (item_->representedObject() != row_->entry) {
            item_->setRepresentedObject(row_->entry);
        }
        item_->setSelected(row_->entry && grid_->isSelected(row_->entry->identifier()));
    }

private:
    ZRCompletedDownloadsCollectionView* grid_;
    std::unique_ptr<ZRHistoryCollectionViewItem> item_;
    Glib::RefPtr<ZRHistoryRow> row_;
};

// ---- Grid ----

ZRCompletedDownloadsCollectionView::ZRCompletedDownloadsCollectionView() {
    add_css_class("history-view");
    // Key presses reach the controller added below only while the focus is on the grid or within
    // it, so the grid itself must be able to take it.
    set_focusable(true);
    const std::string label = Localized("History");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    factory_ = Gtk::SignalListItemFactory::create();
    factory_->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        listItem->set_child(*Gtk::make_managed<ZRHistoryCell>(*this));
        listItem->set_activatable(false);
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* cell = dynamic_cast<ZRHistoryCell*>(listItem->get_child());
        auto row = std::dynamic_pointer_cast<ZRHistoryRow>(listItem->get_item());
        if (cell && row) {
            cell->bind(std::move(row));
        }
    });
    factory_->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* cell = dynamic_cast<ZRHistoryCell*>(listItem->get_child())) {
            cell->unbind();
        }
    });
    set_factory(factory_);
    rows_ = makeListModel();
    // Points into the model, so it is good only while rows_ holds that model. The grid changes
    // this data directly and has to announce the change to GTK itself, as setEntries() does.
    rowData_ = &rowsOf(rows_);
    // The grid keeps the selection itself, as identifiers in selection_. Unlike positions, these
    // stay right when entries come, go or move.
    set_model(Gtk::NoSelection::create(rows_));

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType modifiers) { return keyPressed(key, modifiers); }, false);
    add_controller(keys);
}

ZRCompletedDownloadsCollectionView::~ZRCompletedDownloadsCollectionView() {
    // The cells are destroyed with the base class, after this class's members are gone. Detaching
    // them here keeps their destructors away from cells_ and spareItems_.
    for (auto* cell : cells_) {
        cell->detach();
    }
    spareItems_.clear();
}

const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& ZRCompletedDownloadsCollectionView::entries()
    const {
    return rowData_->entries;
}

// Finds the common start and end of the old and the new list and changes what lies between. From A
// B C D to A X D, one entry matches at each end, two go and one comes. A change within
// kLargestExactChange is told to GTK just so: at position 1, two removed and one added. A larger
// one is handled with kept = 1: B's row is made to show X, and GTK hears only of one removal at
// position 2.
void ZRCompletedDownloadsCollectionView::setEntries(
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> entries) {
    auto& shown = rowData_->entries;
    auto& rows = rowData_->rows;
    // Compares the pointers, not the contents. This works because _reload() keeps the objects of
    // entries that did not change.
    if (entries == shown) {
        return;
    }
    // Only the part that differs changes, so the grid keeps the cells around it.
    std::size_t head = 0;
    while (head < entries.size() && head < shown.size() && entries[head] == shown[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // Subtracting head keeps the two ends from overlapping. From A A to A, head is 1 and nothing
    // is left for tail, so exactly one entry is removed.
    while (tail < entries.size() - head && tail < shown.size() - head &&
           entries[entries.size() - 1 - tail] == shown[shown.size() - 1 - tail]) {
        ++tail;
    }
    const std::size_t removed = shown.size() - head - tail;
    const std::size_t added = entries.size() - head - tail;
    // Rows that stay show their new entries; the rest of the change is told to GTK.
    const std::size_t kept = removed + added <= kLargestExactChange ? 0 : std::min(removed, added);
    // entries is empty from here on, so the counts had to be taken before. Both vectors must have
    // their new length before GTK is told, as it reads the model during that call.
    shown = std::move(entries);
    for (std::size_t position = head; position < head + kept; ++position) {
        // A missing row needs nothing: row() gives it the new entry when GTK asks for it.
        if (rows[position]) {
            rows[position]->entry = shown[position];
        }
    }
    const auto from = rows.begin() + static_cast<std::ptrdiff_t>(head + kept);
    rows.erase(from, from + static_cast<std::ptrdiff_t>(removed - kept));
    // Works out the position again, since erase() has made the earlier iterator invalid. The new
    // rows stay null until GTK asks for them.
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(head + kept), added - kept, nullptr);
    // If as many were added as removed and all of them were kept, there is nothing to tell GTK;
    // refreshCells() alone then brings the new entries to the screen.
    if (removed != kept || added != kept) {
        g_list_model_items_changed(rows_->gobj(), static_cast<guint>(head + kept),
                                   static_cast<guint>(removed - kept), static_cast<guint>(added - kept));
    }
    if (kept > 0) {
        refreshCells();
        // From the first entry: GTK 4.8 builds no cells again when the ones
        // it showed are past the end of a list that shrank.
        activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(0));
    }
}

Glib::RefPtr<ZRCompletedDownloadObject> ZRCompletedDownloadsCollectionView::entryAt(std::size_t index) const {
    const auto& shown = entries();
    return index < shown.size() ? shown[index] : Glib::RefPtr<ZRCompletedDownloadObject>();
}

// Searches from the front, so its cost grows with the list. Empty if the entry is not among those
// shown.
std::optional<std::size_t> ZRCompletedDownloadsCollectionView::indexOf(std::int64_t identifier) const {
    const auto& shown = entries();
    for (std::size_t index = 0; index < shown.size(); ++index) {
        if (shown[index]->identifier() == identifier) {
            return index;
        }
    }
    return std::nullopt;
}

// The cells are brought up to date before onSelectionChange runs, and setting the same selection
// again does nothing.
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
    for (const auto& object : entries()) {
        // shown only takes identifiers that are selected, so once it is as large as the selection
        // the remaining entries cannot add one.
        if (shown.size() == selection_.size()) {
            break;
        }
        if (isSelected(object->identifier())) {
            shown.insert(object->identifier());
        }
    }
    // The anchor goes too if its entry is no longer both shown and selected.
    if (anchor_ && !shown.count(*anchor_)) {
        anchor_.reset();
    }
    setSelection(std::move(shown));
}

void ZRCompletedDownloadsCollectionView::refreshCells() {
    for (auto* cell : cells_) {
        cell->update();
    }
}

void ZRCompletedDownloadsCollectionView::applySize(const ZRQueueManagerBase::ItemSize& size) {
    setColumns(size.columns);
    if (itemHeight_ != size.height) {
        // Must be set before the loop, as applyHeight() reads the height back from the grid.
        itemHeight_ = size.height;
        for (auto* cell : cells_) {
            cell->applyHeight();
        }
    }
}

// True means the key is used up. Delete is used up even with nothing selected, while Escape is
// passed on in that case, so that it can still serve elsewhere.
bool ZRCompletedDownloadsCollectionView::keyPressed(guint key, Gdk::ModifierType modifiers) {
    const bool control = (modifiers & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
    if ((key == GDK_KEY_BackSpace && control) || key == GDK_KEY_Delete || key == GDK_KEY_KP_Delete) {
        // Null once the window controller has been destroyed, which the grid may outlive.
        if (controller) {
            controller->removeSelection();
        }
        return true;
    }
    if (key == GDK_KEY_a && control) {
        std::set<std::int64_t> all;
        for (const auto& object : entries()) {
            all.insert(object->identifier());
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
    // Created at the first call and kept until resetSharedForTesting(). There is no lock, since
    // like its widgets it belongs to the main thread.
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
    // Does nothing if there is no controller. The next shared() builds a new one.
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

    // Comes only for changes GTK is told of. The layout depends on the number of items, so it is
    // worked out again as well.
    _collectionView->rows()->signal_items_changed().connect([this](guint, guint, guint) {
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
            // A negative index turns into a huge unsigned number, so the one comparison below
            // rejects it along with those past the end.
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
    // Runs whenever the menu is about to open, so that it lists the queue as it is at that moment.
    _addFromQueueButton->set_create_popup_func([this] {
        menuWillOpen();
        _addFromQueueButton->set_menu_model(_addFromQueueSubmenu);
    });
    _searchField->signal_search_changed().connect([this] { search(); });
    // Keys typed elsewhere in the window that nothing there handles go to the search field, so a
    // search can start without a click.
    _searchField->set_key_capture_widget(window());

    // Comes last because the reload it sets off reaches updateContent(), which uses the outlets,
    // the grid and the actions.
    awakeFromNib();
    windowDidLoad();
}

ZRHistoryWindowController::~ZRHistoryWindowController() {
    clearWeakReferences();
    *alive_ = false;
    if (_operationProgressWindowController) {
        _operationProgressWindowController->operation()->cancel();
    }
    // The grid is a widget of the window and may live a little longer than this body; without
    // these two lines it could still call into the controller.
    _collectionView->controller = nullptr;
    _collectionView->onSelectionChange = nullptr;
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
    // The notification tells only of later changes, so the present appearance is applied by hand.
    _updateAppearance();
    appearanceObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppearanceSettingsDidChange, nullptr, [this](const Notification&) { _updateAppearance(); });
    storeObservation_ = NotificationCenter::defaultCenter().addObserver(
        ZRCompletedDownloadsController::didChangeNotification, &ZRCompletedDownloadsController::shared(),
        [this](const Notification& notification) { storeDidChange(notification); });
    ZRProgressManager::shared().addQueueStateObserver(this);
    updateContent();
    // onSelectionChange runs only on a change, so the state for the empty selection at the start
    // has to be set here.
    updateRemoveButton();
}

void ZRHistoryWindowController::applyLayout() {
    const double width = _collectionView->frameWidth();
    // Before GTK has given the grid a width there is nothing to work out; onWidthChange leads back
    // here once it has one.
    if (width <= 0) {
        return;
    }
    auto size = layout_.itemSize(width, _collectionView->numberOfItems());
    // Pictures want room: cards are a little wider than high, as the
    // layout's rows are for the queue.
    if (size.height >= ZRQueueManagerBase::kRowHeight) {
        // Half the width, held between 150 and 260: a width of 400 gives 200, 240 gives 150 and
        // 600 gives 260. Layouts with items lower than kRowHeight keep their own height.
        size.height = std::clamp(std::round(size.width * 0.5), 150.0, 260.0);
    }
    _collectionView->applySize(size);
}

void ZRHistoryWindowController::_reload() {
    // Objects that stay keep their folded texts.
    std::unordered_map<std::int64_t, Glib::RefPtr<ZRCompletedDownloadObject>> existing;
    existing.reserve(_allEntries.size());
    // The moves leave null pointers behind in _allEntries, so nothing may read it until it is
    // replaced below.
    for (auto& object : _allEntries) {
        existing.emplace(object->identifier(), std::move(object));
    }
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> objects;
    for (auto& entry : ZRCompletedDownloadsController::shared().fetchAllCompletedDownloads(false)) {
        auto found = existing.find(entry.identifier());
        // The identifier alone is not enough: an entry whose contents changed needs a new object,
        // because the folded texts are made in the constructor.
        if (found != existing.end() && found->second->entry() == entry) {
            objects.push_back(std::move(found->second));
        } else {
            objects.push_back(ZRCompletedDownloadObject::create(std::move(entry)));
        }
    }
    _allEntries = std::move(objects);
    filterIndex_.rebuild(_allEntries);
    // An idle reload still waiting sees this and does nothing, as its changes have just been
    // fetched.
    changesPending_ = false;
    arrangeObjects();
}

void ZRHistoryWindowController::arrangeObjects() {
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> matching;
    if (foldedFilterText_.empty()) {
        matching = _allEntries;
    } else {
        const auto positions = filterIndex_.matching(foldedFilterText_);
        matching.reserve(positions.size());
        for (const auto position : positions) {
            matching.push_back(_allEntries[position]);
        }
    }
    _collectionView->setEntries(std::move(matching));
    // Has to follow setEntries(), since it goes by the entries now shown.
    _collectionView->keepSelectionToShownEntries();
    // Called here as well because setEntries() may find nothing to change or only refill rows, and
    // then no signal leads to it.
    updateContent();
}

// Insertions lead to a full reload, which also covers removals named in the same notification.
// Removals alone are taken out of _allEntries without asking the store again, and a notification
// with neither is ignored.
void ZRHistoryWindowController::storeDidChange(const Notification& notification) {
    // The store can report many changes during an import; they are only noted here, so that each
    // does not cost a reload.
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
            // changesPending_ lets only one such call wait at a time, so ten insertions in a row
            // cost one reload. The weak pointer fails to lock once the controller is gone, and the
            // call then does not touch it.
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
    // The positions after a removed entry have moved, so the index must be rebuilt before
    // arrangeObjects() uses it.
    filterIndex_.rebuild(_allEntries);
    arrangeObjects();
    // A copy, because setSelection() compares what it is given with the grid's own set.
    auto selection = _collectionView->selection();
    for (auto identifier : gone) {
        selection.erase(identifier);
    }
    _collectionView->setSelection(std::move(selection));
    updateContent();
}

void ZRHistoryWindowController::search() {
    const std::string foldedText = folded(std::string(_searchField->get_text()));
    // Compares folded texts, so changing only the case of what was typed does not filter again.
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
        // All selected entries have been found, so the rest of the list need not be looked at.
        if (entries.size() == selection.size()) {
            break;
        }
        if (selection.count(object->identifier())) {
            entries.push_back(object->entry());
        }
    }
    // Comes after the entries were collected, since it empties the set they were chosen by. The
    // store works on the copies.
    _collectionView->setSelection({});
    _collectionView->setAnchor(std::nullopt);
    ZRCompletedDownloadsController::shared().removeCompletedDownloads(entries);
}

void ZRHistoryWindowController::clear() {
    ZRAlert alert;
    alert.setMessageText(Localized("Do you really want to clear all history?"));
    alert.setInformativeText(Localized("This action cannot be undone."));
    // Cancel must be added before Clear, because the handler takes the second button's response as
    // the consent.
    alert.addCancelButton();
    auto& clearButton = alert.addButton(Localized("Clear"));
    clearButton.add_css_class("destructive-action");
    std::weak_ptr<bool> alive = alive_;
    // The answer comes later, when the controller may be gone; the weak pointer is checked before
    // anything else.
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
    // Keeps the list the menu is built from. The items carry positions in it, so they still name
    // the right download if the queue changes while the menu is open.
    menuDownloaders_ = ZRDownloadsController::shared().downloaders();
    auto downloads = Gio::Menu::create();
    for (std::size_t index = 0; index < menuDownloaders_.size(); ++index) {
        const auto& downloader = menuDownloaders_[index];
        // An empty title counts as none: the address's host takes its place, and "Untitled" that
        // of a missing host.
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

// Tells an empty history from a search without hits, as both leave the grid empty but call for
// different texts.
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
        // Export and import are both off while a progress window exists, so only one such
        // operation can be started at a time.
        action->set_enabled(!_operationProgressWindowController);
    }
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("import"))) {
        action->set_enabled(!_operationProgressWindowController);
    }
}

void ZRHistoryWindowController::updateRemoveButton() {
    // Disabling the action also disables the controls bound to it. The grid's keys do not go
    // through the action, which is why removeSelection() checks for an empty selection itself.
    if (auto action =
            std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action("remove-selection"))) {
        action->set_enabled(!_collectionView->selection().empty());
    }
}

void ZRHistoryWindowController::showError(const std::string& message, const std::string& informative) {
    // Takes the place of the alert, so a test receives the texts and no sheet opens.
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
