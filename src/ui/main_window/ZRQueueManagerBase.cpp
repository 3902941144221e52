/*
 * Keeps a sorted mirror of the download queue in step with the model behind a GTK grid, one entry
 * for each row. Queue events are only collected; settle() applies them together at the end of the
 * turn: rows leave, the order is worked out, rows join, and then statistics and layout follow. The
 * mirror, the model and the member set must change together, since row positions are computed from
 * the mirror and applied to the model. Around this it picks the number of columns, holds power
 * assertions for running downloads and serves the clipboard button. The outlets must be set before
 * awakeFromNib().
 */
#include "ui/main_window/ZRQueueManagerBase.h"

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQAppearance.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

namespace {

// Holds back only the updates caused by state changes; settle() refreshes the label without asking
// it.
constexpr auto kStatisticsInterval = std::chrono::milliseconds(500);
// In seconds, counted from the first progress or state event after the previous sort.
constexpr double kResortDelay = 0.25;
// GTK's grid keeps rows for this many lines of cells; rows joining per turn until it has them.
constexpr std::size_t kRowsMadeByTheGrid = 32;
constexpr std::size_t kRowsPerTurnWhileFilling = 6;

std::string titleOf(const ZRDownloader& downloader) {
    // An untitled download is sorted by its address, so it moves in the name order once a title is
    // known.
    return downloader.metadata().title.value_or(downloader.url().absoluteString());
}

// Foundation's case-insensitive compare of two titles is the byte order of
// their case-folded forms.
std::string foldedTitle(const ZRDownloader& downloader) {
    // The folded text belongs to the caller, so it is copied and then given back with g_free().
    // The -1 means that the input ends at its null byte.
    gchar* folded = g_utf8_casefold(titleOf(downloader).c_str(), -1);
    std::string text = folded;
    g_free(folded);
    return text;
}

}  // namespace

// ---- List entries ----

ZRDownloaderObject::ZRDownloaderObject(ZRDownloaderPointer downloader)
    : Glib::ObjectBase(typeid(ZRDownloaderObject)), downloader_(std::move(downloader)) {}

Glib::RefPtr<ZRDownloaderObject> ZRDownloaderObject::create(ZRDownloaderPointer downloader) {
    // The RefPtr takes over the reference that new gives, without adding one, so the entry goes
    // when its last holder lets go.
    return Glib::make_refptr_for_instance<ZRDownloaderObject>(new ZRDownloaderObject(std::move(downloader)));
}

// ---- Sort order ----

std::string_view ZRQueueManagerBase::description(QueueSorting sorting) {
    switch (sorting) {
        case QueueSorting::queueOrder:
            return "queueOrder";
        case QueueSorting::name:
            return "name";
        case QueueSorting::progress:
            return "progress";
    }
    // Reached only with a value outside the enumerators.
    return "queueOrder";
}

std::string_view ZRQueueManagerBase::description(QueueSortingDirection direction) {
    return direction == QueueSortingDirection::descending ? "descending" : "ascending";
}

// The stored numbers are a saved format: 1 is name, 2 is progress, and any other number falls back
// to queue order. Renumbering would change what existing settings mean.
ZRQueueManagerBase::QueueSorting ZRQueueManagerBase::storedQueueSorting() {
    const auto raw = ZRPreferences::shared().get(ZRPreferencesUI::queueSortingKey);
    if (raw == 1) {
        return QueueSorting::name;
    }
    if (raw == 2) {
        return QueueSorting::progress;
    }
    return QueueSorting::queueOrder;
}

ZRQueueManagerBase::QueueSortingDirection ZRQueueManagerBase::storedQueueSortingDirection() {
    // Only 1 means descending; any other stored number gives ascending.
    return ZRPreferences::shared().get(ZRPreferencesUI::queueSortingDirectionKey) == 1
               ? QueueSortingDirection::descending
               : QueueSortingDirection::ascending;
}

// The keys of one sort, read once for each download: the stored order, and
// for the queue's own order every position from one look at the engine's list.
class ZRQueueManagerBase::Ordering {
public:
    // With positions of the engine's list when sorting by queue order.
    explicit Ordering(bool readPositions = true)
        : sorting_(storedQueueSorting()),
          descending_(storedQueueSortingDirection() == QueueSortingDirection::descending) {
        // Looking up each download's index separately would search the queue again and again; one
        // pass into a hash map makes each later lookup cheap. The other orders do not need
        // positions and skip the pass.
        if (readPositions && sorting_ == QueueSorting::queueOrder) {
            const auto all = ZRDownloadsController::shared().downloaders();
            positions_.reserve(all.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                // The address serves as a key only and is never followed through this map.
                positions_.emplace(all[i].get(), i);
            }
        }
    }

