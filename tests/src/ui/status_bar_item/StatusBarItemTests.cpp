/*
 * Drives the status bar item, its popover and its gear menu the way a desktop and the download
 * engine would, and checks what comes out: heights, labels, pixmaps, menu entries, log lines and
 * bus replies. Most tests share a fixture that runs a private session bus and routes engine events
 * through the progress manager to the popover. The item, its view, the engine and the preferences
 * are singletons that outlive a test, so setup puts back observers and settings, teardown empties
 * the queue, and tests undo what they changed on the shared view. Results that arrive
 * asynchronously are awaited by running the main loop, so an expectation placed before such a wait
 * checks the state before the answer.
 */
#include <gtest/gtest.h>

#include <giomm/resource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/widgetpaintable.h>

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "src/support/PrivateSession.h"
#include "src/ui/util/RenderSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/ZRQueueManagerBase.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"

namespace {

using Content = ZRStatusBarItemPopoverContentViewController;

// With thumbnails a row adds 96 + 5 points to a base of 59, so 3 rows give 3 * 101 + 59 = 362.
// Without them a row adds 73, so 3 rows give 278 and 10 rows would give 789, which the cap cuts to
// 700. An empty queue does not follow the formula: it has a fixed 207, more than one row needs, in
// both modes.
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
    // If the bus is not ready the assertion leaves setup early. The test body is then skipped, but
    // teardown still runs, so it has to cope with a setup that got only halfway.
    void SetUp() override {
        UITestBase::SetUp();
        ASSERT_TRUE(session->isReady());
        // Downloaders that tests add must stay idle; otherwise row counts, statistics and the
        // pause action would depend on transfers that start by themselves.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // The popover's rows hear the engine through the progress manager.
        ZRDownloadsController::shared().setDelegate(&ZRProgressManager::shared());
        // The popover lives for the run, but a test of the progress manager
        // before may have made it forget its observers: the popover's queue
        // first, as when it was made.
        auto& content = ZRStatusBarItem::shared().itemView().popoverContent();
        ZRProgressManager::shared().addQueueStateObserver(&content.queueManager());
        ZRProgressManager::shared().addQueueStateObserver(&content);
        ZRProgressManager::shared().addLinkProcessingProgressObserver(&content);
        // The flag only the pixmap carries stays off unless a test asks for it.
        ZRLumoraDockProgress::lumoraDockIconProgress().setShowFlag(false);
    }
    // The order matters: the queue is emptied while the progress manager is still the delegate, so
    // that the popover's rows can hear of the removal. Only then do the bus and the delegate go.
    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        session.reset();
        queue.setDelegate(nullptr);
        UITestBase::TearDown();
    }

    // Storing the preference is paired with an explicit update of the item. Calling this with true
    // while an item is held is not a no-op: it replaces the item with a new one.
    static void setShown(bool shown) {
        ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, shown);
        ZRStatusBarItem::shared().updateVisibility();
    }

    // The item's connection, whose unique name a desktop calls.
    static std::string itemOwner() {
        // GIO hands out one shared connection per process for the session bus, with a reference
        // that is given back below. The name is copied into a string first, because the connection
        // owns the original characters.
        GDBusConnection* itemConnection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const std::string owner = g_dbus_connection_get_unique_name(itemConnection);
        g_object_unref(itemConnection);
        return owner;
    }

    // A call as a desktop makes it; the reply, or null.
    GVariant* callItem(const char* interface, const char* method, GVariant* parameters,
                       const GVariantType* replyType = nullptr) {
        GDBusConnection* client = session->connect();
        struct Result {
            GVariant* reply = nullptr;
            bool done = false;
        } result;
        // The call has to be asynchronous: the item answers from this same process, and a blocking
        // call would hold up the main loop that must serve it. The callback writes into a local
        // variable, so the loop is run until the callback has set the flag.
        g_dbus_connection_call(
            client, itemOwner().c_str(), StatusNotifierItem::kItemPath, interface, method, parameters,
            replyType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                // Passing no error pointer turns a D-Bus error into a null reply. The flag is set
                // separately, so a failed call still ends the wait.
                out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, nullptr);
                out->done = true;
            },
            &result);
        testkit::runMainLoopUntil([&] { return result.done; });
        g_object_unref(client);
        return result.reply;
    }

    // A text property of the item as a desktop reads it.
    std::string propertyOnTheBus(const char* name) {
        EXPECT_TRUE(ZRStatusBarItem::shared().statusBarItem());
        GVariant* reply =
            callItem("org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", StatusNotifierItem::kItemInterface, name), G_VARIANT_TYPE("(v)"));
        if (!reply) {
            // A marker instead of an empty string keeps a failed read apart from a label that is
            // really empty, which some tests expect.
            return "<none>";
        }
        GVariant* value = nullptr;
        // Unpacking the variant inside the tuple yields a new reference, so both it and the reply
        // are released. The text lives inside the value and is copied before that.
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }
    std::string labelOnTheBus() { return propertyOnTheBus("XAyatanaLabel"); }

    // Built together with the fixture, so the private bus exists before setup runs. Being optional
    // lets teardown end it at a chosen point and lets a test replace it with a bus of another
    // kind.
    std::optional<apptest::PrivateSession> session{std::in_place};
};

