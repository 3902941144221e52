/*
 * Drives the popover's content: it connects the widgets of the nib, shows the downloads through a
 * queue manager of its own and turns menu choices into commands. The constructor wires everything,
 * then viewDidLoad() registers for link and queue events, which resize the view and switch the
 * placeholder. Menu actions all pass through perform(), which quits, starts and pauses by itself
 * and forwards the others to the application's actions.
 */
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"

#include <gdk/gdk.h>
#include <gtkmm/droptarget.h>

#include <algorithm>
#include <map>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/ZRQueueManagerBase.h"

namespace {

// Each name becomes an action of the popover's group and is the string that perform() compares. A
// new entry needs a branch or a map entry there too; without one, choosing it would only close the
// popover.
constexpr const char* kMenuActions[] = {
    "aboutLumora",
    "checkForUpdates",
    "clearInactiveDownloads",
    "delayedStart",
    "importFromFile",
    "preferences",
    "showLoginBrowser",
    "start",
    "pauseAllDownloaders",
    "quit",
    "showHelp",
    "showHistory",
    "showReleaseNotes",
};

// The placeholder takes links as every other drop target does.
void acceptLinks(Gtk::Widget& widget) {
    // Created without a type because several are accepted; set_gtypes() supplies them.
    auto target = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    target->set_gtypes(ZRPasteboard::acceptedTypes());
    // The trailing false connects the slot ahead of the default handler, and the slot's result
    // tells GTK whether the drop was taken.
    target->signal_drop().connect(
        [](const Glib::ValueBase& value, double, double) {
            return ZRDragOperationProcessor().handlePasteboardContent(ZRPasteboard::fromValue(value));
        },
        false);
    widget.add_controller(target);
}

}  // namespace

// Each row costs its height plus one spacing, the last row included, so three rows take three of
// both before the indicator and buttons are added. Zero rows make the product 0, which selects
// kEmptyHeight instead. The cap comes last, so a long queue stops growing the popover at
// kMaximumHeight.
int ZRStatusBarItemPopoverContentViewController::contentHeight(int rows, bool thumbnailsDisabled,
                                                               int interitemSpacing) {
    const int rowHeight = thumbnailsDisabled ? kRowHeightWithoutThumbnails : kRowHeight;
    const int height = (rowHeight + interitemSpacing) * rows;
    return std::min(height != 0 ? height + kIndicatorAndButtonsHeight : kEmptyHeight, kMaximumHeight);
}

ZRStatusBarItemPopoverContentViewController::ZRStatusBarItemPopoverContentViewController() : nib_(kNibName) {
    view_ = &nib_.outlet<Gtk::Box>("view");
    menu_ = nib_.outlet<Gio::Menu>("menu");
    // The rows: a queue manager of the popover's own over a single column.
    collectionView_ = Gtk::make_managed<ZRCollectionView>();
    nib_.outlet<Gtk::ScrolledWindow>("scrollView").set_child(*collectionView_);
    _queueManager = std::make_unique<ZRQueueManagerBase>();
    statisticsLabel_ = &nib_.outlet<Gtk::Label>("statisticsLabel");
    ZRQueueManagerBase::Outlets outlets;
    outlets.collectionView = collectionView_;
    outlets.statisticsLabel = statisticsLabel_;
    _queueManager->setOutlets(outlets);
    _queueManager->awakeFromNib();
    // Made after the launch, the popover starts from what the queue holds by
    // then (a restored queue, links opened at launch).
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        _queueManager->queueDidAddDownloader(downloader);
    }
    linkProcessingIndicatorView_ = &nib_.outlet<Gtk::Box>("linkProcessingIndicatorView");
    linkProcessingLabel_ = &nib_.outlet<Gtk::Label>("linkProcessingLabel");
    linkProcessingProgressView_ = &nib_.outlet<Gtk::Spinner>("linkProcessingProgressView");
    menuButton_ = &nib_.outlet<Gtk::MenuButton>("menuButton");
    noDownloadsImageView_ = &nib_.outlet<Gtk::Image>("noDownloadsImageView");
    noDownloadsView_ = &nib_.outlet<Gtk::Box>("noDownloadsView");

    actions_ = Gio::SimpleActionGroup::create();
    for (const char* name : kMenuActions) {
        // One slot per name; the captured string tells perform() which action fired.
        actions_->add_action(name, [this, action = std::string(name)] { perform(action); });
    }
    // Widgets at and below view_ find the actions under this group's prefix. The status item's
    // menu reaches the same group through actions().
    view_->insert_action_group(kActionGroupName, actions_);
    nib_.outlet<Gtk::Button>("clearFinishedButton").signal_clicked().connect([this] {
        clearFinishedDownloader();
    });
    nib_.outlet<Gtk::Button>("supportButton").signal_clicked().connect([this] { showSupport(); });
    nib_.outlet<Gtk::Button>("userGuidedExtractionButton").signal_clicked().connect([this] {
        showUserGuidedExtraction();
    });
    acceptLinks(*noDownloadsView_);
}