    // By progress: waiting (state 1) by title, then the other unfinished
    // ones by fraction, then failed ones and then successful ones by title.
    struct Key {
        // Only the progress order uses the rank, and it is compared before anything else.
        int rank = 0;
        double fraction = 0;
        std::string title;
        std::optional<std::size_t> position;
    };

    // Fills in only the fields that before() compares under the current sorting; the others keep
    // their defaults.
    Key key(const ZRDownloader& downloader) const {
        Key key;
        switch (sorting_) {
            case QueueSorting::queueOrder:
                if (const auto found = positions_.find(&downloader); found != positions_.end()) {
                    key.position = found->second;
                }
                break;
            case QueueSorting::name:
                key.title = foldedTitle(downloader);
                break;
            case QueueSorting::progress: {
                using State = ZRDownloader::State;
                const State state = downloader.state();
                // For example, a waiting download gets rank 0, one at 40 percent gets rank 1 with
                // fraction 0.4, a finished one with an error gets 2 and one without gets 3.
                if (state == State::finished) {
                    key.rank = downloader.error() ? 2 : 3;
                } else if (state == State::ready) {
                    key.rank = 0;
                } else {
                    key.rank = 1;
                    key.fraction = downloader.progress().fraction;
                }
                // Rank 1 is compared by fraction, so the cost of folding its title is saved.
                if (key.rank != 1) {
                    key.title = foldedTitle(downloader);
                }
                break;
            }
        }
        return key;
    }

    // Ascending; downloads without a place in the engine's list are not ordered.
    bool before(const Key& a, const Key& b) const {
        // Each branch is a strict "less than", false for equal keys, as std::stable_sort and
        // std::merge require.
        switch (sorting_) {
            case QueueSorting::queueOrder:
                return a.position && b.position && *a.position < *b.position;
            case QueueSorting::name:
                return a.title < b.title;
            case QueueSorting::progress:
                if (a.rank != b.rank) {
                    return a.rank < b.rank;
                }
                // The ranks are equal here, so looking at one of them is enough to choose between
                // fraction and title.
                return a.rank == 1 ? a.fraction < b.fraction : a.title < b.title;
        }
        return false;
    }

    // A stable sort, reversed afterwards for the descending direction.
    std::vector<ZRDownloaderPointer> sorted(const std::vector<ZRDownloaderPointer>& list) const {
        // Keys are made once for each download before sorting, so titles are not folded again at
        // each comparison and a value cannot change halfway through the sort.
        auto entries = keyed(list);
        std::stable_sort(entries.begin(), entries.end(),
                         [this](const Entry& a, const Entry& b) { return before(a.key, b.key); });
        if (descending_) {
            std::reverse(entries.begin(), entries.end());
        }
        return unkeyed(entries);
    }

    // The list with the additions at their places in the order; the list's
    // own downloads keep theirs, and go first among equals.
    std::vector<ZRDownloaderPointer> merged(const std::vector<ZRDownloaderPointer>& list,
                                            const std::vector<ZRDownloaderPointer>& additions) const {
        // Only the additions are sorted; the two lists are then walked once side by side. A few
        // downloads joining a long queue cost one pass over it and not a full sort. For example,
        // positions 10 and 30 with an added 20 give 10, 20, 30.
        const auto present = keyed(list);
        const auto added = keyed(sorted(additions));
        std::vector<Entry> all;
        all.reserve(present.size() + added.size());
        std::merge(present.begin(), present.end(), added.begin(), added.end(), std::back_inserter(all),
                   [this](const Entry& a, const Entry& b) {
                       // Descending swaps the arguments and does not negate the result: a negated
                       // "less than" would be true for equal keys and no longer a valid order for
                       // std::merge.
                       return descending_ ? before(b.key, a.key) : before(a.key, b.key);
                   });
        return unkeyed(all);
    }

private:
    // Keeps a key beside its download, so both move together while sorting.
    struct Entry {
        ZRDownloaderPointer downloader;
        Key key;
    };

    std::vector<Entry> keyed(const std::vector<ZRDownloaderPointer>& list) const {
        std::vector<Entry> entries;
        entries.reserve(list.size());
        for (const auto& downloader : list) {
            // Each pointer is followed here, so the list must not hold null.
            entries.push_back({downloader, key(*downloader)});
        }
        return entries;
    }

