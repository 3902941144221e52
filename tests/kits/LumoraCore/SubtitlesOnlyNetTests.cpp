/*
 * Runs downloads against a local test server, with the subtitles-only preference switched on by
 * the fixture, and checks the files that land in the download folder, their contents and the paths
 * the server was asked for. The fixture serves one media file and two WebVTT tracks; its helpers
 * describe a track and carry a download through the controller to its finished state. Finished
 * covers failure as well as success, so the tests look at error() before the files. Preferences
 * are shared by the whole process, so a test sets those it varies before it starts a download.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

using namespace enginetest;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

// kSRT is what kVTT becomes after conversion: the header goes, the cue is numbered from 1, the
// milliseconds follow a comma, and the <b> tags stay as they are.
constexpr const char* kVTT = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<b>Bold</b> words\n";
constexpr const char* kSRT = "1\n00:00:01,000 --> 00:00:02,000\n<b>Bold</b> words\n\n";
// Times and text differ from kVTT, so a file's contents tell which of the two tracks was saved.
constexpr const char* kOtherVTT = "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nMots\n";

// downloadSubtitlesOnly: a download saves its subtitle track and no media.
class SubtitlesOnlyNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ZRPreferences::shared().set(ZRCorePreferences::downloadSubtitlesOnly, true);
        makeController();
        server.servePattern("/movie.mp4", 200000);
        server.serve("/en.vtt", kVTT, "text/vtt");
        server.serve("/fr.vtt", kOtherVTT, "text/vtt");
    }

    ZRSubtitleQuality track(const std::string& path, const std::string& language) {
        return ZRSubtitleQuality{url(server.url(path)), language, ZRSubtitleFormat::webVTT, language};
    }

    // Returns once the download has finished, with or without an error. A timeout is only
    // recorded, because a fatal assertion cannot be used in a function that returns a value, so
    // callers still check the result.
    std::shared_ptr<ZRDownloader> download(const std::vector<ZRSubtitleQuality>& tracks,
                                           std::optional<ZRSubtitleQuality> selected) {
        ZRDownloadQualities qualities;
        qualities.subtitleQualities = tracks;
        auto downloader = HTTPDirectDownloader::make(url(server.url("/movie.mp4")), qualities);
        downloader->setSelectedSubtitleQuality(std::move(selected));
        controller->addDownloaders({downloader});
        EXPECT_TRUE(waitFor([&] { return downloader->state() == State::finished; }));
        return downloader;
    }

    TestServer server;
};

}  // namespace

TEST_F(SubtitlesOnlyNet, TheTrackIsSavedInsteadOfTheMedia) {
    struct Case {
        std::string name;
        bool selectSecond;
        bool keepOriginal;
        std::string file;
        std::string contents;
    };
    // The file name comes from the media's address and its extension from the subtitle format:
    // /movie.mp4 gives movie.srt, or movie.vtt when the original format is kept.
    const Case cases[] = {
        {"the selected track, converted", true, false, "movie.srt",
         "1\n00:00:03,000 --> 00:00:04,000\nMots\n\n"},
        {"the first track when none is selected", false, false, "movie.srt", kSRT},
        {"kept in its own format", false, true, "movie.vtt", kVTT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::shared().set(ZRCorePreferences::keepOriginalSubtitlesFormat, c.keepOriginal);
        // The log would otherwise carry over from the previous case, and the check on /movie.mp4
        // must speak for this one alone.
        server.clearRequests();
        const std::vector tracks = {track("/en.vtt", "en"), track("/fr.vtt", "fr")};
        auto downloader = download(tracks, c.selectSecond ? std::optional(tracks[1]) : std::nullopt);
        // The message after << is evaluated only when the assertion fails, so error() is not
        // dereferenced while it is empty.
        ASSERT_FALSE(downloader->error()) << downloader->error()->description();
        const fs::path file = downloadFolder() / c.file;
        // Compares the whole folder listing, so a media file or the other track beside the
        // expected one fails the case too.
        EXPECT_EQ(downloadedFiles(), std::vector{file});
        EXPECT_EQ(testkit::readFile(file), c.contents);
        ASSERT_TRUE(downloader->fileURL());
        EXPECT_EQ(downloader->fileURL()->fileSystemPath(), file);
        EXPECT_EQ(downloader->progress().fraction, 1);
        EXPECT_TRUE(server.requests("/movie.mp4").empty()) << "the media is not fetched";
        // Both the queue entry and the file have to go: the first two cases want movie.srt, and a
        // leftover would push the second to another name.
        controller->removeDownloaders(controller->downloaders());
        fs::remove(file);
    }
}

TEST_F(SubtitlesOnlyNet, ASecondDownloadOfTheSameTitleGetsAFreeName) {
    fs::create_directories(downloadFolder());
    testkit::writeFile(downloadFolder() / "movie.srt", "mine");
    auto downloader = download({track("/en.vtt", "en")}, std::nullopt);
    ASSERT_FALSE(downloader->error()) << downloader->error()->description();
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie.srt"), "mine");
    // Numbering starts at 2, and the new file holds the converted track while the existing one
    // keeps its contents.
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie 2.srt"), kSRT);
}

TEST_F(SubtitlesOnlyNet, WithoutSubtitlesOrWithABrokenTrackTheDownloadFails) {
    server.respond("/gone.vtt", 404);
    struct Case {
        std::string name;
        std::vector<ZRSubtitleQuality> tracks;
        ZRError::ErrorType type;
        std::string says;
    };
    // An empty text is found at position 0 of any string, so the second case checks the error type
    // alone.
    const Case cases[] = {
        {"no tracks", {}, ZRError::ErrorType::unsupportedContent, "no subtitles"},
        {"a missing track", {track("/gone.vtt", "en")}, ZRError::ErrorType::httpError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto downloader = download(c.tracks, std::nullopt);
        ASSERT_TRUE(downloader->error());
        EXPECT_EQ(downloader->error()->type(), c.type) << downloader->error()->description();
        EXPECT_NE(downloader->error()->localizedDescription().find(c.says), std::string::npos)
            << downloader->error()->localizedDescription();
        EXPECT_TRUE(downloadedFiles().empty());
        EXPECT_TRUE(server.requests("/movie.mp4").empty());
    }
}

TEST_F(SubtitlesOnlyNet, SwitchedOffTheMediaIsDownloadedWithItsTrackBeside) {
    ZRPreferences::shared().set(ZRCorePreferences::downloadSubtitlesOnly, false);
    // The track is both offered and selected here; it is saved next to the media, converted to SRT
    // as in the subtitles-only case.
    const auto en = track("/en.vtt", "en");
    auto downloader = download({en}, en);
    ASSERT_FALSE(downloader->error()) << downloader->error()->description();
    EXPECT_EQ(fs::file_size(downloadFolder() / "movie.mp4"), 200000u);
    EXPECT_EQ(testkit::readFile(downloadFolder() / "movie.srt"), kSRT);
}
