/*
 * Runs a dock icon progress object against a private message bus and checks both what it signals
 * and what it draws. The fixture opens two connections to that bus: the progress object sends on
 * one, and a listener on the other unpacks each Update signal into a queue. A test changes the
 * progress value or the shared tile's badge, then takes the next update from the queue while the
 * main loop runs. Drawing is checked on the object itself, through its current image and update
 * count. The last test does without the fixture, so nothing hands its object a connection.
 */
#include <gtest/gtest.h>

#include <giomm/dbusconnection.h>
#include <giomm/init.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRDockIconProgress.h"
#include "ZRCoreUI/ZRDockTile.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

// One Update signal as a listener on the bus saw it.
struct Update {
    std::string applicationURI;
    // A lookup leaves its target alone when the key is missing, so a number left out of the signal
    // stays -1, which no case expects.
    double progress = -1;
    bool progressVisible = false;
    gint64 count = -1;
    bool countVisible = false;
};

// Takes over the caller's reference to the connection: the constructor adds none and the
// destructor drops one. The subscription keeps the address of this object, so it has to stay where
// it was built; the fixture emplaces it.
class LauncherEntryListener {
public:
    explicit LauncherEntryListener(GDBusConnection* connection) : connection_(connection) {
        // The null sender, path and first argument match every sender and object on the bus, so
        // only interface and signal name filter.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, ZRDockIconProgress::kInterface, ZRDockIconProgress::kSignal, nullptr,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                Update update;
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                // The "&s" lends a string that belongs to the parameters, hence the copy into the
                // update; the "@a{sv}" gives a new reference, hence the unref below.
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                update.applicationURI = uri;
                g_variant_lookup(properties, "progress", "d", &update.progress);
                g_variant_lookup(properties, "progress-visible", "b", &update.progressVisible);
                g_variant_lookup(properties, "count", "x", &update.count);
                g_variant_lookup(properties, "count-visible", "b", &update.countVisible);
                g_variant_unref(properties);
                static_cast<LauncherEntryListener*>(data)->updates.push_back(update);
            },
            this, nullptr);
    }
    ~LauncherEntryListener() {
        // Unsubscribing needs the connection, so it comes before the reference is dropped.
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        g_object_unref(connection_);
    }

    // Waits for the next update after the ones seen so far.
    std::optional<Update> next() {
        // Updates are handed out in order of arrival, none skipped: with two queued and one
        // consumed, 2 > 1 ends the wait and updates[1] is returned. A timeout consumes nothing.
        const auto seen = consumed_;
        if (!testkit::runMainLoopUntil([&] { return updates.size() > seen; }, std::chrono::seconds(5))) {
            return std::nullopt;
        }
        return updates[consumed_++];
    }

    std::vector<Update> updates;

private:
    GDBusConnection* connection_;
    guint subscription_ = 0;
    std::size_t consumed_ = 0;
};

// An icon whose picture is a plain square; it may keep its icon while idle.
class TestDockProgress : public ZRDockIconProgress {
public:
    TestDockProgress() : ZRDockIconProgress("com.example.Test.desktop") {}
    bool keepsIcon = false;
    int imagesMade = 0;

protected:
    Cairo::RefPtr<Cairo::ImageSurface> createProgressImage() override {
        ++imagesMade;
        return Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 4, 4);
    }
    bool providesCustomIconEvenWithNoProgress() const override { return keepsIcon; }
};

class DockIconProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Glib::wrap below needs the giomm types registered, which this does.
        Gio::init();
        ASSERT_TRUE(bus.isRunning());
        GDBusConnection* sender = bus.connect();
        ASSERT_NE(sender, nullptr);
        progress.setConnection(Glib::wrap(sender));
        listener.emplace(bus.connect());
        // The tile is shared by the whole process, so a badge left by an earlier test would show
        // up in this one's count.
        ZRDockTile::shared().setBadgeLabel(std::nullopt);
        testkit::runMainLoopUntilIdle();
    }

    // Members are destroyed in reverse order: listener and progress go before the bus they are
    // connected to.
    testkit::PrivateBus bus;
    TestDockProgress progress;
    std::optional<LauncherEntryListener> listener;
};