    // Moves the pointers out, which leaves the entries spent; callers pass a local list they no
    // longer need.
    static std::vector<ZRDownloaderPointer> unkeyed(std::vector<Entry>& entries) {
        std::vector<ZRDownloaderPointer> list;
        list.reserve(entries.size());
        for (auto& entry : entries) {
            list.push_back(std::move(entry.downloader));
        }
        return list;
    }

    // Sorting and direction are read once at construction, so one pass cannot mix two settings.
    QueueSorting sorting_;
    bool descending_;
    std::unordered_map<const ZRDownloader*, std::size_t> positions_;
};

// Answers for the ascending order whatever the stored direction. It leaves out the position map,
// which would read the whole queue to compare two downloads, and asks the controller for the two
// indexes.
bool ZRQueueManagerBase::comesBefore(const ZRDownloader& a, const ZRDownloader& b) {
    const Ordering ordering(false);
    auto ka = ordering.key(a), kb = ordering.key(b);
    if (storedQueueSorting() == QueueSorting::queueOrder) {
        const auto& queue = ZRDownloadsController::shared();
        ka.position = queue.index(&a);
        kb.position = queue.index(&b);
    }
    return ordering.before(ka, kb);
}

// ---- Layouts ----

ZRQueueManagerBase::Layout::Layout() = default;

void ZRQueueManagerBase::Layout::awakeFromNib() {
    auto& center = NotificationCenter::defaultCenter();
    thumbnailsObservation_ = center.addObserver(std::string(thumbnailsDisabledDidChange), nullptr,
                                                [this](const Notification&) { __invalidateLayout(); });
    gridObservation_ = center.addObserver(std::string(gridDisabledDidChange), nullptr,
                                          [this](const Notification&) { __invalidateLayout(); });
    // Gives the first layout, provided onInvalidate is already set.
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::setPreferredColumnWidth(double width) {
    preferredColumnWidth_ = width;
    __invalidateLayout();
}

// A maximum at least as wide as the available space leads to a single column in itemSize().
void ZRQueueManagerBase::Layout::setMaximumColumnWidth(double width) {
    maximumColumnWidth_ = width;
    __invalidateLayout();
}

// Zero means no limit; 1 or a negative number gives a single column.
void ZRQueueManagerBase::Layout::setMaximumNumberOfColumns(int columns) {
    maximumNumberOfColumns_ = columns;
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::__invalidateLayout() {
    // Nothing is called until an owner has set the callback.
    if (onInvalidate) {
        onInvalidate();
    }
}

namespace {

// Shared by both layouts: n cells share one row while they fit, else full columns.
ZRQueueManagerBase::ItemSize gridCells(double fullWidth, double available, std::size_t items,
                                       double columnWidth, double height) {
    // At least 1, so that an empty queue does not divide by zero below.
    const double n = static_cast<double>(std::max<std::size_t>(items, 1));
    // Counted from the full width, margins included. With a width of 1000 and columns of 300 this
    // gives 3: two items then share one row in 2 columns, while three or more get 3 columns.
    const int columns = static_cast<int>(std::floor(fullWidth / columnWidth));
    // Narrower than one column: a single cell takes what space there is.
    if (columns < 1) {
        return {available, height, 1};
    }
    if (n < columns) {
        return {available / n - ZRQueueManagerBase::kItemSpacing * (n - 1), height, static_cast<int>(n)};
    }
    // Rounded down, so the cells and the gaps between them never add up to more than the available
    // width.
    const double width = std::floor((available - (columns - 1) * ZRQueueManagerBase::kItemSpacing) / columns);
    return {width, height, columns};
}

}  // namespace

ZRQueueManagerBase::ItemSize ZRQueueManagerBase::Layout::itemSize(double width, std::size_t itemCount) const {
    auto& preferences = ZRPreferences::shared();
    const double height =
        preferences.get(ZRPreferencesUI::disableThumbnailsKey) ? kRowHeightWithoutThumbnails : kRowHeight;
    // Stays at zero when the view is narrower than its two margins, as before its first real size.
    const double available = std::max(0.0, width - 2 * kSideMargin);
    // Three ways to a plain list: the grid is switched off, the column limit is below 2, or one
    // column may be as wide as the whole space.
    if (preferences.get(ZRPreferencesUI::disableGridKey) ||
        (maximumNumberOfColumns_ != 0 && maximumNumberOfColumns_ < 2) || maximumColumnWidth_ >= available) {
        return {available, height, 1};
    }
    auto size = gridCells(width, available, itemCount, preferredColumnWidth_, height);
    if (maximumNumberOfColumns_ > 0 && size.columns > maximumNumberOfColumns_) {
        // GTK's grid gives each column an equal share; the limit caps their number.
        size.columns = maximumNumberOfColumns_;
        // The width was worked out for more columns and is computed anew. If 5 columns are cut to
        // 3, there are 2 gaps, and a cell gets a third of what they leave.
        size.width = std::floor((available - (size.columns - 1) * kItemSpacing) / size.columns);
    }
    return size;
}

std::optional<std::string> ZRQueueManagerBase::Layout::accessibilityValueDescription(
    std::optional<std::size_t> itemCount) {
    // No count gives no description. Zero takes the plural text, like two or more.
    if (!itemCount) {
        return std::nullopt;
    }
    if (*itemCount == 1) {
        return Localized("1 Download");
    }
    return LocalizedFormat("%i Downloads", {std::to_string(*itemCount)});
}

ZRQueueManagerBase::ItemSize ZRQueueManagerBase::_Layout::itemSize(double width,
                                                                   std::size_t itemCount) const {
    // Unlike Layout, this one reads no preferences and has no column limit: up to and including
    // the threshold there is one column, above it the shared grid rule applies.
    const double available = std::max(0.0, width - 2 * kSectionInset);
    if (available <= kThreshold) {
        return {available, kRowHeight, 1};
    }
    return gridCells(width, available, itemCount, kColumnWidth, kRowHeight);
}

// ---- Life ----

ZRQueueManagerBase::ZRQueueManagerBase()
    : _lastStatisticsUpdate(std::chrono::steady_clock::now()),
      model_(Gio::ListStore<ZRDownloaderObject>::create()),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    // Assertions end when the application shuts down, even if this object lives on for a while.
    // Without a GTK application there is no signal to connect to.
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        connections_.push_back(application->signal_shutdown().connect([this] { _cancelPowerAssertions(); }));
    }
    observations_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(QueueOrderingDidChange), nullptr,
        [this](const Notification&) { _queueOrderingDidChange(); }));
    ZRProgressManager::shared().addQueueStateObserver(this);
}

