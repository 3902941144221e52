/*
 * Carries the application from building its main window through launch to quitting.
 * instantiateMainNib constructs the delegate, which prepares the temporary folder, then loads the
 * window and publishes the shared pointer. The launch callbacks then connect system services and
 * show the window, while less urgent work waits for an idle callback and the checks for network
 * tools for a timer after that. Many of these steps are noted in launchSteps_ in the order they
 * finish. Closing, reopening and quitting depend on whether the status item is shown, on running
 * downloads and on a pending update.
 */
#include "ZRAppDelegate.h"
#include "ZRAppDelegate+Notifications.h"

#include "LumoraCoreUI/ZRLoginHelper.h"

#include <gdkmm/display.h>
#include <giomm/appinfo.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQAppearance.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLocalizationCenter.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRLumoraApplicationStateProvider.h"
#include "ZRPreferences+UI.h"
#include "ui/debug/ZRDownloaderDebuggerWindowController.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/intro/ZRWhatsNewWindowController.h"
#include "ui/main_window/ZRLaunchQueueResetter.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRMainWindow.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "ui/main_window/ZROpenURLsController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationRunner.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"
#include "ui/search/ZRSearchAndTopDownloadsViewController.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"
#include "utils/SandboxMigration.h"
#include "utils/ZRProxyKeyring.h"

