/*
 * Runs HLS downloads through the real ffmpeg program against a local test server and checks what
 * reaches the server, the disk and the process list. The fixture points the preferences at a shell
 * wrapper, which writes its arguments and process id to two files and then turns into ffmpeg. The
 * tests read those files back to learn how ffmpeg was started and whether it still runs, and the
 * server's request log shows what was fetched. The files and the log outlive a single download, so
 * tests that run several clear what they are about to read again.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "ZRCore/ZRString.h"
#include "testkit/TestServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

// usesNativeM3U8Downloads off: the ffmpeg program fetches the streams. It is
// run through a wrapper that writes down its arguments and its process id.
class FFmpegHLSDownloadNet : public ControllerTest {
protected:
    // The preferences and the wrapper are in place before makeController, so the controller never
    // exists with the native setting or another ffmpeg.
    void SetUp() override {
        EngineTest::SetUp();
        ZRPreferences::shared().set(ZRCorePreferences::usesNativeM3U8Downloads, false);
        gchar* found = g_find_program_in_path("ffmpeg");
        ASSERT_TRUE(found);
        const fs::path real(found);
        g_free(found);
        // Arguments are written with a NUL after each, since an argument may hold spaces or line
        // breaks but never a NUL. The exec keeps the shell's process id, so the number from $$ is
        // ffmpeg's own from then on. Both files are overwritten by each run and so describe the
        // last one only.
        testkit::writeFile(wrapper, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argumentsFile.string() +
                                        "'\necho $$ > '" + pidFile.string() + "'\nexec '" + real.string() +
                                        "' \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>(wrapper.string()));
        makeController();
    }

    ZRDownloadsController::Downloader added(const std::string& path) {
        auto download = HLSDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty());
        controller->addDownloaders({download});
        return download;
    }

    // Finished covers failure too: callers look at error() afterwards to tell the two apart.
    static bool finished(const ZRDownloadsController::Downloader& download, int seconds = 60) {
        return waitFor([&] { return download->state() == State::finished; }, seconds);
    }

    static fs::path fileOf(const ZRDownloadsController::Downloader& download) {
        auto file = download->fileURL();
        return file ? file->fileSystemPath() : fs::path();
    }

    // The arguments ffmpeg was last started with.
    std::vector<std::string> arguments() const {
        // No file means the wrapper has not run since the file was last removed; option() then
        // finds nothing either.
        if (!fs::exists(argumentsFile)) {
            return {};
        }
        const std::string text = testkit::readFile(argumentsFile);
        std::vector<std::string> words;
        std::size_t start = 0;
        // Each word ends at its NUL, so "-c\0copy\0" gives "-c" and "copy", and an empty argument
        // stays as an empty word. Anything after the last NUL would be left out.
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            words.push_back(text.substr(start, end - start));
        }
        return words;
    }

    // The value after an option, or nothing.
    std::optional<std::string> option(const std::string& name) const {
        const auto words = arguments();
        // The whole word has to match, so "-c" does not find "-c:v". The first match counts, and
        // an option that is the last word has no value.
        auto found = std::find(words.begin(), words.end(), name);
        if (found == words.end() || found + 1 == words.end()) {
            return std::nullopt;
        }
        return *(found + 1);
    }

    // False as long as no process id was written, so a program that has not started yet does not
    // pass for one that ended.
    bool ffmpegIsGone() const {
        if (!fs::exists(pidFile)) {
            return false;
        }
        const pid_t pid = std::stoi(testkit::readFile(pidFile));
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
        // nobody has waited for still exists, so this turns true only once ffmpeg has also been
        // reaped.
        return ::kill(pid, 0) != 0;
    }

    // Gives the .ts files of a folder a new route with a delay, while the playlist keeps the route
    // it has. The tests call it after serveFolder, which sets up the plain routes for the same
    // paths.
    void slowDown(const fs::path& folder, const std::string& prefix, std::chrono::milliseconds delay) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ts") {
                server.route(prefix + "/" + entry.path().filename().string(),
                             {.file = entry.path(), .contentType = "video/mp2t", .delay = delay});
            }
        }
    }

    const fs::path wrapper = testkit::TemporaryHome::root() / "ffmpeg-wrapper";
    const fs::path argumentsFile = testkit::TemporaryHome::root() / "ffmpeg-arguments";
    const fs::path pidFile = testkit::TemporaryHome::root() / "ffmpeg-pid";
    Media media;
    TestServer server;
};

}  // namespace

// The same download is made once natively and once by ffmpeg, and both must send the same fields
// and give the same file. Only the value of -i and the checks at the end differ between the
// passes.
TEST_F(FFmpegHLSDownloadNet, FFmpegFetchesTheStreamWithTheDownloadsRequestFields) {
    serveFolder(server, media.vod(), "/vod");
    // With automatic starting on, the download could begin before the header, referer and cookies
    // below are set.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "ffmpeg");
        ZRPreferences::shared().set(ZRCorePreferences::usesNativeM3U8Downloads, native);
        // Otherwise a pass in which the wrapper never ran would be judged by the arguments of the
        // pass before.
        fs::remove(argumentsFile);
        // The counts below are for one pass: a segment fetched once in each would otherwise show
        // up as two requests.
        server.clearRequests();
        controller->processLinks({url(server.url("/vod/master.m3u8"))});
        ASSERT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() == 1 && !controller->isProcessingLinks(); }));
        auto download = controller->downloaders().front();
        auto quality = download->selectedQuality();
        ASSERT_TRUE(quality);
        quality->additionalHeaderFields = {{"Origin", "http://page.example"}};
        download->setSelectedQuality(quality);
        download->setRefererURL(url("http://page.example/watch?v=1"));
        download->setCookies("session=abc; theme=dark");
        download->start();
        ASSERT_TRUE(finished(download));
        ASSERT_FALSE(download->error()) << download->error()->description();

        const fs::path file = fileOf(download);
        EXPECT_EQ(file, downloadFolder() / "vod.mp4");
        const MediaInfo info = probe(file);
        EXPECT_TRUE(near(info.duration, Media::kSeconds)) << info.duration;
        EXPECT_EQ(info.width, 320);
        EXPECT_TRUE(info.hasAudio);
        // ffmpeg runs either way: to fetch the stream, or to make the file from the segments on disk.
        EXPECT_EQ(option("-i").value_or("").rfind("http:", 0) == 0, !native) << option("-i").value_or("");
        for (int i = 0; i < 4; ++i) {
            const auto requests = server.requests("/vod/v0/seg" + std::to_string(i) + ".ts");
            // Exactly one request per segment: neither way of downloading may fetch a segment
            // twice.
            ASSERT_EQ(requests.size(), 1u) << i;
            EXPECT_EQ(requests[0].header("User-Agent"), ZRDownloader::defaultUserAgent());
            EXPECT_EQ(requests[0].header("Referer"), "http://page.example/watch?v=1");
            EXPECT_EQ(requests[0].header("Origin"), "http://page.example");
            // Each cookie is looked for by itself, so their order in the header does not matter.
            const std::string cookies = requests[0].header("Cookie").value_or("");
            EXPECT_NE(cookies.find("session=abc"), std::string::npos) << cookies;
            EXPECT_NE(cookies.find("theme=dark"), std::string::npos) << cookies;
        }
        EXPECT_TRUE(server.requests("/vod/v1/seg0.ts").empty()) << "only the chosen variant";
        if (!native) {
            // The playlist is reached through the cookies' hand-over, which redirects to it.
            const std::string input = option("-i").value_or("");
            // The input is on this machine but is not the playlist's own address, so ffmpeg was
            // given the hand-over's address instead.
            EXPECT_EQ(input.rfind("http://127.0.0.1:", 0), 0u) << input;
            EXPECT_NE(input, server.url("/vod/v0/index.m3u8"));
            // The streams are copied into the new container and not encoded again.
            EXPECT_EQ(option("-c"), "copy");
            EXPECT_FALSE(option("-cookies"));
            // The cookie must be missing from every word, not just from a -cookies option: it
            // could also travel inside a header option or the address.
            for (const auto& word : arguments()) {
                EXPECT_EQ(word.find("session=abc"), std::string::npos) << word;
            }
            // ffmpeg opens only the protocols on this list, so without "file" an entry of a
            // fetched playlist cannot make it read a local file.
            EXPECT_EQ(option("-protocol_whitelist").value_or("").find("file"), std::string::npos);
        }
        // The next pass waits for exactly one downloader and expects the name vod.mp4 again, so
        // both the entry and its file have to go.
        controller->removeDownloaders(controller->downloaders());
        fs::remove(file);
    }
}

// Command lines are readable through /proc while a process runs, so the test scans them all in the
// middle of a download and then checks that the cookies were sent nonetheless.
TEST_F(FFmpegHLSDownloadNet, NoProcessCarriesTheCookiesOnItsCommandLine) {
    serveFolder(server, media.vod(), "/vod");
    // The delay on each segment keeps ffmpeg busy long enough for the scan of /proc.
    slowDown(media.vod() / "v1", "/vod/v1", std::chrono::milliseconds(600));
    // The process id makes the value particular to this run, so a match in another process cannot
    // be left over from an earlier one.
    const std::string secret = "s3cr3t-" + std::to_string(::getpid());
    auto download =
        HLSDirectDownloader::make(url(server.url("/vod/v1/index.m3u8")), ZRDownloadQualities::empty());
    download->setCookies("session=" + secret + "; theme=dark");
    controller->addDownloaders({download});
    // A request for the first segment shows that the playlist has been read and ffmpeg is at work.
    ASSERT_TRUE(waitFor([&] { return !server.requests("/vod/v1/seg0.ts").empty(); }));
    ASSERT_FALSE(ffmpegIsGone()) << "looked at while ffmpeg runs";

    // Every process this user or any other can see, ffmpeg among them.
    std::size_t looked = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders of /proc with a purely numeric name are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Processes may end during the scan. With an error code, exists() reports that as a result
        // and does not throw.
        std::error_code gone;
        if (!fs::exists(entry.path() / "cmdline", gone)) {
            continue;
        }
        const std::string commandLine = testkit::readFile(entry.path() / "cmdline");
        ++looked;
        EXPECT_EQ(commandLine.find(secret), std::string::npos) << "process " << name;
    }
    // Guards against a scan that passes because it read nothing: this test and ffmpeg make at
    // least two.
    EXPECT_GT(looked, 1u);
    // Read again after the scan: an ended process would have no command line left to hold the
    // name, so ffmpeg was there during the whole scan.
    const pid_t ffmpeg = std::stoi(testkit::readFile(pidFile));
    EXPECT_NE(testkit::readFile("/proc/" + std::to_string(ffmpeg) + "/cmdline").find("ffmpeg"),
              std::string::npos);

    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    // The cookies still reached the server, with the playlist and each segment.
    for (const auto& request : server.requests()) {
        if (request.path.starts_with("/vod/v1/")) {
            EXPECT_NE(request.header("Cookie").value_or("").find("session=" + secret), std::string::npos)
                << request.path;
        }
    }
    // The last segment was asked for as well, so the loop above did not just look at the start of
    // the stream.
    EXPECT_FALSE(server.requests("/vod/v1/seg3.ts").empty());
}

TEST_F(FFmpegHLSDownloadNet, ProgressFollowsThePlaylistsDuration) {
    serveFolder(server, media.vod(), "/vod");
    slowDown(media.vod() / "v2", "/vod/v2", std::chrono::milliseconds(600));
    auto download = added("/vod/v2/index.m3u8");
    // Keeps the last fraction strictly between 0 and 1 that was seen while downloading. It stays 0
    // if progress jumps straight from nothing to finished.
    double between = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const double fraction = download->progress().fraction;
            if (download->state() == State::downloading && fraction > 0 && fraction < 1) {
                between = fraction;
            }
            return download->state() == State::finished;
        },
        60));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_GT(between, 0) << "a part of the whole was shown while ffmpeg worked";
    EXPECT_EQ(download->progress().fraction, 1);
    EXPECT_TRUE(near(probe(fileOf(download)).duration, Media::kSeconds));
}

TEST_F(FFmpegHLSDownloadNet, PauseAndStopEndTheProgram) {
    serveFolder(server, media.vod(), "/vod");
    slowDown(media.vod() / "v1", "/vod/v1", std::chrono::milliseconds(800));
    auto download = added("/vod/v1/index.m3u8");
    ASSERT_TRUE(waitFor([&] { return !server.requests("/vod/v1/seg0.ts").empty(); }));
    // The state changes at once, but the process ends a little later, which is why only the second
    // check waits.
    download->pause();
    EXPECT_EQ(download->state(), State::paused);
    ASSERT_TRUE(waitFor([&] { return ffmpegIsGone(); }));

    // Resuming runs ffmpeg again, from the start.
    fs::remove(pidFile);
    download->resume();
    ASSERT_TRUE(finished(download));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_TRUE(near(probe(fileOf(download)).duration, Media::kSeconds));
    controller->removeDownloaders(controller->downloaders());
    fs::remove(fileOf(download));

    fs::remove(pidFile);
    auto stopped = added("/vod/v1/index.m3u8");
    // The file was removed just before, so its presence proves that a new ffmpeg runs. With no
    // bytes counted yet, the stop comes before there is any output to speak of.
    ASSERT_TRUE(waitFor([&] { return fs::exists(pidFile) && stopped->progress().completedBytes == 0; }));
    stopped->stop();
    ASSERT_TRUE(finished(stopped));
    ASSERT_TRUE(stopped->error());
    // A stopped direct download ends with the same raw type in FailedDownloadNet. A stopped live
    // recording, by contrast, ends without an error.
    EXPECT_EQ(stopped->error()->rawType(), 12);
    ASSERT_TRUE(waitFor([&] { return ffmpegIsGone(); }));
    // Gives late work on the main loop time to put a file into the folder before the folder is
    // checked.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(downloadedFiles().empty());
    EXPECT_FALSE(fs::exists(std::static_pointer_cast<HLSDirectDownloader>(stopped)->workingDirectory()));
}

// Both failures must end the download as postprocessingFailed with a telling text and leave the
// download folder empty.
TEST_F(FFmpegHLSDownloadNet, AMissingProgramOrAFailureOfItEndsInAClearError) {
    serveFolder(server, media.vod(), "/vod");
    server.serve("/bad/index.m3u8",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl");
    // The request succeeds and the playlist is valid, so the failure can only come from ffmpeg
    // reading the contents.
    server.serve("/bad/seg0.ts", "this is no transport stream", "video/mp2t");
    struct Case {
        std::string name;
        // Without a value the wrapper from SetUp stays in use, so the real ffmpeg runs and fails
        // by itself.
        std::optional<std::string> program;
        std::string link;
        std::string says;
    };
    const Case cases[] = {
        {"no ffmpeg", (testkit::TemporaryHome::root() / "no" / "ffmpeg").string(), "/vod/v1/index.m3u8",
         "\"ffmpeg\""},
        {"ffmpeg fails", std::nullopt, "/bad/index.m3u8", "FFmpeg failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.program) {
            ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, c.program);
        }
        server.clearRequests();
        auto download = added(c.link);
        ASSERT_TRUE(finished(download));
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::postprocessingFailed);
        EXPECT_NE(download->error()->text().find(c.says), std::string::npos) << download->error()->text();
        EXPECT_TRUE(downloadedFiles().empty());
        if (c.program) {
            // The program is looked up before the first request, so a hopeless download costs no
            // traffic.
            EXPECT_EQ(server.requestCount(), 0u) << "nothing is fetched without the program";
        }
        // Puts the working program back for the next case, which relies on it.
        ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>(wrapper.string()));
    }
}

namespace {

// A live playlist that shows one more of the live/ segments every step, without an end.
struct GrowingPlaylist {
    // The clock starts when the object is made, so a new object begins again with two segments.
    std::chrono::milliseconds step{700};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    std::string text() const {
        // Whole steps since the start are added to two segments, with six as the limit: after 1500
        // ms two steps of 700 ms have passed and four segments are listed.
        const int visible =
            std::min<int>(6, 2 + static_cast<int>((std::chrono::steady_clock::now() - start) / step));
        // There is no EXT-X-ENDLIST, so a player takes the stream as live and reads the playlist
        // again. The sequence number stays 0 because no old segment ever drops off the front.
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < visible; ++i) {
            text += "#EXTINF:1.000000,\nseg" + std::to_string(i) + ".ts\n";
        }
        return text;
    }
};

}  // namespace

// Stopping is the normal end of a live recording: the download finishes without an error and keeps
// its file, as .ts or .mp4 depending on the preference.
TEST_F(FFmpegHLSDownloadNet, ALiveStreamIsRecordedUntilStoppedInTheContainerTheSettingPicks) {
    serveFolder(server, media.liveSegments(), "/live");
    for (const bool ts : {true, false}) {
        SCOPED_TRACE(ts ? "ts" : "mp4");
        ZRPreferences::shared().set(ZRCorePreferences::usesTSForLiveStreams, ts);
        GrowingPlaylist live;
        server.handle("/live/now.m3u8", [&live](const TestServer::Request&) {
            return TestServer::Response{.body = live.text(), .contentType = "application/vnd.apple.mpegurl"};
        });
        server.clearRequests();
        auto download =
            HLSDirectDownloader::make(url(server.url("/live/now.m3u8")), ZRDownloadQualities::empty());
        download->setCookies("session=live");
        controller->addDownloaders({download});
        // seg2 is listed only after the first step of 700 ms, so by now the recording has followed
        // the playlist for a while.
        ASSERT_TRUE(waitFor([&] { return server.requests("/live/seg2.ts").size() == 1; }));
        EXPECT_EQ(download->state(), State::downloading);
        download->stop();
        ASSERT_TRUE(finished(download, 30));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const fs::path file = fileOf(download);
        EXPECT_EQ(file.extension(), ts ? ".ts" : ".mp4");
        const MediaInfo info = probe(file);
        // The first two segments last one second each. The third may still be under way at the
        // stop, so the bound stays below two full seconds.
        EXPECT_GE(info.duration, 1.5) << info.duration;
        EXPECT_TRUE(info.hasVideo);
        EXPECT_TRUE(server.requests("/live/seg0.ts").size() == 1) << "recorded from the playlist's start";
        // Read again and again, each time with the cookies the hand-over gave ffmpeg.
        const auto reads = server.requests("/live/now.m3u8");
        EXPECT_GE(reads.size(), 3u);
        for (const auto& read : reads) {
            EXPECT_EQ(read.header("Cookie"), "session=live");
        }
        // Checked without waiting: ffmpeg must already have ended by the time the download counts
        // as finished.
        EXPECT_TRUE(ffmpegIsGone());
        controller->removeDownloaders(controller->downloaders());
        fs::remove(file);
    }
}
