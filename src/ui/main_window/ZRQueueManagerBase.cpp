#include "ui/main_window/ZRQueueManagerBase.h"

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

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

constexpr auto kStatisticsInterval = std::chrono::milliseconds(500);
constexpr unsigned kResortDelayMilliseconds = 250;

std::string titleOf(const ZRDownloader& downloader) {
    return downloader.metadata().title.value_or(downloader.url().absoluteString());
}

// Foundation's case-insensitive compare: ascending only when a sorts first.
bool titleBefore(const ZRDownloader& a, const ZRDownloader& b) {
    gchar* left = g_utf8_casefold(titleOf(a).c_str(), -1);
    gchar* right = g_utf8_casefold(titleOf(b).c_str(), -1);
    const bool before = std::string_view(left) < std::string_view(right);
    g_free(left);
    g_free(right);
    return before;
}

bool progressBefore(const ZRDownloader& a, const ZRDownloader& b) {
    using State = ZRDownloader::State;
    const State sa = a.state(), sb = b.state();
    const bool fa = sa == State::finished, fb = sb == State::finished;
    if (fa && fb) {
        const bool ea = a.error().has_value(), eb = b.error().has_value();
        if (ea != eb) {
            return ea;  // failed before successful
        }
        return titleBefore(a, b);
    }
    if (fa != fb) {
        return !fa;  // the unfinished one first
    }
    const bool ra = sa == State::ready, rb = sb == State::ready;
    if (!ra && !rb) {
        return a.progress().fraction < b.progress().fraction;
    }
    if (ra != rb) {
        return ra;
    }
    return titleBefore(a, b);
}

}  // namespace

// ---- List entries ----

ZRDownloaderObject::ZRDownloaderObject(ZRDownloaderPointer downloader)
    : Glib::ObjectBase(typeid(ZRDownloaderObject)), downloader_(std::move(downloader)) {}

Glib::RefPtr<ZRDownloaderObject> ZRDownloaderObject::create(ZRDownloaderPointer downloader) {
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
    return "queueOrder";
}

std::string_view ZRQueueManagerBase::description(QueueSortingDirection direction) {
    return direction == QueueSortingDirection::descending ? "descending" : "ascending";
}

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
    return ZRPreferences::shared().get(ZRPreferencesUI::queueSortingDirectionKey) == 1
               ? QueueSortingDirection::descending
               : QueueSortingDirection::ascending;
}

bool ZRQueueManagerBase::comesBefore(const ZRDownloader& a, const ZRDownloader& b) {
    switch (storedQueueSorting()) {
        case QueueSorting::name:
            return titleBefore(a, b);
        case QueueSorting::progress:
            return progressBefore(a, b);
        case QueueSorting::queueOrder:
            break;
    }
    const auto& queue = ZRDownloadsController::shared();
    const auto ia = queue.index(&a), ib = queue.index(&b);
    return ia && ib && *ia < *ib;
}

// ---- Layouts ----

ZRQueueManagerBase::Layout::Layout() = default;

