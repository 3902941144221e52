/*
 * Drives the main window from the state of the download queue. Callbacks about downloaders go
 * through ZRQueueManagerBase and are turned here into the drop zone or the grid, the dock and
 * touch-bar state, and the follow-up of a finished download. When no work is left, a delayed step
 * looks at the queue again and may suspend the computer and quit. Links the engine rejected take
 * another path, where decisionForFailedLinks() picks the reaction and _handleFailedLinks() carries
 * it out. The delayed steps hold the manager through a ZRWeakReference, because it may be gone by
 * the time they run.
 */
#include "ui/main_window/ZRMainWindowQueueManager.h"

#include <gio/gio.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <memory>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRLumoraLink.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQMediaAppsAppleScriptSupport.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRExceptionCatcher.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRCoreUI/ZRDockTile.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRPreferences+UI.h"
#include "ZRTouchBarController.h"
#include "ui/ZRUIActionNames.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/AlertAudio.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRDropZoneView.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRMainWindow.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationOnlineRegistryBrowserViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"
#include "ui/support/ZRURLReportingController.h"
#include "utils/ZRLogind.h"

namespace {

using State = ZRDownloader::State;

constexpr double kRemovalDelay = 0.25;
constexpr double kEndOfQueueDelay = 1.0;
constexpr double kQuitDelayAfterMorvane = 6.0;
constexpr double kFadeStepInterval = 0.016;
constexpr double kFadeStep = 0.12;

std::string titleOf(const ZRDownloader& downloader) {
    return downloader.metadata().title.value_or(downloader.url().lastPathComponent());
}

std::size_t countDownloaders(const std::function<bool(const ZRDownloader&)>& predicate) {
    // Kept in a local so that begin() and end() belong to the same list, even if downloaders()
    // hands out a copy.
    const auto downloaders = ZRDownloadsController::shared().downloaders();
    return static_cast<std::size_t>(
        std::count_if(downloaders.begin(), downloaders.end(),
                      [&](const auto& downloader) { return predicate(*downloader); }));
}

// The page a failed link stands for: a lumora envelope's "url", else the link
// itself; only web pages open in the browser, never a script or a local file.
std::optional<URL> pageForUserGuidedExtraction(const URL& link) {
    URL page = link;
    if (const auto lumora = ZRLumoraLink::parse(link)) {
        if (!lumora->link) {
            return std::nullopt;
        }
        page = *lumora->link;
    }
    // The test comes after the unwrapping, so an address carried inside an envelope has to pass it
    // too.
    if (!ZRPathUtilities::isDownloadableScheme(page)) {
        ZRLog("Not opening a \"" + page.scheme() + "\" address in the user-guided extraction");
        return std::nullopt;
    }
    return page;
}

void openInUserGuidedExtraction(const URL& link) {
    if (auto page = pageForUserGuidedExtraction(link)) {
        ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(*page);
    }
}

}  // namespace

// The manager keeps plain pointers to widgets of the nib and of mainWindow without owning them, so
// those widgets must exist for as long as it uses them.
ZRMainWindowQueueManager::ZRMainWindowQueueManager(const ZRNibController& nib, ZRMainWindow& mainWindow)
    : window_(&mainWindow.window()),
      _supportButton(&nib.outlet<Gtk::Button>("supportButton")),
      _loadingIndicatorLabel(&nib.outlet<Gtk::Label>("loadingIndicatorLabel")),
      _loadingIndicatorView(&nib.outlet<Gtk::Spinner>("loadingIndicatorView")),
      _windowLoadingIndicatorView(&nib.outlet<Gtk::Widget>("windowLoadingIndicatorView")),
      userGuidedExtractionButton_(&nib.outlet<Gtk::Button>("userGuidedExtractionButton")),
      scrollView_(&mainWindow.scrollView()),
      _canvas(&mainWindow.canvas()),
      terminate_([] { ZRApplication::shared().terminate(); }) {
    Outlets outlets;
    outlets.collectionView = &mainWindow.collectionView();
    outlets.statisticsLabel = &nib.outlet<Gtk::Label>("statisticsLabel");
    outlets.accessoryView = &nib.outlet<Gtk::Widget>("accessoryView");
    outlets.titleBarBlurView = &nib.outlet<Gtk::Widget>("titleBarBlurView");
    outlets.loadFromPasteboardButton = &nib.outlet<Gtk::Button>("loadFromPasteboardButton");
    setOutlets(outlets);
    // Registered last, once the outlets are set, because link-processing callbacks can arrive from
    // here on and they touch the widgets.
    ZRProgressManager::shared().addLinkProcessingProgressObserver(this);
}