// Progress is clamped to 0..1 before it is stored: 1.7 becomes 1.0 and -0.3 becomes 0.0. Both ends
// count as idle, with no text, the default width and the inactive colour. In between, the
// percentage is cut off rather than rounded, so 0.999 reads "99%" and 0.004 still reads "0%" and
// takes the 30 extra points.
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
    // Counts pixels that are more than half opaque in the columns to the right, where the icon
    // leaves room for the digits. Asking for more than 10 proves that text was drawn without tying
    // the test to a font.
    for (int x = 20; x < 52; ++x) {
        for (int y = 0; y < 22; ++y) {
            inkRight += picture.at(x, y).alpha > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(inkRight, 10) << "the percentage is drawn";
    // Four bytes for each pixel of a 32 by 32 square: the exported picture keeps its size even
    // while a percentage is showing.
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
    // Kept as a copy, since showing the item a second time replaces the object it came from.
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
    // The manager is shared with later tests, so the link processing begun above is ended even
    // though the view no longer listens.
    manager.downloadsControllerDidEndProcessingLinks(engine, {});
}

// Works on the shared popover, so it starts from the empty queue that the previous teardown left,
// and empties the queue again before its final checks.
TEST_F(ZRStatusBarItemUI, ActivatingTogglesThePopoverAndItFollowsTheQueue) {
    setShown(true);
    auto& view = ZRStatusBarItem::shared().itemView();
    auto& content = view.popoverContent();
    EXPECT_EQ(content.currentContentHeight(), 207);
    EXPECT_TRUE(content.noDownloadsView().get_visible());

    view.togglePopoverAt(600, 10);
    EXPECT_TRUE(view.isPopoverShown());
    EXPECT_EQ(view.requestedPopoverPosition(), std::make_pair(600, 10));

    ZRDownloadsController::shared().addDownloaders(
        {HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/a.mp4"), ZRDownloadQualities::empty()),
         HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/b.mp4"), ZRDownloadQualities::empty())});
    // Rows are brought up to date through the main loop, so counts are read only once it has gone
    // idle. Two rows then give 2 * 101 + 59 = 261.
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
        // The node is null when nothing was drawn. Otherwise the caller owns it and releases it
        // after the rendering is written.
        if (GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj())) {
            rendertest::Rendering picture(width, height, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
                // The popover's node need not cover its whole area, so white is painted first to
                // keep the saved picture from having transparent parts.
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

// The status item is made after the launch, when the queue may be restored
// already; above the rows the strip sums the queue up until links come in.
TEST_F(ZRStatusBarItemUI, APopoverMadeLaterShowsTheQueueAndSumsItUpAboveTheRows) {
    const auto first =
        HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/a.mp4"), ZRDownloadQualities::empty());
    ZRDownloadsController::shared().addDownloaders(
        {first,
         HTTPDirectDownloader::make(apptest::url("http://127.0.0.1:9/b.mp4"), ZRDownloadQualities::empty())});
    testkit::runMainLoopUntilIdle();

    ZRStatusBarItemPopoverContentViewController content;
    content.viewDidLoad();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(content.numberOfRows(), 2u);
    EXPECT_EQ(content.currentContentHeight(), 2 * (96 + 5) + 59);
    EXPECT_FALSE(content.noDownloadsView().get_visible());
    // The engine telling of one it holds makes no second row.
    content.queueManager().queueDidAddDownloader(first);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(content.numberOfRows(), 2u);

    EXPECT_TRUE(content.statisticsLabel().get_visible());
    EXPECT_FALSE(content.linkProcessingIndicatorView().get_visible());
    EXPECT_EQ(content.statisticsLabel().get_text().raw(),
              ZRDownloadsController::shared().downloaderStatistics(false));
    EXPECT_FALSE(content.statisticsLabel().get_text().empty());
    ZRProgressManager::shared().downloadsControllerWillStartProcessingLinks(ZRDownloadsController::shared());
    EXPECT_TRUE(content.linkProcessingIndicatorView().get_visible());
    EXPECT_FALSE(content.statisticsLabel().get_visible()) << "the strip holds one or the other";
    ZRProgressManager::shared().downloadsControllerDidEndProcessingLinks(ZRDownloadsController::shared(), {});
    EXPECT_TRUE(content.statisticsLabel().get_visible());
    EXPECT_FALSE(content.linkProcessingIndicatorView().get_visible());
}

// With an empty queue nothing runs, so the pause action must be swallowed before it becomes a
// command, while the other two actions pass through in the order they were activated.
TEST_F(ZRStatusBarItemUI, PauseAsksTheEngineOnlyWhileSomethingRuns) {
    auto& content = ZRStatusBarItem::shared().itemView().popoverContent();
    std::vector<std::string> commands;
    content.commandOverrideForTesting = [&](const std::string& action) { commands.push_back(action); };
    content.actions()->activate_action("pauseAllDownloaders");
    content.actions()->activate_action("start");
    content.actions()->activate_action("showHistory");
    EXPECT_EQ(commands, (std::vector<std::string>{"start", "showHistory"}));
    // The override holds a reference to the local vector but sits on the shared popover content,
    // so it must be cleared before this function returns.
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

// The popover's content as it loads in a run in that mode.
std::vector<std::string> freshMenuLabels(bool debugMode) {
    // The mode must be set before the content loads and can be put back straight afterwards: the
    // menu read below still reflects the mode at load time. Resetting it here keeps the shared
    // setup object from affecting other tests.
    ZRApplicationSetup::shared().setRunningInDebugMode(debugMode);
    Content content;
    content.viewDidLoad();
    ZRApplicationSetup::shared().setRunningInDebugMode(false);
    return menuLabels(content._menu());
}

TEST_F(ZRStatusBarItemUI, InDebugModeTheDebugSectionStandsBeforeTheLastThreeItems) {
    const auto labels = freshMenuLabels(true);
    // Fatal on purpose: with fewer than six entries, stepping back six from the end would leave
    // the vector.
    ASSERT_GE(labels.size(), 6u);
    const std::vector<std::string> tail(labels.end() - 6, labels.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"---", "Debug", "---", "Lumora Help", "Release Notes",
                                              "Quit Lumora"}));
}

TEST_F(ZRStatusBarItemUI, OutsideDebugModeTheMenuHasNoDebugSection) {
    const auto labels = freshMenuLabels(false);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Debug"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "---"), 0);
    EXPECT_EQ(labels.back(), "Quit Lumora");
}

// The share of a pixmap's inked pixels that stand out from a panel of that
// colour by a contrast ratio of at least 3 (the measure of the accessibility
// guidelines for graphics).
double shareReadableOn(const StatusNotifierItem::Pixmap& pixmap, const Gdk::RGBA& panel) {
    // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light, not of
    // stored channel values.
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](double r, double g, double b) {
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double background = luminance(panel.get_red(), panel.get_green(), panel.get_blue());
    int inked = 0, readable = 0;
    for (std::size_t i = 0; i + 3 < pixmap.argb.size(); i += 4) {
        const double alpha = pixmap.argb[i] / 255.0;
        // Mostly transparent pixels, such as faint antialiased edges, do not count as ink: an
        // alpha byte of 127 is left out and 128 is counted.
        if (alpha < 0.5) {
            continue;
        }
        // Blends the pixel with the panel as a desktop would, so partly opaque ink is judged by
        // the colour that is seen. White at alpha 0.8 over black gives 0.8.
        const auto over = [&](std::uint8_t c, double p) { return alpha * (c / 255.0) + (1 - alpha) * p; };
        const double ink =
            luminance(over(pixmap.argb[i + 1], panel.get_red()), over(pixmap.argb[i + 2], panel.get_green()),
                      over(pixmap.argb[i + 3], panel.get_blue()));
        const double ratio = (std::max(ink, background) + 0.05) / (std::min(ink, background) + 0.05);
        ++inked;
        readable += ratio >= 3 ? 1 : 0;
    }
    // A blank pixmap gives 0 instead of a division by zero, and so fails any positive threshold.
    return inked == 0 ? 0 : static_cast<double>(readable) / inked;
}

std::vector<std::uint8_t> alphaOf(const StatusNotifierItem::Pixmap& pixmap) {
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 0; i < pixmap.argb.size(); i += 4) {
        alpha.push_back(pixmap.argb[i]);
    }
    return alpha;
}

// Covers two ways to get the picture, by icon name and as raw pixels. In both the percentage has
// to stay out of the image, since the label already carries it.
TEST_F(ZRStatusBarItemUI, TheDesktopGetsASymbolicIconAndAPixmapThatLeavesThePercentageToTheLabel) {
    setShown(true);
    auto& view = ZRStatusBarItem::shared().itemView();
    EXPECT_EQ(propertyOnTheBus("IconName"), ZRStatusBarItemView::kSymbolicIconName);
    // A Lumora that is not installed brings the icon along for the desktop's theme.
    const std::string themePath = propertyOnTheBus("IconThemePath");
    ASSERT_FALSE(themePath.empty());
    // Follows the directory layout of an icon theme, where a desktop looks up a scalable
    // application icon by name. The file found there must match the bundled resource byte for
    // byte.
    const auto icon = std::filesystem::path(themePath) / "hicolor" / "scalable" / "apps" /
                      (std::string(ZRStatusBarItemView::kSymbolicIconName) + ".svg");
    const auto bundled = Gio::Resource::lookup_data_global(ZRStatusBarItemView::kSymbolicIconResource);
    gsize size = 0;
    const auto* data = static_cast<const char*>(bundled->get_data(size));
    EXPECT_EQ(testkit::readFile(icon), std::string(data, size));

    // The picture is the same while downloads run, but for its colour.
    view.overallProgressDidChange(0);
    const auto atRest = view.iconPixmap();
    for (double progress : {0.426, 0.999, 0.004}) {
        view.overallProgressDidChange(progress);
        // Comparing only the alpha bytes lets the colour change with activity, while any digit
        // drawn into the picture would alter the shape and fail.
        EXPECT_EQ(alphaOf(view.iconPixmap()), alphaOf(atRest)) << "no percentage drawn at " << progress;
        EXPECT_EQ(labelOnTheBus(), view.percentageText());
    }

    // It reads on dark panels and light ones, at rest and while downloading.
    const char* panels[] = {"#000000", "#242424", "#31363b", "#3584e4", "#eff0f1", "#ffffff"};
    const int side = ZRStatusBarItemView::kPixmapSize;
    rendertest::Rendering picture(side * 6, side * 2, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
        for (int row = 0; row < 2; ++row) {
            // The upper row shows the item at rest, the lower one at half progress; the pixmap is
            // fetched after the change because it follows the current state.
            view.overallProgressDidChange(row == 0 ? 0.0 : 0.5);
            const auto pixmap = view.iconPixmap();
            auto image = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, side, side);
            for (int i = 0; i < side * side; ++i) {
                const auto* p = &pixmap.argb[static_cast<std::size_t>(i) * 4];
                const double a = p[0] / 255.0;
                auto* out =
                    reinterpret_cast<std::uint32_t*>(image->get_data() + (i / side) * image->get_stride());
                // Cairo's format holds native 32-bit words with colours multiplied by alpha,
                // unlike the pixmap's plain bytes. Alpha 128 with red 255 becomes a red of 128.
                // Rows are addressed by the stride, which may be longer than the pixels need.
                out[i % side] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(std::lround(p[1] * a)) << 16) |
                                (std::uint32_t(std::lround(p[2] * a)) << 8) |
                                std::uint32_t(std::lround(p[3] * a));
            }
            // Cairo has to be told that the pixels were written directly, or it may go on using
            // what it had cached for the surface.
            image->mark_dirty();
            for (int column = 0; column < 6; ++column) {
                const Gdk::RGBA panel(panels[column]);
                // Less than a third of the ink has to stand out, so an icon with light and dark
                // parts can pass on opposite panels where a single tone might not.
                EXPECT_GE(shareReadableOn(pixmap, panel), 0.3) << panels[column] << " at " << row;
                cr->set_source_rgb(panel.get_red(), panel.get_green(), panel.get_blue());
                cr->rectangle(column * side, row * side, side, side);
                cr->fill();
                cr->set_source(image, column * side, row * side);
                cr->paint();
            }
        }
    });
    picture.surface()->write_to_png(rendertest::screenshotPath("status-item-pixmap.png").string());
    view.overallProgressDidChange(0);
}

