#pragma once

#include <giomm/liststore.h>
#include <glibmm/object.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ZRCore/NotificationCenter.h"
#include "ZRCoreUI/ZRPowerAssertion.h"
#include "ZRCoreUI/ZRViewTimer.h"
#include "ui/main_window/ZRProgressObservers.h"

class ZRCollectionView;

// One entry of a queue view's list model: the download a row shows.
class ZRDownloaderObject : public Glib::Object {
public:
    static Glib::RefPtr<ZRDownloaderObject> create(ZRDownloaderPointer downloader);
    const ZRDownloaderPointer& downloader() const { return downloader_; }

protected:
    explicit ZRDownloaderObject(ZRDownloaderPointer downloader);

private:
    ZRDownloaderPointer downloader_;
};

// The mirror of the engine's queue in a collection view: its own array of
// the queued downloads, kept in the order the Appearance preferences choose
// and served to the view's list model, whose factory makes and binds the
// rows. It follows the queue only through the queue-state events of the
// progress manager, holds a power assertion for every running download and
// shows the queue's statistics. Made with its window; its outlets are set
// before awakeFromNib(). Main thread only.
//
// Queues of thousands: downloads announced in one turn of the main loop join
// the mirror together at the end of that turn (before the window lays out
// and draws), each at its place in the order, and those that left go, with
// one statistics update; the re-sorts that begin and finish events ask for
// are done once per turn as well. A sort reads the keys of every download once (the queue order
// from one look at the engine's list), never per comparison.
class ZRQueueManagerBase : public ZRDownloaderProgressObserver, public ZRQueueStateObserver {
public:
    // Raw values are stored under "ZRQueueSorting".
    enum class QueueSorting : int {
        queueOrder = 0,
        name = 1,
        progress = 2,
    };
    // Stored under "ZRQueueSortingDirection": 1 is descending, anything else ascending.
    enum class QueueSortingDirection : int { ascending = 0, descending = 1 };

    static std::string_view description(QueueSorting sorting);
    static std::string_view description(QueueSortingDirection direction);

    // The stored sort order; a number that names no order reads as the queue's own.
    static QueueSorting storedQueueSorting();
    static QueueSortingDirection storedQueueSortingDirection();

    // Whether download a comes before download b in the stored sort order.
    static bool comesBefore(const ZRDownloader& a, const ZRDownloader& b);

    // The size of one cell, and how many columns that makes.
    struct ItemSize {
        double width = 0;
        double height = 0;
        int columns = 1;
        friend bool operator==(const ItemSize&, const ItemSize&) = default;
    };

    static constexpr double kItemSpacing = 5;
    static constexpr double kRowHeight = 96;
    static constexpr double kRowHeightWithoutThumbnails = 68;

    // The grid: equal cells, a single column while the grid is off or the
    // width leaves room for no more than one.
    class Layout {
    public:
        static constexpr double kSideMargin = 10;
        static constexpr double kTopMargin = 5;

        Layout();
        Layout(const Layout&) = delete;
        Layout& operator=(const Layout&) = delete;

        // Starts following the grid and thumbnail settings.
        void awakeFromNib();

        double preferredColumnWidth() const { return preferredColumnWidth_; }
        void setPreferredColumnWidth(double width);
        double maximumColumnWidth() const { return maximumColumnWidth_; }
        void setMaximumColumnWidth(double width);
        // 0: no limit beyond the widths.
        int maximumNumberOfColumns() const { return maximumNumberOfColumns_; }
        void setMaximumNumberOfColumns(int columns);

        // The cells for a view of that width holding that many items (an
        // empty view counts as one).
        ItemSize itemSize(double width, std::size_t itemCount) const;

        // Called whenever the cells need sizing again.
        std::function<void()> onInvalidate;
        void __invalidateLayout();

        // "1 Download", "%i Downloads"; nothing without a view.
        static std::optional<std::string> accessibilityValueDescription(std::optional<std::size_t> itemCount);

    private:
        double preferredColumnWidth_ = 450;
        double maximumColumnWidth_ = 900;
        int maximumNumberOfColumns_ = 0;
        NotificationCenter::ObserverToken thumbnailsObservation_;
        NotificationCenter::ObserverToken gridObservation_;
    };

    // The flow layout: columns of 450 points once the width passes 900;
    // rows always 96 points high.
    class _Layout {
    public:
        static constexpr double kColumnWidth = 450;
        static constexpr double kThreshold = 900;
        static constexpr double kSectionInset = 5;
        ItemSize itemSize(double width, std::size_t itemCount) const;
    };

    struct Outlets {
        ZRCollectionView* collectionView = nullptr;
        Gtk::Label* statisticsLabel = nullptr;
        Gtk::Widget* accessoryView = nullptr;
        Gtk::Widget* titleBarBlurView = nullptr;
        Gtk::Button* loadFromPasteboardButton = nullptr;
    };