ZRMainWindowQueueManager::~ZRMainWindowQueueManager() {
    // Weak references go first, so a delayed step finds null and not an object that is being taken
    // apart. The fade timers follow, since their callbacks use this and the widgets directly.
    clearWeakReferences();
    fades_.clear();
    if (helpPopover_) {
        // A popover attached with set_parent() has to be detached by hand before it is destroyed,
        // or its parent would keep a child that no longer exists.
        helpPopover_->unparent();
        delete helpPopover_;
    }
}

void ZRMainWindowQueueManager::awakeFromNib() {
    // A second run would connect the buttons again, and one click would then act twice.
    if (_didWakeFromNib) {
        return;
    }
    _didWakeFromNib = true;
    ZRQueueManagerBase::awakeFromNib();
    layout().setMaximumNumberOfColumns(kMaximumNumberOfColumns);
    _updateTouchBarControls();
    // Processing may have started before the window woke up; the begin callback is replayed here
    // so that the indicator shows for it.
    if (ZRDownloadsController::shared().isProcessingLinks()) {
        linkProcessingDidBegin();
    }
    // Only the corner towards the middle of the window is rounded (lumora.css).
    _windowLoadingIndicatorView->add_css_class("loading-indicator");
    if (outlets_.loadFromPasteboardButton) {
        outlets_.loadFromPasteboardButton->signal_clicked().connect([this] { loadFromPasteboard(); });
    }
    userGuidedExtractionButton_->signal_clicked().connect([this] { openUserGuidedExtraction(); });
    // With the focus on the drop zone and not in a text field, Ctrl+V reaches the window's own
    // paste shortcut from the start.
    _canvas->grab_focus();
}

// ---- Drop zone or queue ----

bool ZRMainWindowQueueManager::isQueueShown() const {
    // True only once the grid has settled: while it fades in or out it is visible but does not
    // count. The exact comparison with 1.0 holds because fadeIn() cuts the last step to exactly
    // 1.0.
    return scrollView_->get_visible() && !fades_.contains(scrollView_) && scrollView_->get_opacity() == 1.0;
}

bool ZRMainWindowQueueManager::isLoadingIndicatorShown() const {
    return _windowLoadingIndicatorView->get_visible() && _loadingIndicatorView->get_spinning();
}

void ZRMainWindowQueueManager::fadeIn(Gtk::Widget& widget) {
    // Erasing the timer stops a fade in the other direction. A widget caught at 0.4 on its way out
    // is still visible, so its opacity is not reset and it climbs again from 0.4 without a jump.
    fades_.erase(&widget);
    if (!widget.get_visible()) {
        widget.set_opacity(0);
        widget.set_visible(true);
    }
    fades_[&widget] = ZRViewTimer::repeating(kFadeStepInterval, [this, &widget] {
        const double opacity = std::min(1.0, widget.get_opacity() + kFadeStep);
        widget.set_opacity(opacity);
        // The entry in fades_ is what marks a widget as still fading for isQueueShown() and
        // _showTableView(), so it has to go when full opacity is reached.
        if (opacity >= 1.0) {
            fades_.erase(&widget);
        }
    });
}

void ZRMainWindowQueueManager::fadeOut(Gtk::Widget& widget) {
    fades_.erase(&widget);
    if (!widget.get_visible()) {
        return;
    }
    fades_[&widget] = ZRViewTimer::repeating(kFadeStepInterval, [this, &widget] {
        const double opacity = std::max(0.0, widget.get_opacity() - kFadeStep);
        widget.set_opacity(opacity);
        if (opacity <= 0.0) {
            // Hidden before the opacity is put back, so the widget does not flash. The 1.0 matters
            // to whoever shows it later without a fade, since it would otherwise be visible but
            // fully transparent.
            widget.set_visible(false);
            widget.set_opacity(1.0);
            fades_.erase(&widget);
        }
    });
}

