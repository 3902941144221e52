// The main menu, the application's actions behind it, and the preferences window.
#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <gtkmm/menubutton.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineCore/VQPrivacyPolicyRule.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace {

// Ties the application's named actions to ZRAppDelegate methods and builds the menus that trigger
// them. installActions puts the table's entries into the action map, and menu items reach them as
// "app." plus the name. installPrimaryMenu copies items out of the main menu into the header bar's
// menu, and updateMainMenuBar later adds the debug parts and sets the menu bar and shortcuts. The
// order matters: outside a running application actionMap() needs the group that installActions
// creates, and updateMainMenuBar fills a section that installPrimaryMenu creates.
struct ActionEntry {
    // Without the "app." prefix: "start" here is "app.start" in a menu and in the shortcut setup.
    const char* name;
    void (ZRAppDelegate::*handler)();
    // Empty for an action without a shortcut; updateMainMenuBar then skips the entry.
    std::vector<Glib::ustring> accelerators;
};

// Built on the first call and kept until the process ends, so references into it stay valid.
// "quit" has no entry, because it does not lead to a ZRAppDelegate method.
const std::vector<ActionEntry>& actionEntries() {
    static const auto* entries = new std::vector<ActionEntry>{
        {"about", &ZRAppDelegate::showAboutWindow, {}},
        {"check-for-updates", &ZRAppDelegate::checkForUpdates, {}},
        {"preferences", &ZRAppDelegate::showPreferences, {"<Primary>comma"}},
        {"open-urls", &ZRAppDelegate::openURLs, {"<Primary>n"}},
        {"import-from-file", &ZRAppDelegate::importFromFile, {"<Primary>o"}},
        {"import-links-from-safari-reading-list", &ZRAppDelegate::importLinksFromSafariReadingList, {}},
        {"login", &ZRAppDelegate::showLoginDialogForURL, {"<Primary>l"}},
        {"start-user-guided-extraction", &ZRAppDelegate::startUserGuidedExtraction, {"<Primary><Shift>u"}},
        {"start", &ZRAppDelegate::start, {"<Primary>Return"}},
        {"pause-all", &ZRAppDelegate::pauseAllDownloaders, {"<Primary><Shift>p"}},
        {"retry-all", &ZRAppDelegate::retryAll, {"<Primary><Shift>r"}},
        {"delayed-start", &ZRAppDelegate::delayedStart, {}},
        {"clear-finished", &ZRAppDelegate::clearFinishedDownloads, {"<Primary><Shift>k"}},
        {"clear-inactive", &ZRAppDelegate::clearInactiveDownloads, {}},
        {"show-main-window", &ZRAppDelegate::showMainWindow, {"<Primary>1"}},
        {"show-history", &ZRAppDelegate::showHistory, {"<Primary>y"}},
        {"search", &ZRAppDelegate::search, {"<Primary>f"}},
        {"help", &ZRAppDelegate::showHelp, {"F1"}},
        {"quick-start", &ZRAppDelegate::showQuickStart, {}},
        {"release-notes", &ZRAppDelegate::showReleaseNotes, {}},
        {"license-agreement", &ZRAppDelegate::openEULA, {}},
        {"support", &ZRAppDelegate::showSupport, {}},
        {"report-link", &ZRAppDelegate::reportLink, {}},
        {"facebook", &ZRAppDelegate::openFBSite, {}},
        {"website", &ZRAppDelegate::openMUSite, {}},
        {"debug-downloader", &ZRAppDelegate::debugDownloader, {}},
    };
    return *entries;
}