ZRQueueManagerBase::~ZRQueueManagerBase() {
    // First, so that holders of weak references, such as the observer lists and a clipboard read
    // still under way, no longer reach an object that is being taken apart.
    clearWeakReferences();
    // The timer and the idle source both call back into this object, so they go before the state
    // they use.
    _rowAnimationTimer.reset();
    settleSource_.disconnect();
    // Downloads are observed from the moment they are announced, before they have a row, so the
    // waiting ones must be unregistered as well as those in the mirror.
    for (const auto& downloader : pendingAdditions_) {
        ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader);
    }
    for (auto& connection : connections_) {
        connection.disconnect();
    }
    for (const auto& downloader : _downloaders) {
        ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader);
    }
    if (outlets_.collectionView) {
        // The callback captures this object, so it must not stay on the grid; the model and the
        // factory are taken off with it.
        outlets_.collectionView->onWidthChange = nullptr;
        gtk_grid_view_set_model(outlets_.collectionView->gobj(), nullptr);
        gtk_grid_view_set_factory(outlets_.collectionView->gobj(), nullptr);
    }
    // Each assertion is released as it goes.
    _powerAssertions.clear();
}

void ZRQueueManagerBase::awakeFromNib() {
    // A second call would connect the signals and register the observers twice.
    if (_didHandleAwakeFromNib) {
        return;
    }
    _didHandleAwakeFromNib = true;
    _updateUI();
    updateStatisticsLabel();
    _pasteboardDidChange();
    observations_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(AppearanceSettingsDidChange), nullptr, [this](const Notification&) { _updateUI(); }));
    if (outlets_.collectionView) {
        setUpCollectionView();
    }
}

