/*
 * Checks how image items of guided extraction are named, decoded, loaded, cached and saved. The
 * first tests call the naming and decoding functions directly; the others send items to a test
 * server, with cacheImage and loadImageData run mostly on a background queue and download started
 * on the main thread, where its completion arrives once the main loop turns. The request counts of
 * the server tell a remembered result from a second fetch, and listings of the download folder
 * tell what a save left behind.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDestinationManager.h"
#include "ZRCore/Dispatch.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ImageTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRUGEImageItem.h"

using namespace uge_image_tests;
namespace fs = std::filesystem;

namespace {

// Saves the item and waits for its completion; the error's text, if any.
std::optional<std::string> save(ImageItem& item, bool withProgressIndicator = false) {
    bool done = false;
    std::optional<std::string> failure;
    item.download(withProgressIndicator, [&](std::optional<std::string> error) {
        failure = std::move(error);
        done = true;
    });
    // Checked before the main loop runs, so a completion called from inside download itself would
    // be caught here.
    EXPECT_FALSE(done) << "the completion comes later, on the main thread";
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return done; }, std::chrono::seconds(30)));
    return failure;
}

// Null when the item gave no image. The background work sets image before runOffMainThread sees
// its done flag, so the result can be read here once the call has succeeded.
Glib::RefPtr<Gdk::Texture> cacheOffMainThread(ImageItem& item) {
    Glib::RefPtr<Gdk::Texture> image;
    EXPECT_TRUE(runOffMainThread([&] { image = item.cacheImage(); }));
    return image;
}

}  // namespace

TEST(ImageFilesTest, NamesAndExtensionsComeOnlyFromPlainParts) {
    struct Case {
        const char* url;
        const char* baseName;
        const char* extension;
    };
    // The query is dropped and the letter case kept, so Photo.JPEG?w=100 gives Photo and JPEG. An
    // extension that is missing, holds an encoded slash or is overlong becomes jpg. A data URL has
    // no base name, and only an image media type supplies its extension.
    const Case cases[] = {
        {"http://h.test/img/photo.png", "photo", "png"},
        {"http://h.test/img/Photo.JPEG?w=100", "Photo", "JPEG"},
        {"http://h.test/img/photo", "photo", "jpg"},
        {"http://h.test/", "", "jpg"},
        {"http://h.test/img/x.p%2Fhp", "x", "jpg"},
        {"http://h.test/img/x.averyveryverylongone", "x", "jpg"},
        {"data:image/webp;base64,UklGRg==", "", "webp"},
        {"data:IMAGE/PNG;base64,UklGRg==", "", "PNG"},
        {"data:application/octet-stream;base64,UklGRg==", "", "jpg"},
    };
    for (const auto& c : cases) {
        const URL url = apptest::url(c.url);
        EXPECT_EQ(ZRUGEImageFiles::savedBaseName(url), c.baseName) << c.url;
        EXPECT_EQ(ZRUGEImageFiles::savedExtension(url), c.extension) << c.url;
    }
}

// The limit counts pixels, not bytes, and is inclusive: 200 x 100 is 20,000 pixels, which 19,999
// refuses and 20,000 lets through.
TEST(ImageFilesTest, DecodingGivesNothingForWhatIsNoImageOrTooLarge) {
    const auto image = ZRUGEImageFiles::decodedImage(pngImage(5, 3), 1000);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 5);
    EXPECT_EQ(image->get_height(), 3);
    EXPECT_FALSE(ZRUGEImageFiles::decodedImage("", 1000));
    EXPECT_FALSE(ZRUGEImageFiles::decodedImage("<html>not an image</html>", 1000));
    EXPECT_FALSE(ZRUGEImageFiles::decodedImage(pngImage(200, 100), 19'999)) << "over the pixel limit";
    EXPECT_TRUE(ZRUGEImageFiles::decodedImage(pngImage(200, 100), 20'000));
}

// Each test gets a new fixture and so its own server, with routes and request counts that no other
// test has touched.
class ImageItemNet : public UITestBase {
protected:
    testkit::TestServer server;
};

TEST_F(ImageItemNet, TheCacheRetriesAFailedLoadButNeverAGoodOne) {
    int served = 0;
    const std::string png = pngImage(4, 3);
    server.handle("/flaky.png", [&served, png](const testkit::TestServer::Request&) {
        testkit::TestServer::Response response;
        // The first request fails with 503 and each later one gets the picture, so a good result
        // proves that the item asked again.
        if (++served == 1) {
            response.status = 503;
            return response;
        }
        response.body = png;
        response.contentType = "image/png";
        return response;
    });
    // The declared type claims a PNG, so only decoding the bytes can show that this is no picture.
    server.serve("/page.png", "<html>a page, not a picture</html>", "image/png");

    auto flaky = imageItem(server.url("/flaky.png"));
    // The 503 leaves nothing cached, so the second call fetches again and succeeds. The third must
    // return the very same texture, which keeps the request count at 2.
    EXPECT_FALSE(cacheOffMainThread(*flaky));
    EXPECT_FALSE(flaky->didCacheImage());
    const auto image = cacheOffMainThread(*flaky);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 4);
    EXPECT_EQ(cacheOffMainThread(*flaky), image);
    EXPECT_EQ(flaky->cachedImage(), image);
    EXPECT_EQ(server.requests("/flaky.png").size(), 2u);

    // Bytes that are no image are remembered as such, not fetched again.
    auto notAnImage = imageItem(server.url("/page.png"));
    EXPECT_FALSE(cacheOffMainThread(*notAnImage));
    EXPECT_TRUE(notAnImage->didCacheImage());
    EXPECT_FALSE(cacheOffMainThread(*notAnImage));
    EXPECT_EQ(server.requests("/page.png").size(), 1u);
}

TEST_F(ImageItemNet, LoadsAreRefusedPastTheSizeCapOrTheTimeLimit) {
    // Small limits keep the test short: the cap is 64 KiB and a load may take 2 seconds.
    const ZRUGEImageLimitsOverride limits({64 * 1024, std::chrono::seconds(2), 25'000'000});
    testkit::TestServer::Response huge;
    // 200 KiB is well over the 64 KiB cap, and it arrives without delay, so size is the only
    // ground for refusal.
    huge.patternLength = 200 * 1024;
    huge.contentType = "image/png";
    server.route("/huge.png", huge);
    testkit::TestServer::Response silent;
    silent.delay = std::chrono::seconds(60);
    silent.body = pngImage(2, 2);
    server.route("/silent.png", silent);
    // 40 KiB fits under the cap, but at 1024 bytes a second it needs about 40 seconds. Data keeps
    // arriving, so only a limit on the whole load stops it; one that waits for silence would not.
    testkit::TestServer::Response trickling;
    trickling.patternLength = 40 * 1024;
    trickling.bytesPerSecond = 1024;
    server.route("/trickling.png", trickling);

    struct Case {
        const char* path;
        const char* reason;
    };
    for (const Case& c : {Case{"/huge.png", "larger than"}, Case{"/silent.png", "too long"},
                          Case{"/trickling.png", "too long"}}) {
        auto item = imageItem(server.url(c.path));
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        ASSERT_TRUE(runOffMainThread([&] {
            // Caught inside the work, because an exception thrown on the queue's thread cannot
            // reach the test's own thread. Only the text is carried out, and it stays empty if
            // nothing was thrown.
            try {
                item->loadImageData();
            } catch (const ZRUGEImageError& refused) {
                error = refused.what();
            }
        }));
        // Unlimited, the silent load would take 60 seconds and the trickling one about 40, so
        // finishing within 20 shows that the load was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
        // Unlike bytes that are no image, a refused load is not remembered, so didCacheImage stays
        // false after another attempt.
        EXPECT_FALSE(cacheOffMainThread(*item)) << c.path;
        EXPECT_FALSE(item->didCacheImage()) << c.path << ": tried again next time";
    }

    // A page cannot get the browser to read local files through an image.
    auto local = imageItem("file:///etc/hostname");
    EXPECT_THROW(local->loadImageData(), ZRUGEImageError);
}

TEST_F(ImageItemNet, SavesStayInTheDownloadFolderWithOneExtension) {
    const fs::path folder = downloadFolder();
    const std::string png = pngImage(6, 4);
    // 300 letters exceed the 255 bytes that common file systems allow for one name, so the save
    // has to shorten it.
    const std::string longName = "/img/" + std::string(300, 'n') + ".png";
    for (const std::string& path : {std::string("/img/photo.png"), std::string("/img/noext"),
                                    std::string("/img/.hidden.png"), longName}) {
        server.serve(path, png, "image/png");
    }
    server.serve("/img/picture.jpg", pngImage(5, 4, 0xcc3333), "image/jpeg");
    const std::string webp = "RIFF\x10\0\0\0WEBPVP8 not really";

    struct Case {
        std::string url;
        std::string expectedName;  // empty: only checked for staying in the folder
        std::string expectedBytes;
    };
    // The order matters: the second photo.png finds its name taken and becomes "photo 2.png".
    // These items are not decoded first, so the bytes are saved as received, even PNG bytes under
    // noext.jpg. Data URLs have no name of their own and end up as "page", like the last part of
    // imageItem's default page address.
    const Case cases[] = {
        {server.url("/img/photo.png"), "photo.png", png},
        {server.url("/img/photo.png"), "photo 2.png", png},
        {server.url("/img/noext"), "noext.jpg", png},
        {"data:image/webp;base64," + base64(webp), "page.webp", webp},
        {"data:text/plain;base64," + base64(webp), "page.jpg", webp},
        {server.url(longName), "", png},
        {server.url("/img/.hidden.png"), "", png},
    };
    const auto beside = folderNames(folder.parent_path());
    for (const auto& c : cases) {
        const auto before = folderNames(folder);
        auto item = imageItem(c.url);
        EXPECT_EQ(save(*item), std::nullopt) << c.url;
        auto after = folderNames(folder);
        std::vector<std::string> added;
        // Both lists must be sorted for set_difference, which folderNames sees to. Exactly one new
        // name may remain, so a leftover temporary file would fail the test too.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u) << c.url;
        const std::string& name = added.front();
        if (!c.expectedName.empty()) {
            EXPECT_EQ(name, c.expectedName) << c.url;
        }
        // A leading dot would hide the file, which matters for .hidden.png; the checks after it
        // cover the overlong name and an extension added twice.
        EXPECT_NE(name.front(), '.') << name;
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.find_first_of("\n\t/"), std::string::npos) << name;
        EXPECT_EQ(name.find(".png.png"), std::string::npos) << name;
        EXPECT_EQ(testkit::readFile(folder / name), c.expectedBytes) << c.url;
    }
    EXPECT_EQ(folderNames(folder.parent_path()), beside) << "nothing landed beside the folder";
    // Names that would climb out or hide control characters (the loopback
    // server refuses to serve them, so only the naming is followed).
    for (const char* hostile : {"http://h.test/img/..%2F..%2Fescape.png",
                                "http://h.test/img/%0A..%09x%2F.png", "http://h.test/img/..png"}) {
        const URL climbing = apptest::url(hostile);
        // Only the destination is worked out here. The first name decodes to ../../escape.png;
        // joined to the folder unchanged, it would give a different parent path and fail the check
        // below.
        const fs::path target =
            ZRDestinationManager::shared()
                .destinationURL(ZRUGEImageFiles::savedBaseName(climbing), URL::fileURL(folder), std::nullopt,
                                ZRUGEImageFiles::savedExtension(climbing), false)
                .fileSystemPath();
        EXPECT_EQ(target.parent_path(), folder) << hostile;
        EXPECT_EQ(target.extension(), ".png") << hostile;
        EXPECT_EQ(target.filename().string().find_first_of("\n\t"), std::string::npos) << hostile;
        EXPECT_NE(target.filename().string().front(), '.') << hostile;
    }

    // A decoded image is saved as PNG under its own name, without a second read.
    auto shown = imageItem(server.url("/img/picture.jpg"));
    // Decoding first changes what the save writes: the item now holds a texture, so the file
    // becomes picture.png although the address ends in .jpg. The single request is the one made
    // here.
    ASSERT_TRUE(cacheOffMainThread(*shown));
    EXPECT_EQ(save(*shown), std::nullopt);
    EXPECT_EQ(server.requests("/img/picture.jpg").size(), 1u);
    const std::string saved = testkit::readFile(folder / "picture.png");
    // A PNG file starts with these four bytes. The hex escape ends before the P, which is no hex
    // digit.
    EXPECT_EQ(saved.substr(0, 4), "\x89PNG");
    const auto reread = ZRUGEImageFiles::decodedImage(saved, 1000);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->get_width(), 5);
}

TEST_F(ImageItemNet, TheIndicatorShowsWhileAnySaveIsInFlight) {
    downloadFolder();
    testkit::TestServer::Response quickFailure;
    quickFailure.status = 404;
    // Half a second against four lets both saves overlap and makes the failing one end first.
    quickFailure.delay = std::chrono::milliseconds(500);
    server.route("/gone.png", quickFailure);
    testkit::TestServer::Response slow;
    slow.body = pngImage(2, 2);
    slow.delay = std::chrono::seconds(4);
    server.route("/slow.png", slow);

    auto& progress = ZRUGEImageSaveProgress::shared();
    std::vector<std::size_t> counts;
    auto connection = progress.signalChanged().connect([&](std::size_t count) { counts.push_back(count); });
    std::optional<std::string> goneError;
    bool goneDone = false, slowDone = false;
    auto gone = imageItem(server.url("/gone.png"));
    auto slowItem = imageItem(server.url("/slow.png"));
    gone->download(true, [&](std::optional<std::string> error) {
        goneError = std::move(error);
        goneDone = true;
    });
    slowItem->download(true, [&](std::optional<std::string>) { slowDone = true; });
    // Both saves count as soon as download returns, before the main loop has run.
    EXPECT_EQ(progress.savesInFlight(), 2u);
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return goneDone; }, std::chrono::seconds(30)));
    ASSERT_TRUE(goneError);
    EXPECT_NE(goneError->find("404"), std::string::npos) << *goneError;
    // On a slow machine the other save may already have ended by now, so either count is accepted,
    // depending on slowDone.
    EXPECT_EQ(progress.savesInFlight(), slowDone ? 0u : 1u) << "still showing for the other save";
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return slowDone; }, std::chrono::seconds(30)));
    EXPECT_EQ(progress.savesInFlight(), 0u);
    // One signal for each start and each end: up to 1 and 2, then down to 1 and 0. The failed save
    // lowers the count like the good one.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1, 0}));
    // The shared progress object outlives this test, while the slot writes to the local counts, so
    // it must not stay connected.
    connection.disconnect();

    // A decoded image needs no indicator.
    auto decoded = imageItem(pngDataURL(pngImage(2, 2)));
    ASSERT_TRUE(cacheOffMainThread(*decoded));
    bool decodedDone = false;
    decoded->download(true, [&](std::optional<std::string>) { decodedDone = true; });
    // Asked for with an indicator, yet the count stays 0 right after the call, because the texture
    // is already there.
    EXPECT_EQ(progress.savesInFlight(), 0u);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return decodedDone; }, std::chrono::seconds(30)));
}
