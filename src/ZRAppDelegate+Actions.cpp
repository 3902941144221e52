// The application-wide actions, and what the user is told when a download failed.
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQDelayedStartController.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRAboutWindow/ZRAboutWindowController.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ui/ZRUIActionNames.h"
#include "ui/debug/ZRDownloaderDebuggerWindowController.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/import/ImportFromFileViewController.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZROpenURLsController.h"
#include "ui/search/ZRSearchAndTopDownloadsViewController.h"
#include "ui/support/ZRURLReportingController.h"

void ZRAppDelegate::showSupport() {
    VQSupportDialogWindowController::shared().showSheetDialog(nullptr, nullptr, "");
}

void ZRAppDelegate::reportLink() {
    auto& dialog = VQSupportDialogWindowController::shared();
    ZRSupportDialog::showURLReporting(dialog);
    ZRSupportDialog::requestURLSupport(dialog);
}

// shared() may give null, in which case the request does nothing.
void ZRAppDelegate::showPreferences() {
    if (auto* preferences = ZRPreferencePanesWindowController::shared()) {
        preferences->showWindow();
    }
}

void ZRAppDelegate::start() {
    ZRDownloadsController::shared().startDownloads();
}

void ZRAppDelegate::pauseAllDownloaders() {
    auto& engine = ZRDownloadsController::shared();
    if (engine.numberOfDownloadersInProgress() != 0) {
        engine.pauseAllDownloaders();
    }
}

void ZRAppDelegate::retryAll() {
    ZRDownloadsController::shared().retryAll();
}

// Removes finished downloads that carry no error; one that finished with an error stays in the
// list. The matches are collected first and removed in one call, so the engine's list is not
// changed while it is being walked.
void ZRAppDelegate::clearFinishedDownloads() {
    auto& engine = ZRDownloadsController::shared();
    std::vector<std::shared_ptr<ZRDownloader>> finished;
    for (const auto& downloader : engine.downloaders()) {
        if (downloader->state() == ZRDownloader::State::finished && !downloader->error()) {
            finished.push_back(downloader);
        }
    }
    engine.removeDownloaders(finished);
    updateDockProgress();
}

// Inactive is defined by exclusion: whatever is not paused, downloading or postprocessing goes.
// Unlike clearFinishedDownloads this ignores the error, so finished downloads that failed are
// removed as well. A state newly added to the enum would count as inactive until it is listed
// here.
void ZRAppDelegate::clearInactiveDownloads() {
    auto& engine = ZRDownloadsController::shared();
    std::vector<std::shared_ptr<ZRDownloader>> inactive;
    for (const auto& downloader : engine.downloaders()) {
        const auto state = downloader->state();
        if (state != ZRDownloader::State::paused && state != ZRDownloader::State::downloading &&
            state != ZRDownloader::State::postprocessing) {
            inactive.push_back(downloader);
        }
    }
    engine.removeDownloaders(inactive);
    updateDockProgress();
}

void ZRAppDelegate::updateDockProgress() {
    ZRLumoraDockProgress::lumoraDockIconProgress().showQueueProgress();
}

void ZRAppDelegate::showHistory() {
    ZRHistoryWindowController::shared().showWindow();
}

void ZRAppDelegate::search() {
    // Built on the first search and then kept, so the popover is set up once and later calls reuse
    // the same view.
    if (!searchController_) {
        searchController_ = std::make_unique<ZRSearchAndTopDownloadsViewController>();
        _searchPopover->set_child(searchController_->view());
        _searchPopover->set_autohide(true);
        _searchPopover->set_position(Gtk::PositionType::BOTTOM);
    }
    // The action is a toggle: called while the popover is open, it closes it and stops there.
    if (_searchPopover->get_visible()) {
        _searchPopover->popdown();
        return;
    }
    // A popover needs a parent widget before it can pop up. It is attached to the search button
    // once; if there is no button and no earlier parent, the check below leaves it closed.
    if (!_searchPopover->get_parent() && _searchButton) {
        _searchPopover->set_parent(*_searchButton);
    }
    if (_searchPopover->get_parent()) {
        _searchPopover->popup();
    }
}

void ZRAppDelegate::debugDownloader() {
    // An internal tool: nothing of it exists in a normal run.
    if (!ZRApplicationSetup::shared().isRunningInDebugMode()) {
        return;
    }
    // Each call makes a new controller, and the assignment destroys the one from an earlier call.
    _debugController = std::make_unique<ZRDownloaderDebuggerWindowController>();
    _debugController->showWindow();
}

