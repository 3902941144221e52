/*
 * Runs the application and checks its menus from the model to the screen: which items the menu bar
 * and the header bar's menu hold, whether their actions exist, which keys are shown, and what
 * activating them does. Two further tests follow the quit path, once through the menu's action
 * with a paused download and once by closing the main window. The helpers flatten GTK's nested
 * menu models and walk the shown widgets, so that both can be compared as plain lists and maps.
 * The fixture empties the shared download queue afterwards, because it outlives a launch.
 */
#include <gtest/gtest.h>

#include <gtkmm/menubutton.h>
#include <gtkmm/settings.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/intro/ZRIntroWindowController.h"

namespace {

// Every item of a menu and its sections and submenus: label and action.
void collectItems(const Glib::RefPtr<Gio::MenuModel>& menu,
                  std::vector<std::pair<std::string, std::string>>& items) {
    // Walks the model depth first and appends to the caller's vector, so the result keeps menu
    // order across all levels.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        const auto label =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        const auto action =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION, Glib::VariantType("s"));
        // An entry that merely holds a section or submenu has no action and is not recorded
        // itself; its contents are still collected below. An item with an action but no label is
        // kept with an empty one.
        if (action) {
            items.emplace_back(
                label ? Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get()
                      : Glib::ustring(),
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get());
        }
        // The two kinds of link are looked up separately, and an item without the link gives null,
        // which ends the recursion.
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU}) {
            if (auto inner = menu->get_item_link(i, link)) {
                collectItems(inner, items);
            }
        }
    }
}

// Reads the top level only, mnemonic underscores included. The menu passed in must have a label on
// each of its top-level items, as the menu bar has.
std::vector<std::string> submenuLabels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> labels;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        const auto label =
            menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        labels.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
    }
    return labels;
}

// Like the launch tests' fixture, it starts from fresh preferences with the introduction already
// seen, but it also clears the download queue at the end.
class AppDelegateMainMenuUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // First, so that the two values below land in the object the launch will use.
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // A profile that has seen the introduction, which would wait for the user.
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, true);
    }
    void TearDown() override {
        // A later launch would find this test's downloads in the engine's queue.
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        // Lets work queued by the removal finish while the windows and the environment it may
        // touch still exist.
        testkit::runMainLoopUntilIdle();
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }
};

// The model buttons of a shown popover menu, by their text, with the accelerator each shows.
void collectShownAccelerators(GtkWidget* widget, std::map<std::string, std::string>& accelerators) {
    // Visits the whole widget tree below the given widget. The buttons can sit several containers
    // deep, so each child is searched as well, including a matching button.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        // GtkModelButton is private to GTK and has no public type macro, so it can be recognised
        // only by its type name.
        if (g_str_equal(G_OBJECT_TYPE_NAME(child), "GtkModelButton")) {
            gchar* text = nullptr;
            gchar* accel = nullptr;
            // g_object_get() hands out copies of the strings, which are freed below. Either may be
            // null, and an empty string then stands in the map, so a button without keys is still
            // listed.
            g_object_get(child, "text", &text, "accel", &accel, nullptr);
            accelerators[text ? text : ""] = accel ? accel : "";
            g_free(text);
            g_free(accel);
        }
        collectShownAccelerators(child, accelerators);
    }
}

// A picture of a shown widget for people to look at, over the window's background.
void savePicture(Gtk::Widget& widget, const std::string& name) {
    const int width = widget.get_width(), height = widget.get_height();
    auto paintable = Gtk::WidgetPaintable::create(widget);
    auto snapshot = Gtk::Snapshot::create();
    // Records the widget's drawing at its present size, so the widget must already be laid out.
    paintable->snapshot(snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
    // A snapshot in which nothing was drawn gives no node, and an empty size cannot make an image;
    // the picture is then left out without failing the test.
    if (!node || width <= 0 || height <= 0) {
        return;
    }
    rendertest::Rendering picture(width, height, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        // A popover need not paint its whole area, so a light grey goes underneath; otherwise
        // those parts would be transparent in the PNG.
        cr->set_source_rgb(0.98, 0.98, 0.98);
        cr->paint();
        gsk_render_node_draw(node, cr->cobj());
    });
    // The node belongs to this function and can go once the drawing is done; the picture keeps its
    // own surface.
    gsk_render_node_unref(node);
    picture.surface()->write_to_png(rendertest::screenshotPath(name).string());
}

