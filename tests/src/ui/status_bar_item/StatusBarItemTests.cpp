#include <gtest/gtest.h>

#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"

namespace {

using Content = ZRStatusBarItemPopoverContentViewController;

TEST(StatusBarPopoverSizeTest, HeightFollowsTheRowsUpToTheCap) {
    struct Case {
        int rows;
        bool thumbnailsDisabled;
        int height;
    };
    const std::vector<Case> cases = {
        {0, false, 207}, {1, false, 160}, {3, false, 362}, {7, false, 700},  // 766 capped
        {0, true, 207},  {1, true, 132},  {3, true, 278},  {7, true, 570},  {10, true, 700},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Content::contentHeight(c.rows, c.thumbnailsDisabled), c.height)
            << c.rows << " rows, thumbnails off " << c.thumbnailsDisabled;
    }
}

// The status item on a session bus of the test's own.
class ZRStatusBarItemUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ASSERT_TRUE(bus.makeSessionBus());
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        UITestBase::TearDown();
    }

    static void setShown(bool shown) {
        ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, shown);
        ZRStatusBarItem::shared().updateVisibility();
    }

    // The item's label as a desktop reads it.
    std::string labelOnTheBus() {
        auto* item = ZRStatusBarItem::shared().statusBarItem();
        GDBusConnection* client = bus.connect();
        std::string label = "<none>";
        bool done = false;
        GDBusConnection* itemConnection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const std::string owner = g_dbus_connection_get_unique_name(itemConnection);  // the item's connection
        g_object_unref(itemConnection);
        struct Result {
            std::string* label;
            bool* done;
        } result{&label, &done};
        g_dbus_connection_call(
            client, owner.c_str(), StatusNotifierItem::kItemPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", StatusNotifierItem::kItemInterface, "XAyatanaLabel"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                if (GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, nullptr)) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    *out->label = g_variant_get_string(value, nullptr);
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                *out->done = true;
            },
            &result);
        testkit::runMainLoopUntil([&] { return done; });
        g_object_unref(client);
        EXPECT_TRUE(item);
        return label;
    }

    testkit::PrivateBus bus;
};