void ZRQueueManagerBase::setUpCollectionView() {
    auto* view = outlets_.collectionView;
    // The grid makes a limited set of cells and reuses them: setup runs once for a cell, bind when
    // it is given a row and unbind when it loses it.
    factory_ = Gtk::SignalListItemFactory::create();
    factory_->signal_setup().connect([view](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        listItem->set_child(*Gtk::make_managed<ZRQueueCell>(*view));
        // A click on a row does not raise the grid's activate signal.
        listItem->set_activatable(false);
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* cell = dynamic_cast<ZRQueueCell*>(listItem->get_child());
        auto entry = std::dynamic_pointer_cast<ZRDownloaderObject>(listItem->get_item());
        // The casts give null for a foreign child or entry, and the cell is then left as it is.
        if (cell && entry) {
            cell->item().setDownloader(entry->downloader());
        }
    });
    factory_->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* cell = dynamic_cast<ZRQueueCell*>(listItem->get_child())) {
            // Runs before the cell can be bound to another download.
            cell->item().prepareForReuse();
        }
    });
    view->set_factory(factory_);
    // The grid shows the rows but has no selection of its own.
    view->set_model(Gtk::NoSelection::create(model_));
    view->onWidthChange = [this](int) { applyLayout(); };
    // Set before awakeFromNib(), whose last step calls it and so makes the first layout.
    layout_.onInvalidate = [this] { applyLayout(); };
    layout_.awakeFromNib();

    // The window becoming active is when the clipboard may have changed.
    if (auto* window = dynamic_cast<Gtk::Window*>(view->get_root())) {
        // Works only if the grid is already inside a window at this point; otherwise the tooltip
        // keeps the state found in awakeFromNib().
        connections_.push_back(window->property_is_active().signal_changed().connect([this, window] {
            if (window->is_active()) {
                _pasteboardDidChange();
            }
        }));
    }
    // A grid view scrolls by itself, so GTK makes it the direct child of the scrolled window, with
    // no viewport between.
    if (auto* scrollView = dynamic_cast<Gtk::ScrolledWindow*>(view->get_parent())) {
        connections_.push_back(
            scrollView->get_vadjustment()->signal_value_changed().connect([this] { _updateScrollView(); }));
    }
    _updateScrollView();
}

// Runs on a new width, on a changed layout setting, and after rows join or leave, because a few
// items take fewer columns than many. It passes on the height and the column count, not the
// computed width.
void ZRQueueManagerBase::applyLayout() {
    auto* view = outlets_.collectionView;
    if (!view) {
        return;
    }
    const auto size = layout_.itemSize(view->frameWidth(), _downloaders.size());
    view->setItemHeight(size.height);
    view->setColumns(size.columns);
    if (auto value = Layout::accessibilityValueDescription(_downloaders.size())) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(view->gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       value->c_str(), -1);
    }
}

const ZRDownloaderPointer& ZRQueueManagerBase::downloaderAt(std::size_t index) const {
    // The index must be below the mirror's size. The returned reference points into the mirror and
    // holds only until the next change to it.
    if (index >= _downloaders.size()) {
        ZRFatalError("", std::source_location::current());
    }
    return _downloaders[index];
}

// ---- Sorting ----

void ZRQueueManagerBase::_queueOrderingDidChange() {
    // Sorts right away, without waiting for the end of the turn.
    _sortDownloaders(true);
}

void ZRQueueManagerBase::_sortDownloaders(bool) {
    // With or without animation the rows are rebound: the view always shows the mirror.
    settle(true);
}