void ZRQueueManagerBase::Layout::awakeFromNib() {
    auto& center = NotificationCenter::defaultCenter();
    thumbnailsObservation_ = center.addObserver(std::string(thumbnailsDisabledDidChange), nullptr,
                                                [this](const Notification&) { __invalidateLayout(); });
    gridObservation_ = center.addObserver(std::string(gridDisabledDidChange), nullptr,
                                          [this](const Notification&) { __invalidateLayout(); });
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::setPreferredColumnWidth(double width) {
    preferredColumnWidth_ = width;
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::setMaximumColumnWidth(double width) {
    maximumColumnWidth_ = width;
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::setMaximumNumberOfColumns(int columns) {
    maximumNumberOfColumns_ = columns;
    __invalidateLayout();
}

void ZRQueueManagerBase::Layout::__invalidateLayout() {
    if (onInvalidate) {
        onInvalidate();
    }
}

namespace {

// Shared by both layouts: n cells share one row while they fit, else full columns.
ZRQueueManagerBase::ItemSize gridCells(double fullWidth, double available, std::size_t items,
                                       double columnWidth, double height) {
    const double n = static_cast<double>(std::max<std::size_t>(items, 1));
    const int columns = static_cast<int>(std::floor(fullWidth / columnWidth));
    if (columns < 1) {
        return {available, height, 1};
    }
    if (n < columns) {
        return {available / n - ZRQueueManagerBase::kItemSpacing * (n - 1), height, static_cast<int>(n)};
    }
    const double width = std::floor((available - (columns - 1) * ZRQueueManagerBase::kItemSpacing) / columns);
    return {width, height, columns};
}

}  // namespace

ZRQueueManagerBase::ItemSize ZRQueueManagerBase::Layout::itemSize(double width, std::size_t itemCount) const {
    auto& preferences = ZRPreferences::shared();
    const double height =
        preferences.get(ZRPreferencesUI::disableThumbnailsKey) ? kRowHeightWithoutThumbnails : kRowHeight;
    const double available = std::max(0.0, width - 2 * kSideMargin);
    if (preferences.get(ZRPreferencesUI::disableGridKey) ||
        (maximumNumberOfColumns_ != 0 && maximumNumberOfColumns_ < 2) || maximumColumnWidth_ >= available) {
        return {available, height, 1};
    }
    auto size = gridCells(width, available, itemCount, preferredColumnWidth_, height);
    if (maximumNumberOfColumns_ > 0 && size.columns > maximumNumberOfColumns_) {
        // GTK's grid gives each column an equal share; the limit caps their number.
        size.columns = maximumNumberOfColumns_;
        size.width = std::floor((available - (size.columns - 1) * kItemSpacing) / size.columns);
    }
    return size;
}

std::optional<std::string> ZRQueueManagerBase::Layout::accessibilityValueDescription(
    std::optional<std::size_t> itemCount) {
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
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        connections_.push_back(application->signal_shutdown().connect([this] { _cancelPowerAssertions(); }));
    }
    observations_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(QueueOrderingDidChange), nullptr,
        [this](const Notification&) { _queueOrderingDidChange(); }));
    ZRProgressManager::shared().addQueueStateObserver(this);
}

ZRQueueManagerBase::~ZRQueueManagerBase() {
    clearWeakReferences();
    _rowAnimationTimer.disconnect();
    for (auto& connection : connections_) {
        connection.disconnect();
    }
    for (const auto& downloader : _downloaders) {
        ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader);
    }
    if (outlets_.collectionView) {
        outlets_.collectionView->onWidthChange = nullptr;
        gtk_grid_view_set_model(outlets_.collectionView->gobj(), nullptr);
        gtk_grid_view_set_factory(outlets_.collectionView->gobj(), nullptr);
    }
    // Each assertion is released as it goes.
    _powerAssertions.clear();
}

void ZRQueueManagerBase::awakeFromNib() {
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
    factory_ = Gtk::SignalListItemFactory::create();
    factory_->signal_setup().connect([view](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        listItem->set_child(*Gtk::make_managed<ZRQueueCell>(*view));
        listItem->set_activatable(false);
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* cell = dynamic_cast<ZRQueueCell*>(listItem->get_child());
        auto entry = std::dynamic_pointer_cast<ZRDownloaderObject>(listItem->get_item());
        if (cell && entry) {
            cell->item().setDownloader(entry->downloader());
        }
    });
    factory_->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* cell = dynamic_cast<ZRQueueCell*>(listItem->get_child())) {
            cell->item().prepareForReuse();
        }
    });
    view->set_factory(factory_);
    view->set_model(Gtk::NoSelection::create(model_));
    view->onWidthChange = [this](int) { applyLayout(); };
    layout_.onInvalidate = [this] { applyLayout(); };
    layout_.awakeFromNib();

    // The window becoming active is when the clipboard may have changed.
    if (auto* window = dynamic_cast<Gtk::Window*>(view->get_root())) {
        connections_.push_back(window->property_is_active().signal_changed().connect([this, window] {
            if (window->is_active()) {
                _pasteboardDidChange();
            }
        }));
    }
    if (auto* scrollView = dynamic_cast<Gtk::ScrolledWindow*>(view->get_parent())) {
        connections_.push_back(
            scrollView->get_vadjustment()->signal_value_changed().connect([this] { _updateScrollView(); }));
    }
    _updateScrollView();
}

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
    if (index >= _downloaders.size()) {
        ZRFatalError("", std::source_location::current());
    }
    return _downloaders[index];
}

// ---- Sorting ----

void ZRQueueManagerBase::_queueOrderingDidChange() {
    _sortDownloaders(true);
}

void ZRQueueManagerBase::_sortDownloaders(bool applyTableAnimation) {
    auto sorted = _downloaders;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ZRDownloaderPointer& a, const ZRDownloaderPointer& b) { return comesBefore(*a, *b); });
    if (storedQueueSortingDirection() == QueueSortingDirection::descending) {
        std::reverse(sorted.begin(), sorted.end());
    }
    const auto old = std::move(_downloaders);
    _downloaders = std::move(sorted);
    if (applyTableAnimation) {
        _applyTableAnimation(old, _downloaders);
    }
}

