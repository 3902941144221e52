/*
 * Tests how pasted text becomes downloads: first the pure rule that decides whether the lines form
 * a playlist, then the sheet that applies it. The sheet tests type into a real GTK text view,
 * confirm, answer the alerts from a script and compare the shared download queue with what was
 * expected. Text that qualifies as a playlist leads to a question and is then queued directly or
 * handed to link processing, while other text goes to link processing at once. The queue and
 * preferences are shared across the process, so the fixture sets them up and clears them around
 * every test.
 */
#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZROpenURLsController.h"

namespace {

// Flattens the URLs to strings, keeping their order, so that expectations can be written as plain
// literals.
std::vector<std::string> texts(const std::vector<URL>& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) {
        result.push_back(url.absoluteString());
    }
    return result;
}

TEST(OpenURLsPlaylistTest, OnlyTwoOrMoreLinesThatAreAllWebLinksMayFormAPlaylist) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one line", "http://127.0.0.1:9/a.mp4", {}},
        {"two lines",
         "http://127.0.0.1:9/a.mp4\nhttps://127.0.0.1:9/b.mp4",
         {"http://127.0.0.1:9/a.mp4", "https://127.0.0.1:9/b.mp4"}},
        {"a blank line between",
         "http://127.0.0.1:9/a\n\nhttp://127.0.0.1:9/b\n",
         {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}},
        {"Windows line ends",
         "http://127.0.0.1:9/a\r\nhttp://127.0.0.1:9/b",
         {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}},
        {"a bare host and path", "http://127.0.0.1:9/a\n127.0.0.1:9/b", {}},
        {"another scheme", "http://127.0.0.1:9/a\nftp://127.0.0.1:9/b", {}},
        {"a prefix that is no link", "httpfoo\nhttpbar", {}},
        {"a line with words after the link", "http://127.0.0.1:9/a see this\nhttp://127.0.0.1:9/b", {}},
        {"case matters", "HTTP://127.0.0.1:9/a\nhttp://127.0.0.1:9/b", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(ZROpenURLsController::playlistURLs(c.text)), c.expected) << c.what;
    }
}

class ZROpenURLsControllerUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Keeps queued items from starting by themselves, so the tests examine the queue without
        // any transfer running.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // The shared controller outlives this fixture but is given a pointer to one of its
        // members, hence the reset to null in TearDown.
        ZRDownloadsController::shared().setDelegate(&engine);
        mainWindow.set_default_size(400, 300);
        mainWindow.present();
        ZRApplication::shared().setMainWindow(&mainWindow);
        testkit::runMainLoopUntilIdle();
    }

    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        // Link processing must finish before the queue is emptied, or a late result could add a
        // downloader after the removal and leak into the next test.
        apptest::waitFor([&] { return !queue.isProcessingLinks(); });
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        // Detached only after the removal and the idle run, so notifications caused by them still
        // find a live delegate.
        queue.setDelegate(nullptr);
        ZRApplication::shared().setMainWindow(nullptr);
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    // Opens the sheet, types the text and confirms.
    void enterAndOpen(const std::string& text) {
        // Opening comes first because it empties the text view; text set earlier would be lost. A
        // failed assertion here returns from this helper only, not from the calling test.
        controller.runOpenPanel();
        ASSERT_TRUE(controller.isShown());
        controller.textView().get_buffer()->set_text(text);
        controller.open();
    }

    std::string sheetText() const { return controller.textView().get_buffer()->get_text(); }

    static std::vector<std::shared_ptr<ZRDownloader>> queue() {
        return ZRDownloadsController::shared().downloaders();
    }

    // Checks both conditions together: the count alone could match while processing is still about
    // to add more links.
    bool waitForQueue(std::size_t count) {
        auto& engineQueue = ZRDownloadsController::shared();
        return apptest::waitFor(
            [&] { return engineQueue.numberOfDownloaders() == count && !engineQueue.isProcessingLinks(); });
    }

    apptest::RecordingEngineDelegate engine;
    Gtk::Window mainWindow;
    // Declared after the window it is built on, so it is destroyed before that window.
    ZROpenURLsController controller{mainWindow};
};

TEST_F(ZROpenURLsControllerUI, TheSheetIsModalToTheMainWindowAndStartsEmpty) {
    controller.runOpenPanel();
    controller.textView().get_buffer()->set_text("left over");
    controller.cancel();
    EXPECT_FALSE(controller.isShown());
    EXPECT_EQ(sheetText(), "left over") << "kept until the sheet opens again";
    controller.runOpenPanel();
    EXPECT_TRUE(controller.isShown());
    EXPECT_EQ(controller.openWindow().get_transient_for(), &mainWindow);
    EXPECT_TRUE(controller.openWindow().get_modal());
    EXPECT_EQ(sheetText(), "");
    controller.cancel();
}