    ZRQueueManagerBase();
    ~ZRQueueManagerBase() override;
    ZRQueueManagerBase(const ZRQueueManagerBase&) = delete;
    ZRQueueManagerBase& operator=(const ZRQueueManagerBase&) = delete;

    void setOutlets(const Outlets& outlets) { outlets_ = outlets; }
    virtual void awakeFromNib();

    ZRCollectionView* collectionView() const { return outlets_.collectionView; }
    Gtk::Label* statisticsLabel() const { return outlets_.statisticsLabel; }
    Layout& layout() { return layout_; }

    // The mirror, in display order, and the model the view shows (the same order).
    const std::vector<ZRDownloaderPointer>& downloaders() const { return _downloaders; }
    const Glib::RefPtr<Gio::ListStore<ZRDownloaderObject>>& model() const { return model_; }
    // The downloads announced and not removed: the mirror's, and those that
    // join it at the end of this turn of the main loop.
    std::size_t announcedCount() const {
        return _downloaders.size() + pendingAdditions_.size() - pendingRemovals_.size();
    }
    // The download at a row; a row beyond the mirror is a programming error.
    const ZRDownloaderPointer& downloaderAt(std::size_t index) const;

    // ---- Observers ----
    void queueDidAddDownloader(const ZRDownloaderPointer& downloader) override;
    void queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) override;
    void queueDidFinishDownload(const ZRDownloaderPointer&) override {}
    void downloaderDidBegin(const ZRDownloaderPointer& downloader) override;
    void downloaderDidFinish(const ZRDownloaderPointer& downloader) override;
    void downloaderDidUpdateMetadata(const ZRDownloaderPointer&, const ZRDownloader::Metadata&) override {}
    void downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Progress& progress) override;
    void downloaderDidUpdateState(const ZRDownloaderPointer& downloader, ZRDownloader::State state) override;

    // ---- Actions ----
    void loadFromPasteboard();
    void openHistory();
    void openUserGuidedExtraction();

    virtual void updateStatisticsLabel();

    // Runs when the paste button found nothing to take: the open-URLs sheet.
    using OpenURLsSheetHandler = std::function<void()>;
    void setOpenURLsSheetHandler(OpenURLsSheetHandler handler) { openURLsSheetHandler_ = std::move(handler); }

    // ---- Seen by tests ----
    const std::vector<std::unique_ptr<ZRPowerAssertion>>& powerAssertions() const { return _powerAssertions; }
    bool isResortPending() const { return _rowAnimationTimer && _rowAnimationTimer->isValid(); }
    // How many rows were rebound by re-sorting so far.
    std::size_t reloadedRowCount() const { return reloadedRows_; }
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClockForTesting(Clock clock) { clock_ = std::move(clock); }

    void _cancelPowerAssertions();
    void _pasteboardDidChange();
    void _performCoalescedProgressSort();
    void _queueOrderingDidChange();
    void _sortDownloaders(bool applyTableAnimation);
    void _updateScrollView();
    void _updateUI();

protected:
    void _applyTableAnimation(const std::vector<ZRDownloaderPointer>& old,
                              const std::vector<ZRDownloaderPointer>& reorderingTo);
    void _releasePowerAssertions(const ZRDownloader& downloader, bool all);

    Outlets outlets_;

private:
    class Ordering;

    void setUpCollectionView();
    void applyLayout();
    // Once per main-loop turn, before layout and drawing.
    void scheduleSettle();
    void settle(bool resort);
    void removeRows(const std::unordered_set<const ZRDownloader*>& removals);
    void insertRows(std::vector<ZRDownloaderPointer> next, const std::vector<ZRDownloaderPointer>& additions);

    bool _didHandleAwakeFromNib = false;
    std::vector<ZRDownloaderPointer> _downloaders;
    std::chrono::steady_clock::time_point _lastStatisticsUpdate;
    std::vector<std::unique_ptr<ZRPowerAssertion>> _powerAssertions;
    std::unique_ptr<ZRViewTimer> _rowAnimationTimer;
    // Announced in this turn, not yet in the mirror (in the order announced),
    // and in the mirror but gone from the queue in this turn.
    std::vector<ZRDownloaderPointer> pendingAdditions_;
    std::unordered_set<const ZRDownloader*> pendingRemovals_;
    std::unordered_set<const ZRDownloader*> members_;  // of the mirror
    bool resortRequested_ = false;
    bool statisticsRequested_ = false;
    sigc::connection settleSource_;
    Layout layout_;
    Glib::RefPtr<Gio::ListStore<ZRDownloaderObject>> model_;
    Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
    std::vector<NotificationCenter::ObserverToken> observations_;
    std::vector<sigc::connection> connections_;
    OpenURLsSheetHandler openURLsSheetHandler_;
    Clock clock_;
    std::size_t reloadedRows_ = 0;
};
