#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRHLSPlaylist.h"
#include "LumoraCore/ZRHLSReader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRLog.h"
#include "ui/guided_extraction/ZRUGEInlineData.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

using Processor = ZRUGEResourceProcessor;

namespace {

using Clock = std::chrono::steady_clock;

// A downloader of the class, or of the fallback when the class makes none.
std::shared_ptr<ZRDownloader> makeDownloader(const ZRDownloaderClass& type, const ZRDownloaderClass& fallback,
                                             const URL& url, const ZRDownloadQualities& qualities) {
    if (auto downloader = type.make(url, qualities)) {
        return downloader;
    }
    ZRLog("No downloader made by " + std::string(type.name) + " for " + URLLogDescription(url));
    return fallback.make(url, qualities);
}

// The inline playlists the processor wrote itself: the one kind of file URL
// that is read, and only from the engine's temporary folder.
bool isOwnInlinePlaylist(const URL& url) {
    if (!url.isFileURL() || url.pathExtension() != "m3u8") {
        return false;
    }
    const auto path = url.fileSystemPath().lexically_normal();
    return !path.empty() && path.parent_path() == ZRPathUtilities::temporaryDirectory().lexically_normal();
}

// What the reader gives for a playlist, read from a local file: the streams of
// a master playlist (without looking into its variants), or the one stream of
// a media playlist.
ZRDownloadQualities localPlaylistQualities(const URL& url) {
    const auto path = url.fileSystemPath();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > ZRUGEInlineData::kMaximumDecodedSize) {
        ZRDebugLog("Inline playlist unreadable or too large: " + URLLogDescription(url));
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::ifstream file(path, std::ios::binary);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    try {
        const auto playlist = ZRHLSPlaylist::parse(text, url);
        if (playlist.drmError()) {
            return {};
        }
        if (playlist.isMaster) {
            return ZRHLSReader::qualities(playlist, false);
        }
        ZRDownloadQualities result;
        ZRHLSQuality only = ZRHLSReader::quality(playlist, url);
        (only.isAudioOnly() ? result.audioOnlyQualities : result.videoQualities).push_back(std::move(only));
        return result;
    } catch (const ZRHLSPlaylist::ParseError& error) {
        ZRDebugLog(std::string("Inline playlist is no playlist: ") + error.what());
        return {};
    }
}

// Keeps a request within what is left of the probe's time.
void limitToDeadline(ZRHTTPClient::Request& request, Clock::time_point deadline) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    remaining = std::max(remaining, std::chrono::milliseconds(1));
    for (auto* limit : {&request.timeout, &request.totalTimeout}) {
        if (limit->count() == 0 || *limit > remaining) {
            *limit = remaining;
        }
    }
}

void setHeaderField(std::vector<std::pair<std::string, std::string>>& fields, const std::string& name,
                    const std::string& value) {
    std::erase_if(fields, [&](const auto& field) { return field.first == name; });
    fields.emplace_back(name, value);
}

}  // namespace

// ---- ExtractedItem ----

Processor::ExtractedItem::ExtractedItem(URL url, BrowserContext browserContext,
                                        std::optional<std::string> customTitle)
    : _url(std::move(url)),
      _browserContext(std::move(browserContext)),
      _customTitle(std::move(customTitle)) {}

std::string Processor::ExtractedItem::debugDescription() const {
    return std::string(className()) + " - " + URLLogDescription(_url);
}

std::string Processor::ExtractedItem::effectiveTitle() const {
    const auto& title = customTitle();
    return title ? *title : _browserContext.title;
}

std::size_t Processor::ExtractedItem::hashValue() const {
    return std::hash<const void*>()(this);
}

Processor::ImageItem::ImageItem(URL url, BrowserContext browserContext,
                                std::optional<std::string> customTitle)
    : ExtractedItem(std::move(url), std::move(browserContext), std::move(customTitle)) {}

Processor::SubtitleItem::SubtitleItem(URL url, ZRSubtitleFormat format, BrowserContext browserContext,
                                      std::optional<std::string> customTitle)
    : ExtractedItem(std::move(url), std::move(browserContext), std::move(customTitle)),
      _format(std::move(format)) {}

// ---- DownloaderItem ----

namespace {

const URL& urlOf(const std::shared_ptr<ZRDownloader>& downloader) {
    ZRAssert(downloader != nullptr, "an extracted link needs a downloader");
    return downloader->url();
}

}  // namespace