void ZRMainWindowQueueManager::_showDropZone(bool makeFirstResponder) {
    // The zone lies under the grid, so it is switched on first and comes into view while the grid
    // fades away above it.
    _canvas->setMode(VQDropZoneView::Mode::full);
    fadeOut(*scrollView_);
    if (makeFirstResponder) {
        _canvas->grab_focus();
    }
}

void ZRMainWindowQueueManager::_showTableView() {
    if (!_canvas) {
        return;
    }
    // Callers need not check for an empty queue themselves: with no downloaders the request turns
    // into showing the drop zone, and the focus stays where it is.
    if (ZRDownloadsController::shared().numberOfDownloaders() == 0) {
        _showDropZone(false);
        return;
    }
    _canvas->setMode(VQDropZoneView::Mode::hidden);
    // Nothing is restarted when the grid is already fully shown. A running fade-out is turned
    // round here, and when several downloads are added in a row the fade goes on from the opacity
    // it has reached.
    if (!scrollView_->get_visible() || scrollView_->get_opacity() != 1.0 || fades_.contains(scrollView_)) {
        fadeIn(*scrollView_);
    }
    if (auto* view = collectionView()) {
        view->grab_focus();
    }
}

// ---- Link processing ----

void ZRMainWindowQueueManager::linkProcessingDidBegin() {
    fadeIn(*_windowLoadingIndicatorView);
    _loadingIndicatorView->start();
    _loadingIndicatorLabel->add_css_class("pulsating");
}

void ZRMainWindowQueueManager::linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failedLinks) {
    fadeOut(*_windowLoadingIndicatorView);
    _loadingIndicatorView->stop();
    _loadingIndicatorLabel->remove_css_class("pulsating");
    if (!failedLinks.empty()) {
        _handleFailedLinks(failedLinks);
    }
    // Some links of a batch may have worked while others failed, so the view follows what is in
    // the queue now and not the list of failures.
    if (ZRDownloadsController::shared().numberOfDownloaders() == 0) {
        _showDropZone(false);
    } else {
        _showTableView();
    }
}

// ---- Queue changes ----

void ZRMainWindowQueueManager::queueDidAddDownloader(const ZRDownloaderPointer& downloader) {
    if (!collectionView()) {
        ZRQueueManagerBase::queueDidAddDownloader(downloader);
        return;
    }
    // _showTableView() looks at the queue's count, so the new downloader must already be counted
    // when this callback runs; otherwise the drop zone would be shown.
    _showTableView();
    ZRQueueManagerBase::queueDidAddDownloader(downloader);
    // GTK 4.8 has no way to announce "Download … was added to the queue."
    // The touch-bar controls follow with the statistics, once the row is in.
}

void ZRMainWindowQueueManager::queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) {
    ZRQueueManagerBase::queueDidRemoveDownloader(downloader);
    ZRWeakReference<ZRMainWindowQueueManager> self(this);
    // The count is read when the 0.25 seconds are over, not now, so a download added in the
    // meantime keeps the grid on screen. The true passed along also moves the keyboard focus to
    // the drop zone.
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(kRemovalDelay), [self] {
        auto* manager = self.get();
        if (manager && ZRDownloadsController::shared().numberOfDownloaders() == 0) {
            manager->_showDropZone(true);
        }
    });
}

void ZRMainWindowQueueManager::downloaderDidBegin(const ZRDownloaderPointer& downloader) {
    // The "Download of … did begin." announcement needs a newer GTK than 4.8.
    ZRQueueManagerBase::downloaderDidBegin(downloader);
    _updateTouchBarControls();
    ZRLumoraDockProgress::lumoraDockIconProgress().showQueueProgress();
}

void ZRMainWindowQueueManager::downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                                           const ZRDownloader::Progress& progress) {
    ZRQueueManagerBase::downloaderDidUpdateProgress(downloader, progress);
    ZRApplicationActions::activate(ZRUIActionNames::kUpdateDockProgress);
}