TEST_F(ZRStatusBarItemUI, WidthPercentageAndColourFollowTheClampedProgress) {
    setShown(true);
    auto& view = ZRStatusBarItem::shared().itemView();
    struct Case {
        double value;
        double stored;
        std::string text;
        double length;
        bool active;
    };
    const double w = ZRStatusBarItem::kDefaultWidth;
    const std::vector<Case> cases = {
        {0.5, 0.5, "50%", w + 30, true},
        {1.0, 1.0, "", w, false},
        {0.004, 0.004, "0%", w + 30, true},
        {0.0, 0.0, "", w, false},
        {1.7, 1.0, "", w, false},
        {-0.3, 0.0, "", w, false},
        {0.999, 0.999, "99%", w + 30, true},
        {0.426, 0.426, "42%", w + 30, true},
    };
    for (const auto& c : cases) {
        view.overallProgressDidChange(c.value);
        EXPECT_DOUBLE_EQ(view.progress(), c.stored) << c.value;
        EXPECT_EQ(view.percentageText(), c.text) << c.value;
        EXPECT_DOUBLE_EQ(view.itemLength(), c.length) << c.value;
        EXPECT_EQ(view.drawingColor() == ZRStatusBarItemView::statusBarActiveColor(), c.active) << c.value;
    }
    view.overallProgressDidChange(0.426);
    EXPECT_EQ(labelOnTheBus(), "42%") << "the percentage rides in the item's label";
    view.overallProgressDidChange(1);
    EXPECT_EQ(labelOnTheBus(), "");

    // The picture: the icon in the leftmost square, the percentage beside it.
    view.overallProgressDidChange(0.37);
    rendertest::Rendering picture(52, 22, [&](const auto& cr) { view.draw(cr, 52, 22); });
    picture.surface()->write_to_png(rendertest::screenshotPath("status-item.png").string());
    int inkRight = 0;
    for (int x = 20; x < 52; ++x) {
        for (int y = 0; y < 22; ++y) {
            inkRight += picture.at(x, y).alpha > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(inkRight, 10) << "the percentage is drawn";
    EXPECT_EQ(view.iconPixmap().argb.size(), 32u * 32u * 4u);
}

TEST_F(ZRStatusBarItemUI, TheViewHearsTheProgressManagerOnlyWhileTheItemIsHeld) {
    auto& item = ZRStatusBarItem::shared();
    auto& view = item.itemView();
    auto& manager = ZRProgressManager::shared();
    auto& engine = ZRDownloadsController::shared();

    ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, false);
    item.updateVisibility();
    EXPECT_EQ(item.statusBarItem(), nullptr) << "off while none is held: nothing happens";
    manager.downloadsControllerWillStartProcessingLinks(engine);
    EXPECT_FALSE(view.isPulsating());

    setShown(true);
    ASSERT_NE(item.statusBarItem(), nullptr);
    const std::string firstName = item.statusBarItem()->busName();
    manager.downloadsControllerWillStartProcessingLinks(engine);
    EXPECT_TRUE(view.isPulsating());
    manager.downloadsControllerDidEndProcessingLinks(engine, {});
    EXPECT_FALSE(view.isPulsating());

    setShown(true);
    EXPECT_NE(item.statusBarItem()->busName(), firstName) << "on twice: a new item";

    setShown(false);
    EXPECT_EQ(item.statusBarItem(), nullptr);
    EXPECT_FALSE(view.isInWindow());
    manager.downloadsControllerWillStartProcessingLinks(engine);
    EXPECT_FALSE(view.isPulsating()) << "withdrawn: no more callbacks";
    manager.downloadsControllerDidEndProcessingLinks(engine, {});
}

TEST_F(ZRStatusBarItemUI, ActivatingTogglesThePopoverAndItFollowsTheQueue) {
    setShown(true);
    auto& view = ZRStatusBarItem::shared().itemView();
    auto& content = view.popoverContent();
    EXPECT_EQ(content.currentContentHeight(), 207);
    EXPECT_TRUE(content.noDownloadsView().get_visible());

    view.togglePopoverAt(600, 10);
    EXPECT_TRUE(view.isPopoverShown());
    EXPECT_EQ(view.requestedPopoverPosition(), std::make_pair(600, 10));

    ZRProgressManager::shared();  // the engine's delegate from here on
    ZRDownloadsController::shared().addDownloaders(
        {HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/a.mp4"), ZRDownloadQualities::empty()),
         HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/b.mp4"), ZRDownloadQualities::empty())});
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(content.numberOfRows(), 2u);
    EXPECT_EQ(content.currentContentHeight(), 2 * (96 + 5) + 59);
    EXPECT_FALSE(content.noDownloadsView().get_visible());

    ZRProgressManager::shared().downloadsControllerWillStartProcessingLinks(ZRDownloadsController::shared());
    EXPECT_TRUE(content.isLinkProcessingShown());

    // A picture of the popover with its queue.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    auto paintable = Gtk::WidgetPaintable::create(content.view());
    const int width = content.view().get_width(), height = content.view().get_height();
    if (width > 0 && height > 0) {
        auto snapshot = Gtk::Snapshot::create();
        paintable->snapshot(snapshot, width, height);
        if (GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj())) {
            rendertest::Rendering picture(width, height, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
                cr->set_source_rgb(1, 1, 1);
                cr->paint();
                gsk_render_node_draw(node, cr->cobj());
            });
            picture.surface()->write_to_png(rendertest::screenshotPath("status-item-popover.png").string());
            gsk_render_node_unref(node);
        }
    }

    ZRProgressManager::shared().downloadsControllerDidEndProcessingLinks(ZRDownloadsController::shared(), {});
    EXPECT_FALSE(content.isLinkProcessingShown());
    ZRDownloadsController::shared().removeDownloaders(ZRDownloadsController::shared().downloaders());
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(content.numberOfRows(), 0u);
    EXPECT_TRUE(content.noDownloadsView().get_visible());

    // Other windows on the display may have taken the focus meanwhile, which
    // closes the popover; either way a toggle flips it.
    const bool wasShown = view.isPopoverShown();
    view._togglePopover();
    EXPECT_NE(view.isPopoverShown(), wasShown);
    if (view.isPopoverShown()) {
        view._togglePopover();
    }
    EXPECT_FALSE(view.isPopoverShown());
}

TEST_F(ZRStatusBarItemUI, PauseAsksTheEngineOnlyWhileSomethingRuns) {
    auto& content = ZRStatusBarItem::shared().itemView().popoverContent();
    std::vector<std::string> commands;
    content.commandOverrideForTesting = [&](const std::string& action) { commands.push_back(action); };
    content.actions()->activate_action("pauseAllDownloaders");
    content.actions()->activate_action("start");
    content.actions()->activate_action("showHistory");
    EXPECT_EQ(commands, (std::vector<std::string>{"start", "showHistory"}));
    content.commandOverrideForTesting = {};
}

// The menu's Debug section stands before its last three items, in debug mode only.
std::vector<std::string> menuLabels(const Glib::RefPtr<Gio::Menu>& menu) {
    std::vector<std::string> labels;
    for (const auto& item : StatusNotifierMenuItem::fromMenuModel(menu)) {
        labels.push_back(item.separator ? "---" : item.label);
    }
    return labels;
}

TEST_F(ZRStatusBarItemUI, InDebugModeTheDebugSectionStandsBeforeTheLastThreeItems) {
    // A popover made in debug mode, as a launch in debug mode makes it (the
    // status item of this process may have been made before).
    ZRApplicationSetup::shared().setRunningInDebugMode(true);
    ZRStatusBarItemPopoverContentViewController content;
    content.viewDidLoad();
    const auto labels = menuLabels(content._menu());
    ZRApplicationSetup::shared().setRunningInDebugMode(false);
    ASSERT_GE(labels.size(), 6u);
    const std::vector<std::string> tail(labels.end() - 6, labels.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"---", "Debug", "---", "Lumora Help", "Release Notes",
                                              "Quit Lumora"}));
}

TEST_F(ZRStatusBarItemUI, OutsideDebugModeTheMenuHasNoDebugSection) {
    ZRStatusBarItemPopoverContentViewController content;
    content.viewDidLoad();
    const auto labels = menuLabels(content._menu());
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Debug"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "---"), 0);
    EXPECT_EQ(labels.back(), "Quit Lumora");
}

}  // namespace
