/*
 * Tests the preview window for queued downloads: which clip it plays, how it steps through the
 * queue, what size it takes and what closing it does. The tests make short clips with ffmpeg,
 * queue scripted downloads that offer those files as previews, and open the shared window
 * controller on one of them. Closing the window ends the shared controller, so TearDown closes it
 * and checks that none is left before it empties the queue. Playback runs on the main loop, which
 * the tests keep turning while they wait.
 */
#include <gtest/gtest.h>

#include <gtkmm/mediastream.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/quicklook/ZRQuickLookWindowController.h"

namespace fs = std::filesystem;
using Controller = ZRQuickLookWindowController;

namespace {

// A two-second picture clip, made once per test by ffmpeg.
fs::path makeClip(const std::string& name) {
    const fs::path clip = testkit::TemporaryHome::root() / name;
    // ffmpeg has to be on the path. The file name stands in single quotes for the shell, so it
    // must not contain one itself. With -y a clip of the same name is overwritten. A failure is
    // reported, but the path is returned all the same.
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=25 "
        "-c:v libvpx -b:v 200k '" +
        clip.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return clip;
}

class QuickLookUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // With automatic starts off, the queue stays as the test filled it.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        // existingShared is used because shared would make a controller just to have its window
        // closed.
        if (auto* controller = Controller::existingShared()) {
            controller->window().close();
        }
        testkit::runMainLoopUntilIdle();
        // A controller left over would bring its window and its download into the next test.
        EXPECT_EQ(Controller::existingShared(), nullptr);
        ZRDownloadsController::shared().removeDownloaders(ZRDownloadsController::shared().downloaders());
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    // A queued download whose preview is the file, of the size given.
    std::shared_ptr<apptest::ScriptedDownloader> queue(const std::string& title, const fs::path& media,
                                                       int width = 320, int height = 240) {
        // The title becomes part of the address, so downloads with different titles have different
        // addresses. Encoding it allows titles with spaces.
        auto downloader = apptest::ScriptedDownloader::make(
            "https://example.com/" + addingPercentEncoding(title, URLAllowedCharacters::pathSegment) +
            ".webm");
        ZRVideoQuality quality;
        quality.url = URL::fileURL(media);
        quality.width = width;
        quality.height = height;
        quality.format = ZRVideoQuality::Format::webm;
        // The one quality is both the whole offer and the chosen one. Its width and height are
        // merely claimed: the clip itself is 320 x 240 whatever is passed, so size tests need no
        // large clips.
        downloader->offer(ZRDownloadQualities{{quality}, {}, {}}, quality);
        auto metadata = downloader->metadata();
        metadata.title = title;
        downloader->setMetadata(metadata);
        ZRDownloadsController::shared().addDownloaders({downloader});
        return downloader;
    }

    // As the row's action does.
    static Controller& quickLook(const std::shared_ptr<ZRDownloader>& downloader) {
        // The download is set before the window is shown. If a controller is already there it is
        // used again, otherwise shared makes one.
        auto& controller = Controller::shared();
        controller.setDownloader(downloader);
        controller.showWindow();
        testkit::runMainLoopUntilIdle();
        return controller;
    }

    // A stream can say it is playing before anything has moved, so a timestamp above zero is asked
    // for as well. Without a preview there is no stream, hence the null check first.
    static bool isPlayingAhead(Controller& controller) {
        auto stream = controller.playerView().get_media_stream();
        return stream && stream->is_prepared() && stream->get_playing() && stream->get_timestamp() > 0;
    }
};

TEST_F(QuickLookUI, APreviewPlaysAndTheStepButtonsWalkTheQueue) {
    const fs::path clip = makeClip("clip.webm");
    const fs::path other = makeClip("other.webm");
    auto first = queue("First", clip);
    auto second = queue("Second", other);

    auto& controller = quickLook(first);
    EXPECT_EQ(controller.titleLabel().get_text(), "First");
    EXPECT_EQ(controller.mediaURL(), std::optional<URL>(URL::fileURL(clip)));
    // The message is built only when the wait fails. It looks for the stream again because there
    // may be none, or one without an error.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return isPlayingAhead(controller); }, std::chrono::seconds(20)))
        << (controller.playerView().get_media_stream() &&
                    controller.playerView().get_media_stream()->get_error()
                ? controller.playerView().get_media_stream()->get_error().what()
                : std::string("no error"));

    // The queue does not wrap around. At its ends the button gets the wobble class and the
    // download stays the same.
    controller.previous(controller.previousButton());
    EXPECT_TRUE(controller.previousButton().has_css_class(Controller::kWobbleClass)) << "the first shakes";
    EXPECT_EQ(controller.downloader(), first);

    controller.next(controller.nextButton());
    EXPECT_EQ(controller.downloader(), second);
    EXPECT_EQ(controller.titleLabel().get_text(), "Second");
    EXPECT_EQ(controller.mediaURL(), std::optional<URL>(URL::fileURL(other)));
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return isPlayingAhead(controller); }, std::chrono::seconds(20)));

    controller.next(controller.nextButton());
    EXPECT_TRUE(controller.nextButton().has_css_class(Controller::kWobbleClass)) << "the last shakes";
    EXPECT_EQ(controller.downloader(), second) << "and keeps playing what it played";
    EXPECT_TRUE(controller.playerView().get_media_stream()->get_playing());
    ASSERT_TRUE(testkit::runMainLoopUntil([&] {
        return !controller.nextButton().has_css_class(Controller::kWobbleClass);
    })) << "a shake ends by itself";

    controller.previous(controller.previousButton());
    EXPECT_EQ(controller.downloader(), first);
}