ZRStatusBarItemPopoverContentViewController::~ZRStatusBarItemPopoverContentViewController() {
    clearWeakReferences();
}

std::size_t ZRStatusBarItemPopoverContentViewController::numberOfRows() const {
    // Rows of downloads announced in this turn count already.
    return _queueManager->announcedCount();
}

void ZRStatusBarItemPopoverContentViewController::viewDidLoad() {
    // The Debug section goes before the menu's last three items, in debug mode only.
    if (ZRApplicationSetup::shared().isRunningInDebugMode()) {
        auto section = Gio::Menu::create();
        section->append_submenu(Localized("Debug"), ZRDebugMenu::createDebugMenu());
        // With 8 entries the section goes in at index 5, ahead of the last three. With fewer than
        // three the difference is negative, which GMenu would treat as a request to append, so the
        // index is held at 0.
        menu_->insert_section(std::max(0, menu_->get_n_items() - 3), section);
    }
    // The picture takes no drops: they reach the placeholder behind it.
    noDownloadsImageView_->set_can_target(false);
    noDownloadsView_->set_visible(!ZRDownloadsController::shared().downloaders().empty() ? false : true);
    ZRProgressManager::shared().addLinkProcessingProgressObserver(this);
    ZRProgressManager::shared().addQueueStateObserver(this);
    // A single column makes every download a row of its own, which is what contentHeight()
    // multiplies by.
    _queueManager->layout().setMaximumNumberOfColumns(1);
    _updateContentSize();
}

// Working out the size again picks up a thumbnail preference changed while the popover was hidden.
void ZRStatusBarItemPopoverContentViewController::viewWillAppear() {
    noDownloadsImageView_->set_can_target(false);
    _updateContentSize();
}

// Goes by the downloads the shared controller holds, whereas _updateContentSize() goes by the rows
// announced to the popover's own queue manager.
void ZRStatusBarItemPopoverContentViewController::updatePlaceholder() {
    noDownloadsView_->set_visible(ZRDownloadsController::shared().numberOfDownloaders() == 0);
}

// Reads the row count and the thumbnail preference afresh on each call. The size request is the
// view's minimum; the window's default size follows it only when the content has an enclosing
// popover.
void ZRStatusBarItemPopoverContentViewController::_updateContentSize() {
    const bool thumbnailsDisabled = ZRPreferences::shared().get(ZRPreferencesUI::disableThumbnailsKey);
    contentHeight_ = contentHeight(static_cast<int>(numberOfRows()), thumbnailsDisabled,
                                   static_cast<int>(ZRQueueManagerBase::kItemSpacing));
    noDownloadsView_->set_visible(numberOfRows() == 0);
    view_->set_size_request(360, contentHeight_);
    if (enclosingPopover) {
        enclosingPopover->set_default_size(360, contentHeight_);
    }
}

// The statistics label gives way to the processing indicator, and the label and the placeholder
// picture pulsate. linkProcessingDidEnd() reverses each of these steps, so a change to one method
// needs its counterpart in the other.
void ZRStatusBarItemPopoverContentViewController::linkProcessingDidBegin() {
    linkProcessing_ = true;
    statisticsLabel_->set_visible(false);
    linkProcessingIndicatorView_->set_visible(true);
    linkProcessingLabel_->add_css_class("lumora-pulsating");
    noDownloadsImageView_->add_css_class("lumora-pulsating");
    linkProcessingProgressView_->start();
}