void ZRMainWindowQueueManager::downloaderDidUpdateState(const ZRDownloaderPointer& downloader, State state) {
    ZRQueueManagerBase::downloaderDidUpdateState(downloader, state);
    ZRApplicationActions::activate(ZRUIActionNames::kUpdateDockProgress);
}

void ZRMainWindowQueueManager::updateStatisticsLabel() {
    ZRQueueManagerBase::updateStatisticsLabel();
    _updateTouchBarControls();
    // Only the state is tested, not error() as in isEveryDownloadDone(), so a finished downloader
    // that has an error adds to the badge too.
    const std::size_t finished = countDownloaders(
        [](const ZRDownloader& downloader) { return downloader.state() == State::finished; });
    auto& tile = ZRDockTile::shared();
    tile.setShowsApplicationBadge(finished > 0);
    // With no finished downloads the label is removed, so the badge does not show "0".
    tile.setBadgeLabel(finished > 0 ? std::optional<std::string>(std::to_string(finished)) : std::nullopt);
}

void ZRMainWindowQueueManager::_updateTouchBarControls() {
    int finished = 0, active = 0, ready = 0;
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        switch (downloader->state()) {
            case ZRDownloader::State::finished:
                ++finished;
                break;
            case ZRDownloader::State::downloading:
            // Post-processing counts as active, so the stop segment stays usable until that phase
            // is over too.
            case ZRDownloader::State::postprocessing:
                ++active;
                break;
            case ZRDownloader::State::ready:
                ++ready;
                break;
            default:
                break;
        }
    }
    auto& bar = ZRTouchBarController::shared().touchBar();
    if (auto* clear = bar.item<TouchBarButtonItem>(TouchBarItemIdentifier::clear)) {
        clear->setEnabled(finished > 0);
    }
    if (auto* control = bar.item<TouchBarSegmentedItem>(TouchBarItemIdentifier::startPauseStop)) {
        // Segment 0 starts or pauses, segment 1 stops. With 2 ready and none active, segment 0
        // shows play and is enabled while segment 1 is off. With 1 active, segment 0 shows pause
        // and both are enabled. With neither, both are off.
        control->setImage(active > 0 ? ZRTouchBarController::kPauseImage : ZRTouchBarController::kPlayImage,
                          0);
        control->setEnabled(active > 0 || ready > 0, 0);
        control->setEnabled(active > 0, 1);
    }
}

// ---- Finish actions ----

