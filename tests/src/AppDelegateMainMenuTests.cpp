#include <gtest/gtest.h>

#include <gtkmm/menubutton.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRAboutWindow/ZRAboutWindowController.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/support/RunningLumora.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryWindowController.h"

namespace {

// Every item of a menu and its sections and submenus: label and action.
void collectItems(const Glib::RefPtr<Gio::MenuModel>& menu,
                  std::vector<std::pair<std::string, std::string>>& items) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        const auto label =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        const auto action =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION, Glib::VariantType("s"));
        if (action) {
            items.emplace_back(
                label ? Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get()
                      : Glib::ustring(),
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get());
        }
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU}) {
            if (auto inner = menu->get_item_link(i, link)) {
                collectItems(inner, items);
            }
        }
    }
}

std::vector<std::string> submenuLabels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> labels;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        const auto label =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        labels.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
    }
    return labels;
}

class AppDelegateMainMenuUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        ZRPreferencePanesWindowController::destroySharedController();
        // A download left in the shared queue would make the next quit ask first.
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }
};

TEST_F(AppDelegateMainMenuUI, TheMainMenuIsTheMenuBarAndTheHeaderBarsMenuWithEveryActionAndItsKeys) {
    apptest::runLumora([](ZRAppDelegate& delegate) {
        auto application = ZRApplication::shared().gtkApplication();
        const auto& menu = delegate.mainMenu();
        EXPECT_EQ(application->get_menubar(), menu);
        auto& button = delegate.mainWindowController().outlet<Gtk::MenuButton>("primaryMenuButton");
        EXPECT_EQ(button.get_menu_model(), menu);
        EXPECT_EQ(submenuLabels(menu),
                  (std::vector<std::string>{"_Lumora", "_File", "_Downloads", "_Window", "_Help"}))
            << "no internal menu outside debug mode";

        std::vector<std::pair<std::string, std::string>> items;
        collectItems(menu, items);
        EXPECT_GE(items.size(), 24u);
        for (const auto& [label, action] : items) {
            ASSERT_TRUE(action.starts_with("app.")) << label;
            EXPECT_TRUE(application->lookup_action(action.substr(4))) << label << " has no action " << action;
        }
        const bool hasDebugLogging = std::any_of(
            items.begin(), items.end(), [](const auto& item) { return item.second == "app.debug-logging"; });
        EXPECT_TRUE(hasDebugLogging) << "the kit's debug menu is in the help menu";

        struct Keys {
            const char* action;
            std::vector<Glib::ustring> accelerators;
        };
        const Keys keys[] = {
            {"app.quit", {"<Control>q"}},
            {"app.preferences", {"<Control>comma"}},
            {"app.show-history", {"<Control>y"}},
            {"app.search", {"<Control>f"}},
            {"app.help", {"F1"}},
            {"app.open-urls", {"<Control>n"}},
            {"app.import-from-file", {"<Control>o"}},
        };
        for (const auto& k : keys) {
            EXPECT_EQ(application->get_accels_for_action(k.action), k.accelerators) << k.action;
        }

        // The items open their windows.
        application->activate_action("preferences");
        EXPECT_TRUE(apptest::waitFor(
            [] { return ZRPreferencePanesWindowController::shared()->window().get_visible(); }));
        ZRPreferencePanesWindowController::shared()->close();
        application->activate_action("show-history");
        EXPECT_TRUE(
            apptest::waitFor([] { return ZRHistoryWindowController::shared().window().get_visible(); }));
        ZRHistoryWindowController::shared().close();
        application->activate_action("about");
        EXPECT_TRUE(
            apptest::waitFor([] { return ZRAboutWindowController::shared().window().get_visible(); }));
        ZRAboutWindowController::shared().close();
        const bool logging = ZRDebugLogging::enabled.load();
        application->activate_action("debug-logging");
        EXPECT_NE(ZRDebugLogging::enabled.load(), logging);
        application->activate_action("debug-logging");
        EXPECT_EQ(ZRDebugLogging::enabled.load(), logging);
    });
}

TEST_F(AppDelegateMainMenuUI, QuittingWithAPausedDownloadAsksFirstAndSavesTheQueue) {
    apptest::AlertAnswerer answers({{"Cancel"}, {"Quit"}});
    bool stayedAfterCancel = false;
    apptest::runLumora([&](ZRAppDelegate& delegate) {
        auto downloader = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/paused.mp4",
                                                               apptest::ScriptedDownloader::Goal::paused);
        ZRDownloadsController::shared().addDownloaders({downloader});
        // The quit item of the menu, as the keyboard sends it too.
        ZRApplication::shared().gtkApplication()->activate_action("quit");
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].message,
                  "There are still some downloads in progress. Do you really want to quit?");
        EXPECT_TRUE(answers.seen()[0].modalToMainWindow) << "a sheet on the main window";
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        stayedAfterCancel = ZRApplication::shared().isRunning() && delegate.mainWindow().get_visible();
    });
    EXPECT_TRUE(stayedAfterCancel);
    ASSERT_EQ(answers.seen().size(), 2u) << "asked again when the test quit";
    const auto queueFile = ZRDownloadsController::shared().configuration().queueFile;
    ASSERT_TRUE(std::filesystem::exists(queueFile));
    EXPECT_NE(testkit::readFile(queueFile).find("http://127.0.0.1:9/paused.mp4"), std::string::npos);
}

TEST_F(AppDelegateMainMenuUI, ClosingTheMainWindowQuitsWhereNoStatusItemCanBeShown) {
    bool quit = false;
    apptest::runLumora([&](ZRAppDelegate& delegate) {
        const auto temporary = ZRPathUtilities::temporaryDirectory();
        ASSERT_TRUE(std::filesystem::exists(temporary));
        // The test's bus has no status area.
        delegate.mainWindow().close();
        // The quit ran: the scratch folder went with applicationWillTerminate().
        quit = !std::filesystem::exists(temporary);
    });
    EXPECT_TRUE(quit);
}

}  // namespace