void ZRQueueManagerBase::scheduleSettle() {
    // One pending run is enough: it takes everything collected up to the moment it starts.
    if (settleSource_.connected()) {
        return;
    }
    // Above layout and drawing, so the window never shows a turn half done.
    settleSource_ = Glib::signal_idle().connect(
        [this] {
            // Forgotten before settle(), which disconnects settleSource_ and would otherwise cut
            // off the source whose handler is running. Returning false below ends that source.
            settleSource_ = {};
            settle(false);
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void ZRQueueManagerBase::settle(bool resort) {
    // A direct call does the work of a scheduled one, so the scheduled one is dropped.
    settleSource_.disconnect();
    // The exchange stands on the left so that it always runs. Behind a true resort it would be
    // skipped, and the old request would cause another sort later.
    resort = std::exchange(resortRequested_, false) || resort;
    // Both collections are emptied before any row changes, so events that arrive meanwhile gather
    // for the next run.
    auto additions = std::exchange(pendingAdditions_, {});
    const auto removals = std::exchange(pendingRemovals_, {});
    // The grid makes the rows for about thirty lines of cells as soon as it
    // has items to show, and a row takes milliseconds to make: while it fills
    // up, a few join per turn so that the window stays responsive; after
    // that any number join at once, into rows the grid already has.
    if (auto* view = outlets_.collectionView) {
        // With 3 columns the limit is 96 rows. If 20 downloads arrive in an empty grid, 6 join now
        // and 14 go back to wait; the following turns take 6, 6 and 2. The lower bound of 1 keeps
        // the limit above zero.
        const std::size_t filled = kRowsMadeByTheGrid * std::max(1u, view->get_max_columns());
        if (model_->get_n_items() < filled && additions.size() > kRowsPerTurnWhileFilling) {
            pendingAdditions_.assign(additions.begin() + kRowsPerTurnWhileFilling, additions.end());
            additions.resize(kRowsPerTurnWhileFilling);
        }
    }
    // Before the additions: a download removed and added again in one turn is in both collections,
    // and removing afterwards would take out its new row too.
    if (!removals.empty()) {
        removeRows(removals);
    }
    if (!additions.empty() || resort) {
        const Ordering ordering;
        // Without a re-sort the rows already shown keep their order, and additions are merged in
        // between them.
        auto next = resort ? ordering.sorted(_downloaders) : _downloaders;
        if (!additions.empty()) {
            next = ordering.merged(next, additions);
        }
        // With no additions this inserts nothing and only rebinds the rows whose download changed
        // place.
        insertRows(next, additions);
    }
    // The exchange comes first, so the request is cleared even when the changed rows alone would
    // call for an update.
    if (std::exchange(statisticsRequested_, false) || !additions.empty() || !removals.empty()) {
        updateStatisticsLabel();
    }
    // The item count has changed, and the column count and the spoken description depend on it.
    if (!additions.empty() || !removals.empty()) {
        applyLayout();
    }
    // A shorter list may have been moved back to the top.
    if (!removals.empty()) {
        _updateScrollView();
    }
    // The additions held back above get the next turn.
    if (!pendingAdditions_.empty()) {
        scheduleSettle();
    }
}

void ZRQueueManagerBase::removeRows(const std::unordered_set<const ZRDownloader*>& removals) {
    // From the end, a run of neighbours at a time, so the positions before stay.
    for (std::size_t end = _downloaders.size(); end > 0;) {
        if (!removals.contains(_downloaders[end - 1].get())) {
            --end;
            continue;
        }
        // For six rows with 1, 2 and 4 leaving, row 4 goes first, then rows 1 and 2 in a single
        // splice. The model must match the mirror here, as the positions are read from one and
        // used on the other.
        std::size_t start = end - 1;
        while (start > 0 && removals.contains(_downloaders[start - 1].get())) {
            --start;
        }
        model_->splice(static_cast<guint>(start), static_cast<guint>(end - start), {});
        end = start;
    }
    // Only after the loop, which reads its positions from the unchanged mirror.
    std::erase_if(_downloaders, [&](const ZRDownloaderPointer& d) { return removals.contains(d.get()); });
    // Dropping the mirror's pointers may have ended these downloads; from here on their addresses
    // are keys and must not be followed.
    for (const ZRDownloader* downloader : removals) {
        members_.erase(downloader);
    }
}

void ZRQueueManagerBase::insertRows(std::vector<ZRDownloaderPointer> next,
                                    const std::vector<ZRDownloaderPointer>& additions) {
    // The additions' rows go in at their places, a run of neighbours at a
    // time; the model then holds the old order with them in it, and the rows
    // whose download moved are rebound.
    std::unordered_set<const ZRDownloader*> added;
    for (const auto& downloader : additions) {
        added.insert(downloader.get());
        members_.insert(downloader.get());
    }
    // What the model holds once the additions are in. With A, B, C shown and C, X, A, B wanted, X
    // being new, it becomes A, X, B, C; the rows at 0, 2 and 3 are then rebound to C, A and B.
    std::vector<ZRDownloaderPointer> shown;
    shown.reserve(next.size());
    // Steps once for each wanted download that is not an addition, so the wanted list must hold
    // exactly the mirror's downloads plus the additions.
    auto previous = _downloaders.begin();
    std::vector<Glib::RefPtr<ZRDownloaderObject>> run;
    std::size_t runStart = 0;
    // Runs go in from left to right, so the rows before a run are already in the model and its
    // index in the wanted list is its index there. One splice for a run also means one change
    // signal.
    const auto insertRun = [&] {
        if (!run.empty()) {
            model_->splice(static_cast<guint>(runStart), 0, run);
            run.clear();
        }
    };
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (added.contains(next[i].get())) {
            if (run.empty()) {
                runStart = i;
            }
            run.push_back(ZRDownloaderObject::create(next[i]));
            shown.push_back(next[i]);
        } else {
            insertRun();
            shown.push_back(*previous++);
        }
    }
    // A run that reaches the end of the list has no later row to close it.
    insertRun();
    _downloaders = std::move(next);
    _applyTableAnimation(shown, _downloaders);
}

void ZRQueueManagerBase::_applyTableAnimation(const std::vector<ZRDownloaderPointer>& old,
                                              const std::vector<ZRDownloaderPointer>& reorderingTo) {
    // Rows are rebound, not moved: each changed position gets the download now there.
    const std::size_t count = std::min({old.size(), reorderingTo.size(), std::size_t(model_->get_n_items())});
    for (std::size_t i = 0; i < count; ++i) {
        // Rows whose download stays in place keep their entry, so the grid has no reason to bind
        // them again.
        if (old[i] != reorderingTo[i]) {
            model_->splice(static_cast<guint>(i), 1, {ZRDownloaderObject::create(reorderingTo[i])});
            ++reloadedRows_;
        }
    }
}

void ZRQueueManagerBase::_performCoalescedProgressSort() {
    // Progress events do not affect the other orders. While a re-sort is pending, later events
    // return here and do not push it back, so a steady stream cannot delay it for good: events at
    // 0, 0.1 and 0.2 s lead to one sort at 0.25 s.
    if (storedQueueSorting() != QueueSorting::progress || isResortPending()) {
        return;
    }
    _rowAnimationTimer = ZRViewTimer::once(kResortDelay, [this] { _sortDownloaders(true); });
}

// ---- Queue events ----

void ZRQueueManagerBase::queueDidAddDownloader(const ZRDownloaderPointer& downloader) {
    // A manager made late starts from the queue; the engine may still tell it of one it took.
    if ((members_.contains(downloader.get()) && !pendingRemovals_.contains(downloader.get())) ||
        std::find(pendingAdditions_.begin(), pendingAdditions_.end(), downloader) !=
            pendingAdditions_.end()) {
        return;
    }
    // Joins the mirror at the end of this turn, with whatever else came in it.
    pendingAdditions_.push_back(downloader);
    // Registered now and not when the row appears, so that a start before the end of the turn is
    // heard. The progress manager keeps duplicates, so the test above also prevents hearing each
    // event twice.
    ZRProgressManager::shared().addDownloaderProgressObserver(this, *downloader);
    scheduleSettle();
}

void ZRQueueManagerBase::queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) {
    // Still waiting for a row: it leaves the waiting list and never gets one. If an earlier
    // removal is pending for its old row, that removal stands.
    if (const auto pending = std::find(pendingAdditions_.begin(), pendingAdditions_.end(), downloader);
        pending != pendingAdditions_.end()) {
        pendingAdditions_.erase(pending);
    } else if (!members_.contains(downloader.get()) || !pendingRemovals_.insert(downloader.get()).second) {
        // Unknown here or already leaving, so its observer was unregistered before or never
        // registered.
        return;
    }
    // No more events from now on, although the mirror keeps the download alive until its row goes.
    ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader);
    // A download that leaves while running would otherwise keep the computer awake.
    _releasePowerAssertions(*downloader, true);
    // Its row goes at the end of this turn, with the others leaving in it.
    scheduleSettle();
}