void ZRMainWindowQueueManager::downloaderDidFinish(const ZRDownloaderPointer& downloader) {
    ZRQueueManagerBase::downloaderDidFinish(downloader);
    const auto error = downloader->error();
    // A cancelled download brings no support hint, but it still has an error for the rest of the
    // method: the failure sound is the one played, and it enters neither the media library, the
    // count nor the history.
    if (error && error->type() != ZRError::ErrorType::cancelled) {
        // On the first failure this opens a modal alert, so the notification and everything after
        // it wait until the alert is dismissed.
        _showSupportButtonHelpPopover(downloader);
    }
    ZRApplicationActions::activate(ZRUIActionNames::kScheduleNotification, downloader->uuid());
    auto& preferences = ZRPreferences::shared();
    if (preferences.get(ZRCorePreferences::playsSoundWhenDone)) {
        AlertAudioPlay(error ? "Finished_fail" : "Finished");
    }
    if (auto file = downloader->fileURL();
        !error && file && preferences.get(ZRCorePreferences::addsFileToiTunesWhenDone)) {
        // Only a download that succeeded: the file of a failed one is no finished medium.
        const std::string extension = ZRString::lowercasedASCII(file->pathExtension());
        // The extension was lowercased above, so "clip.MP4" passes as well.
        if (extension == "mp4" || extension == "m4a") {
            _addFileToiTunes(downloader);
        }
    }
    if (!error) {
        std::int64_t count = 0;
        // The count reaches the file a moment later, with whatever else
        // changed meanwhile: a batch of small files does not rewrite it per download.
        preferences.perform(
            [&count](ZRPreferences& p) {
                // Reading, adding and storing happen in one perform() block, and the new number is
                // copied out so that the test below uses the value just stored.
                count = p.get(ZRCorePreferences::numberOfSuccessfulDownloads) + 1;
                p.set(ZRCorePreferences::numberOfSuccessfulDownloads, count);
            },
            false);
        // Equality, not "at least": the rating request comes with the download that brings the
        // count to exactly this number and not with those after it. Posting it to the main queue
        // lets this callback finish first.
        if (count == kNumberOfDownloadsBeforeRating) {
            DispatchQueue::main().async(
                [] { ZRApplicationActions::activate(ZRUIActionNames::kAskForRatings); });
        }
        ZRCompletedDownloadsController::shared().addCompletedDownload(*downloader);
    }
    _updateTouchBarControls();
    // Post-processing is not counted as work left here. If another download is still in that
    // phase, the end-of-queue step is scheduled anyway, and isEveryDownloadDone() turns it down
    // because that download is not finished; its own finish then schedules the step again.
    const bool workLeft = countDownloaders([](const ZRDownloader& d) {
                              return d.state() == State::downloading || d.state() == State::ready;
                          }) > 0;
    if (workLeft) {
        ZRLumoraDockProgress::lumoraDockIconProgress().showQueueProgress();
        return;
    }
    // A negative value lies outside the range in which drawIcon() paints a fill, so the icon goes
    // back to its plain look.
    ZRLumoraDockProgress::lumoraDockIconProgress().setProgressValue(-1.0);
    ZRWeakReference<ZRMainWindowQueueManager> self(this);
    // The downloader that finished last goes along, because its post-processing option decides
    // later how long quitting has to wait.
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(kEndOfQueueDelay), [self, downloader] {
        if (auto* manager = self.get()) {
            manager->_endOfQueueStep(downloader);
        }
    });
}

bool ZRMainWindowQueueManager::isEveryDownloadDone() {
    auto& queue = ZRDownloadsController::shared();
    const auto downloaders = queue.downloaders();
    // std::all_of is true for an empty list, so removing the finished rows during the delay does
    // not stop the step. A single failed download does, and so do links still being processed; the
    // computer then stays awake and the application open.
    return !queue.isProcessingLinks() &&
           std::all_of(downloaders.begin(), downloaders.end(),
                       [](const auto& d) { return d->state() == State::finished && !d->error(); });
}

void ZRMainWindowQueueManager::_endOfQueueStep(const ZRDownloaderPointer& downloader) {
    // The queue as it is now, not as it was when the step was scheduled.
    if (!isEveryDownloadDone()) {
        return;
    }
    ZRWeakReference<ZRMainWindowQueueManager> self(this);
    // The quit preference and the manager are checked when this runs, not when it is made. With a
    // suspend request in between, that can be a good deal later, and the user may have changed the
    // setting by then.
    auto quit = [self, downloader] {
        auto* manager = self.get();
        if (!manager || !ZRPreferences::shared().get(ZRCorePreferences::quitWhenDone)) {
            return;
        }
        const auto effective =
            ZRDownloader::applicablePostProcessingPreference(downloader->postprocessingOption());
        if (effective != ZRPostprocessingPreference::morvane) {
            manager->terminate_();
            return;
        }
        // The converter needs a moment to take the file over.
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(kQuitDelayAfterMorvane), [self] {
            if (auto* later = self.get()) {
                later->terminate_();
            }
        });
    };
    if (ZRPreferencesUI::putComputerToSleepWhenDone()) {
        // Quitting waits for the request, which would otherwise never leave.
        _putComputerToSleep(quit);
        return;
    }
    quit();
}