// Runs once on a bus without a status area and once on one with it, replacing the fixture's
// session each time. The answer comes over the bus, so until the main loop runs the item must
// neither claim to know it nor log anything.
TEST_F(ZRStatusBarItemUI, WhetherTheDesktopShowsTheItemIsLoggedAndToldOnlyOnceTheBusAnswered) {
    const struct {
        const char* name;
        bool statusArea;
    } cases[] = {{"no status area", false}, {"a status area", true}};
    auto& item = ZRStatusBarItem::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        session.emplace(c.statusArea);
        ASSERT_TRUE(session->isReady());
        utils_tests::LogCapture log;
        const auto noStatusItemLines = [&] {
            const auto messages = log.messages();
            return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
                return message.find("shows no status items") != std::string::npos;
            });
        };
        setShown(true);
        EXPECT_FALSE(item.knowsStatusArea());
        EXPECT_EQ(noStatusItemLines(), 0) << "nothing is known before the bus answered";
        // An optional tells "not called yet" apart from "called with false", which a plain bool
        // could not do in the case without a status area.
        std::optional<bool> told;
        item.whenStatusAreaIsKnown([&](bool shown) { told = shown; });
        EXPECT_FALSE(told);
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return told.has_value(); }));
        EXPECT_EQ(*told, c.statusArea);
        EXPECT_EQ(item.isShown(), c.statusArea);
        // Waits on after the answer so that a late or repeated log line would show: exactly one is
        // expected without a status area, none with one.
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_EQ(noStatusItemLines(), c.statusArea ? 0 : 1);

        // No main loop runs between the request and the check, so the callback must be called
        // directly once the answer is known.
        bool toldAtOnce = false;
        item.whenStatusAreaIsKnown([&](bool) { toldAtOnce = true; });
        EXPECT_TRUE(toldAtOnce) << "asked later, the answer is there";

        // Withdrawn before the answer: told that nothing shows.
        setShown(true);
        // Showing the item again starts a new, unanswered query. Withdrawing it must settle the
        // waiting callback with false at once, even on a bus that has a status area; a callback
        // that was dropped would leave the optional empty and fail.
        std::optional<bool> withdrawn;
        item.whenStatusAreaIsKnown([&](bool shown) { withdrawn = shown; });
        setShown(false);
        EXPECT_EQ(withdrawn, false);
    }
}