void ZRAppDelegate::showQuickStart() {
    // The controller is shared, so the agreement flag is set explicitly before each run instead of
    // relying on what an earlier use left behind.
    auto& intro = ZRIntroWindowController::shared();
    intro.setShowsAgreement(false);
    intro.runModal();
}

std::string ZRAppDelegate::fixedUpLoginURLString(std::string_view typed) {
    std::string text =
        URL::fixedUpURLStringByEscapingNonASCIICharacters(ZRString::trimmingWhitespaceAndNewlines(typed));
    // The lowercase copy serves only the prefix test. The typed case is kept in the result,
    // because paths can be case-sensitive.
    const std::string lowercased = ZRString::lowercasedASCII(text);
    if (text.starts_with("//")) {
        return "http:" + text;
    }
    if (!lowercased.starts_with("http://") && !lowercased.starts_with("https://")) {
        return "http://" + text;
    }
    return text;
}

void ZRAppDelegate::showLoginDialogForURL() {
    ZRAlert alert;
    alert.setMessageText(Localized("Enter URL to load:"));
    alert.addButton(Localized("Go"));
    alert.addCancelButton();
    // The runner is copied when the dialog opens, so the callback does not need the delegate, and
    // a runner set while the dialog is up applies from the next dialog on. An empty optional means
    // there is no address to load, and nothing happens.
    alert.show("", false, [runner = loginRunner_](std::optional<std::string> typed) {
        if (!typed) {
            return;
        }
        auto url = URL::fromString(fixedUpLoginURLString(*typed));
        if (!url) {
            ZRAlert invalid;
            invalid.setMessageText(Localized("This URL seems to be invalid."));
            invalid.setInformativeText(Localized("Please, enter the full URL including the http:// prefix."));
            invalid.addOKButton();
            invalid.runModal();
            return;
        }
        // The runner is called on the global queue, not in the dialog's callback, so it must not
        // touch GTK widgets directly. The URL is captured by value because the local one is gone
        // by then.
        DispatchQueue::global().async([runner, url = *url] { runner(url); });
    });
}

// Has to be called before the login dialog is shown, since the dialog takes its copy at that
// moment.
void ZRAppDelegate::setLoginRunner(LoginRunner runner) {
    loginRunner_ = std::move(runner);
}

void ZRAppDelegate::openURLs() {
    if (openURLsController_) {
        openURLsController_->runOpenPanel();
    }
}

void ZRAppDelegate::importFromFile() {
    // The controller and the window live on the stack, which works because runModal blocks until
    // the dialog is done.
    ImportFromFileViewController controller;
    Gtk::Window window;
    window.set_title(Localized("Import"));
    // Together with the header bar below, which shows no title buttons, this leaves the window
    // without a close button.
    window.set_deletable(false);
    window.set_resizable(false);
    auto* titleBar = Gtk::make_managed<Gtk::HeaderBar>();
    titleBar->set_show_title_buttons(false);
    titleBar->add_css_class("flat");
    window.set_titlebar(*titleBar);
    // A hidden main window is not used as the parent; the import window then stands on its own.
    if (Gtk::Window* main = this->window(); main && main->get_visible()) {
        window.set_transient_for(*main);
    }
    window.set_child(controller.view());
    ZRApplication::shared().addWindow(window);
    ZRApplication::shared().runModal(window);
    // The view belongs to the controller, so it is taken out of the window before both are
    // destroyed. The window goes first, as it was declared last.
    window.set_visible(false);
    window.unset_child();
}

void ZRAppDelegate::checkForUpdates() {
    PLUpdateProvider::shared().checkForUpdates(this);
}

void ZRAppDelegate::showAboutWindow() {
    // Text and delegate are set on the shared controller before it is shown, and again on each
    // call.
    auto& about = ZRAboutWindowController::shared();
    about.setAcknowledgmentText(std::string(kAcknowledgmentText));
    about.setDelegate(this);
    about.showWindow();
}