// The header bar's menu, GNOME's primary menu: flat sections of the menu
// bar's own items, found by their action, or by their builder id for the
// two submenus it keeps (the settings, and Help with the maker's pages), so
// that it fits a small screen.
constexpr const char* kSettingsSubmenu = "#settingsMenu";
constexpr const char* kHelpSubmenu = "#helpMenu";
// Inner lists are sections, shown in this order. A name has to exist in the main menu as well,
// since the item is copied from there; otherwise the assertion in installPrimaryMenu fails.
const std::vector<std::vector<const char*>>& primaryMenuLayout() {
    static const auto* layout = new std::vector<std::vector<const char*>>{
        {"app.open-urls", "app.import-from-file", "app.import-links-from-safari-reading-list", "app.login",
         "app.start-user-guided-extraction"},
        {"app.start", "app.pause-all", "app.retry-all", "app.delayed-start"},
        {"app.clear-finished", "app.clear-inactive", kSettingsSubmenu},
        {"app.show-history", "app.search", "app.check-for-updates"},
    };
    return *layout;
}
// After the internal section.
const std::vector<std::vector<const char*>>& primaryMenuClosingLayout() {
    static const auto* layout = new std::vector<std::vector<const char*>>{
        {"app.preferences", kHelpSubmenu, "app.about", "app.quit"},
    };
    return *layout;
}

// An attribute that is missing or is not a string gives an empty string, so an item without an
// action does not match a named one.
std::string stringAttribute(const Glib::RefPtr<Gio::MenuModel>& menu, int index,
                            Gio::MenuModel::Attribute name) {
    const auto value = menu->get_item_attribute(index, name, Glib::VariantType("s"));
    return value ? std::string(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get())
                 : std::string();
}

// A copy of the item of the tree that runs `action`, or opens `submenu`.
Glib::RefPtr<Gio::MenuItem> findItem(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& action,
                                     const Glib::RefPtr<Gio::MenuModel>& submenu) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        // With a submenu given, the item is matched by the identity of the menu object it opens,
        // and the action name plays no part.
        auto opened = menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU);
        if (submenu ? opened == submenu
                    : stringAttribute(menu, i, Gio::MenuModel::Attribute::ACTION) == action) {
            // The copy takes over the item's attributes as they are now, so label and action need
            // no second definition. A linked submenu is not duplicated: both items open the same
            // menu, and what is added to it later shows in both.
            return Glib::wrap(g_menu_item_new_from_model(const_cast<GMenuModel*>(menu->gobj()), i));
        }
        // The search goes depth first through sections and submenus, and the first match wins. A
        // link the item does not have is null and is skipped.
        for (const auto& inner : {menu->get_item_link(i, Gio::MenuModel::Link::SECTION), opened}) {
            if (inner) {
                if (auto found = findItem(inner, action, submenu)) {
                    return found;
                }
            }
        }
    }
    return {};
}

// The index of the item of `menu` that opens `submenu`.
std::optional<int> indexOfSubmenu(const Glib::RefPtr<Gio::Menu>& menu,
                                  const Glib::RefPtr<Gio::Menu>& submenu) {
    // Looks at the top level alone, because the index is meant for removing the item from this
    // very menu. The check for a null link keeps a null submenu from matching the first item that
    // opens nothing.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto link = menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU); link && link == submenu) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// The application's own map when there is one, otherwise the group in the main window. In the
// second case installActions must have run, since windowActions_ is dereferenced unchecked.
Gio::ActionMap& ZRAppDelegate::actionMap() const {
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        return *application;
    }
    return *windowActions_;
}

void ZRAppDelegate::installActions() {
    // Outside a running application the main window carries the actions itself.
    if (!ZRApplication::shared().gtkApplication()) {
        windowActions_ = Gio::SimpleActionGroup::create();
        // The group is inserted under "app", the prefix GTK gives an application's own actions, so
        // the same menu items work in both cases.
        mainWindow().insert_action_group("app", windowActions_);
        windowActions_->add_action("quit", [] { ZRApplication::shared().terminate(); });
    }
    auto& actions = actionMap();
    for (const auto& entry : actionEntries()) {
        auto handler = entry.handler;
        // The lambda holds a bare this, so the delegate has to live as long as the actions can be
        // activated.
        installedActions_.push_back(actions.add_action(entry.name, [this, handler] { (this->*handler)(); }));
    }
    installViewActions();
    // With a running application windowActions_ was not created here, so the pointer passed on is
    // null unless it was set elsewhere.
    ZRApplicationActions::setActionMapOutsideRun(windowActions_.get());
}