TEST_F(DockIconProgressTest, ProgressGoesOutAsTheLauncherEntryOfTheDesktopFile) {
    struct Case {
        double value;
        double sent;
        bool visible;
    };
    // Values are clamped to 0...1, and the bar is visible only strictly between the ends: -0.2
    // goes out as a hidden 0, 1.7 as a hidden 1, while 0.004 still shows.
    const std::vector<Case> cases = {{0.25, 0.25, true}, {1.0, 1.0, false}, {0.5, 0.5, true},
                                     {-0.2, 0.0, false}, {1.7, 1.0, false}, {0.004, 0.004, true}};
    for (const auto& c : cases) {
        progress.setProgressValue(c.value);
        const auto update = listener->next();
        ASSERT_TRUE(update) << c.value;
        EXPECT_EQ(update->applicationURI, "application://com.example.Test.desktop");
        EXPECT_DOUBLE_EQ(update->progress, c.sent) << c.value;
        EXPECT_EQ(update->progressVisible, c.visible) << c.value;
        EXPECT_FALSE(update->countVisible);
    }
}

TEST_F(DockIconProgressTest, StepsTooSmallToSeeWaitForAVisibleOne) {
    progress.setProgressValue(0.5);
    ASSERT_TRUE(listener->next());
    const unsigned drawn = progress.updateCount();
    for (int step = 1; step <= 3; ++step) {
        // Gives 0.501, 0.502 and 0.503: the value is stored each time, but the distance from the
        // drawn 0.5 stays too small for a new drawing.
        progress.setProgressValue(0.5 + step * 0.001);
    }
    EXPECT_DOUBLE_EQ(progress.progressValue(), 0.503);
    EXPECT_EQ(progress.updateCount(), drawn) << "nothing drawn for steps under a pixel";
    progress.setProgressValue(0.51);
    // The listener returns the oldest unread update, so getting 0.51 here also shows that no
    // signal went out for the small steps.
    const auto update = listener->next();
    ASSERT_TRUE(update);
    EXPECT_DOUBLE_EQ(update->progress, 0.51);
    progress.setProgressValue(1.0);
    const auto done = listener->next();
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->progressVisible) << "the end is always sent";
}

TEST_F(DockIconProgressTest, TheCountFollowsTheTilesBadge) {
    struct Case {
        std::optional<std::string> label;
        gint64 count;
        bool visible;
    };
    // Only a label that is wholly a number of zero or more is shown as a count. The others send a
    // hidden 0. The empty label after no label still brings an update though count and visibility
    // are the same: it is the label that is compared.
    const std::vector<Case> cases = {
        {"3", 3, true}, {"12", 12, true}, {"0", 0, true},   {std::nullopt, 0, false},
        {"", 0, false}, {"3+", 0, false}, {"-1", 0, false},
    };
    for (const auto& c : cases) {
        ZRDockTile::shared().setBadgeLabel(c.label);
        const auto update = listener->next();
        ASSERT_TRUE(update) << c.label.value_or("<none>");
        EXPECT_EQ(update->count, c.count) << c.label.value_or("<none>");
        EXPECT_EQ(update->countVisible, c.visible) << c.label.value_or("<none>");
    }
    const auto sent = listener->updates.size();
    ZRDockTile::shared().setBadgeLabel("-1");
    // That nothing is sent can only be seen by letting the loop run for a while.
    testkit::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(listener->updates.size(), sent) << "no change, no update";
}

TEST_F(DockIconProgressTest, TheCustomIconIsDrawnWhileProgressShowsOrWhenItIsKept) {
    progress.updateDockIcon();
    // With no progress and no icon kept, the update does not even ask for a picture.
    EXPECT_FALSE(progress.currentImage());
    EXPECT_EQ(progress.imagesMade, 0);
    progress.setProgressValue(0.3);
    EXPECT_TRUE(progress.currentImage());
    progress.setProgressValue(1);
    EXPECT_FALSE(progress.currentImage()) << "done: the plain icon again";

    progress.keepsIcon = true;
    progress.updateDockIcon();
    EXPECT_TRUE(progress.currentImage());
    // Two direct updates and two value changes make four; updates that leave the plain icon count
    // too.
    EXPECT_EQ(progress.updateCount(), 4u);
}

TEST(DockIconProgressWithoutBusTest, NoBusIsNoFailure) {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    TestDockProgress progress;
    progress.setProgressValue(0.5);
    EXPECT_DOUBLE_EQ(progress.progressValue(), 0.5);
    // Drawing does not depend on the bus: the value is kept and the picture made all the same.
    EXPECT_TRUE(progress.currentImage());
}

}  // namespace