TEST_F(QuickLookUI, ADownloadGoneFromTheQueueDoesNotStep) {
    const fs::path clip = makeClip("clip.webm");
    auto first = queue("First", clip);
    auto second = queue("Second", clip);
    auto& controller = quickLook(first);
    // The window still shows the first download, but that one no longer has a place in the queue,
    // so there is no neighbour to step to. The buttons don't shake either, since a shake stands
    // for an end of the queue.
    ZRDownloadsController::shared().removeDownloaders({first});
    controller.next(controller.nextButton());
    controller.previous(controller.previousButton());
    EXPECT_EQ(controller.downloader(), first);
    EXPECT_FALSE(controller.nextButton().has_css_class(Controller::kWobbleClass));
    EXPECT_FALSE(controller.previousButton().has_css_class(Controller::kWobbleClass));
}

TEST_F(QuickLookUI, TheWindowTakesThePreviewsSizeAndHalvesAVeryWideOne) {
    struct Case {
        int width, height;
        std::optional<std::pair<int, int>> expected;
    };
    // A width above 2048 halves both sides in whole numbers: 2049 x 1000 becomes 1024 x 500, while
    // 2048 x 1152 stays as it is. A zero on either side means the size is unknown and gives no
    // value.
    const std::vector<Case> cases = {
        {3840, 2160, std::pair{1920, 1080}},
        {2048, 1152, std::pair{2048, 1152}},
        {2049, 1000, std::pair{1024, 500}},
        {640, 0, std::nullopt},
        {0, 480, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Controller::contentSizeFor(c.width, c.height), c.expected) << c.width << "x" << c.height;
    }

    const fs::path clip = makeClip("clip.webm");
    // Sizes that fit the test's screen of 1280 x 800.
    auto wide = queue("Wide", clip, 2560, 1440);
    auto unknown = queue("Unknown", clip, 0, 0);
    auto small = queue("Small", clip, 640, 360);
    auto& controller = quickLook(wide);
    // The window's default height includes the title bar, so that is taken off to get the size of
    // the picture area.
    auto contentSize = [&] {
        int width = 0, height = 0;
        controller.window().get_default_size(width, height);
        return std::pair(width, height - controller.titleBarHeight());
    };
    // 2560 is above 2048, so 2560 x 1440 is halved to 1280 x 720.
    EXPECT_EQ(contentSize(), std::pair(1280, 720));
    controller.next(controller.nextButton());
    EXPECT_EQ(contentSize(), std::pair(1280, 720)) << "an unknown size keeps the window's";
    controller.next(controller.nextButton());
    EXPECT_EQ(contentSize(), std::pair(640, 360));
    // The shown window follows (less what the window's frame takes off its inside).
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return controller.playerView().get_width() <= 640; }));
    EXPECT_NEAR(controller.playerView().get_width(), 640, 16);
    EXPECT_NEAR(controller.playerView().get_height(), 360, 16);
}

TEST_F(QuickLookUI, ADownloadWithoutPreviewShowsAnEmptyWindow) {
    // This download is queued without a quality or a title, so there is nothing to play and the
    // window must cope with neither.
    auto plain = apptest::ScriptedDownloader::make("https://example.com/page");
    ZRDownloadsController::shared().addDownloaders({plain});
    auto& controller = quickLook(plain);
    EXPECT_EQ(controller.titleLabel().get_text(), "");
    EXPECT_FALSE(controller.playerView().get_media_stream());
    EXPECT_EQ(controller.mediaURL(), std::nullopt);
}

TEST_F(QuickLookUI, ClosingStopsPlaybackAndTheNextQuickLookOpensAFreshWindow) {
    const fs::path clip = makeClip("clip.webm");
    auto first = queue("First", clip);
    // Held as a pointer that is not used again after the close below, because the controller is
    // gone by then.
    auto* controller = &quickLook(first);
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return isPlayingAhead(*controller); }, std::chrono::seconds(20)));
    // This reference keeps the stream alive past its controller, so that it can still be asked
    // whether it plays.
    auto stream = controller->playerView().get_media_stream();
    controller->window().close();
    EXPECT_FALSE(stream->get_playing()) << "the sound stops at once";
    // The shared controller must be gone when close returns, before the main loop gets another
    // turn.
    EXPECT_EQ(Controller::existingShared(), nullptr);
    testkit::runMainLoopUntilIdle();

    auto& fresh = quickLook(first);
    EXPECT_EQ(fresh.downloader(), first);
    EXPECT_TRUE(fresh.window().get_visible());
}

}  // namespace

namespace {

TEST_F(QuickLookUI, ThePlayerIsDarkInEitherTheme) {
    const fs::path clip = makeClip("clip.webm");
    auto& controller = quickLook(queue("A Clip With A Title", clip));
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return isPlayingAhead(controller); }, std::chrono::seconds(20)));
    std::optional<apptest::WidgetPicture> light;
    {
        // The variant ends with its block, so the light theme is over before the dark picture is
        // taken.
        apptest::ThemeVariant theme(false);
        light = apptest::savePicture(controller.window(), "quick-look-light");
    }
    ASSERT_TRUE(light);
    std::optional<apptest::WidgetPicture> dark;
    {
        apptest::ThemeVariant theme(true);
        dark = apptest::savePicture(controller.window(), "quick-look-dark");
    }
    ASSERT_TRUE(dark);
    // The light picture is the one that is measured, as the player's frame has to stay dark there.
    // For the dark theme it is enough that the picture was made.
    EXPECT_LT(light->meanBrightness, 0.6) << "a dark frame in the light theme too: " << light->file;
}

}  // namespace