void ZRMainWindowQueueManager::_putComputerToSleep(std::function<void()> then) {
    ZRLog("Will be asking logind to suspend the computer");
    // FALSE is logind's "interactive" argument: no authorization dialog is brought up, and a
    // missing permission comes back as an error that is logged below.
    ZRLogind::callManager("Suspend", g_variant_new("(b)", FALSE), nullptr,
                          [then = std::move(then)](GVariant* reply, const std::string& error) mutable {
                              if (reply) {
                                  ZRLog("Asked logind to suspend the computer");
                              } else {
                                  ZRLog("Failed to suspend the computer: " + error);
                              }
                              // Runs after a failure as well, so quitting does not depend on the
                              // suspend having worked. Posting it to the main queue lets the reply
                              // handler return before the application starts to shut down.
                              if (then) {
                                  DispatchQueue::main().async(std::move(then));
                              }
                          });
}

void ZRMainWindowQueueManager::_addFileToiTunes(const ZRDownloaderPointer& downloader) {
    const auto file = downloader->fileURL();
    if (!file) {
        return;
    }
    const auto metadata = downloader->metadata();
    auto& preferences = ZRPreferences::shared();
    const std::string name = metadata.title.value_or("Untitled");
    const std::string genre = preferences.get(ZRCorePreferences::iTunesGenre).value_or("");
    const auto& showName = metadata.showName;
    // A show name that is set and not empty makes the file a TV show, whatever kind the
    // preferences hold. Otherwise the stored number is cast unchecked, so that preference must
    // keep to the values of VideoKind. showName refers into the local metadata, which therefore
    // has to live until the call below.
    const auto kind = showName && !showName->empty()
                          ? VQMediaAppsAppleScriptSupport::VideoKind::tvShow
                          : static_cast<VQMediaAppsAppleScriptSupport::VideoKind>(
                                preferences.get(ZRCorePreferences::iTunesMediaKind));
    const auto moved = VQMediaAppsAppleScriptSupport::addFile(file->fileSystemPath(), kind, "Library", name,
                                                              genre, showName);
    // The library took the file away: the row and the history follow it there.
    if (moved && *moved != file->fileSystemPath()) {
        downloader->fileDidMove(URL::fileURL(*moved));
    }
}

void ZRMainWindowQueueManager::_showSupportButtonHelpPopover(const ZRDownloaderPointer& downloader) {
    auto& preferences = ZRPreferences::shared();
    if (preferences.get(didShowSupportButtonHelpPopoverKey)) {
        return;
    }
    // Stored before the alert opens, because runModal() keeps handling events while it waits: a
    // second download failing in that time would otherwise bring up the same alert again.
    preferences.perform([](ZRPreferences& p) { p.set(didShowSupportButtonHelpPopoverKey, true); });
    ZRAlert alert;
    alert.setMessageText(LocalizedFormat(
        "Oops, seems like we've hit a bump :( Lumora failed to download %@. But do not give up, it's super "
        "easy "
        "to report this and have us fix this in the next update. Just click on the support button and follow "
        "on-screen instructions.",
        {titleOf(*downloader)}));
    alert.setInformativeText(Localized("This message will only be displayed once."));
    alert.addOKButton();
    alert.runModal();

    if (!_supportButton) {
        return;
    }
    if (!helpPopover_) {
        // Made on first use with a plain new, as no container takes ownership of it; the
        // destructor deletes it.
        helpPopover_ = new Gtk::Popover();
        auto* label = Gtk::make_managed<Gtk::Label>("This is the support button.");
        label->set_margin(8);
        helpPopover_->set_child(*label);
        helpPopover_->set_position(Gtk::PositionType::BOTTOM);
        helpPopover_->set_parent(*_supportButton);
    }
    helpPopover_->popup();
}

// ---- Links the engine could not process ----

bool ZRMainWindowQueueManager::registryPatternMatches(const std::string& pattern, const URL& url) {
    return CustomIntegrationsOnlineRegistry::patternMatches(pattern, url);
}