namespace {

// A borrowed pointer, set at the end of awakeFromNib and cleared by the destructor of the same
// delegate. It is null before the first delegate has been set up.
ZRAppDelegate* g_sharedDelegate = nullptr;

constexpr const char* kIconName = "com.quenbright.Lumora";
constexpr const char* kIconsResourcePath = "/com/quenbright/Lumora/icons";
constexpr const char* kStyleResourcePath = "/com/quenbright/Lumora/css/lumora.css";

// The icons and the style sheet come from the GResource, so an uninstalled
// build looks like an installed one.
void installResources() {
    // The style provider and icon path are added to the display once per process, however many
    // delegates are made. If there is no display on the first call, only the application name is
    // set and later calls do not try again.
    static std::once_flag installed;
    std::call_once(installed, [] {
        Glib::set_application_name("Lumora");
        auto display = Gdk::Display::get_default();
        if (!display) {
            return;
        }
        Gtk::IconTheme::get_for_display(display)->add_resource_path(kIconsResourcePath);
        Gtk::Window::set_default_icon_name(kIconName);
        auto style = Gtk::CssProvider::create();
        style->load_from_resource(kStyleResourcePath);
        // Application priority places these rules above the theme's, while the user's own style
        // sheet can still override them.
        Gtk::StyleContext::add_provider_for_display(display, style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    });
}

}  // namespace

// ---- Making the delegate ----

std::unique_ptr<ZRAppDelegate> ZRAppDelegate::instantiateMainNib() {
    // The resources go in before the window is built, so its widgets find their icons and styles.
    // The delegate stays at one heap address when the unique_ptr is returned, which keeps the
    // captured this pointers valid.
    installResources();
    auto delegate = std::make_unique<ZRAppDelegate>();
    delegate->loadMainNib();
    delegate->awakeFromNib();
    return delegate;
}

ZRAppDelegate::ZRAppDelegate()
    : _searchPopover(std::make_unique<Gtk::Popover>()),
      urlOpener_([](const std::string& address) {
          try {
              // A failure to launch is logged and reported as false, so callers of the opener need
              // not handle GLib errors. True means only that the launch call did not throw.
              Gio::AppInfo::launch_default_for_uri(address);
              return true;
          } catch (const Glib::Error& error) {
              ZRLog("Could not open " + address + ": " + std::string(error.what()));
              return false;
          }
      }),
      loginRunner_([](const URL& url) {
          // The helper is a local object, so the login has to run inside runModal, before the
          // lambda returns and destroys it.
          ZRLoginHelper helper(url, std::nullopt, ZRLoginHelper::Configuration::defaultConfiguration());
          helper.runModal();
      }) {
    ZRLocalizationCenter::shared().registerBundle(kLocalizationDomain, kLocalizationIdentifier);
    record("ZRLocalizationCenter.registerBundle");
    // Support reports describe the settings through the application's table.
    ZRPreferences::shared().setReflectablePreferences(
        std::make_shared<ZRPreferencesUI::ReflectablePreferences>());
    _innerInit();
}

void ZRAppDelegate::_innerInit() {
    SandboxMigration::performIfNecessary();
    record("SandboxMigration.performIfNecessary");
    ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash();
    record("ZRLaunchQueueResetter.checkForOptionKeyHeldDownOrPreviousCrash");
    if (ZRApplicationSetup::shared().isRunningInDebugMode()) {
        ZRDownloader::performSelfTest();
        record("ZRDownloader.performSelfTest");
    }
    // The engine's scratch files never outlive a run.
    const std::filesystem::path temporary = ZRPathUtilities::temporaryDirectory();
    // With an error code remove_all reports filesystem errors there instead of throwing, and a
    // folder that does not exist is no error. Leftovers therefore cannot stop the launch.
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
    record("removeTemporaryDirectory");
    try {
        // The folder is made again straight after its removal, so the run starts with an empty
        // one. In the other order the new folder would be deleted.
        ZRFileUtilities::createDirectories(temporary);
    } catch (const ZRFileUtilities::Error&) {
        // The engine reports it when it needs the folder.
    }
    record("createTemporaryDirectory");
}

void ZRAppDelegate::loadMainNib() {
    // The window controller is created first and kept as a member, because the button and view
    // pointers taken below are borrowed from its widgets and are valid only while these exist.
    mainWindowController_ = std::make_unique<ZRWindowController>(kMainNibName);
    const auto& nib = *mainWindowController_;
    setWindow(&nib.window());
    _historyButton = &nib.outlet<Gtk::Button>("historyButton");
    _searchButton = &nib.outlet<Gtk::Button>("searchButton");
    _supportButton = &nib.outlet<Gtk::Button>("supportButton");
    _statusBarView = &nib.outlet<Gtk::Widget>("headerBar");
    mainWindowView_ = std::make_unique<ZRMainWindow>(nib);
    canvas_ = &mainWindowView_->canvas();
    mainMenu_ = nib.outlet<Gio::Menu>("mainMenu");
    _internalMenuItem = nib.outlet<Gio::Menu>("internalMenu");
    helpMenu_ = nib.outlet<Gio::Menu>("helpMenu");
    installPrimaryMenu();
    // The queue manager takes the main window view by reference, so the view must be made before
    // it.
    queueManager_ = std::make_unique<ZRMainWindowQueueManager>(nib, *mainWindowView_);
    openURLsController_ = std::make_unique<ZROpenURLsController>(nib.window());
    queueManager_->setOpenURLsSheetHandler([this] { openURLs(); });
    installActions();
    // Both awakeFromNib calls come last, when the view, the queue manager, its handler for opening
    // URLs and the actions are all in place.
    mainWindowView_->awakeFromNib();
    queueManager_->awakeFromNib();
}

ZRAppDelegate::~ZRAppDelegate() {
    // Cleared first, so callbacks still waiting, such as the idle launch step or the one-second
    // timer, get null from their weak reference and do nothing.
    clearWeakReferences();
    unregisterServicesProvider();
    unregisterScriptingProvider();
    // A GTK popover that was attached to a parent must be detached before it is destroyed.
    if (_searchPopover && _searchPopover->get_parent()) {
        _searchPopover->unparent();
    }
    // The global pointer is reset only while it still names this delegate. If another one has
    // registered since, its registration stays.
    if (ZRLinkFilterWindowController::userGuidedExtractionDelegate() == this) {
        ZRLinkFilterWindowController::setUserGuidedExtractionDelegate(nullptr);
    }
    // The support dialog outlives the delegate that gave it its settings warnings.
    if (auto& support = VQSupportDialogWindowController::shared();
        support.settingsWarningsProvider() == this) {
        support.setSettingsWarningsProvider(nullptr);
    }
    if (g_sharedDelegate == this) {
        g_sharedDelegate = nullptr;
    }
    // Views reach the actions by name: none may call a delegate that is gone.
    const auto& application = ZRApplication::shared().gtkApplication();
    // The actions are looked for in the application when there is one, and otherwise in the
    // delegate's own window action map.
    Gio::ActionMap* actions = windowActions_.get();
    if (application) {
        actions = application.get();
    }
    if (actions) {
        for (const auto& action : installedActions_) {
            const auto name = action->get_name();
            // The name alone is not enough, since another delegate may have put its own action
            // under it. Comparing the pointers removes just the actions this delegate installed.
            if (actions->lookup_action(name).get() == action.get()) {
                actions->remove_action(name);
            }
        }
    }
    if (windowActions_ && ZRApplicationActions::actionMapOutsideRun() == windowActions_.get()) {
        ZRApplicationActions::setActionMapOutsideRun(nullptr);
    }
}

ZRAppDelegate* ZRAppDelegate::sharedDelegate() {
    return g_sharedDelegate;
}

void ZRAppDelegate::record(std::string step) {
    // Called after the step it names, so an entry means that the step has returned. A launch that
    // stops early shows how far it came by its last entry.
    launchSteps_.push_back(std::move(step));
}

void ZRAppDelegate::awakeFromNib() {
    _updateAppearance();
    record("_updateAppearance");
    appearanceObservation_ = NotificationCenter::defaultCenter().addObserver(
        AppearanceSettingsDidChange, nullptr, [this](const Notification&) { _updateAppearance(); });
    record("observeAppearanceSettingsDidChange");
    ZRApplicationSetup::shared().setApplicationStateProvider(
        std::make_shared<ZRLumoraApplicationStateProvider>());
    record("ZRApplicationSetup.applicationStateProvider");
    // Published last, so the steps above run before sharedDelegate() gives out this delegate.
    g_sharedDelegate = this;
    record("sharedDelegate");
}

void ZRAppDelegate::_updateAppearance() {
    // GTK widgets follow the desktop's appearance by themselves; they only draw again.
    for (Gtk::Widget* widget :
         {static_cast<Gtk::Widget*>(_historyButton), static_cast<Gtk::Widget*>(_supportButton),
          static_cast<Gtk::Widget*>(window())}) {
        // The pointers can be null if the nib has not been loaded, so absent widgets are skipped.
        if (widget) {
            widget->queue_draw();
        }
    }
}

// ---- Launch ----

void ZRAppDelegate::applicationWillFinishLaunching() {
    installNotificationActions();
    ZRURLHandlerRegistry::shared().registerHandler(*this, kURLSchemes);
    const bool showIconInDock = ZRPreferencesUI::showIconInDock();
    ZRApplication::shared().setActivationPolicy(showIconInDock ? ZRApplication::ActivationPolicy::Regular
                                                               : ZRApplication::ActivationPolicy::Accessory);
    record("setActivationPolicy");
    // With the Dock icon off and the menu bar item off, the second is switched on and stored. If
    // either is on, the user's choice is left as it is.
    if (!showIconInDock && !ZRPreferences::shared().get(ZRPreferencesUI::showLumoraInMenuBarKey)) {
        // Without either there would be no way back to Lumora.
        ZRPreferences::shared().perform([](ZRPreferences& preferences) {
            preferences.set(ZRPreferencesUI::showLumoraInMenuBarKey, true);
            // The visibility is updated after the preference is set, so the status item can act on
            // the new value.
            ZRStatusBarItem::shared().updateVisibility();
        });
        record("showLumoraInMenuBar");
    }
}

void ZRAppDelegate::applicationDidFinishLaunching() {
    VQAppDelegate::applicationDidFinishLaunching();
    record("VQAppDelegate.applicationDidFinishLaunching");

    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        // Without an application or a D-Bus connection neither provider is registered and the
        // launch goes on. The step is recorded in both cases.
        if (auto connection = application->get_dbus_connection()) {
            registerServicesProvider(connection);
            registerScriptingProvider(connection);
        }
    }
    record("servicesProvider");