// The engine's scheduled flag follows the life of the task: it is set only once a task really
// exists, and cleared both when the task fires and when it is cancelled. The two callbacks capture
// nothing, so they stay valid even if the delegate is gone by then.
void ZRAppDelegate::delayedStart() {
    auto fire = [] {
        auto& engine = ZRDownloadsController::shared();
        // The flag is cleared before the start, so the engine no longer counts a delayed start as
        // pending when the downloads begin.
        engine.setDelayedStartScheduled(false);
        engine.startDownloads();
    };
    auto cancel = [] { ZRDownloadsController::shared().setDelayedStartScheduled(false); };
    auto task = VQDelayedStartController::scheduleDelayedStart(
        fire, cancel, VQDelayedStartController::defaultTaskIdentifier);
    // No task means that nothing was scheduled, and the flag is left as it was.
    if (task) {
        ZRDownloadsController::shared().setDelayedStartScheduled(true);
    }
}

void ZRAppDelegate::showHelp() {
    HelpBookManager::shared().openPage(HelpBookManager::kIndexPage);
}

void ZRAppDelegate::setURLOpener(URLOpener opener) {
    urlOpener_ = std::move(opener);
}

// Opens the address stored under a preference key, the common path of the menu items below. The
// value is read on each call, so a changed preference takes effect at once. Without an opener
// nothing happens, even for a valid address.
void ZRAppDelegate::openAddress(const ZRPreferenceKey<std::string>& key) {
    const std::string address = ZRPreferences::shared().get(key);
    // The pages are the maker's: only web addresses are handed to the browser.
    auto url = URL::fromString(address);
    if (!url || (url->scheme() != "https" && url->scheme() != "http")) {
        ZRLog("Not opening \"" + address + "\": it is no web address");
        return;
    }
    if (urlOpener_) {
        urlOpener_(address);
    }
}

void ZRAppDelegate::openEULA() {
    openAddress(kLicenseAgreementAddressKey);
}

void ZRAppDelegate::showReleaseNotes() {
    openAddress(kReleaseNotesAddressKey);
}

void ZRAppDelegate::openMUSite() {
    openAddress(kMakerSiteAddressKey);
}

void ZRAppDelegate::openFBSite() {
    openAddress(kSocialNetworkAddressKey);
}

// Picks one reaction by error type, testing from the specific to the general: DRM, then retry
// advised, then everything that is not a network error, and last the network errors, split by
// whether a proxy is set. Each branch returns, so the user sees a single dialog. A null downloader
// is ignored.
void ZRAppDelegate::reportDownloaderFailure(const std::shared_ptr<ZRDownloader>& downloader) {
    if (!downloader) {
        return;
    }
    const auto error = downloader->error();
    // Without an error kind is empty. It then equals none of the types tested below, so such a
    // download ends up in the support dialog.
    const auto kind = error ? std::optional<ZRError::ErrorType>(error->type()) : std::nullopt;
    const std::string supportHint = Localized(
        "You can access the support dialog by using the Support button in the bottom-right corner of this "
        "window.");
    if (kind == ZRError::ErrorType::drmProtected) {
        ZRAlert alert;
        alert.setMessageText(Localized("This video is DRM protected and cannot be downloaded."));
        alert.setInformativeText(Localized("DRM protection means that the video is encrypted."));
        alert.addOKButton();
        alert.addButton(Localized("More Information..."));
        // Responses follow the order in which the buttons were added: OK is the first here, More
        // Information the second. The callback uses this, so the delegate has to outlive the
        // alert.
        alert.show([this](int response) {
            if (response == ZRAlert::kSecondButtonReturn) {
                openAddress(kDRMArticleAddressKey);
            }
        });
        return;
    }
    if (kind == ZRError::ErrorType::retryAdvised) {
        ZRAlert alert;
        alert.setMessageText(Localized(
            "Please try the download again. If the error persists, please report this issue using the "
            "support dialog."));
        alert.setInformativeText(supportHint);
        alert.addButton(Localized("Try Again"));
        alert.addOKButton();
        // Here Try Again was added first, so the first response restarts. The captured pointer
        // keeps the downloader alive while the alert is open, even if it is removed from the list
        // meanwhile.
        alert.show([downloader](int response) {
            if (response == ZRAlert::kFirstButtonReturn) {
                DispatchQueue::global().async([downloader] { downloader->restart(); });
            }
        });
        return;
    }
    // An empty kind differs from network too, so this also catches a failure without an error.
    // From here on only network errors are left.
    if (kind != ZRError::ErrorType::network) {
        ZRSupportDialog::reportDownloader(VQSupportDialogWindowController::shared(), downloader);
        return;
    }
    // With a proxy configured the advice points to its settings, and no retry is offered, since
    // the same settings would be used again.
    if (ZRPreferences::shared().get(ZRCorePreferences::proxy)) {
        ZRAlert alert;
        alert.setMessageText(Localized(
            "You have a proxy server set up in Preferences and this error simply means that Lumora was not "
            "able to "
            "download content for this website. This usually points to a misconfigured proxy server - please "
            "verify your proxy settings in Preferences."));
        alert.setInformativeText(
            Localized("If you still believe this is a Lumora issue, please report it via the Support button "
                      "in the main "
                      "window."));
        alert.addOKButton();
        alert.addButton(Localized("Open Preferences"));
        alert.show([this](int response) {
            if (response == ZRAlert::kSecondButtonReturn) {
                showPreferences();
            }
        });
        return;
    }
    ZRAlert alert;
    alert.setMessageText(Localized(
        "Please check your Internet connection and try the download again. If you use Little Snitch or Hands "
        "Off!, "
        "make sure you don't block any Internet access for Lumora with it. Ensure that there isn't a "
        "firewall on "
        "the network that may block certain sites. If the error persists, please report this issue using the "
        "support dialog."));
    alert.setInformativeText(supportHint);
    alert.addButton(Localized("Enable Logging and Try Again"));
    alert.addOKButton();
    alert.show([downloader](int response) {
        if (response == ZRAlert::kFirstButtonReturn) {
            // The debug log never carries cookies, authorisation or passwords: the engine logs none.
            ZRDebugMenu::setLoggingEnabled(true);
            // Logging is switched on before the restart is queued, so the log covers the new
            // attempt from its start. Nothing here switches it off afterwards.
            DispatchQueue::global().async([downloader] { downloader->restart(); });
        }
    });
}