void ZRQueueManagerBase::_applyTableAnimation(const std::vector<ZRDownloaderPointer>& old,
                                              const std::vector<ZRDownloaderPointer>& reorderingTo) {
    // Rows are rebound, not moved: each changed position gets the download now there.
    const std::size_t count = std::min({old.size(), reorderingTo.size(), std::size_t(model_->get_n_items())});
    for (std::size_t i = 0; i < count; ++i) {
        if (old[i] != reorderingTo[i]) {
            model_->splice(static_cast<guint>(i), 1, {ZRDownloaderObject::create(reorderingTo[i])});
            ++reloadedRows_;
        }
    }
}

void ZRQueueManagerBase::_performCoalescedProgressSort() {
    if (storedQueueSorting() != QueueSorting::progress || _rowAnimationTimer.connected()) {
        return;
    }
    _rowAnimationTimer = Glib::signal_timeout().connect(
        [this] {
            _sortDownloaders(true);
            return false;  // one shot; the connection ends with it
        },
        kResortDelayMilliseconds);
}

// ---- Queue events ----

void ZRQueueManagerBase::queueDidAddDownloader(const ZRDownloaderPointer& downloader) {
    auto shown = _downloaders;  // what the model holds now
    _downloaders.push_back(downloader);
    _sortDownloaders(false);
    updateStatisticsLabel();
    const auto position = static_cast<std::size_t>(
        std::find(_downloaders.begin(), _downloaders.end(), downloader) - _downloaders.begin());
    model_->insert(static_cast<guint>(position), ZRDownloaderObject::create(downloader));
    // The sort may have moved others too; the model follows the mirror.
    shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(position), downloader);
    _applyTableAnimation(shown, _downloaders);
    ZRProgressManager::shared().addDownloaderProgressObserver(this, *downloader);
    applyLayout();
}

void ZRQueueManagerBase::queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) {
    const auto found = std::find(_downloaders.begin(), _downloaders.end(), downloader);
    if (found == _downloaders.end()) {
        return;
    }
    const auto position = static_cast<guint>(found - _downloaders.begin());
    _downloaders.erase(found);
    model_->remove(position);
    updateStatisticsLabel();
    ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader);
    // A download that leaves while running would otherwise keep the computer awake.
    _releasePowerAssertions(*downloader, true);
    _updateScrollView();
    applyLayout();
}

void ZRQueueManagerBase::downloaderDidBegin(const ZRDownloaderPointer& downloader) {
    _sortDownloaders(true);
    updateStatisticsLabel();
    const auto title = downloader->metadata().title.value_or(downloader->url().lastPathComponent());
    auto assertion = ZRPowerAssertion::create("ZRDownloadInProgress: " + downloader->description(), 0,
                                              LocalizedFormat("Downloading %@", {title}));
    if (assertion) {
        assertion->context = std::static_pointer_cast<const void>(downloader);
        _powerAssertions.push_back(std::move(assertion));
    }
}

void ZRQueueManagerBase::downloaderDidFinish(const ZRDownloaderPointer& downloader) {
    _sortDownloaders(true);
    updateStatisticsLabel();
    _releasePowerAssertions(*downloader, false);
}

void ZRQueueManagerBase::_releasePowerAssertions(const ZRDownloader& downloader, bool all) {
    for (auto it = _powerAssertions.begin(); it != _powerAssertions.end();) {
        const auto context = (*it)->context.lock();
        if (context.get() == static_cast<const void*>(&downloader)) {
            (*it)->stop();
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
    if (clock_() - _lastStatisticsUpdate >= kStatisticsInterval) {
        updateStatisticsLabel();
    }
}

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
    const std::string text = ZRDownloadsController::shared().downloaderStatistics(false);
    ZRLog("Updating stats to " + text);
    outlets_.statisticsLabel->set_text(text);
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
    const bool atTop = !scrollView || scrollView->get_vadjustment()->get_value() <= 0;
    blur->set_visible(!atTop);
}

// ---- Actions ----

void ZRQueueManagerBase::loadFromPasteboard() {
    auto* anchor = outlets_.loadFromPasteboardButton
                       ? static_cast<Gtk::Widget*>(outlets_.loadFromPasteboardButton)
                       : static_cast<Gtk::Widget*>(outlets_.collectionView);
    if (!anchor) {
        return;
    }
    ZRWeakReference<ZRQueueManagerBase> self(this);
    ZRPasteboard::readClipboard(anchor->get_clipboard(), [self](ZRPasteboard pasteboard) {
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