TEST_F(ZRStatusBarItemUI, ASecondaryClickShowsTheMenuAloneAndOverAnOpenPopoverTheMenuAsWell) {
    setShown(true);
    auto& view = ZRStatusBarItem::shared().itemView();
    for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
        SCOPED_TRACE(method);
        GVariant* reply = callItem(StatusNotifierItem::kItemInterface, method, g_variant_new("(ii)", 20, 5));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return view.isGearMenuShown(); }));
        // A popover that opened shortly after the menu would escape an immediate check, so the
        // loop runs a little longer first.
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(view.isPopoverShown()) << "the menu alone";
        view.closeGearMenu();
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return !view.isGearMenuShown(); }));
    }

    view._togglePopover();
    ASSERT_TRUE(view.isPopoverShown());
    view.showGearMenu();
    EXPECT_TRUE(view.isGearMenuShown());
    EXPECT_TRUE(view.isPopoverShown());
    view.closeGearMenu();
    // The popover may have closed by itself in the meantime, and an unconditional toggle would
    // then open it and leave it open for the next test.
    if (view.isPopoverShown()) {
        view._togglePopover();
    }
}

TEST_F(ZRStatusBarItemUI, ThePlaceholderTakesDropsAsEveryOtherDropTargetDoes) {
    auto& content = ZRStatusBarItem::shared().itemView().popoverContent();
    GtkDropTarget* target = nullptr;
    // The list and each item fetched from it come with a reference that is given back. The target
    // found is then only borrowed: the widget keeps its controllers, so the pointer stays valid
    // while the placeholder lives.
    GListModel* controllers = gtk_widget_observe_controllers(content.noDownloadsView().gobj());
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_DROP_TARGET(controller)) {
            target = GTK_DROP_TARGET(controller);
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(target, nullptr);

    GFile* web = g_file_new_for_uri("http://127.0.0.1:9/dropped.mp4");
    // The list does not own the file, so both are released separately at the end. Setting the
    // boxed value copies the list, which leaves this one usable for the whole table.
    GSList* files = g_slist_append(nullptr, web);
    const struct {
        const char* name;
        GType type;
        std::function<void(GValue*)> fill;
    } cases[] = {
        {"a web address in a file list", GDK_TYPE_FILE_LIST, [&](GValue* v) { g_value_set_boxed(v, files); }},
        {"a single web address", G_TYPE_FILE, [&](GValue* v) { g_value_set_object(v, web); }},
        {"text", G_TYPE_STRING, [](GValue* v) { g_value_set_string(v, "see http://127.0.0.1:9/text.mp4"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, c.type);
        c.fill(&value);
        gboolean handed = FALSE;
        // Emits the signal directly in place of a real drag. The arguments are variadic, so the
        // coordinates must be written as doubles: a plain 10 would be passed as an int and
        // misread.
        g_signal_emit_by_name(target, "drop", &value, 10.0, 10.0, &handed);
        g_value_unset(&value);
        EXPECT_TRUE(handed) << "the links went to the engine";
        // Link processing outlasts the drop, so it is awaited before the next case; otherwise the
        // cases would overlap and work would reach into teardown.
        EXPECT_TRUE(apptest::waitFor([] { return !ZRDownloadsController::shared().isProcessingLinks(); }));
    }
    g_slist_free(files);
    g_object_unref(web);
}

}  // namespace