    // connectMainWindow uses the window without a check of its own, so its existence is settled
    // here.
    ZRAssert(window() != nullptr, "the main window exists once the main nib is loaded");
    connectMainWindow();
    record("mainWindowDelegate");

    // The proxy's password comes from the keyring before the first download needs it.
    ZRProxyKeyring::restoreProxy();

    setupSupport();
    record("setupSupport");
    setupPreferences();
    record("setupPreferences");
    setupUserNotifications();
    record("setupUserNotifications");

    // The link filter controller gets a pointer to this delegate, which the destructor takes back
    // if it is still set.
    ZRLinkFilterWindowController::setUserGuidedExtractionDelegate(this);
    record("userGuidedExtractionDelegate");

    // Beta builds look for an update at each launch. Other builds skip the check at this point.
    if (ZRApplicationSetup::shared().isBetaBuild()) {
        PLUpdateProvider::shared().checkForUpdates(nullptr);
        record("checkForUpdates");
    }

    ZRMorvaneIntegration::shared();
    record("ZRMorvaneIntegration.shared");

    ZRIntroWindowController::presentIfNecessary();
    record("ZRIntroWindowController.presentIfNecessary");

    if (ZRPreferencesUI::showIconInDock()) {
        showMainWindow();
        record("showMainWindow");
    } else {
        // Without the Dock icon the status item is the way back to Lumora;
        // where the desktop shows no status items, the window is.
        ZRStatusBarItem::shared().whenStatusAreaIsKnown(
            [self = ZRWeakReference<ZRAppDelegate>(this)](bool shown) {
                // The answer may arrive after the delegate is gone, and then nothing happens. If
                // the status area is shown the window stays closed, as the status item can open
                // Lumora.
                if (auto* delegate = self.get(); delegate && !shown) {
                    delegate->showMainWindow();
                    delegate->record("showMainWindowWithoutStatusArea");
                }
            });
    }

