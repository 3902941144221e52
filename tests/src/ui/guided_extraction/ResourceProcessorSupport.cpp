/*
 * Supplies the test doubles and helpers that the resource processor tests share. A recording
 * delegate stores what the processor asks and delivers, and two fake handler classes claim
 * loopback paths so that a URL alone decides which handler matches. One wait helper lets main
 * queue work pile up without dispatching it, the other dispatches until the processor's operation
 * count is zero. The builders produce responses and playlists, so a test hands input to the
 * processor, settles it and then reads the delegate's lists.
 */
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ZRCore/Dispatch.h"
#include "testkit/TestEnvironment.h"

namespace uge_tests {

namespace {

// Both descriptors below use this type's factory, so even an instance made through ignored()
// reports site() as its class.
class FakeSiteDownloader : public ZRDownloader {
public:
    FakeSiteDownloader(const URL& url, const ZRDownloadQualities& qualities) : ZRDownloader(url, qualities) {}

    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities) {
        return std::make_shared<FakeSiteDownloader>(url, qualities);
    }

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return FakeSiteHandlers::site(); }

    // The first query item named "v" decides: /site/watch?v=1 and /site/embed-one?v=1 both give
    // "site:1", while v=2 gives another ID. A missing or valueless parameter gives the bare
    // "site:".
    std::string downloadID() const override {
        for (const auto& item : url().queryItems()) {
            if (item.name == "v") {
                return "site:" + item.value.value_or("");
            }
        }
        return "site:";
    }

protected:
    void startTransfer() override {}
    void stopTransfer() override {}
};

// The port is not compared, so a test server matches on whatever port it got.
bool underPath(const URL& url, std::string_view prefix) {
    return url.host() == "127.0.0.1" && url.path().starts_with(prefix);
}

}  // namespace

bool FakeDelegate::resourceProcessorShouldProcessItemAtURL(Processor&, const URL& url) {
    if (!DispatchQueue::isMainThread()) {
        // Counted rather than asserted, so a test can check it after settling. The counter and the
        // lists have no lock and rely on calls arriving on the main thread.
        ++callsOffMainThread;
    }
    asked.push_back(url.absoluteString());
    return !refused.contains(url.absoluteString());
}

void FakeDelegate::resourceProcessorDidAddItem(Processor&, const std::shared_ptr<Item>& item) {
    if (!DispatchQueue::isMainThread()) {
        ++callsOffMainThread;
    }
    items.push_back(item);
}

void FakeDelegate::runExtensions(const Processor::Request& request, const HTTPURLResponse& response) {
    if (!DispatchQueue::isMainThread()) {
        ++callsOffMainThread;
    }
    extensionRuns.push_back(request.url.absoluteString() + " <- " +
                            (response.url ? response.url->absoluteString() : std::string()));
}

std::vector<std::shared_ptr<Item>> FakeDelegate::itemsFor(const URL& url) const {
    std::vector<std::shared_ptr<Item>> found;
    std::copy_if(items.begin(), items.end(), std::back_inserter(found),
                 [&](const auto& item) { return item->url() == url; });
    return found;
}

void waitForMainQueueWork() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asks GLib whether a source is ready but dispatches nothing. A timeout returns just like
    // success, so callers must check the state themselves.
    while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool settle(const Processor& processor) {
    const bool drained =
        testkit::runMainLoopUntil([&] { return processor.operationCount() == 0; }, std::chrono::seconds(90));
    // The count can reach zero while deliveries still sit in the main queue, so the loop is
    // drained before anyone reads the items.
    testkit::runMainLoopUntilIdle();
    return drained;
}

std::shared_ptr<const HTTPURLResponse> httpResponse(
    const URL& url, std::optional<std::string> contentType, std::int64_t length,
    std::vector<std::pair<std::string, std::string>> headers) {
    auto response = std::make_shared<HTTPURLResponse>(url);
    response->expectedContentLength = length;
    if (contentType) {
        response->allHeaderFields.add("Content-Type", *contentType);
        // The whole value is kept, parameters included: "text/html; charset=utf-8" is not split.
        response->mimeType = *contentType;
    }
    for (auto& [name, value] : headers) {
        response->allHeaderFields.add(name, value);
    }
    return response;
}

const ZRDownloaderClass& FakeSiteHandlers::site() {
    // Built once on first use and never deleted, so the returned reference stays valid until the
    // process ends.
    static const auto* type = new ZRDownloaderClass{
        .name = "FakeSiteDownloader",
        .downloaderName = "Fake Site",
        .factory = &FakeSiteDownloader::make,
        .handlesURL = [](const URL& url) { return underPath(url, "/site/"); },
    };
    return *type;
}

const ZRDownloaderClass& FakeSiteHandlers::ignored() {
    static const auto* type = new ZRDownloaderClass{
        .name = "FakeIgnoredDownloader",
        .downloaderName = "Fake Ignored",
        .ignoredInUserGuidedExtraction = true,
        .factory = &FakeSiteDownloader::make,
        .handlesURL = [](const URL& url) { return underPath(url, "/ignored/"); },
    };
    return *type;
}

FakeSiteHandlers::FakeSiteHandlers() {
    ZRDownloader::registerDownloaderClass(site());
    ZRDownloader::registerDownloaderClass(ignored());
}

FakeSiteHandlers::~FakeSiteHandlers() {
    ZRDownloader::unregisterClass(site());
    ZRDownloader::unregisterClass(ignored());
}

// Variant 2, for example, gets BANDWIDTH=1600000, RESOLUTION=1280x720 and the relative address
// v2.m3u8, so a server must offer the variants in the master's own folder.
std::string masterPlaylist(int variants) {
    std::string text = "#EXTM3U\n";
    for (int i = 1; i <= variants; ++i) {
        text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(i * 800000) +
                ",RESOLUTION=" + std::to_string(i * 640) + "x" + std::to_string(i * 360) +
                ",CODECS=\"avc1.4d401e,mp4a.40.2\"\n";
        text += "v" + std::to_string(i) + ".m3u8\n";
    }
    return text;
}

std::string audioOnlyMasterPlaylist() {
    return "#EXTM3U\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n"
           "a1.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\n"
           "a2.m3u8\n";
}

std::string mediaPlaylist() {
    return "#EXTM3U\n"
           "#EXT-X-TARGETDURATION:10\n"
           "#EXT-X-PLAYLIST-TYPE:VOD\n"
           "#EXTINF:10,\n"
           "segment0.ts\n"
           "#EXT-X-ENDLIST\n";
}

}  // namespace uge_tests
