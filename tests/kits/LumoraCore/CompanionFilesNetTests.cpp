#include "EngineTestSupport.h"
#include "StreamFixtures.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "testkit/TestServer.h"

#include <nlohmann/json.hpp>

using namespace enginetest;
using State = ZRDownloader::State;
using testkit::TestServer;
namespace fs = std::filesystem;

namespace {

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

class CompanionFilesNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        makeController();
        server.route("/thumb", {.body = kPNG, .contentType = "image/png"});
        server.respond("/missing.png", 404);
    }

    struct Switches {
        bool byHost = false;
        bool byPlaylist = false;
        bool thumbnail = false;
        bool details = false;
    };

    void setSwitches(const Switches& switches) {
        auto& preferences = ZRPreferences::shared();
        preferences.set(ZRCorePreferences::sortFilesByHost, switches.byHost);
        preferences.set(ZRCorePreferences::sortFilesByPlaylist, switches.byPlaylist);
        preferences.set(ZRCorePreferences::saveThumbnails, switches.thumbnail);
        preferences.set(ZRCorePreferences::writeMetadataIntoExternalFile, switches.details);
    }

    // A finished download of the clip with a given title, page and playlist;
    // its file, or an empty path when it failed.
    fs::path download(const std::string& title, const std::string& page, const std::string& playlist,
                      const std::string& thumbnailPath = "/thumb") {
        auto downloader = HTTPDirectDownloader::make(url(server.url("/media/clip.mp4")), {});
        ZRDownloader::Metadata metadata;
        metadata.title = title;
        metadata.hasCustomTitle = true;
        metadata.previewImageURL = url(server.url(thumbnailPath));
        metadata.duration = 42;
        if (!playlist.empty()) {
            metadata.playlistInformation =
                ZRDownloader::PlaylistInformation{.index = 1, .name = playlist, .count = 3};
        }
        downloader->setMetadata(metadata);
        downloader->setRefererURL(url(page));
        controller->addDownloaders({downloader});
        EXPECT_TRUE(waitFor([&] { return downloader->state() == State::finished; }, 90));
        if (downloader->error()) {
            ADD_FAILURE() << downloader->error()->description();
            return {};
        }
        const auto file = downloader->fileURL();
        return file ? file->fileSystemPath() : fs::path();
    }

    TestServer server;
};

}  // namespace

