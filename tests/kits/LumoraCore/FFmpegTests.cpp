/*
 * Calls ZRFFmpeg directly, without a controller or a server, and checks how it finds the program,
 * hands over arguments, reports progress and failures, and stops when cancelled. Most tests run
 * the real ffmpeg; the lookup test replaces it with a small script that records its arguments. A
 * run blocks until the program ends and returns an error or nothing, so an empty result means
 * success. The fixture supplies a work folder and a way to set or clear the preferred program.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/ZRFFmpeg.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>

using namespace enginetest;
using namespace streamfixtures;
namespace fs = std::filesystem;

namespace {

class FFmpegRunner : public EngineTest {
protected:
    fs::path folder() const { return testkit::TemporaryHome::root() / "work"; }
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(folder());
    }
    // Without a path the preference is cleared, and the lookup goes by PATH.
    void useProgram(const std::optional<fs::path>& path) {
        ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath,
                                    path ? std::optional<std::string>(path->string()) : std::nullopt);
    }
};

}  // namespace

TEST_F(FFmpegRunner, ArgumentsReachFFmpegAsTheyAreAndProgressIsReported) {
    // A name a shell would take apart; ffmpeg gets it as one argument.
    const fs::path output = folder() / "-clip 'one' ; $(touch pwned) `id`.mp4";
    std::vector<ZRFFmpeg::Progress> reports;
    ZRFFmpeg::Options options;
    // The fraction is measured against this length: two seconds written out of two expected give
    // about 1.
    options.expectedSeconds = 2.0;
    options.onProgress = [&](const ZRFFmpeg::Progress& progress) { reports.push_back(progress); };
    auto arguments = sourceInputs(2);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
                                       ZRFFmpeg::fileArgument(output)});
    const auto error = ZRFFmpeg::run(arguments, options);
    ASSERT_FALSE(error) << error->description();
    EXPECT_TRUE(near(probe(output).duration, 2.0, 0.2));
    // Had a shell seen the name, $(touch pwned) would have left a file in its working folder. Both
    // likely places are checked.
    EXPECT_FALSE(fs::exists(folder() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    // back() on an empty vector is undefined, so the test has to end here if nothing was reported.
    ASSERT_FALSE(reports.empty());
    EXPECT_NEAR(reports.back().outputSeconds, 2.0, 0.2);
    EXPECT_NEAR(reports.back().fraction, 1.0, 0.1);
    EXPECT_GT(reports.back().outputBytes, 0u);
}

TEST_F(FFmpegRunner, AFailureCarriesTheExitStatusAndWhatFFmpegSaid) {
    const auto error = ZRFFmpeg::run({"-i", ZRFFmpeg::fileArgument(folder() / "missing.ts"), "-c", "copy",
                                      ZRFFmpeg::fileArgument(folder() / "out.mp4")});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->type(), ZRError::ErrorType::postprocessingFailed);
    // The text holds two things: the status the program ended with and its own message about the
    // missing input.
    EXPECT_NE(error->text().find("exit status"), std::string::npos) << error->text();
    EXPECT_NE(error->text().find("No such file or directory"), std::string::npos) << error->text();
    EXPECT_FALSE(fs::exists(folder() / "out.mp4"));

    // The last 20 characters begin in the middle of the long line of x. That cut line is dropped,
    // along with the final line break, which leaves "last line". A text within the limit loses
    // only its line break.
    const std::string text = "first line\n" + std::string(700, 'x') + "\nlast line\n";
    EXPECT_EQ(ZRFFmpeg::tail(text, 20), "last line");
    EXPECT_EQ(ZRFFmpeg::tail("short\n"), "short");
}

TEST_F(FFmpegRunner, TheProgramIsTheChosenOneOrThePackagesAndAMissingOneIsAClearError) {
    // The choice in the preferences, when it can be run.
    const fs::path fake = folder() / "ffmpeg";
    // The script writes one argument per line next to itself, as ffmpeg.args, and reports success.
    testkit::writeFile(fake,
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit 0\n");
    ::chmod(fake.c_str(), 0755);
    useProgram(fake);
    ASSERT_EQ(std::get<fs::path>(ZRFFmpeg::locate()), fake);
    ASSERT_FALSE(ZRFFmpeg::run({"-i", "a b", "*", "$HOME"}));
    // The fixed options come before the caller's. "a b" is still one argument, and * and $HOME are
    // not expanded, so no shell was involved.
    EXPECT_EQ(testkit::readFile(folder() / "ffmpeg.args"),
              "-nostdin\n-hide_banner\n-nostats\n-loglevel\nerror\n-progress\npipe:1\n-i\na b\n*\n$HOME\n");

    // One path does not exist and the other is a folder. Neither may be used, and neither may
    // quietly give way to the ffmpeg on PATH.
    const std::optional<fs::path> unusable[] = {folder() / "no" / "ffmpeg", folder()};
    for (const auto& path : unusable) {
        useProgram(path);
        auto located = ZRFFmpeg::locate();
        ASSERT_TRUE(std::holds_alternative<ZRError>(located)) << path->string();
        const ZRError& error = std::get<ZRError>(located);
        EXPECT_EQ(error.type(), ZRError::ErrorType::postprocessingFailed);
        EXPECT_NE(error.text().find(path->string()), std::string::npos);
        EXPECT_NE(error.text().find("\"ffmpeg\""), std::string::npos) << "names the package";
        // run() passes on the very error locate() gives and starts nothing.
        EXPECT_EQ(ZRFFmpeg::run({"-version"}), error);
    }
    ::chmod(fake.c_str(), 0644);
    useProgram(fake);
    EXPECT_TRUE(std::holds_alternative<ZRError>(ZRFFmpeg::locate())) << "not executable";

    // Without a choice: the one on PATH, and without one there the package's name.
    useProgram(std::nullopt);
    EXPECT_EQ(std::get<fs::path>(ZRFFmpeg::locate()).filename(), "ffmpeg");
    // Copied into a string because the pointer from g_getenv may no longer be valid once the
    // variable is set.
    const std::string path = g_getenv("PATH");
    // The work folder becomes the only place to search, and the script in it is deleted next, so
    // no ffmpeg can be found.
    g_setenv("PATH", folder().c_str(), TRUE);
    ::unlink(fake.c_str());
    auto missing = ZRFFmpeg::locate();
    // Restored before the assertions: a failed one leaves the test at once, and later tests would
    // run without a usable PATH.
    g_setenv("PATH", path.c_str(), TRUE);
    ASSERT_TRUE(std::holds_alternative<ZRError>(missing));
    EXPECT_NE(std::get<ZRError>(missing).text().find("apt install ffmpeg"), std::string::npos);
}

TEST_F(FFmpegRunner, CancellingEndsTheProgram) {
    // Atomic because the other thread sets it while run() asks for it on this one.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    ZRFFmpeg::Options options;
    options.isCancelled = [&] { return cancel.load(); };
    const auto started = std::chrono::steady_clock::now();
    // An endless source: only cancelling ends it.
    const auto error = ZRFFmpeg::run({"-re", "-f", "lavfi", "-i", "testsrc", "-f", "null", "-"}, options);
    // Joined before any assertion, since leaving the test with a joinable thread would end the
    // whole test program.
    canceller.join();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isCancellation());
    // The flag is set after 300 ms; the rest of the five seconds is room for ffmpeg to shut down
    // on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The two inputs are separate files, and the joined one must hold both tracks at full length. The
// container follows the output's extension, here Matroska for .mkv.
TEST_F(FFmpegRunner, RemuxingJoinsAVideoAndASoundTrack) {
    Media media;
    const fs::path tracks = media.tracks();
    const fs::path output = folder() / "joined.mkv";
    ASSERT_FALSE(ZRFFmpeg::remux({tracks / "video.mp4", tracks / "audio.mp4"}, output));
    const MediaInfo info = probe(output);
    EXPECT_TRUE(info.hasVideo && info.hasAudio);
    EXPECT_TRUE(near(info.duration, Media::kSeconds));
    EXPECT_NE(info.formatName.find("matroska"), std::string::npos);
    // An empty list of inputs is answered with an error.
    const auto failed = ZRFFmpeg::remux({}, output);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->type(), ZRError::ErrorType::postprocessingFailed);
}