// Needs mainMenu_ filled and the main window controller in place, because the items and submenus
// are taken from them.
void ZRAppDelegate::installPrimaryMenu() {
    primaryMenu_ = Gio::Menu::create();
    primaryInternalSection_ = Gio::Menu::create();
    const auto appendSections = [&](const std::vector<std::vector<const char*>>& layout) {
        for (const auto& names : layout) {
            auto section = Gio::Menu::create();
            for (const std::string name : names) {
                Glib::RefPtr<Gio::Menu> submenu;
                if (name.starts_with('#')) {
                    // "#settingsMenu" becomes the builder id "settingsMenu". For a plain action
                    // name submenu stays null, which makes findItem compare actions instead.
                    submenu = mainWindowController_->outlet<Gio::Menu>(name.substr(1).c_str());
                }
                auto item = findItem(mainMenu_, name, submenu);
                ZRAssert(item != nullptr, "every item of the primary menu is an item of the main menu");
                section->append_item(item);
            }
            primaryMenu_->append_section(section);
        }
    };
    // The order of these three steps is the order on screen: four sections, the internal one, then
    // the closing one.
    appendSections(primaryMenuLayout());
    // Empty sections show nothing: this one fills in debug mode.
    primaryMenu_->append_section(primaryInternalSection_);
    appendSections(primaryMenuClosingLayout());
    mainWindowController_->outlet<Gtk::MenuButton>("primaryMenuButton").set_menu_model(primaryMenu_);
}

void ZRAppDelegate::setupPreferences() {
    const auto localized = [](std::string_view text) { return Localized(text); };
    // The policies are handed over before the shared preferences controller is created at the end,
    // so they are in place when the panes are made.
    VQPrivacyPoliciesProvider::setPrivacyPolicies({
        VQPrivacyPolicyRule::analyticsRule(),
        VQPrivacyPolicyRule{
            localized("Enable Top Downloads Feature"),
            ZRCorePreferences::disableTopDownloadsButton,
            localized("If enabled, downloaded links from non-adult sites are anonymously collected and top "
                      "downloads are listed under the top downloads button in the main window. No personal "
                      "information is transmitted or stored, the statistic is fully anonymous. Disabling the "
                      "button "
                      "disables this data collection as well."),
            true,
        },
        VQPrivacyPolicyRule{
            localized("Send Anonymous Site Statistics"),
            ZRCorePreferences::sendAnonymousStatistics,
            localized(
                "An anonymous statistic is maintained containting data about from which sites users "
                "download content. This allows us to put more focus on improving support for sites that are "
                "more commonly used by Lumora's user base. During the data collection no personal "
                "information is transmitted or stored."),
            false,
        },
    });

    ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
}

void ZRAppDelegate::updateMainMenuBar() {
    auto debugMenu = ZRDebugMenu::installDebugMenu(actionMap());
    // This method can run again, and appending a section twice would show it twice; the flag
    // limits both additions to the first run.
    if (!debugMenuInstalled_) {
        debugMenuInstalled_ = true;
        helpMenu_->append_section(debugMenu);
        if (ZRApplicationSetup::shared().isRunningInDebugMode()) {
            primaryInternalSection_->append_section(_internalMenuItem);
        }
    }
    ZRStatusBarItem::shared().updateVisibility();
    // Menu labels are translated as the nib loads; nothing is left to localise here.
    if (!ZRApplicationSetup::shared().isRunningInDebugMode()) {
        // The index is looked up afresh on each run. Once the submenu has been removed there is no
        // match, and a further run leaves the menu alone.
        if (auto index = indexOfSubmenu(mainMenu_, _internalMenuItem)) {
            mainMenu_->remove(*index);
        }
    }
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        application->set_menubar(mainMenu_);
        for (const auto& entry : actionEntries()) {
            if (!entry.accelerators.empty()) {
                // Shortcuts belong to the application object and are set by full action name, so
                // "preferences" is registered as "app.preferences". Without a running application
                // this step is left out.
                application->set_accels_for_action(std::string("app.") + entry.name, entry.accelerators);
            }
        }
    }
}