TEST_F(ZROpenURLsControllerUI, OneLinkOrLinksInATextGoStraightToTheIntake) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> queued;
    };
    // None of these texts passes the playlist rule. In the second, the bare host on line two fails
    // it, and only the first link is then queued. In the third, the full stop ending the sentence
    // must not become part of the link to b.mp4.
    const std::vector<Case> cases = {
        {"one line", "http://127.0.0.1:9/one.mp4", {"http://127.0.0.1:9/one.mp4"}},
        {"a line without the http prefix",
         "http://127.0.0.1:9/two.mp4\n127.0.0.1:9/bare.mp4",
         {"http://127.0.0.1:9/two.mp4"}},
        {"links within sentences",
         "Look: http://127.0.0.1:9/a.mp4 and http://127.0.0.1:9/b.mp4.",
         {"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"}},
    };
    for (const auto& c : cases) {
        // Has no scripted answers, since no alert is expected; a fresh one each round keeps what
        // was seen separate.
        apptest::AlertAnswerer answerer;
        enterAndOpen(c.text);
        ASSERT_TRUE(waitForQueue(c.queued.size())) << c.what;
        std::vector<std::string> queued;
        for (const auto& downloader : queue()) {
            queued.push_back(downloader->url().absoluteString());
            EXPECT_FALSE(downloader->metadata().playlistInformation) << c.what;
        }
        EXPECT_EQ(queued, c.queued) << c.what;
        EXPECT_TRUE(answerer.seen().empty()) << c.what << ": no playlist question";
        EXPECT_FALSE(controller.isShown()) << c.what;
        // Without this, the one item left from the first case would satisfy the second case's wait
        // for a count of one at once.
        ZRDownloadsController::shared().removeDownloaders(queue());
    }
}

TEST_F(ZROpenURLsControllerUI, TextWithoutLinksSaysSoAndKeepsTheSheet) {
    apptest::AlertAnswerer answerer({{"OK"}});
    enterAndOpen("just some words\nand more words");
    // Fatal on mismatch because the next line indexes the first alert.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].message, "No URLs found!");
    EXPECT_TRUE(controller.isShown());
    EXPECT_EQ(sheetText(), "just some words\nand more words");
    EXPECT_TRUE(queue().empty());
    controller.cancel();
}

TEST_F(ZROpenURLsControllerUI, APlaylistIsNumberedInOrderUnderItsName) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;
    };
    // Runs once with a name and once with an empty entry, which must be stored as no name rather
    // than as an empty string.
    for (const auto& c : std::vector<Case>{{"Summer trip", "Summer trip"}, {"", std::nullopt}}) {
        // Each inner list answers one alert: the button to press, then the text to enter if there
        // is a field.
        apptest::AlertAnswerer answerer({{"Playlist"}, {"Continue", c.name}});
        // The blank line must not use up a number: 3.mp4 stands on the fourth line but is item 3
        // of 3.
        enterAndOpen("http://127.0.0.1:9/1.mp4\nhttp://127.0.0.1:9/2.mp4\n\nhttp://127.0.0.1:9/3.mp4");
        ASSERT_EQ(answerer.seen().size(), 2u);
        EXPECT_EQ(answerer.seen()[0].message,
                  "Would you like to add these links as a playlist or individually?");
        EXPECT_EQ(answerer.seen()[0].informative, "Playlist download will have the links indexed.");
        // Left to right on screen: the first button stands rightmost.
        EXPECT_EQ(answerer.seen()[0].buttons,
                  (std::vector<std::string>{"Cancel", "Individually", "Playlist"}));
        EXPECT_EQ(answerer.seen()[1].message, "Please enter playlist name:");
        const auto downloads = queue();
        ASSERT_EQ(downloads.size(), 3u) << "added in one call, without link processing";
        for (int i = 0; i < 3; ++i) {
            const auto& download = downloads[static_cast<std::size_t>(i)];
            EXPECT_EQ(download->url().absoluteString(),
                      "http://127.0.0.1:9/" + std::to_string(i + 1) + ".mp4");
            const auto info = download->metadata().playlistInformation;
            ASSERT_TRUE(info);
            // Positions count from one, so the item at index 0 carries 1, and every item carries
            // the total of 3.
            EXPECT_EQ(*info, (ZRDownloader::PlaylistInformation{i + 1, c.stored, 3, false}));
        }
        EXPECT_FALSE(controller.isShown());
        ZRDownloadsController::shared().removeDownloaders(downloads);
    }
}

// Takes one sheet through three attempts: cancelled at the first question, cancelled at the name,
// then confirmed as separate links.
TEST_F(ZROpenURLsControllerUI, IndividuallyGoesToTheIntakeAndCancellingKeepsTheSheet) {
    const std::string links = "http://127.0.0.1:9/x.mp4\nhttp://127.0.0.1:9/y.mp4";
    {
        apptest::AlertAnswerer answerer({{"Cancel"}});
        enterAndOpen(links);
        EXPECT_EQ(answerer.answered(), 1u);
        EXPECT_TRUE(controller.isShown());
        EXPECT_EQ(sheetText(), links);
    }
    {
        apptest::AlertAnswerer answerer({{"Playlist"}, {"Cancel"}});
        // Calls open directly because reopening the panel would clear the text, so this also shows
        // that the kept links can be used again.
        controller.open();
        EXPECT_EQ(answerer.answered(), 2u);
        EXPECT_TRUE(controller.isShown()) << "cancelling the name keeps the sheet";
        EXPECT_TRUE(queue().empty());
    }
    apptest::AlertAnswerer answerer({{"Individually"}});
    controller.open();
    // Unlike the playlist path, this one goes through link processing, so the queue has to be
    // awaited before its first item is read.
    ASSERT_TRUE(waitForQueue(2));
    EXPECT_FALSE(queue()[0]->metadata().playlistInformation);
    EXPECT_FALSE(controller.isShown());
}

}  // namespace
