/*
 * Runs a table of responses through one processor and checks which item, if any, each becomes. A
 * row holds the input (path, type, length, headers, embedding page) and the expected outcome
 * (kind, title, log text, size, format, downloader class). The whole table is queued before the
 * main loop runs, so results are matched to rows by URL and not by arrival order, which requires
 * each row to have a path of its own. A final count catches items that belong to no row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

using apptest::url;
using namespace uge_tests;

namespace {

using Format = ZRVideoQuality::Format;
using SubtitleKind = ZRSubtitleFormat::Kind;

enum class Kind { nothing, image, subtitle, downloader, direct, hls };

// The names must equal those in the processor's "Inserting item" log lines, because the table test
// builds the expected text from them. With no default case, a compiler that checks switches can
// point out an enumerator added later.
std::string_view className(Kind kind) {
    switch (kind) {
        case Kind::image:
            return "ImageItem";
        case Kind::subtitle:
            return "SubtitleItem";
        case Kind::downloader:
            return "DownloaderItem";
        case Kind::direct:
            return "DirectDownloadItem";
        case Kind::hls:
            return "HLSDownloadItem";
        case Kind::nothing:
            break;
    }
    return "";
}

// A cast to a base type succeeds as well, so the direct and HLS casts come before DownloaderItem,
// which would otherwise also claim items of types derived from it. A null item fails every cast
// and gives Kind::nothing.
Kind kindOf(const std::shared_ptr<Item>& item) {
    if (std::dynamic_pointer_cast<HLSDownloadItem>(item)) {
        return Kind::hls;
    }
    if (std::dynamic_pointer_cast<DirectDownloadItem>(item)) {
        return Kind::direct;
    }
    if (std::dynamic_pointer_cast<DownloaderItem>(item)) {
        return Kind::downloader;
    }
    if (std::dynamic_pointer_cast<SubtitleItem>(item)) {
        return Kind::subtitle;
    }
    if (std::dynamic_pointer_cast<ImageItem>(item)) {
        return Kind::image;
    }
    return Kind::nothing;
}

// One response of the table, on the loopback server, and what becomes of it.
struct Row {
    // Shown through SCOPED_TRACE when a check fails, so it should tell the row apart from its
    // neighbours.
    std::string name;
    // Served as the link's path and also used to find the row's items again, so two rows must not
    // share it. It may carry a query, as the /site/ rows do.
    std::string path;
    std::optional<std::string> type;
    // The default of -1 means that the response states no length.
    std::int64_t length = -1;
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Serves both as the main frame and as the referer, so changing it decides which handler the
    // page itself has.
    std::string page = "/page.html";

    // With the default, the row expects no item at all, whether because of a veto, a log-only
    // rejection or a silent drop.
    Kind kind = Kind::nothing;
    // Compared even when unset: nullopt expects an item without a custom title, whose effective
    // title then falls back to the page's title.
    std::optional<std::string> title = std::nullopt;
    // The log line's text after the server's address ("Ignoring link " + it).
    std::optional<std::string> ignored = std::nullopt;
    // Unset means "not compared", unlike the title. Size and format are looked at only for items
    // that are direct downloads.
    std::optional<std::int64_t> size = std::nullopt;
    std::optional<Format> format = std::nullopt;
    // Needed on every subtitle row, because it is compared without first checking that it is set.
    std::optional<SubtitleKind> subtitle = std::nullopt;
    // Left empty, the downloader's class is not compared.
    std::string_view downloaderClass = {};
    // Marks rows that must be dropped before the delegate is asked. Such rows also expect a
    // different log line, which describes the response and not only the link.
    bool segment = false;
};

class ResponseClassificationNet : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        // The playlists name v1.m3u8 and v2.m3u8 relatively, so the variants are offered in the
        // folders from which a master might be read.
        for (const char* folder : {"/hls/", "/site/"}) {
            for (const char* name : {"v1.m3u8", "v2.m3u8"}) {
                server.serve(std::string(folder) + name, mediaPlaylist(), kPlaylistType);
            }
        }
        // These are the playlists that the HLS rows lead to, each with two variants. The probe
        // really fetches them, while the other rows are decided from the response built in the
        // test.
        for (const char* path : {"/hls/master", "/hls/x", "/hls/list.m3u8"}) {
            server.serve(path, masterPlaylist(2), kPlaylistType);
        }
        processor.setDelegate(&delegate);
    }
    void TearDown() override {
        // The processor is a member here and still alive at this point, so the loop is emptied
        // while everything its callbacks might use exists.
        testkit::runMainLoopUntilIdle();
        ZRPreferences::resetSharedForTesting();
    }

    std::string address(const std::string& path) const { return server.url(path); }

    // Members are destroyed in reverse order, so the processor goes first, then the delegate and
    // the log, then the handler registration, and the server last. Moving the processor up would
    // let it outlive what it uses.
    testkit::TestServer server;
    FakeSiteHandlers handlers;
    utils_tests::LogCapture log;
    FakeDelegate delegate;
    Processor processor;
};

// Size limits are tested in pairs around the edge, and the limit itself still counts as small:
// 1,000,000 untyped bytes are ignored and 1,000,001 accepted, 500,000 octets are ignored and
// 500,001 accepted, a GIF of 200,000 bytes is an image and one of 200,001 a direct download. A
// Content-Range total beats the length: "bytes 0-99/2000000" with a length of 100 counts as
// 2,000,000 bytes.
TEST_F(ResponseClassificationNet, EveryResponseBecomesTheRightItemOrNothing) {
    // The quoted file name, space included, becomes the item's title. The row with an unquoted
    // name expects the last part of the path instead, so "/raw/d" is titled "d" and not
    // "Holiday.mov".
    const std::string disposition = "attachment; filename=\"Holiday Video.mov\"";
    // clang-format off
    const std::vector<Row> rows = {
        // Segments of streams: dropped before the veto.
        {.name = "a numbered segment", .path = "/v/segment12.mp4", .type = "video/mp4", .length = 900000,
         .segment = true},
        {.name = "a fragment anywhere in the URL", .path = "/v/Seg1-Frag7", .type = "video/mp4",
         .segment = true},
        {.name = "a fragment in any case", .path = "/v/seg2-frag3/clip", .type = "video/mp4",
         .segment = true},
        {.name = "a transport-stream part", .path = "/v/chunk.ts", .type = "video/mp2t", .length = 900000,
         .segment = true},
        {.name = "a fragmented-MP4 part", .path = "/v/init.m4s", .type = "video/iso.segment",
         .segment = true},
        {.name = "extensions compare exactly: TS is no segment", .path = "/v/CHUNK.TS", .type = "video/mp2t",
         .length = 900000, .kind = Kind::downloader, .downloaderClass = "HTTPDirectDownloader"},
        // The page's own site handler.
        {.name = "the page's download again", .path = "/site/embed-one?v=1", .type = "video/mp4",
         .page = "/site/watch?v=1", .ignored = "/site/embed-one: same handler as for main frame"},
        {.name = "another download of the page's site", .path = "/site/embed-two?v=2", .type = "video/mp4",
         .page = "/site/watch?v=1", .kind = Kind::downloader, .downloaderClass = "FakeSiteDownloader"},
        {.name = "a direct-file page claims every direct file", .path = "/media/track.mp3",
         .type = "audio/mpeg", .length = 4000000, .page = "/media/page.mp4",
         .ignored = "/media/track.mp3: same handler as for main frame"},
        // Site handlers.
        {.name = "a handler not offered here", .path = "/ignored/clip", .type = "video/mp4",
         .ignored = "/ignored/clip: Handler ignored in UGE"},
        {.name = "a playlist served as text", .path = "/hls/list.m3u8", .type = "text/plain",
         .kind = Kind::hls, .title = "list.m3u8", .size = 0},
        {.name = "a direct file is a site link", .path = "/files/movie.mp4", .type = "video/mp4",
         .length = 12345, .kind = Kind::downloader, .downloaderClass = "HTTPDirectDownloader"},
        // No content type.
        {.name = "untyped, 1,000,000 bytes", .path = "/raw/a", .type = std::nullopt, .length = 1000000,
         .ignored = "/raw/a: nil"},
        {.name = "untyped, 1,000,001 bytes", .path = "/raw/b", .type = std::nullopt, .length = 1000001,
         .kind = Kind::direct, .title = "b", .size = 1000001, .format = Format::unknown},
        {.name = "untyped with a quoted file name", .path = "/raw/c", .type = std::nullopt, .length = 2000000,
         .headers = {{"Content-Disposition", disposition}}, .kind = Kind::direct, .title = "Holiday Video.mov"},
        {.name = "untyped with an unquoted file name", .path = "/raw/d", .type = std::nullopt,
         .length = 2000000, .headers = {{"Content-Disposition", "attachment; filename=Holiday.mov"}},
         .kind = Kind::direct, .title = "d"},
        {.name = "untyped without a size", .path = "/raw/e", .type = std::nullopt, .ignored = "/raw/e: nil"},
        {.name = "untyped, the size from the range", .path = "/raw/f", .type = std::nullopt, .length = 100,
         .headers = {{"Content-Range", "bytes 0-99/2000000"}}, .kind = Kind::direct, .title = "f",
         .size = 2000000},
        // Octet and transport streams.
        {.name = "octets, 500,000 bytes", .path = "/bin/a", .type = "application/octet-stream",
         .length = 500000, .ignored = "/bin/a: application/octet-stream"},
        {.name = "octets, 500,001 bytes", .path = "/bin/b", .type = "application/octet-stream",
         .length = 500001, .kind = Kind::direct, .title = "b", .size = 500001, .format = Format::unknown},
        {.name = "a transport stream, 500,000 bytes", .path = "/bin/c", .type = "video/mp2t",
         .length = 500000, .ignored = "/bin/c: video/mp2t"},
        {.name = "a transport stream, 500,001 bytes", .path = "/bin/d", .type = "video/mp2t",
         .length = 500001, .kind = Kind::direct, .title = "d"},
        {.name = "octet-stream-m3u8 goes by size, not as a playlist", .path = "/bin/e",
         .type = "application/octet-stream-m3u8", .length = 600000, .kind = Kind::direct, .title = "e"},
        // Subtitles.
        {.name = "a subtitle type", .path = "/subs/track", .type = "text/vtt", .kind = Kind::subtitle,
         .subtitle = SubtitleKind::webVTT},
        {.name = "a subtitle extension before the size rule", .path = "/subs/track.srt",
         .type = "application/octet-stream", .kind = Kind::subtitle, .subtitle = SubtitleKind::srt},
        {.name = "plain text named subtitles", .path = "/subtitles/en", .type = "text/plain",
         .kind = Kind::subtitle, .subtitle = SubtitleKind::sub},
        {.name = "plain text", .path = "/text/en", .type = "text/plain", .ignored = "/text/en: text/plain"},
        // Images.
        {.name = "an image", .path = "/img/a.png", .type = "image/png", .length = 5000, .kind = Kind::image,
         .title = "a.png"},
        {.name = "svg is never listed", .path = "/img/b.svg", .type = "image/svg+xml"},
        {.name = "nor are icons", .path = "/img/c.ico", .type = "image/x-icon"},
        {.name = "a 150,000-byte GIF", .path = "/img/small.gif", .type = "image/gif", .length = 150000,
         .kind = Kind::image, .title = "small.gif"},
        {.name = "a 200,000-byte GIF", .path = "/img/edge.gif", .type = "image/gif", .length = 200000,
         .kind = Kind::image, .title = "edge.gif"},
        {.name = "a 200,001-byte GIF", .path = "/img/over.gif", .type = "image/gif", .length = 200001,
         .kind = Kind::direct, .size = 200001, .format = Format::gif},
        {.name = "a 250,000-byte GIF", .path = "/img/big.gif", .type = "image/gif", .length = 250000,
         .kind = Kind::direct, .size = 250000, .format = Format::gif},
        // Documents.
        {.name = "a PDF", .path = "/docs/report", .type = "application/pdf", .length = 3000,
         .kind = Kind::direct},
        {.name = "a page", .path = "/docs/page", .type = "text/html", .ignored = "/docs/page: text/html"},
        // Playlists.
        {.name = "a master playlist without extension", .path = "/hls/master",
         .type = "application/vnd.apple.mpegurl", .kind = Kind::hls, .title = "master", .size = 0},
        {.name = "the x-mpegURL type in any case", .path = "/hls/x", .type = "Application/X-MPEGURL",
         .kind = Kind::hls, .title = "x"},
        {.name = "the Apple type in capitals is kept but no playlist", .path = "/hls/upper",
         .type = "APPLICATION/VND.APPLE.MPEGURL", .kind = Kind::direct},
        {.name = "a playlist without extension served as text", .path = "/hls/plain", .type = "text/plain",
         .ignored = "/hls/plain: text/plain"},
        {.name = "a DASH manifest", .path = "/dash/manifest", .type = "application/dash+xml",
         .kind = Kind::downloader, .title = "manifest", .downloaderClass = "DASHDirectDownloader"},
        // Media files.
        {.name = "a video", .path = "/media/clip", .type = "video/mp4", .length = 5000, .kind = Kind::direct,
         .size = 5000, .format = Format::mp4, .downloaderClass = "HTTPDirectDownloader"},
        {.name = "a video type with parameters", .path = "/media/param", .type = "video/webm; codecs=vp9",
         .kind = Kind::direct, .size = -1, .format = Format::webm},
        {.name = "a song", .path = "/media/song", .type = "audio/mpeg", .length = 4000000,
         .kind = Kind::direct, .format = Format::mp3},
        {.name = "an unknown type that counts as media", .path = "/media/blob", .type = "content/unknown",
         .kind = Kind::direct, .format = Format::unknown},
        {.name = "what the window lists already", .path = "/media/listed", .type = "video/mp4"},
    };
    // clang-format on
    delegate.refused.insert(address("/media/listed"));

    // All rows are handed in before the loop runs, so they share one queue and may finish in any
    // order.
    for (const auto& row : rows) {
        // The page is passed twice, as the main frame, which decides the "same handler" rows, and
        // as the browser context, which supplies the referer and the fallback title. Without a
        // request no extension runs.
        processor.processResponse(httpResponse(url(address(row.path)), row.type, row.length, row.headers),
                                  url(address(row.page)), std::nullopt,
                                  Processor::BrowserContext{url(address(row.page)), "Page Title"});
    }
    ASSERT_TRUE(settle(processor));
    EXPECT_EQ(delegate.callsOffMainThread, 0);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built exactly as the input was, so that the comparison of URLs and of their absolute
        // strings holds, query included.
        const URL link = url(address(row.path));
        const auto items = delegate.itemsFor(link);
        const bool asked =
            std::count(delegate.asked.begin(), delegate.asked.end(), link.absoluteString()) > 0;
        // Rows that end in an "Ignoring link" line must have been asked about too, which fixes the
        // order: segment filter, then veto, then the rules on handlers, types and sizes.
        EXPECT_EQ(asked, !row.segment) << "segments are dropped before the veto";
        if (row.segment) {
            EXPECT_TRUE(log.find("Ignoring response with no or invalid URL: <HTTPURLResponse: " +
                                 URLLogDescription(link)));
        }
        if (row.ignored) {
            // The expected text starts with the path alone, so "/site/embed-one?v=1" has to be
            // logged as "/site/embed-one", without its query.
            EXPECT_TRUE(log.find("Ignoring link " + address(*row.ignored))) << *row.ignored;
        } else {
            // The colon limits the search to this link followed by a reason. It covers the silent
            // drops as well: SVG files, icons and the refused link must vanish without such a
            // line.
            EXPECT_FALSE(log.find("Ignoring link " + URLLogDescription(link) + ":"));
        }
        if (row.kind == Kind::nothing) {
            // Checked by URL, so an item delivered under another address would slip through here
            // and show up only in the final count.
            EXPECT_TRUE(items.empty());
            continue;
        }
        // ASSERT and not EXPECT, because items[0] is read next. A failure ends the test, so later
        // rows are then not checked.
        ASSERT_EQ(items.size(), 1u);
        const auto& item = items[0];
        EXPECT_EQ(kindOf(item), row.kind);
        EXPECT_EQ(item->customTitle(), row.title);
        EXPECT_EQ(item->browserContext().refererURL, url(address(row.page)));
        // For "/raw/b" this is the custom title "b". The PDF row has none and expects "Page Title"
        // from the browser context.
        EXPECT_EQ(item->effectiveTitle(), row.title.value_or("Page Title"));
        EXPECT_TRUE(log.find("Inserting item: " + std::string(className(row.kind)) + " - " +
                             URLLogDescription(link)));
        // The blocks from here on go by cast and not by the row's kind, so an item that matches
        // several types has to pass the checks of each.
        if (auto downloader = std::dynamic_pointer_cast<DownloaderItem>(item)) {
            EXPECT_EQ(downloader->downloader()->url(), link);
            // The downloader must carry the embedding page as its referer, not just the item's
            // browser context.
            EXPECT_EQ(downloader->downloader()->refererURL(), url(address(row.page)));
            if (!row.downloaderClass.empty()) {
                EXPECT_EQ(downloader->downloader()->downloaderClassOfInstance().name, row.downloaderClass);
            }
        }
        if (auto direct = std::dynamic_pointer_cast<DirectDownloadItem>(item)) {
            if (row.size) {
                // The value -1 is a real expectation: the WebM row has no length, and the item
                // must pass that on as unknown instead of turning it into 0.
                EXPECT_EQ(direct->estimatedSize(), *row.size);
            }
            if (row.format) {
                EXPECT_EQ(direct->format(), *row.format);
            }
        }
        if (auto hls = std::dynamic_pointer_cast<HLSDownloadItem>(item)) {
            // Both variants of masterPlaylist(2) must have been found, which shows that the probe
            // fetched the list and did not rely on the response's type alone.
            EXPECT_EQ(hls->qualities().videoQualities.size(), 2u) << "the probe read the playlist";
            EXPECT_EQ(hls->downloader()->downloaderClassOfInstance(), HLSDirectDownloader::classDescriptor());
        }
        if (auto subtitle = std::dynamic_pointer_cast<SubtitleItem>(item)) {
            // The plain-text row is the telling one: the type says nothing about subtitles, the
            // path "/subtitles/en" does, and the format expected for it is sub.
            EXPECT_EQ(subtitle->format().kind(), row.subtitle);
        }
    }
    // The loop above looks only at URLs from the table. Comparing the total with the number of
    // rows that expect an item also exposes strays, such as a variant playlist delivered as an
    // item of its own.
    EXPECT_EQ(delegate.items.size(),
              static_cast<std::size_t>(std::count_if(
                  rows.begin(), rows.end(), [](const Row& row) { return row.kind != Kind::nothing; })))
        << "nothing else arrived";
}

}  // namespace
