#pragma once

#include <gdkmm/texture.h>
#include <giomm/liststore.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/object.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "LumoraCore/ZRCompletedDownload.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRProgressableOperation.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRProgressObservers.h"
#include "ui/main_window/ZRQueueManagerBase.h"

class ZRHistoryCollectionViewItem;
class ZRHistoryWindowController;
struct ZRHistoryRows;
class ZROperationProgressWindowController;

// One entry of the history's list model: a stored completed download (read
// without its picture), with its texts folded for the filter once.
class ZRCompletedDownloadObject : public Glib::Object {
public:
    static Glib::RefPtr<ZRCompletedDownloadObject> create(ZRCompletedDownload entry);
    ~ZRCompletedDownloadObject() override;

    const ZRCompletedDownload& entry() const { return entry_; }
    std::int64_t identifier() const { return entry_.identifier(); }
    // The title and page address, folded as the store's search folds them.
    const std::string& foldedTitle() const { return foldedTitle_; }
    const std::string& foldedPage() const { return foldedPage_; }
    // The details line, made when first shown.
    const std::string& detailsLine();

    // The preview picture once it has been read; until then null, and the
    // store's bytes are read and decoded on a worker, after which
    // signalPreviewTextureLoaded() is emitted on the main thread. Null for
    // good when the entry has none.
    Glib::RefPtr<Gdk::Texture> previewTexture();
    sigc::signal<void()>& signalPreviewTextureLoaded() { return previewTextureLoaded_; }
    // Forgets the picture (and a read still under way) until it is asked for again.
    void releasePreviewTexture();
    // Items that show the entry: the picture is kept while one does (a
    // rebinding grid shows an entry in two cells for a moment).
    void beginShowingPreview();
    void endShowingPreview();

protected:
    explicit ZRCompletedDownloadObject(ZRCompletedDownload entry);

private:
    struct TextureLoad;
    ZRCompletedDownload entry_;
    std::string foldedTitle_;
    std::string foldedPage_;
    std::optional<std::string> detailsLine_;
    Glib::RefPtr<Gdk::Texture> texture_;
    bool textureLoaded_ = false;
    std::shared_ptr<TextureLoad> textureLoad_;
    std::size_t previewViewers_ = 0;
    sigc::signal<void()> previewTextureLoaded_;
};

// The folded texts of a list of entries in one buffer, so that a filter
// searches them all with one scan rather than two per entry.
class ZRHistoryFilterIndex {
public:
    void rebuild(const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& entries);
    // The positions, in order, of the entries whose folded title or page
    // address holds the folded text; every position for an empty text.
    std::vector<std::size_t> matching(std::string_view foldedText) const;

private:
    // Each entry's title and page, each followed by a NUL, which no text
    // from the search field holds, so that no match spans two of them.
    std::string texts_;
    std::vector<std::size_t> starts_;
};

// The history's grid. Its selection is one set of entries, by identity: the
// items' clicks write it, the items show it, Remove removes it. Ctrl+Backspace
// and Delete remove the selection; Backspace alone does nothing.
class ZRCompletedDownloadsCollectionView : public ZRCollectionView {
public:
    ZRCompletedDownloadsCollectionView();
    ~ZRCompletedDownloadsCollectionView() override;

    ZRHistoryWindowController* controller = nullptr;

    // What the grid shows, in order. The grid's list model holds one row
    // object per shown entry. A change of a few entries is told to GTK as it
    // is; a larger one (a filter) keeps the row objects, points them at the
    // new entries and rebinds the cells in place, so that GTK is only told
    // that the list grew or shrank at the end of the change: GTK 4.8's grid
    // would otherwise destroy and build again every cell it keeps.
    void setEntries(std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> entries);
    const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& entries() const;
    // The grid's list model (of row objects).
    const Glib::RefPtr<Gio::ListModel>& rows() const { return rows_; }
    std::size_t numberOfItems() const { return entries().size(); }
    Glib::RefPtr<ZRCompletedDownloadObject> entryAt(std::size_t index) const;
    std::optional<std::size_t> indexOf(std::int64_t identifier) const;
    // A change of at most this many entries (removed and added) reaches GTK as it is.
    static constexpr std::size_t kLargestExactChange = 64;