// The text speaks of the 10th download, but nothing is counted here; the caller has to choose the
// moment. runModal blocks until the user answers, unlike the callback alerts above.
void ZRAppDelegate::askForRatings() {
    ZRAlert alert;
    alert.setMessageText(
        Localized("Thank you! This is your 10th completed download - we hope that you enjoy Lumora! Would "
                  "you be interested "
                  "in supporting us by liking us on Facebook?"));
    alert.setInformativeText(
        Localized("We would really appreciate if you spent a few moments with rating Lumora, or liking us on "
                  "Facebook."));
    alert.addButton(Localized("Open Facebook Page"));
    alert.addCancelButton();
    if (alert.runModal() == ZRAlert::kFirstButtonReturn) {
        openFBSite();
    }
}

// Registers the actions that views trigger by name, so that they need no pointer to the delegate.
// Most handlers capture this, so they must not run after the delegate is destroyed; the action
// objects are kept in installedActions_.
void ZRAppDelegate::installViewActions() {
    auto& actions = actionMap();
    installedActions_.push_back(
        actions.add_action(ZRUIActionNames::kUpdateDockProgress, [] { updateDockProgress(); }));
    installedActions_.push_back(
        actions.add_action(ZRUIActionNames::kAskForRatings, [this] { askForRatings(); }));
    installedActions_.push_back(actions.add_action(ZRUIActionNames::kRegisterBrowserExtension,
                                                   [this] { registerSafariExtension(); }));
    // Adapts a member function that takes a downloader to an action whose parameter is a string.
    // An action cannot carry a C++ pointer, so the sender passes the uuid and the downloader is
    // looked up when the action runs.
    const auto withDownloader = [](void (ZRAppDelegate::*handler)(const std::shared_ptr<ZRDownloader>&),
                                   ZRAppDelegate* self) {
        return [handler, self](const Glib::VariantBase& parameter) {
            // The cast throws on another variant type. Both registrations below declare a string
            // parameter, which keeps the two in step.
            const auto uuid = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
            for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
                if (downloader->uuid() == uuid.raw()) {
                    (self->*handler)(downloader);
                    // Ends at the first match, so the log line below is reached only when no uuid
                    // matched, for example because the download was removed in the meantime.
                    return;
                }
            }
            ZRLog("No download " + uuid.raw() + " for an application action");
        };
    };
    installedActions_.push_back(
        actions.add_action_with_parameter(ZRUIActionNames::kScheduleNotification, Glib::VARIANT_TYPE_STRING,
                                          withDownloader(&ZRAppDelegate::scheduleNotification, this)));
    installedActions_.push_back(
        actions.add_action_with_parameter(ZRUIActionNames::kReportDownloadFailure, Glib::VARIANT_TYPE_STRING,
                                          withDownloader(&ZRAppDelegate::reportDownloaderFailure, this)));
}