ZRMainWindowQueueManager::FailedLinksDecision ZRMainWindowQueueManager::decisionForFailedLinks(
    const std::vector<ZRProcessedURL>& failedLinks, const std::vector<std::string>& registryPatterns) {
    using Kind = FailedLinksDecision::Kind;
    // The order of the tests is the order of priority. Automated mode wins over everything, since
    // a dialog would wait for an answer. For a single link, a matching integration wins over
    // opening it in guided extraction, and several links go straight to the alert. With one link
    // and two patterns of which only the second matches, the result is offerIntegration with entry
    // 1, even when the automatic opening is switched on.
    auto& preferences = ZRPreferences::shared();
    if (preferences.get(ZRCorePreferences::runInAutomatedMode)) {
        return {Kind::banner};
    }
    if (failedLinks.size() == 1) {
        for (std::size_t i = 0; i < registryPatterns.size(); ++i) {
            if (registryPatternMatches(registryPatterns[i], failedLinks.front().url)) {
                return {Kind::offerIntegration, i};
            }
        }
        if (preferences.get(automaticallyOpenUnsupportedLinksInUGEKey)) {
            return {Kind::openInUserGuidedExtraction};
        }
    }
    return {Kind::unprocessableLinkAlert};
}

void ZRMainWindowQueueManager::_handleFailedLinks(const std::vector<ZRProcessedURL>& failedLinks) {
    using Kind = FailedLinksDecision::Kind;
    const auto& entries = CustomIntegrationsOnlineRegistry::shared().entries();
    std::vector<std::string> patterns;
    // The patterns keep the order of the entries, so decision.entry is an index into both lists.
    // The registry's entries must not change before the switch below has used it.
    for (const auto& entry : entries) {
        patterns.push_back(entry.supportedURLRegex);
    }
    const auto decision = decisionForFailedLinks(failedLinks, patterns);
    switch (decision.kind) {
        case Kind::banner: {
            ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::iconMessage(
                "com.quenbright.Lumora", "Link ignored", "Automated mode enabled",
                ZRSystemNotification::uniqueIdentifier()));
            return;
        }
        case Kind::offerIntegration:
            _offerCustomIntegration(entries[decision.entry].integrationUUID, failedLinks.front().url);
            return;
        case Kind::openInUserGuidedExtraction:
            openInUserGuidedExtraction(failedLinks.front().url);
            return;
        case Kind::unprocessableLinkAlert:
            _showUnprocessableLinkAlert(failedLinks);
            return;
    }
}

void ZRMainWindowQueueManager::_offerCustomIntegration(const std::string& entryIdentifier, const URL& url) {
    ZRAlert alert;
    alert.setMessageText(Localized("Some links were skipped because Lumora doesn't recognize them."));
    alert.setInformativeText(Localized(
        "Nevertheless, there is a community-provided custom integration available that can handle this "
        "link. Would you like to install it?"));
    alert.addButton(Localized("Install Custom Integration..."));
    alert.addButton(Localized("Try User-Guided Extraction"));
    alert.addButton(Localized("Ignore"));
    // The entry is copied because the answer comes later, when the registry's list may have been
    // refreshed. It stays empty when no entry has this identifier.
    std::optional<CustomIntegrationsOnlineRegistry::Entry> offered;
    for (const auto& entry : CustomIntegrationsOnlineRegistry::shared().entries()) {
        if (entry.integrationUUID == entryIdentifier) {
            offered = entry;
            break;
        }
    }
    // The handler captures copies and not the manager, so it can deal with the answer even when
    // the manager is gone. Responses other than the first two buttons do nothing.
    alert.beginSheetModal(window_, [entryIdentifier, url, offered](int response) {
        if (response == ZRAlert::kFirstButtonReturn) {
            auto* preferences = ZRPreferencePanesWindowController::shared();
            // The pane is null when there is no preferences controller, or when selectPane() gives
            // a controller of another type.
            auto* pane =
                preferences
                    ? dynamic_cast<ZRCustomIntegrationsPreferencesViewController*>(preferences->selectPane(
                          ZRCustomIntegrationsPreferencesViewController::kPaneIdentifier))
                    : nullptr;
            if (pane) {
                preferences->showWindow();
                auto& browser = pane->showRegistryBrowser();
                browser._selectEntryAfterRefresh = offered;
                // Once the offered integration is in, the link it serves is taken again.
                browser.didInstall = [entryIdentifier,
                                      url](const CustomIntegrationsOnlineRegistry::Entry& entry) {
                    // Other integrations can be installed from the same browser; only the offered
                    // one sends the link back to the engine.
                    if (entry.integrationUUID == entryIdentifier) {
                        ZRDownloadsController::shared().processLinks({url});
                    }
                };
            }
            ZRLog("Offering the custom integration " + entryIdentifier);
            VQAnalytics::reportEvent("lumora.custom.integration.import");
        } else if (response == ZRAlert::kSecondButtonReturn) {
            openInUserGuidedExtraction(url);
        }
    });
}