// Compares the parsed key and modifiers because the same shortcut can be spelled in different
// ways: "<Ctrl>q" and "<Control>q" are equal here although the strings differ. Text that cannot be
// parsed matches nothing.
bool sameAccelerator(const std::string& a, const std::string& b) {
    guint keyA = 0, keyB = 0;
    GdkModifierType modsA{}, modsB{};
    return gtk_accelerator_parse(a.c_str(), &keyA, &modsA) &&
           gtk_accelerator_parse(b.c_str(), &keyB, &modsB) && keyA == keyB && modsA == modsB;
}

// Takes the menu bar's model as the reference, derives from it what the header bar's menu must
// hold, and then opens that menu to compare the keys on screen with those registered for the
// actions.
TEST_F(AppDelegateMainMenuUI, TheMainMenuIsTheMenuBarAndTheHeaderBarsMenuWithEveryActionAndItsKeys) {
    apptest::runLumora([](ZRAppDelegate& delegate) {
        auto application = ZRApplication::shared().gtkApplication();
        const auto& menu = delegate.mainMenu();
        EXPECT_EQ(application->get_menubar(), menu);
        auto& button = delegate.mainWindowController().outlet<Gtk::MenuButton>("primaryMenuButton");
        EXPECT_EQ(button.get_menu_model(), delegate.primaryMenu());
        EXPECT_EQ(submenuLabels(menu),
                  (std::vector<std::string>{"_Lumora", "_File", "_Downloads", "_Window", "_Help"}))
            << "no internal menu outside debug mode";

        std::vector<std::pair<std::string, std::string>> items;
        collectItems(menu, items);
        // A lower bound, so new items do not break the test, while an almost empty menu cannot
        // pass the loop below unnoticed.
        EXPECT_GE(items.size(), 24u);
        for (const auto& [label, action] : items) {
            // Guards the substr(4) below, which cuts off "app.": "app.quit" is looked up as
            // "quit", the name the application registers.
            ASSERT_TRUE(action.starts_with("app.")) << label;
            EXPECT_TRUE(application->lookup_action(action.substr(4))) << label << " has no action " << action;
        }
        const bool hasDebugLogging = std::any_of(
            items.begin(), items.end(), [](const auto& item) { return item.second == "app.debug-logging"; });
        EXPECT_TRUE(hasDebugLogging) << "the kit's debug menu is in the help menu";

        // The header bar's menu is GNOME's: flat sections of the same items, the
        // window's own item aside, with the settings and Help as submenus.
        const auto& primary = delegate.primaryMenu();
        // Only the top level has to be made of sections; submenus may appear inside them.
        for (int i = 0; i < primary->get_n_items(); ++i) {
            EXPECT_TRUE(primary->get_item_link(i, Gio::MenuModel::Link::SECTION))
                << "item " << i << " is a section";
            EXPECT_FALSE(primary->get_item_link(i, Gio::MenuModel::Link::SUBMENU));
        }
        std::vector<std::pair<std::string, std::string>> primaryItems;
        collectItems(primary, primaryItems);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& item : items) {
            // The one intended difference between the menus: showing the main window makes no
            // sense in a menu that lives in that window.
            if (item.second != "app.show-main-window") {
                expected.push_back(item);
            }
        }
        // The two menus group their items differently, so both lists are sorted before comparing.
        // Duplicates still count, since these are vectors and not sets.
        std::sort(expected.begin(), expected.end());
        auto sortedPrimary = primaryItems;
        std::sort(sortedPrimary.begin(), sortedPrimary.end());
        EXPECT_EQ(sortedPrimary, expected) << "the same items, labels and all";

        // Their keys are shown beside them.
        button.popup();
        // The popover's widgets can be read reliably only once it is on screen, and the popover
        // itself may not exist before the first popup.
        ASSERT_TRUE(
            apptest::waitFor([&] { return button.get_popover() && button.get_popover()->get_mapped(); }));
        std::map<std::string, std::string> shown;
        collectShownAccelerators(GTK_WIDGET(button.get_popover()->gobj()), shown);
        int withKeys = 0;
        for (const auto& [label, action] : primaryItems) {
            const auto accelerators = application->get_accels_for_action(action);
            // Actions without keys have nothing to compare; withKeys counts the others.
            if (accelerators.empty()) {
                continue;
            }
            ++withKeys;
            std::string text = label;  // shown without its mnemonic's mark
            // "_Help" in the model appears as "Help" on the button, and the map is keyed by the
            // shown text.
            std::erase(text, '_');
            // Checked before shown[text] is used, because operator[] would silently add an empty
            // entry for a missing button.
            ASSERT_TRUE(shown.contains(text)) << text;
            EXPECT_TRUE(sameAccelerator(shown[text], accelerators.front()))
                << text << " shows \"" << shown[text] << "\" for " << accelerators.front();
        }
        // Without this floor the loop could skip every item and still pass, for example if no keys
        // were registered.
        EXPECT_GE(withKeys, 10);
        EXPECT_TRUE(sameAccelerator(shown["Preferences…"], "<Control>comma"));
        // Being mapped does not yet mean having a size, and both the height check and the pictures
        // depend on it.
        ASSERT_TRUE(apptest::waitFor([&] { return button.get_popover()->get_height() > 0; }));
        testkit::runMainLoopFor(std::chrono::milliseconds(300));  // its sections settle
        // It fits on a small screen under the header bar.
        EXPECT_LE(button.get_popover()->get_height(), 700);
        savePicture(*button.get_popover(), "primary-menu.png");
        auto settings = Gtk::Settings::get_default();
        settings->property_gtk_application_prefer_dark_theme() = true;
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        savePicture(*button.get_popover(), "primary-menu-dark.png");
        // The setting applies to the whole process, so the dark theme is switched off again before
        // the windows below open and later tests run.
        settings->property_gtk_application_prefer_dark_theme() = false;
        button.popdown();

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
        // Here the full list of accelerators must match, so an additional key for one of these
        // actions fails too, whereas the loop over the popover looked at the first one only.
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
        // The start value is not assumed. The action must flip it once and then flip it back,
        // which also leaves the process-wide flag as it was found.
        const bool logging = ZRDebugLogging::enabled.load();
        application->activate_action("debug-logging");
        EXPECT_NE(ZRDebugLogging::enabled.load(), logging);
        application->activate_action("debug-logging");
        EXPECT_EQ(ZRDebugLogging::enabled.load(), logging);
    });
}

