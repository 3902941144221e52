/*
 * Calls the delegate's D-Bus services as a separate program would and checks which links reach the
 * download queue. A call travels from the client connection over a private bus to the delegate,
 * which picks links out of the text or the items and gives them to the engine. The reply can
 * arrive before the links are processed, so the queue is read through a helper that waits.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <giomm/dbusconnection.h>

#include <string>
#include <vector>

#include "src/support/AppDelegateFixture.h"
#include "testkit/BusFixture.h"

namespace {

// The services on a bus of the test's own: the delegate answers on one
// connection, the caller talks on another, as another program would.
class AppDelegateServicesUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        AppDelegateUITest::SetUp();
        ASSERT_TRUE(bus_.isReady());
        ASSERT_TRUE(delegate->registerServicesProvider(Glib::wrap(bus_.server(), true)));
    }

    void TearDown() override {
        // Undone before the base class takes the delegate apart, in the reverse order of SetUp.
        delegate->unregisterServicesProvider();
        AppDelegateUITest::TearDown();
    }

    struct Reply {
        bool done = false;
        bool ok = false;
        std::string error;
    };

    // Calls a method of the services and waits for the answer.
    Reply call(const char* method, GVariant* parameters) {
        testkit::BusReply answer;
        EXPECT_TRUE(bus_.call(answer, ZRAppDelegate::kServicesObjectPath,
                              ZRAppDelegate::kServicesInterfaceName, method, parameters));
        // A call counts as successful when it returned a value, even an empty one; a D-Bus error
        // leaves the value null and fills in the text.
        return {answer.done, answer.value != nullptr, answer.error};
    }

    std::vector<std::string> queuedURLs() {
        // Runs the loop briefly first, so that work handed over by the call can begin. Polling at
        // once could find the controller idle only because it had not started yet.
        testkit::runMainLoopFor(std::chrono::milliseconds(50));
        apptest::waitFor([] { return !ZRDownloadsController::shared().isProcessingLinks(); });
        testkit::runMainLoopUntilIdle();
        std::vector<std::string> urls;
        for (const auto& downloader : queue()) {
            urls.push_back(downloader->url().absoluteString());
        }
        return urls;
    }

    testkit::BusPair bus_;
};

// The full stop that ends the sentence is not part of the second address.
TEST_F(AppDelegateServicesUI, TheLinksOfADroppedTextReachTheEngineInOrder) {
    auto reply =
        call("DropStringOnDockIcon",
             g_variant_new("(s)", "Look at http://127.0.0.1:9/a.mp4 and then http://127.0.0.1:9/b.mp4."));
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(queuedURLs(),
              (std::vector<std::string>{"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"}));
}

// The queue is not emptied between the two calls, so the second check expects both downloads.
TEST_F(AppDelegateServicesUI, DroppedURLsReachTheEngine) {
    // The "^as" format takes a string array that ends with a null pointer.
    const gchar* urls[] = {"http://127.0.0.1:9/c.mp4", nullptr};
    auto reply = call("DropURLsOnDockIcon", g_variant_new("(^as)", urls));
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(queuedURLs(), std::vector<std::string>{"http://127.0.0.1:9/c.mp4"});

    // Items that are no URL may still hold links.
    const gchar* texts[] = {"see http://127.0.0.1:9/d.mp4", nullptr};
    reply = call("DropURLsOnDockIcon", g_variant_new("(^as)", texts));
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(queuedURLs(),
              (std::vector<std::string>{"http://127.0.0.1:9/c.mp4", "http://127.0.0.1:9/d.mp4"}));
}

TEST_F(AppDelegateServicesUI, WithoutALinkNothingHappensAndNoFailureIsReported) {
    EXPECT_TRUE(call("DropStringOnDockIcon", g_variant_new("(s)", "no links in here")).ok);
    const gchar* none[] = {nullptr};
    EXPECT_TRUE(call("DropURLsOnDockIcon", g_variant_new("(^as)", none)).ok);
    EXPECT_TRUE(queuedURLs().empty());
    EXPECT_TRUE(engine.events.empty()) << "the engine was not asked";
}

TEST_F(AppDelegateServicesUI, AnOversizedTextIsRefusedWithAnError) {
    // One character over the limit, the smallest length that must be refused.
    const std::string huge(ZRAppDelegate::kMaximumServicesTextLength + 1, 'x');
    auto reply = call("DropStringOnDockIcon", g_variant_new("(s)", huge.c_str()));
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.error.empty());
    EXPECT_TRUE(queuedURLs().empty());
}

}  // namespace