void ZRMainWindowQueueManager::_showUnprocessableLinkAlert(const std::vector<ZRProcessedURL>& failedLinks) {
    ZRAlert alert;
    alert.setMessageText(Localized("Some links were skipped because Lumora doesn't recognize them."));
    alert.setInformativeText(Localized(
        "But do not give up! Lumora has two more tricks up its sleeve: you can either try a user-guided "
        "extraction, where you load the link in Lumora's browser and Lumora detects supported media and "
        "links; "
        "or you can request support for the links using the Support button in the top-right corner."));
    alert.addButton(Localized("Try User-Guided Extraction"));
    alert.addButton(Localized("Request Support..."));
    alert.addButton(Localized("Ignore"));
    // The dialog may be gone when the answer is handled; the box's state is kept apart.
    auto suppressed = std::make_shared<bool>(false);
    // The check box is limited to a single link because decisionForFailedLinks() reads this
    // preference only when exactly one link failed.
    const bool offersSuppression = failedLinks.size() == 1;
    if (offersSuppression) {
        auto* suppression = Gtk::make_managed<Gtk::CheckButton>(
            Localized("Always Open Unsupported Links in User-Guided Extraction"));
        suppression->add_css_class("suppression-button");
        // The box appears as a plain pointer in a handler of its own signal, which does not
        // outlive it, while the shared flag is held by this handler and by the one for the answer.
        suppression->signal_toggled().connect(
            [suppression, suppressed] { *suppressed = suppression->get_active(); });
        alert.window().get_message_area()->append(*suppression);
    }
    ZRWeakReference<ZRMainWindowQueueManager> self(this);
    alert.beginSheetModal(window_, [self, failedLinks, offersSuppression, suppressed](int response) {
        // The choice is stored whichever button was pressed, "Ignore" included, and before the
        // manager is looked up, so it is kept even when the manager is gone.
        if (offersSuppression && *suppressed) {
            ZRPreferences::shared().perform(
                [](ZRPreferences& p) { p.set(automaticallyOpenUnsupportedLinksInUGEKey, true); });
        }
        if (auto* manager = self.get()) {
            manager->_handleLinkProcessingFailUserResponse(response, failedLinks);
        }
    });
}

void ZRMainWindowQueueManager::_handleLinkProcessingFailUserResponse(
    int response, const std::vector<ZRProcessedURL>& failedLinks) {
    // An empty list is turned away together with "Ignore", because front() below needs at least
    // one link.
    if (response == ZRAlert::kThirdButtonReturn || failedLinks.empty()) {
        return;
    }
    if (response == ZRAlert::kFirstButtonReturn) {
        // Guided extraction takes one page at a time, so of several failed links the first is
        // opened.
        openInUserGuidedExtraction(failedLinks.front().url);
        return;
    }
    std::string message;
    if (failedLinks.size() == 1) {
        message =
            "Hello,\n\nthis link doesn't seem to be supported by Lumora. Please, add support for this "
            "site.\n\n"
            "Best regards,\n\n";
    } else {
        message = "Hello,\n\nthis link and a few others don't seem to be supported by Lumora:\n\n";
        // Starts at 1 because the first link goes to the dialog as an argument of its own and is
        // the "this link" of the text. For links A, B and C the message lists B and C, each on its
        // own line, with no line break before B.
        for (std::size_t i = 1; i < failedLinks.size(); ++i) {
            message += (i > 1 ? "\n" : "") + failedLinks[i].url.absoluteString();
        }
        message += "\n\n Please, add support for this site.\n\nBest regards,\n\n";
    }
    ZRSupportDialog::showDialogReportingURL(VQSupportDialogWindowController::shared(),
                                            failedLinks.front().url, message);
}