    const std::set<std::int64_t>& selection() const { return selection_; }
    void setSelection(std::set<std::int64_t> selection);
    bool isSelected(std::int64_t identifier) const { return selection_.count(identifier) > 0; }
    // The entry Shift-click ranges start from: the last one clicked.
    std::optional<std::int64_t> anchor() const { return anchor_; }
    void setAnchor(std::optional<std::int64_t> anchor) { anchor_ = anchor; }
    // Drops what the grid no longer shows.
    void keepSelectionToShownEntries();

    // The cell height and columns.
    void applySize(const ZRQueueManagerBase::ItemSize& size);
    double itemHeight() const { return itemHeight_; }

    // The key handling; the controller gets removeSelection().
    bool keyPressed(guint key, Gdk::ModifierType modifiers);

    std::function<void()> onSelectionChange;

private:
    friend class ZRHistoryCell;
    void refreshCells();

    // The entries and their row objects, owned by the list model.
    ZRHistoryRows* rowData_ = nullptr;
    Glib::RefPtr<Gio::ListModel> rows_;
    Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
    std::set<std::int64_t> selection_;
    std::optional<std::int64_t> anchor_;
    std::set<class ZRHistoryCell*> cells_;
    // Items of cells GTK let go of, for the next cells it makes.
    static constexpr std::size_t kMaximumSpareItems = 256;
    std::vector<std::unique_ptr<ZRHistoryCollectionViewItem>> spareItems_;
    double itemHeight_ = ZRQueueManagerBase::kRowHeight;
};

// The History window: every download the completed-downloads store holds,
// newest first, in a grid that follows the store's changes, with a filter
// field, removal, clearing, adding from the queue, and export to and import
// from the history's XML document. One instance for the run, made on first
// use; main thread only.
class ZRHistoryWindowController : public ZRWindowController, public ZRQueueStateObserver {
public:
    static constexpr const char* kNibName = "ZRHistoryWindowController";
    static constexpr const char* kItemNibName = "ZRHistoryCollectionViewItem";
    static constexpr const char* kOpenEvent = "lumora.history.open";
    static constexpr double kPreferredColumnWidth = 300;
    static constexpr double kMaximumColumnWidth = 600;

    static ZRHistoryWindowController& shared();
    // Whether the shared instance exists (without making it).
    static bool hasShared();
    // Destroys the shared instance; the next shared() makes a new one, as a launch would.
    static void resetSharedForTesting();

    ~ZRHistoryWindowController() override;

    // Actions.
    void search();
    void removeSelection();
    void clear();
    void exportHistory();
    void importFromXML();
    void _export(const std::filesystem::path& path, bool includeImages);
    void _import(const std::filesystem::path& path);
    void _reload();
    void _updateAppearance();
    // Refills the Add from Queue menu from the queue as it is now.
    void menuWillOpen();

    // The queue's state.
    void queueDidAddDownloader(const ZRDownloaderPointer&) override {}
    void queueDidRemoveDownloader(const ZRDownloaderPointer&) override {}
    void queueDidFinishDownload(const ZRDownloaderPointer&) override;

    // Outlets and state, for the window's tests.
    ZRCompletedDownloadsCollectionView& collectionView() const { return *_collectionView; }
    Gtk::SearchEntry& searchField() const { return *_searchField; }
    Gtk::Stack& contentStack() const { return *_contentStack; }
    Gtk::Label& noDownloadsLabel() const { return *_noDownloadsLabel; }
    Gtk::Button& removeButton() const { return *_removeButton; }
    const Glib::RefPtr<Gio::Menu>& addFromQueueSubmenu() const { return _addFromQueueSubmenu; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }
    ZRQueueManagerBase::Layout& layout() { return layout_; }
    ZROperationProgressWindowController* operationProgressWindowController() const {
        return _operationProgressWindowController.get();
    }
    // Every entry, newest first, and those the filter lets through.
    const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& allEntries() const { return _allEntries; }
    const std::vector<Glib::RefPtr<ZRCompletedDownloadObject>>& arrangedObjects() const {
        return _collectionView->entries();
    }
    // The alerts are shown on this; tests answer them.
    std::function<void(const std::string& message, const std::string& informative)> onErrorForTesting;

    // Export and import run on a worker; the progress sheet follows them.
    class OperationBase : public ZRProgressableOperation {
    public:
        explicit OperationBase(std::filesystem::path url) : url(std::move(url)) {}