void ZRStatusBarItemPopoverContentViewController::linkProcessingDidEnd(const std::vector<ZRProcessedURL>&) {
    linkProcessing_ = false;
    linkProcessingIndicatorView_->set_visible(false);
    statisticsLabel_->set_visible(true);
    linkProcessingLabel_->remove_css_class("lumora-pulsating");
    noDownloadsImageView_->remove_css_class("lumora-pulsating");
    linkProcessingProgressView_->stop();
}

// Both calls set the placeholder's visibility. updatePlaceholder() runs last, so the shared
// controller's count decides.
void ZRStatusBarItemPopoverContentViewController::queueDidAddDownloader(const ZRDownloaderPointer&) {
    _updateContentSize();
    updatePlaceholder();
}

// Once both counts reach 0, the height falls back to kEmptyHeight and the placeholder returns.
void ZRStatusBarItemPopoverContentViewController::queueDidRemoveDownloader(const ZRDownloaderPointer&) {
    _updateContentSize();
    updatePlaceholder();
}

// Gathers the downloads first and removes them in one call after the loop, so the list is not
// changed while it is being walked. A download that finished with an error is left in the queue,
// where the user can still see it.
void ZRStatusBarItemPopoverContentViewController::clearFinishedDownloader() {
    std::vector<ZRDownloadsController::Downloader> finished;
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        if (downloader->state() == ZRDownloader::State::finished && !downloader->error()) {
            finished.push_back(downloader);
        }
    }
    ZRDownloadsController::shared().removeDownloaders(finished);
}

// Hides the window without destroying it, and does nothing while the content has no enclosing
// popover.
void ZRStatusBarItemPopoverContentViewController::closePopover() {
    if (enclosingPopover) {
        enclosingPopover->set_visible(false);
    }
}

// The popover closes before the override is consulted, so a test observes the closing as well as
// the command.
void ZRStatusBarItemPopoverContentViewController::showSupport() {
    closePopover();
    if (commandOverrideForTesting) {
        commandOverrideForTesting("showSupport");
        return;
    }
    ZRApplicationActions::activate("support");
}

void ZRStatusBarItemPopoverContentViewController::showUserGuidedExtraction() {
    closePopover();
    if (commandOverrideForTesting) {
        commandOverrideForTesting("showUserGuidedExtraction");
        return;
    }
    ZRGuidedExtractionWindowController::shared().showWindow();
}

// The order of the checks matters. Pausing with nothing in progress returns before the override,
// so the override is not told of it either. Quit, start and pause are then carried out here
// without touching the popover, while the remaining actions close it first.
void ZRStatusBarItemPopoverContentViewController::perform(const std::string& action) {
    if (action == "pauseAllDownloaders") {
        // Nothing running: the engine is not asked.
        if (ZRDownloadsController::shared().numberOfDownloadersInProgress() == 0) {
            return;
        }
    }
    if (commandOverrideForTesting) {
        commandOverrideForTesting(action);
        return;
    }
    if (action == "quit") {
        ZRApplication::shared().terminate();
        return;
    }
    if (action == "start") {
        ZRDownloadsController::shared().startDownloads();
        return;
    }
    if (action == "pauseAllDownloaders") {
        ZRDownloadsController::shared().pauseAllDownloaders();
        return;
    }
    // Translates the menu's names into the application's, such as "showLoginBrowser" into "login".
    // The map is built on the first call that gets this far and never freed, so no destructor runs
    // for it at exit.
    static const auto* applicationActions = new std::map<std::string, std::string>{
        {"aboutLumora", "about"},
        {"checkForUpdates", "check-for-updates"},
        {"clearInactiveDownloads", "clear-inactive"},
        {"delayedStart", "delayed-start"},
        {"importFromFile", "import-from-file"},
        {"preferences", "preferences"},
        {"showLoginBrowser", "login"},
        {"showHelp", "help"},
        {"showHistory", "show-history"},
        {"showReleaseNotes", "release-notes"},
    };
    // Without the application's action map there is nothing to activate, so the popover is left
    // open.
    if (!ZRApplicationActions::actionMap()) {
        return;
    }
    closePopover();
    if (const auto name = applicationActions->find(action); name != applicationActions->end()) {
        ZRApplicationActions::activate(name->second);
    }
}
