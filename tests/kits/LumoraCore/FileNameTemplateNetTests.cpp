/*
 * Downloads through a real controller with a file name template set in the preferences and
 * compares the names of the finished files. Direct files, HLS, DASH and subtitles alone take
 * different paths through the program but must all follow the template. Links go through
 * processed(), which returns the new download, and finishedName() waits for its end and returns
 * the bare name after checking the folder.
 */
#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

using namespace enginetest;
using namespace streamfixtures;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVTT = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nWords\n";

class FileNameTemplateNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The three placeholders differ in most cases below, so a mix-up between them shows in the
        // name.
        ZRPreferences::shared().set(ZRCorePreferences::fileNameFormat,
                                    std::string("<__site__> - <__title__> (<__original_name__>)"));
        makeController();
    }

    // The file a finished download made, with the folder it is in.
    std::string finishedName(const std::shared_ptr<ZRDownloader>& download) {
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // string does not allow. An empty name then fails the caller's comparison.
        EXPECT_TRUE(waitFor([&] { return download->state() == State::finished; }, 90));
        if (download->error()) {
            ADD_FAILURE() << download->error()->description();
        }
        auto file = download->fileURL();
        if (!file) {
            return {};
        }
        // Whatever a title or template contains, the file has to lie directly in the download
        // folder.
        EXPECT_EQ(file->fileSystemPath().parent_path(), downloadFolder());
        return file->fileSystemPath().filename().string();
    }

    std::shared_ptr<ZRDownloader> processed(const std::string& path) {
        // The count is taken before the link is handed over, since downloads from earlier calls
        // are still in the controller. The new one is expected at the end of the list.
        const auto before = controller->numberOfDownloaders();
        controller->processLinks({url(server.url(path))});
        EXPECT_TRUE(waitFor(
            [&] { return controller->numberOfDownloaders() > before && !controller->isProcessingLinks(); }));
        const auto all = controller->downloaders();
        return all.empty() ? nullptr : all.back();
    }

    Media media;
    TestServer server;
};

}  // namespace

TEST_F(FileNameTemplateNet, EveryKindOfDownloadIsNamedByTheTemplate) {
    server.route("/media/clip.mp4", {.patternLength = 40000, .contentType = "video/mp4"});
    server.route("/get",
                 {.patternLength = 1000,
                  .contentType = "video/mp4",
                  .headers = {{"Content-Disposition", "attachment; filename=\"served/../name.mp4\""}}});
    serveFolder(server, media.vod(), "/vod");
    serveFolder(server, media.dash(), "/dash");
    struct Case {
        std::string path;
        std::string expected;
    };
    // The site is the host without its port. For a single file, title and original name are the
    // same; for the two playlists the title comes from the folder and the original name from the
    // file, so /vod/master.m3u8 gives vod and master.
    const Case cases[] = {
        {"/media/clip.mp4", "127.0.0.1 - clip (clip).mp4"},
        {"/get", "127.0.0.1 - name (name).mp4"},  // the server's name, never its folders
        {"/vod/master.m3u8", "127.0.0.1 - vod (master).mp4"},
        {"/dash/manifest.mpd", "127.0.0.1 - dash (manifest).mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto download = processed(c.path);
        ASSERT_TRUE(download);
        EXPECT_EQ(finishedName(download), c.expected);
    }
}

TEST_F(FileNameTemplateNet, SubtitlesAloneAndAChangedTemplateNameTheNextDownload) {
    ZRPreferences::shared().set(ZRCorePreferences::downloadSubtitlesOnly, true);
    server.servePattern("/movie.mp4", 2000);
    server.serve("/en.vtt", kVTT, "text/vtt");
    // The template is set just before each download is made, and the controller stays the same, so
    // a change has to take effect without a restart.
    const auto download = [&](const std::string& format) {
        ZRPreferences::shared().set(ZRCorePreferences::fileNameFormat, format);
        ZRDownloadQualities qualities;
        qualities.subtitleQualities = {
            ZRSubtitleQuality{url(server.url("/en.vtt")), "en", ZRSubtitleFormat::webVTT, "en"}};
        auto downloader = HTTPDirectDownloader::make(url(server.url("/movie.mp4")), qualities);
        controller->addDownloaders({downloader});
        return finishedName(downloader);
    };
    // The subtitles are served as WebVTT and saved as .srt, while the title still comes from
    // movie.mp4.
    EXPECT_EQ(download("<__title__> - <__site__>"), "movie - 127.0.0.1.srt");
    EXPECT_EQ(download("<__site__>/../<__title__>"), "127.0.0.1-..-movie.srt");
    // A stored template that names nothing apart falls back to the title.
    EXPECT_EQ(download("fixed"), "movie.srt");
    // The same name a second time gets a number; the first file stays.
    EXPECT_EQ(download("fixed"), "movie 2.srt");
}
