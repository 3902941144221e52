#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

namespace uge_tests {

using Processor = ZRUGEResourceProcessor;
using Item = Processor::ExtractedItem;
using ImageItem = Processor::ImageItem;
using SubtitleItem = Processor::SubtitleItem;
using DownloaderItem = Processor::DownloaderItem;
using DirectDownloadItem = Processor::DirectDownloadItem;
using HLSDownloadItem = Processor::HLSDownloadItem;

// The extraction window as the processor sees it: answers the veto from a
// list, keeps what arrives, and notes every call made off the main thread.
class FakeDelegate : public ZRUGEResourceProcessorDelegate {
public:
    std::set<std::string> refused;  // absolute strings answered false
    std::vector<std::string> asked;
    std::vector<std::shared_ptr<Item>> items;
    std::vector<std::string> extensionRuns;  // "request URL <- response URL"
    int callsOffMainThread = 0;

    bool resourceProcessorShouldProcessItemAtURL(Processor& processor, const URL& url) override;
    void resourceProcessorDidAddItem(Processor& processor, const std::shared_ptr<Item>& item) override;
    void runExtensions(const Processor::Request& request, const HTTPURLResponse& response) override;

    // The items whose URL is this one.
    std::vector<std::shared_ptr<Item>> itemsFor(const URL& url) const;
};

// Waits, without running the main loop, until work for the main queue is
// there (a classification asks its veto), at most ten seconds.
void waitForMainQueueWork();

// Runs the main loop until the processor's queue is empty and what it
// delivered has arrived; false when that took too long.
bool settle(const Processor& processor);

std::shared_ptr<const HTTPURLResponse> httpResponse(
    const URL& url, std::optional<std::string> contentType, std::int64_t length = -1,
    std::vector<std::pair<std::string, std::string>> headers = {});

// A site handler for the loopback server's /site/ pages, whose download is
// the "v" parameter; and one for /ignored/ that the browser must not offer.
// Registered while an instance lives.
class FakeSiteHandlers {
public:
    FakeSiteHandlers();
    ~FakeSiteHandlers();
    FakeSiteHandlers(const FakeSiteHandlers&) = delete;
    FakeSiteHandlers& operator=(const FakeSiteHandlers&) = delete;

    static const ZRDownloaderClass& site();
    static const ZRDownloaderClass& ignored();
};

// Playlists for the loopback server. A master with two video variants
// (v1.m3u8, v2.m3u8), one with a single variant, one with three, one with two
// audio-only variants; and a media playlist of one segment.
std::string masterPlaylist(int variants);
std::string audioOnlyMasterPlaylist();
std::string mediaPlaylist();
inline constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

}  // namespace uge_tests
