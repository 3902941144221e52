#pragma once

#include <giomm/dbusconnection.h>
#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRLinkFilterWindowController.h"
#include "VarquineUI/VQAppDelegate.h"
#include "VarquineUI/VQSettingsWarningProvider.h"
#include "ZRAboutWindow/ZRAboutWindowController.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRDBusObject.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRURLHandler.h"
#include "utils/ZRRunningApplications.h"

enum class ZRPostprocessingPreference : int;
class ZRDownloaderDebuggerWindowController;
class ZRMainWindow;
class ZRMainWindowQueueManager;
class ZROpenURLsController;
class ZRSearchAndTopDownloadsViewController;
class ZRWhatsNewWindowController;
struct ZRPasteboard;

// The application's delegate: the launch, reopen and quit, the router of
// every URL that reaches Lumora, the services on the session bus, the
// application-wide actions and the main menu. The application makes it at
// start-up with the main window (instantiateMainNib()); it lives for the run
// and is reached through sharedDelegate(). Main thread only.
class ZRAppDelegate : public VQAppDelegate,
                      public ZRURLHandler,
                      public ZRLinkFilterWindowControllerUGEDelegate,
                      public ZRAboutWindowControllerDelegate,
                      public VQSettingsWarningProvider {
public:
    static constexpr const char* kMainNibName = "ZRMainWindow";
    static constexpr const char* kLocalizationIdentifier = "com.quenbright.lumora";
    static inline const std::vector<std::string> kURLSchemes = {"lumora", "lumora-support"};

    // The services: methods DropStringOnDockIcon(s) and DropURLsOnDockIcon(as)
    // on the application's own object of the session bus.
    static constexpr const char* kServicesInterfaceName = "com.quenbright.Lumora.Services";
    static constexpr const char* kServicesObjectPath = "/com/quenbright/Lumora";
    // The interface's description in the resources.
    static constexpr const char* kServicesInterfaceResource =
        "/com/quenbright/Lumora/dbus/com.quenbright.Lumora.Services.xml";
    // Texts handed to the services are searched for links; longer ones are refused.
    static constexpr std::size_t kMaximumServicesTextLength = 1024 * 1024;

    // The maker's pages opened from the menu and the alerts; settings.
    static inline const ZRPreferenceKey<std::string> kLicenseAgreementAddressKey{
        "ZRLicenseAgreementURL", "https://www.quenbright.com/lumora/license"};
    static inline const ZRPreferenceKey<std::string> kReleaseNotesAddressKey{
        "ZRReleaseNotesURL", "https://www.quenbright.com/lumora/releases"};
    static inline const ZRPreferenceKey<std::string> kSocialNetworkAddressKey{
        "ZRSocialNetworkURL", "https://www.facebook.com/quenbright"};
    static inline const ZRPreferenceKey<std::string> kMakerSiteAddressKey{"ZRMakerSiteURL",
                                                                          "https://www.quenbright.com/"};
    static inline const ZRPreferenceKey<std::string> kDRMArticleAddressKey{
        "ZRDRMArticleURL", "https://www.quenbright.com/lumora/help/drm"};

    // The About window's acknowledgements.
    static constexpr std::string_view kAcknowledgmentText =
        "This software uses libraries from the FFmpeg project under the LGPLv2.1.\n\n"
        "This software uses code of LAME licensed under LGPL.\n\n"
        "This software uses code of Vorbis licensed under BSD.\n\n"
        "This software uses code of OpenH264 licensed under BSD.";

    // The application's start: the delegate, then the main window and the
    // objects that come with it, then awakeFromNib().
    static std::unique_ptr<ZRAppDelegate> instantiateMainNib();

    // The initialiser: the one-time migration, the queue's restore and a
    // fresh temporary folder for the engine.
    ZRAppDelegate();
    ~ZRAppDelegate() override;

    // The delegate from awakeFromNib() on.
    static ZRAppDelegate* sharedDelegate();

    void awakeFromNib();

    // What the launch did so far, step by step, in order.
    const std::vector<std::string>& launchSteps() const { return launchSteps_; }

    // ---- The main window and what came with it ----
    Gtk::Window& mainWindow() const { return mainWindowController_->window(); }
    const ZRWindowController& mainWindowController() const { return *mainWindowController_; }
    ZRMainWindow* mainWindowView() const { return mainWindowView_.get(); }
    ZRMainWindowQueueManager* queueManager() const { return queueManager_.get(); }
    // The launch is over, the steps after the main window's first frame included.
    bool isLaunchComplete() const { return launchComplete_; }
    ZROpenURLsController* openURLsController() const { return openURLsController_.get(); }
    Gtk::Button* historyButton() const { return _historyButton; }
    Gtk::Button* searchButton() const { return _searchButton; }
    Gtk::Button* supportButton() const { return _supportButton; }
    Gtk::Widget* statusBarView() const { return _statusBarView; }
    Gtk::Widget* canvas() const { return canvas_; }
    Gtk::Popover& searchPopover() const { return *_searchPopover; }
    ZRSearchAndTopDownloadsViewController* searchController() const { return searchController_.get(); }
    ZRDownloaderDebuggerWindowController* debugController() const { return _debugController.get(); }
    const Glib::RefPtr<Gio::Menu>& mainMenu() const { return mainMenu_; }
    const Glib::RefPtr<Gio::Menu>& internalMenu() const { return _internalMenuItem; }
    // The header bar's menu: the main menu's commands in flat sections.
    const Glib::RefPtr<Gio::Menu>& primaryMenu() const { return primaryMenu_; }
    // Where the actions live: the running application, else the main window's own group.
    Gio::ActionMap& actionMap() const;

    // ---- Launch, reopen and quit ----
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    ZRApplication::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;

    void showMainWindow();
    // True when no download is paused, downloading or post-processing, or the user chose to quit anyway.
    bool _confirmQuit();

    void _updateAppearance();
    void _detectAdLock();
    void _detectLittleSnitchOrHandsOff();
    static bool matchesAdLock(const ZRRunningApplication& application);
    static bool matchesLittleSnitchOrHandsOff(const ZRRunningApplication& application);
    using RunningApplicationsSource = std::function<std::vector<ZRRunningApplication>()>;
    void setRunningApplicationsSource(RunningApplicationsSource source);

    // ---- URLs, files and services ----
    void handlerShouldProcessURL(const std::string& url) override;
    void handlerShouldProcessURL(const URL& url);
    // Opened files and URLs, in the order given.
    void applicationOpen(const std::vector<URL>& urls);

    void dropStringOnDockIcon(const ZRPasteboard& pasteboard);
    void dropURLsOnDockIcon(const ZRPasteboard& pasteboard);
    // Exports the services on the connection; false when that failed (logged).
    bool registerServicesProvider(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                  const std::string& objectPath = kServicesObjectPath);
    void unregisterServicesProvider();

    void startUserGuidedExtraction();
    void linkFilterWindowController(ZRLinkFilterWindowController& controller,
                                    const URL& openLinkInUserGuidedExtraction) override;

    // ---- Actions ----
    void showSupport() override;
    // Help ▸ Report a Link: the support dialog on its Report a Link pane.
    void reportLink();
    void showPreferences();
    void start();
    void pauseAllDownloaders();
    void retryAll();
    void clearFinishedDownloads();
    void clearInactiveDownloads();
    static void updateDockProgress();
    void showHistory();
    void search();
    void debugDownloader();
    void showQuickStart();
    void showLoginDialogForURL();
    void importFromFile();
    // The sheet in which links are typed or pasted.
    void openURLs();
    void checkForUpdates();
    void showAboutWindow();
    void delayedStart();
    void showHelp();
    void openEULA();
    void showReleaseNotes();
    void openMUSite();
    void openFBSite();
    void reportDownloaderFailure(const std::shared_ptr<ZRDownloader>& downloader);
    void askForRatings();

    // The text typed in the login prompt made into an address: "//" gets
    // "http:" in front, anything without an http:// or https:// prefix
    // "http://".
    static std::string fixedUpLoginURLString(std::string_view typed);

    // How the maker's pages are opened (the default browser).
    using URLOpener = std::function<bool(const std::string& address)>;
    void setURLOpener(URLOpener opener);
    // How the login browser is run for an address (on the global queue).
    using LoginRunner = std::function<void(const URL& url)>;
    void setLoginRunner(LoginRunner runner);

    // ---- Menus and preferences ----
    void setupPreferences();
    void updateMainMenuBar();

    // ---- Support, notifications, settings menu and the browser extension ----
    // The support dialog's panes, its update provider, vacation notice and settings warnings.
    void setupSupport();
    std::vector<VQSettingsWarning> potentiallyMisconfiguredSettings() const override;

    // Registers the notification categories and the application actions of their buttons.
    void setupUserNotifications();
    // The application actions of the notifications' buttons alone, from the start of the
    // launch: the desktop may start Lumora just to run one.
    void installNotificationActions();
    // Posts the finished or failed notice of a download when the settings ask for one.
    void scheduleNotification(const std::shared_ptr<ZRDownloader>& downloader);
    // What a notification's button or a click on it does; userInfo as the
    // notification was posted with (ZRAppDelegate+Notifications.h).
    void _performAction(std::string_view identifier, const std::map<std::string, PropertyList>& userInfo);

    // The settings menu: one item per preference value, told apart by its tag
    // (101-105 post-processing, the others quality); its check mark and
    // enabled state are those of the item's stateful action.
    struct SettingsMenuItem {
        int tag = 0;
        std::string title;
        Glib::RefPtr<Gio::SimpleAction> action;
        bool isOn() const;
        bool isEnabled() const { return action->get_enabled(); }
    };
    const std::vector<SettingsMenuItem>& settingsMenuItems() const { return settingsMenuItems_; }
    void registerForSettingsMenuAndTouchBarUpdates();
    // The launch steps the main window's first frame does not wait for.
    void finishLaunchingAfterTheFirstFrame();
    void _updateSettingsMenuAndTouchBar();
    void _updateSettingsMenu();
    // False when the choice was refused (the converter without a preset),
    // which a banner tells the user.
    bool setPostprocessingOption(ZRPostprocessingPreference preference);
    void setPostprocessingOption(const SettingsMenuItem& sender);
    void setQualitySelectionPreference(const SettingsMenuItem& sender);

    // Asks for Safari's Bookmarks.plist, then imports its reading list.
    void importLinksFromSafariReadingList();
    // Offers the reading list's links of the chosen file for download.
    void importLinksFromSafariReadingList(const std::filesystem::path& bookmarksFile);
    // Writes the browser extension's native-messaging host manifests where they are missing.
    void registerSafariExtension();

    // The scripting and intents interfaces on the connection (the session
    // bus); false when that failed (logged).
    bool registerScriptingProvider(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                   const std::string& objectPath = kServicesObjectPath);
    void unregisterScriptingProvider();
    // Handles the Shortcuts-style intents (ZRAppDelegate+Intents.h).
    class DownloadURLsHandler;

private:
    void _innerInit();
    void loadMainNib();
    void installActions();
    void installPrimaryMenu();
    // The actions views trigger in place of calling the delegate.
    void installViewActions();
    void connectMainWindow();
    bool mainWindowWillClose();
    void record(std::string step);
    void openAddress(const ZRPreferenceKey<std::string>& key);
    std::vector<ZRRunningApplication> runningApplications() const;

    std::vector<std::string> launchSteps_;
    std::unique_ptr<ZRWindowController> mainWindowController_;
    std::unique_ptr<ZRMainWindow> mainWindowView_;
    std::unique_ptr<ZRMainWindowQueueManager> queueManager_;
    std::unique_ptr<ZROpenURLsController> openURLsController_;
    bool launchComplete_ = false;
    Gtk::Button* _historyButton = nullptr;
    Gtk::Button* _searchButton = nullptr;
    Gtk::Button* _supportButton = nullptr;
    Gtk::Widget* _statusBarView = nullptr;
    Gtk::Widget* canvas_ = nullptr;
    Glib::RefPtr<Gio::Menu> mainMenu_;
    Glib::RefPtr<Gio::Menu> _internalMenuItem;
    Glib::RefPtr<Gio::Menu> helpMenu_;
    Glib::RefPtr<Gio::Menu> primaryMenu_;
    Glib::RefPtr<Gio::Menu> primaryInternalSection_;
    Glib::RefPtr<Gio::SimpleActionGroup> windowActions_;
    // What installActions() added; removed again with the delegate.
    std::vector<Glib::RefPtr<Gio::SimpleAction>> installedActions_;
    std::unique_ptr<Gtk::Popover> _searchPopover;
    std::unique_ptr<ZRSearchAndTopDownloadsViewController> searchController_;
    std::unique_ptr<ZRWhatsNewWindowController> _whatsNewWindowController;
    std::unique_ptr<ZRDownloaderDebuggerWindowController> _debugController;
    NotificationCenter::ObserverToken appearanceObservation_;
    RunningApplicationsSource runningApplicationsSource_;
    URLOpener urlOpener_;
    LoginRunner loginRunner_;
    bool debugMenuInstalled_ = false;
    bool mainWindowConnected_ = false;
    std::unique_ptr<ZRDBusObject> servicesObject_;
    std::vector<std::unique_ptr<ZRDBusObject>> scriptingObjects_;
    std::vector<SettingsMenuItem> settingsMenuItems_;
    bool settingsMenuRegistered_ = false;
};
