#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <vector>

#include "ZRCoreUI/ZRNib.h"
#include "ui/main_window/ZRProgressObservers.h"

class ZRCollectionView;
class ZRQueueManagerBase;

// The content of the status item's popover: the queue in one column, a
// placeholder that takes dropped links while the queue is empty, the
// link-processing strip, three buttons and the gear menu. Made once with the
// status item; lives for the run. Main thread only.
class ZRStatusBarItemPopoverContentViewController final : public ZRLinkProcessingProgressObserver,
                                                          public ZRQueueStateObserver {
public:
    static constexpr const char* kNibName = "ZRStatusBarItemPopoverContentViewController";
    static constexpr const char* kActionGroupName = "popover";
    static constexpr int kRowHeight = 96;
    static constexpr int kRowHeightWithoutThumbnails = 68;
    static constexpr int kInteritemSpacing = 5;
    static constexpr int kIndicatorAndButtonsHeight = 27 + 32;
    static constexpr int kEmptyHeight = 207;
    static constexpr int kMaximumHeight = 700;

    // Height of the content for that many rows.
    static int contentHeight(int rows, bool thumbnailsDisabled, int interitemSpacing = kInteritemSpacing);

    ZRStatusBarItemPopoverContentViewController();
    ~ZRStatusBarItemPopoverContentViewController() override;

    // The window the content is shown in; set by the status item's view.
    Gtk::Window* enclosingPopover = nullptr;

    Gtk::Widget& view() const { return *view_; }
    // The gear menu; the status item's menu shows it too.
    const Glib::RefPtr<Gio::Menu>& _menu() const { return menu_; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }
    Gtk::Widget& noDownloadsView() const { return *noDownloadsView_; }
    Gtk::Spinner& linkProcessingProgressView() const { return *linkProcessingProgressView_; }
    Gtk::MenuButton& menuButton() const { return *menuButton_; }
    bool isLinkProcessingShown() const { return linkProcessing_; }
    // The strip's summary of the queue, shown while no links are processed.
    Gtk::Label& statisticsLabel() const { return *statisticsLabel_; }
    Gtk::Widget& linkProcessingIndicatorView() const { return *linkProcessingIndicatorView_; }
    std::size_t numberOfRows() const;
    ZRQueueManagerBase& queueManager() const { return *_queueManager; }
    ZRCollectionView& collectionView() const { return *collectionView_; }
    int currentContentHeight() const { return contentHeight_; }

    void viewDidLoad();
    void viewWillAppear();
    void _updateContentSize();

    // Observer calls.
    void linkProcessingDidBegin() override;
    void linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failedLinks) override;
    void queueDidAddDownloader(const ZRDownloaderPointer& downloader) override;
    void queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) override;
    void queueDidFinishDownload(const ZRDownloaderPointer&) override {}

    // Buttons.
    void clearFinishedDownloader();
    void showSupport();
    void showUserGuidedExtraction();
    // Gear-menu commands by action name ("pauseAllDownloaders").
    void perform(const std::string& action);

    // For tests: what the commands reach instead of the application.
    std::function<void(const std::string& action)> commandOverrideForTesting;

    ZRStatusBarItemPopoverContentViewController(const ZRStatusBarItemPopoverContentViewController&) = delete;
    ZRStatusBarItemPopoverContentViewController& operator=(
        const ZRStatusBarItemPopoverContentViewController&) = delete;

private:
    void updatePlaceholder();
    void closePopover();

    ZRNibController nib_;
    Gtk::Widget* view_ = nullptr;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    ZRCollectionView* collectionView_ = nullptr;
    std::unique_ptr<ZRQueueManagerBase> _queueManager;
    Gtk::Widget* linkProcessingIndicatorView_ = nullptr;
    Gtk::Label* linkProcessingLabel_ = nullptr;
    Gtk::Label* statisticsLabel_ = nullptr;
    Gtk::Spinner* linkProcessingProgressView_ = nullptr;
    Gtk::MenuButton* menuButton_ = nullptr;
    Gtk::Image* noDownloadsImageView_ = nullptr;
    Gtk::Widget* noDownloadsView_ = nullptr;
    bool linkProcessing_ = false;
    int contentHeight_ = 0;
};