TEST_F(CompanionFilesNet, TheSwitchesSortTheFileAndPutItsCompanionsBesideIt) {
    server.route("/media/clip.mp4", {.patternLength = 30000, .contentType = "video/mp4"});
    struct Case {
        std::string title;
        Switches switches;
        std::string page;
        std::string playlist;
        std::string folder;  // inside the download folder
    };
    const Case cases[] = {
        {"Plain", {}, "http://www.example.org/watch", "Best of", ""},
        {"By host", {.byHost = true}, "http://www.example.org/watch", "Best of", "example.org"},
        {"By playlist", {.byPlaylist = true}, "http://www.example.org/watch", "Best of", "Best of"},
        {"Both", {true, true, true, true}, "http://www.example.org/watch", "Best of", "example.org/Best of"},
        // Not in a playlist: the host alone.
        {"Single", {true, true, false, true}, "http://example.org/", "", "example.org"},
        {"Companions", {.thumbnail = true, .details = true}, "http://example.org/", "", ""},
        // Hostile titles and hosts stay inside the download folder.
        {"Escape", {true, true, true, true}, "http://example.org/", "../../../Out", "example.org/-..-..-Out"},
        {"Dots", {true, true}, "http://www.../", "/etc", "Untitled/-etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        setSwitches(c.switches);
        const fs::path file = download(c.title, c.page, c.playlist);
        ASSERT_FALSE(file.empty());
        const fs::path expectedFolder = c.folder.empty() ? downloadFolder() : downloadFolder() / c.folder;
        EXPECT_EQ(file, expectedFolder / (c.title + ".mp4"));
        EXPECT_EQ(fs::file_size(file), 30000u);

        // The companions are there when the download stands finished.
        const fs::path thumbnail = expectedFolder / (c.title + ".png");
        EXPECT_EQ(fs::exists(thumbnail), c.switches.thumbnail);
        if (c.switches.thumbnail) {
            EXPECT_EQ(ZRFileUtilities::readFile(thumbnail), kPNG);
        }
        const fs::path details = expectedFolder / (c.title + ".json");
        ASSERT_EQ(fs::exists(details), c.switches.details);
        if (c.switches.details) {
            const auto record = nlohmann::json::parse(ZRFileUtilities::readFile(details));
            EXPECT_EQ(record.at("title"), c.title);
            EXPECT_EQ(record.at("pageURL"), c.page);
            EXPECT_EQ(record.at("mediaURL"), server.url("/media/clip.mp4"));
            EXPECT_EQ(record.at("size"), 30000);
            EXPECT_EQ(record.at("duration"), 42);
        }
    }
    // No temporary file is left anywhere under the folder.
    for (const auto& entry : fs::recursive_directory_iterator(downloadFolder())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

TEST_F(CompanionFilesNet, AFolderChosenForTheDownloadIsNotSorted) {
    server.route("/media/clip.mp4", {.patternLength = 1000, .contentType = "video/mp4"});
    setSwitches({true, true, false, false});
    const fs::path chosen = testkit::TemporaryHome::root() / "Chosen";
    auto downloader = HTTPDirectDownloader::make(url(server.url("/media/clip.mp4")), {});
    downloader->setRefererURL(url("http://example.org/"));
    downloader->setCustomDestinationFolderURL(URL::fileURL(chosen, true));
    controller->addDownloaders({downloader});
    ASSERT_TRUE(waitFor([&] { return downloader->state() == State::finished; }, 90));
    ASSERT_FALSE(downloader->error());
    EXPECT_EQ(downloader->fileURL()->fileSystemPath(), chosen / "clip.mp4");
}

TEST_F(CompanionFilesNet, AThumbnailThatCannotBeFetchedFailsNothing) {
    server.route("/media/clip.mp4", {.patternLength = 1000, .contentType = "video/mp4"});
    setSwitches({.thumbnail = true, .details = true});
    const fs::path file = download("Missing", "http://example.org/", "", "/missing.png");
    ASSERT_EQ(file, downloadFolder() / "Missing.mp4");
    EXPECT_EQ(server.requests("/missing.png").size(), 1u);
    EXPECT_TRUE(fs::exists(downloadFolder() / "Missing.json"));
    for (const auto& entry : fs::directory_iterator(downloadFolder())) {
        const auto extension = entry.path().extension();
        EXPECT_TRUE(extension == ".mp4" || extension == ".json") << entry.path();
    }
}

TEST_F(CompanionFilesNet, AStreamIsSortedAndDescribedLikeAFile) {
    streamfixtures::Media media;
    streamfixtures::serveFolder(server, media.vod(), "/vod");
    setSwitches({.byHost = true, .details = true});
    controller->processLinks({url(server.url("/vod/master.m3u8"))});
    ASSERT_TRUE(
        waitFor([&] { return controller->numberOfDownloaders() > 0 && !controller->isProcessingLinks(); }));
    const auto download = controller->downloaders().back();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 90));
    ASSERT_FALSE(download->error()) << download->error()->description();
    const fs::path file = download->fileURL()->fileSystemPath();
    EXPECT_EQ(file.parent_path(), downloadFolder() / "127.0.0.1");
    const auto record = nlohmann::json::parse(
        ZRFileUtilities::readFile(file.parent_path() / (file.stem().string() + ".json")));
    EXPECT_EQ(record.at("mediaURL"), server.url("/vod/master.m3u8"));
    EXPECT_EQ(record.at("size"), fs::file_size(file));
}