void ZRQueueManagerBase::downloaderDidBegin(const ZRDownloaderPointer& downloader) {
    // A start changes the rank in the progress order.
    resortRequested_ = true;
    // Counted once at the end of the turn, however many begin and finish in it.
    statisticsRequested_ = true;
    scheduleSettle();
    const auto title = downloader->metadata().title.value_or(downloader->url().lastPathComponent());
    // One assertion for each start; the matching finish releases one, and removal releases all
    // that are left.
    auto assertion = ZRPowerAssertion::create("ZRDownloadInProgress: " + downloader->description(), 0,
                                              LocalizedFormat("Downloading %@", {title}));
    // Creation may give nothing; the download then goes on without an assertion.
    if (assertion) {
        // Kept as a weak reference, so the assertion can be matched to its download later without
        // keeping it alive.
        assertion->context = std::static_pointer_cast<const void>(downloader);
        _powerAssertions.push_back(std::move(assertion));
    }
}

void ZRQueueManagerBase::downloaderDidFinish(const ZRDownloaderPointer& downloader) {
    resortRequested_ = true;
    statisticsRequested_ = true;
    scheduleSettle();
    _releasePowerAssertions(*downloader, false);
}

void ZRQueueManagerBase::_releasePowerAssertions(const ZRDownloader& downloader, bool all) {
    for (auto it = _powerAssertions.begin(); it != _powerAssertions.end();) {
        const auto context = (*it)->context.lock();
        // An expired context locks to null, which never equals the address of an existing
        // download.
        if (context.get() == static_cast<const void*>(&downloader)) {
            (*it)->stop();
            // erase() returns the next element, so the loop steps forward itself only when nothing
            // was erased.
            it = _powerAssertions.erase(it);
            if (!all) {
                return;
            }
        } else {
            ++it;
        }
    }
}