    // What the window's first frame does not need waits until the main loop
    // has nothing more urgent: the window's map request is out by then.
    Glib::signal_idle().connect_once(
        [self = ZRWeakReference<ZRAppDelegate>(this)] {
            // The callback runs once, from the main loop, and is skipped if the delegate has been
            // destroyed in the meantime.
            if (auto* delegate = self.get()) {
                delegate->finishLaunchingAfterTheFirstFrame();
            }
        },
        Glib::PRIORITY_LOW);
}

void ZRAppDelegate::finishLaunchingAfterTheFirstFrame() {
    ZRCompletedDownloadsController::shared();
    record("ZRCompletedDownloadsController.shared");

    auto& dockProgress = ZRLumoraDockProgress::lumoraDockIconProgress();
    if (dockProgress.showFlag()) {
        dockProgress.updateDockIcon();
        record("updateDockIcon");
    }

    updateMainMenuBar();
    record("updateMainMenuBar");

    // Needs the loaded nib, from which it reads the settings menu and the primary menu button. It
    // guards itself against a second run.
    registerForSettingsMenuAndTouchBarUpdates();
    record("registerForSettingsMenuAndTouchBarUpdates");

    // Once the launch has returned to the main loop.
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(1.0),
                                     [self = ZRWeakReference<ZRAppDelegate>(this)] {
                                         // The two checks run one after the other in a single
                                         // callback. Their alerts are modal, so if both tools are
                                         // found the second alert waits until the first is closed.
                                         if (auto* delegate = self.get()) {
                                             delegate->_detectAdLock();
                                             delegate->record("_detectAdLock");
                                             delegate->_detectLittleSnitchOrHandsOff();
                                             delegate->record("_detectLittleSnitchOrHandsOff");
                                         }
                                     });
    record("scheduleNetworkToolWarnings");

    registerSafariExtension();
    record("registerSafariExtension");

    CustomIntegrationRunner::install();
    CustomIntegrationsOnlineRegistry::initialize();
    record("CustomIntegrationsOnlineRegistry.initialize");
    // Marks the end of this function's own steps. It does not wait for the network tool checks,
    // which have only been scheduled.
    launchComplete_ = true;
}

void ZRAppDelegate::showMainWindow() {
    mainWindowController_->showWindow();
}