        std::string currentActionName() const override { return currentActionName_; }
        std::size_t currentStep() const override { return currentStep_; }
        ZRProgressableOperationDelegate* delegate() const override { return delegate_; }
        void setDelegate(ZRProgressableOperationDelegate* delegate) override { delegate_ = delegate; }
        void cancel() override { isCancelled = true; }

        // What went wrong, to be shown once the sheet is gone; nothing on success or cancel.
        const std::optional<std::string>& error() const { return error_; }
        bool wasCancelled() const { return cancelledAtEnd_; }

        const std::filesystem::path url;
        std::atomic<bool> isCancelled{false};

    protected:
        // From the worker: queued on the main queue, in order.
        void postUpdate(std::optional<std::size_t> step, std::optional<std::string> actionName);
        void postFinish(std::optional<std::string> error, bool cancelled = false);
        std::shared_ptr<OperationBase> self();

        std::string currentActionName_;
        std::size_t currentStep_ = 0;

    private:
        friend class ZRHistoryWindowController;
        ZRProgressableOperationDelegate* delegate_ = nullptr;
        std::optional<std::string> error_;
        bool cancelledAtEnd_ = false;
        std::weak_ptr<OperationBase> self_;
    };

    class ExportOperation final : public OperationBase {
    public:
        // The entries are the snapshot the file is written from.
        ExportOperation(std::filesystem::path url, bool includeImages,
                        std::vector<ZRCompletedDownload> completedDownloads);
        static std::shared_ptr<ExportOperation> make(std::filesystem::path url, bool includeImages,
                                                     std::vector<ZRCompletedDownload> completedDownloads);

        std::size_t numberOfSteps() const override { return completedDownloads.size(); }
        // Builds the document on a worker and writes it atomically there.
        void exportHistory();

        const std::vector<ZRCompletedDownload> completedDownloads;
        const bool includeImages;
    };

    class ImportOperation final : public OperationBase {
    public:
        // What was read goes to the store in one transaction once this long
        // has passed since the last save, or once this many elements wait
        // (a transaction for every few elements would make the store rewrite
        // the same pages thousands of times), and when the import ends or is
        // cancelled.
        static constexpr std::chrono::milliseconds kSaveInterval{250};
        static constexpr std::size_t kMaximumBatchSize = 5000;

        explicit ImportOperation(std::filesystem::path url);
        static std::shared_ptr<ImportOperation> make(std::filesystem::path url);

        std::size_t numberOfSteps() const override { return numberOfElements_; }
        // Reads, checks and imports the file on a worker.
        void startImport();

        std::size_t importedCount() const { return imported_; }

    private:
        void run();
        std::size_t numberOfElements_ = 0;
        std::atomic<std::size_t> imported_{0};
    };

private:
    ZRHistoryWindowController();
    void awakeFromNib();
    void windowDidLoad();
    void storeDidChange(const Notification& notification);
    void applyLayout();
    // Shows the entries that match the filter text, in their order.
    void arrangeObjects();
    void updateContent();
    void updateRemoveButton();
    void showError(const std::string& message, const std::string& informative);
    void beginOperation(const std::shared_ptr<OperationBase>& operation, bool reloadAfter);

    std::unique_ptr<ZROperationProgressWindowController> _operationProgressWindowController;
    Glib::RefPtr<Gio::Menu> _addFromQueueSubmenu;
    Gtk::MenuButton* _addFromQueueButton = nullptr;
    Gtk::Label* _noDownloadsLabel = nullptr;
    Gtk::Label* _noDownloadsDetailsLabel = nullptr;
    Gtk::SearchEntry* _searchField = nullptr;
    ZRCompletedDownloadsCollectionView* _collectionView = nullptr;
    Gtk::Stack* _contentStack = nullptr;
    Gtk::Button* _removeButton = nullptr;

    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> _allEntries;
    ZRHistoryFilterIndex filterIndex_;
    std::string foldedFilterText_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    std::vector<ZRDownloaderPointer> menuDownloaders_;
    ZRQueueManagerBase::Layout layout_;
    NotificationCenter::ObserverToken storeObservation_;
    NotificationCenter::ObserverToken appearanceObservation_;
    bool changesPending_ = false;
    bool importRunning_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