void ZRQueueManagerBase::downloaderDidUpdateProgress(const ZRDownloaderPointer&,
                                                     const ZRDownloader::Progress&) {
    _performCoalescedProgressSort();
}

void ZRQueueManagerBase::downloaderDidUpdateState(const ZRDownloaderPointer&, ZRDownloader::State) {
    _performCoalescedProgressSort();
    // Counted from the last update of the label, whatever caused it. With one at 0 ms, a state
    // change at 200 ms is passed over and one at 500 ms updates it.
    if (clock_() - _lastStatisticsUpdate >= kStatisticsInterval) {
        updateStatisticsLabel();
    }
}

// Stops the assertions but leaves them in the list, which the destructor clears.
void ZRQueueManagerBase::_cancelPowerAssertions() {
    for (auto& assertion : _powerAssertions) {
        assertion->stop();
    }
}

// ---- Views ----

void ZRQueueManagerBase::updateStatisticsLabel() {
    if (!outlets_.statisticsLabel) {
        return;
    }
    // Asks the engine and not the mirror, so downloads still waiting for their rows are counted as
    // well.
    const std::string text = ZRDownloadsController::shared().downloaderStatistics(false);
    ZRLog("Updating stats to " + text);
    outlets_.statisticsLabel->set_text(text);
    // Taken after each update, including those from settle(), so the gate for state changes starts
    // anew.
    _lastStatisticsUpdate = clock_();
}

void ZRQueueManagerBase::_updateUI() {
    if (outlets_.statisticsLabel) {
        outlets_.statisticsLabel->set_opacity(0.75);
    }
}

void ZRQueueManagerBase::_pasteboardDidChange() {
    auto* button = outlets_.loadFromPasteboardButton;
    if (!button) {
        return;
    }
    // Looks only at the formats on offer; the content is not read until the user asks for it.
    const bool accepted = ZRPasteboard::acceptsFormats(button->get_clipboard()->get_formats());
    button->set_tooltip_text(accepted ? Localized("Add From Pasteboard") : Localized("Add..."));
}

void ZRQueueManagerBase::_updateScrollView() {
    auto* blur = outlets_.titleBarBlurView;
    auto* view = outlets_.collectionView;
    if (!blur || !view) {
        return;
    }
    auto* scrollView = dynamic_cast<Gtk::ScrolledWindow*>(view->get_parent());
    // A grid outside a scrolled window counts as being at the top, which hides the bar.
    const bool atTop = !scrollView || scrollView->get_vadjustment()->get_value() <= 0;
    blur->set_visible(!atTop);
}

// ---- Actions ----

void ZRQueueManagerBase::loadFromPasteboard() {
    // Any widget will do to reach the clipboard. The casts give both choices one type, and with
    // neither outlet set the result is null.
    auto* anchor = outlets_.loadFromPasteboardButton
                       ? static_cast<Gtk::Widget*>(outlets_.loadFromPasteboardButton)
                       : static_cast<Gtk::Widget*>(outlets_.collectionView);
    if (!anchor) {
        return;
    }
    // The read ends later, when this object may be gone, so the callback holds it weakly.
    ZRWeakReference<ZRQueueManagerBase> self(this);
    ZRPasteboard::readClipboard(anchor->get_clipboard(), [self](ZRPasteboard pasteboard) {
        // The content is handled even if the manager has gone meanwhile; only the fallback, the
        // sheet for typing links, needs it.
        if (ZRDragOperationProcessor().handlePasteboardContent(pasteboard)) {
            return;
        }
        if (auto* manager = self.get(); manager && manager->openURLsSheetHandler_) {
            manager->openURLsSheetHandler_();
        }
    });
}

void ZRQueueManagerBase::openHistory() {
    ZRHistoryWindowController::shared().showWindow();
}

void ZRQueueManagerBase::openUserGuidedExtraction() {
    ZRGuidedExtractionWindowController::shared().showWindow();
}