// Asks to quit twice: the body's request is cancelled, and the one that ends the run is accepted.
// Afterwards the queue file must contain the paused download.
TEST_F(AppDelegateMainMenuUI, QuittingWithAPausedDownloadAsksFirstAndSavesTheQueue) {
    // The answers are used in order, "Cancel" first and then "Quit". The object is created outside
    // runLumora() because the second question comes after the body has returned.
    apptest::AlertAnswerer answers({{"Cancel"}, {"Quit"}});
    bool stayedAfterCancel = false;
    apptest::runLumora([&](ZRAppDelegate& delegate) {
        auto downloader = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/paused.mp4",
                                                               apptest::ScriptedDownloader::Goal::paused);
        ZRDownloadsController::shared().addDownloaders({downloader});
        // The quit item of the menu, as the keyboard sends it too.
        ZRApplication::shared().gtkApplication()->activate_action("quit");
        // Checked straight after the action, without a wait: by the time activate_action()
        // returns, the alert has been shown and answered.
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].message,
                  "There are still some downloads in progress. Do you really want to quit?");
        EXPECT_TRUE(answers.seen()[0].modalToMainWindow) << "a sheet on the main window";
        // Gives a quit that went on in spite of "Cancel" time to show itself.
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        // Stored in a variable outside the body, where it can be checked once the run is over and
        // the delegate is gone.
        stayedAfterCancel = ZRApplication::shared().isRunning() && delegate.mainWindow().get_visible();
    });
    EXPECT_TRUE(stayedAfterCancel);
    ASSERT_EQ(answers.seen().size(), 2u) << "asked again when the test quit";
    const auto queueFile = ZRDownloadsController::shared().configuration().queueFile;
    ASSERT_TRUE(std::filesystem::exists(queueFile));
    // A file that merely exists could be empty or old, so the link itself is searched for in its
    // contents.
    EXPECT_NE(testkit::readFile(queueFile).find("http://127.0.0.1:9/paused.mp4"), std::string::npos);
}

// With no status area, closing the window would leave the application running with no way back to
// it, so the close has to end it.
TEST_F(AppDelegateMainMenuUI, ClosingTheMainWindowQuitsWhereNoStatusItemCanBeShown) {
    bool quit = false;
    apptest::runLumora([&](ZRAppDelegate& delegate) {
        const auto temporary = ZRPathUtilities::temporaryDirectory();
        // Makes the check after the close meaningful: the folder was there while the application
        // ran, so its absence means that termination removed it.
        ASSERT_TRUE(std::filesystem::exists(temporary));
        // The test's bus has no status area.
        delegate.mainWindow().close();
        // The quit ran: the scratch folder went with applicationWillTerminate().
        quit = !std::filesystem::exists(temporary);
    });
    EXPECT_TRUE(quit);
}

}  // namespace