void ZRAppDelegate::connectMainWindow() {
    // A second connection would run the close handler twice for one request, for instance asking
    // twice whether to quit.
    if (mainWindowConnected_) {
        return;
    }
    mainWindowConnected_ = true;
    // The false places the handler ahead of GTK's default one. As mainWindowWillClose returns
    // true, the default handling, which would destroy the window, is not reached.
    mainWindow().signal_close_request().connect([this] { return mainWindowWillClose(); }, false);
}

bool ZRAppDelegate::mainWindowWillClose() {
    // While the status item is there downloads go on without the window, and
    // reopening brings it back; without one, closing the window is quitting.
    if (ZRStatusBarItem::shared().isShown() || !ZRApplication::shared().isRunning()) {
        // The window is only hidden, so showMainWindow can bring back the same one with its
        // widgets and connections intact.
        mainWindow().set_visible(false);
    } else {
        ZRApplication::shared().terminate();
    }
    // True tells GTK that the request has been dealt with. The window thus survives when the user
    // decides against quitting.
    return true;
}

// ---- Network tools ----

bool ZRAppDelegate::matchesAdLock(const ZRRunningApplication& application) {
    // An application without a bundle identifier does not match. The comparison ignores ASCII case
    // and accepts the name anywhere in the identifier, so "org.AdLock.client" matches.
    return application.bundleIdentifier &&
           ZRString::lowercasedASCII(*application.bundleIdentifier).find("adlock") != std::string::npos;
}

bool ZRAppDelegate::matchesLittleSnitchOrHandsOff(const ZRRunningApplication& application) {
    if (!application.bundleIdentifier) {
        return false;
    }
    // Lowercasing once lets the search words below be written in lower case. They would match
    // nothing if written with capitals.
    const std::string identifier = ZRString::lowercasedASCII(*application.bundleIdentifier);
    const auto contains = [](const std::string& text, std::string_view part) {
        return text.find(part) != std::string::npos;
    };
    // The identifier or the displayed name can make an application a candidate. The name is
    // optional and is tested for presence before it is read.
    const bool candidate = contains(identifier, "obdev") || contains(identifier, "snitch") ||
                           (application.localizedName &&
                            contains(ZRString::lowercasedASCII(*application.localizedName), "handsoff"));
    // The exclusions drop other tools whose identifier fits the broad search: "at.obdev.LaunchBar"
    // contains "obdev" and is ruled out by "launchbar". They look at the identifier and not at the
    // displayed name.
    return candidate && !contains(identifier, "launchbar") && !contains(identifier, "micro");
}

void ZRAppDelegate::setRunningApplicationsSource(RunningApplicationsSource source) {
    runningApplicationsSource_ = std::move(source);
}

std::vector<ZRRunningApplication> ZRAppDelegate::runningApplications() const {
    // A source that has been set replaces the system's list for both checks. Setting an empty
    // function brings the system's list back.
    return runningApplicationsSource_ ? runningApplicationsSource_()
                                      : ZRRunningApplications::runningApplications();
}

void ZRAppDelegate::_detectAdLock() {
    // The flag is stored only after an alert has been shown. While no matching application is
    // found it stays unset, and the next launch looks again.
    if (ZRPreferences::shared().get(ZRPreferencesUI::didInformAboutAdlockKey)) {
        return;
    }
    for (const auto& application : runningApplications()) {
        if (!matchesAdLock(application)) {
            continue;
        }
        ZRAlert alert;
        alert.setMessageText(Localized(
            "Lumora has found that you are running AdLock. Please note that there have been numerous reports "
            "of "
            "AdLock interfering with Lumora's ability to download content from YouTube. If you run into such "
            "issues, please stop AdLock and try again."));
        alert.setInformativeText(Localized("This message will be shown only once."));
        alert.addOKButton();
        alert.runModal();
        ZRPreferences::shared().perform([](ZRPreferences& preferences) {
            preferences.set(ZRPreferencesUI::didInformAboutAdlockKey, true);
        });
        // Leaves after the first match, so several matching processes still lead to one alert.
        return;
    }
}