Processor::DownloaderItem::DownloaderItem(std::shared_ptr<ZRDownloader> downloader,
                                          BrowserContext browserContext,
                                          std::optional<std::string> customTitle)
    : ExtractedItem(urlOf(downloader), browserContext, std::move(customTitle)),
      _downloader(std::move(downloader)) {
    _downloader->setRefererURL(browserContext.refererURL);
}

Processor::DirectDownloadItem::DirectDownloadItem(const URL& url, BrowserContext browserContext,
                                                  std::int64_t estimatedSize,
                                                  std::optional<std::string> customTitle,
                                                  const ZRDownloaderClass& downloaderType,
                                                  const ZRDownloadQualities& qualities)
    : DirectDownloadItem(
          makeDownloader(downloaderType, HTTPDirectDownloader::classDescriptor(), url, qualities),
          std::move(browserContext), std::move(customTitle), estimatedSize) {}

Processor::DirectDownloadItem::DirectDownloadItem(std::shared_ptr<ZRDownloader> downloader,
                                                  BrowserContext browserContext,
                                                  std::optional<std::string> customTitle,
                                                  std::int64_t estimatedSize)
    : DownloaderItem(std::move(downloader), std::move(browserContext), std::move(customTitle)),
      _estimatedSize(estimatedSize) {}

// ---- HLSDownloadItem ----

Processor::HLSDownloadItem::HLSDownloadItem(const URL& url, BrowserContext browserContext,
                                            std::optional<std::string> customTitle)
    : HLSDownloadItem(probe(url, browserContext), browserContext, std::move(customTitle)) {}

Processor::HLSDownloadItem::HLSDownloadItem(Probe probe, const BrowserContext& browserContext,
                                            std::optional<std::string> customTitle)
    : DirectDownloadItem(std::move(probe.downloader), browserContext, std::move(customTitle), 0),
      _qualities(std::move(probe.qualities)) {}

Processor::HLSDownloadItem::Probe Processor::HLSDownloadItem::probe(const URL& url,
                                                                    const BrowserContext& browserContext) {
    const auto deadline = Clock::now() + kProbeTimeout;
    const auto read = [&](const ZRHLSReader::RequestModifier& modifier) -> ZRDownloadQualities {
        if (isOwnInlinePlaylist(url)) {
            return localPlaylistQualities(url);
        }
        ZRHLSReader::Options options;
        options.requestModifier = [&](ZRHTTPClient::Request& request) {
            limitToDeadline(request, deadline);
            if (modifier) {
                modifier(request);
            }
        };
        options.disableHEADing = false;
        options.disableUserAudioSelection = true;
        options.disableSubtitlesCheck = false;
        options.isCancelled = [deadline] { return Clock::now() >= deadline; };
        auto result = ZRHLSReader::readQualities(url, options);
        if (auto* error = std::get_if<ZRError>(&result)) {
            ZRDebugLog("No qualities read from a playlist: " + error->description());
            return {};
        }
        return std::get<ZRDownloadQualities>(std::move(result));
    };

    ZRDownloadQualities qualities = read({});
    const std::size_t found = qualities.videoQualities.size();
    if (found < 2) {
        // Players often get the real list only when the request looks like
        // it comes from the page.
        std::vector<std::string> hosts;
        for (const auto& host : {browserContext.refererURL.host(), url.host()}) {
            if (host) {
                hosts.push_back(*host);
            }
        }
        const std::string referer = browserContext.refererURL.absoluteString();
        for (const auto& host : hosts) {
            const std::string origin = "https://" + host;
            auto retry = read([&](ZRHTTPClient::Request& request) {
                request.headers.set("Origin", origin);
                request.headers.set("Referer", referer);
            });
            if (retry.videoQualities.size() > found) {
                for (auto* list : {&retry.videoQualities, &retry.audioOnlyQualities}) {
                    for (auto& quality : *list) {
                        if (quality.isHLSQuality()) {
                            setHeaderField(quality.additionalHeaderFields, "Origin", origin);
                            setHeaderField(quality.additionalHeaderFields, "Referer", referer);
                        }
                    }
                }
                qualities = std::move(retry);
                break;
            }
        }
    }

    // With a choice of sound tracks the downloader starts without qualities,
    // so that the engine asks which one.
    const ZRDownloadQualities& handedOver =
        qualities.audioOnlyQualities.size() >= 2 ? ZRDownloadQualities::empty() : qualities;
    const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url);
    const ZRDownloaderClass& hls = HLSDirectDownloader::classDescriptor();
    auto downloader = makeDownloader(type ? *type : hls, hls, url, handedOver);
    return Probe{std::move(qualities), std::move(downloader)};
}