void ZRAppDelegate::_detectLittleSnitchOrHandsOff() {
    // This check has a flag of its own, so having seen the AdLock alert does not suppress this
    // one.
    if (ZRPreferences::shared().get(ZRCorePreferences::informedAboutLittleSnitchAndHandsOff)) {
        return;
    }
    for (const auto& application : runningApplications()) {
        if (!matchesLittleSnitchOrHandsOff(application)) {
            continue;
        }
        ZRAlert alert;
        alert.setMessageText(Localized(
            "Lumora has found that you are running Little Snitch or Hands Off! - while running such tools is "
            "totally fine, make sure that you haven't denied Internet access to Lumora as it will then "
            "appear as "
            "'nonfunctional' since it requires Internet access - well, it's a downloader, right?"));
        alert.setInformativeText(Localized("This message will be shown only once."));
        alert.addOKButton();
        alert.runModal();
        ZRPreferences::shared().set(ZRCorePreferences::informedAboutLittleSnitchAndHandsOff, true);
        ZRPreferences::shared().synchronize();
        return;
    }
}

// ---- Reopen and quit ----

bool ZRAppDelegate::applicationShouldHandleReopen(bool) {
    // The popover belongs to a status item the desktop shows.
    if (ZRPreferencesUI::showIconInDock() || !ZRStatusBarItem::shared().isShown()) {
        showMainWindow();
        return true;
    }
    auto& view = ZRStatusBarItem::shared().itemView();
    // _togglePopover would close a popover that is already open, so it is called only when none is
    // shown. Reopening thus always ends with the popover meant to be visible.
    if (!view.isPopoverShown()) {
        view._togglePopover();
    }
    return true;
}

bool ZRAppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    // Follows the same rule as mainWindowWillClose: while the status item is shown, Lumora stays
    // alive without a window.
    return !ZRStatusBarItem::shared().isShown();
}

bool ZRAppDelegate::_confirmQuit() {
    // Looks for the first download that is paused, running or being post-processed and asks once,
    // whatever their number. With one finished and two running downloads there is one alert. If
    // none is active the answer is true without a question.
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        const auto state = downloader->state();
        if (state != ZRDownloader::State::paused && state != ZRDownloader::State::downloading &&
            state != ZRDownloader::State::postprocessing) {
            continue;
        }
        ZRAlert alert;
        alert.setMessageText(
            Localized("There are still some downloads in progress. Do you really want to quit?"));
        alert.setInformativeText(Localized("The downloads cannot be resumed and will hence be aborted."));
        alert.addCancelButton();
        alert.addButton(Localized("Quit"));
        // The return value depends on the order of the buttons: Cancel is added first, so Quit is
        // the second. Any other result counts as a refusal.
        return alert.runModal() == ZRAlert::kSecondButtonReturn;
    }
    return true;
}

ZRApplication::TerminateReply ZRAppDelegate::applicationShouldTerminate() {
    if (!_confirmQuit()) {
        return ZRApplication::TerminateReply::Cancel;
    }
    // Asked separately and only after the downloads question has been passed, so a user with both
    // an active download and an update confirms twice.
    if (PLUpdateProvider::shared().isCurrentlyDownloadingOrInstallingUpdate()) {
        ZRAlert alert;
        alert.setMessageText(Localized("There is an update in progress. Do you really want to quit?"));
        alert.setInformativeText(Localized(
            "Lumora is either currently checking for available updates, or downloading an update. If you "
            "quit, the downloaded update will be discarded."));
        alert.addCancelButton();
        alert.addButton(Localized("Quit"));
        if (alert.runModal() != ZRAlert::kSecondButtonReturn) {
            return ZRApplication::TerminateReply::Cancel;
        }
    }
    // Reached only when nothing has refused the quit, so a cancelled attempt does not save the
    // unfinished downloads.
    ZRDownloadsController::shared().saveUnfinishedDownloads();
    return ZRApplication::TerminateReply::Now;
}

void ZRAppDelegate::applicationWillTerminate() {
    VQAppDelegate::applicationWillTerminate();
    ZRUserNotifications::flushSentNotices();
    std::error_code ignored;
    // Errors are ignored because the process is ending. Anything left behind is removed by
    // _innerInit at the next launch, which also covers a run that never got this far.
    std::filesystem::remove_all(ZRPathUtilities::temporaryDirectory(), ignored);
}
