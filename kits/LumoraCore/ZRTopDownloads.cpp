/*
 * Fetches a JSON list of links and turns it into search results. fetch() builds the address from
 * the preferences, reads the body within a size limit and hands it to resultsFromDocument(),
 * giving up with nothing at the first step that fails. The document's shape is checked as a whole
 * before any entry is used; after that an unusable entry is only skipped. An empty array therefore
 * gives an empty list, not nothing.
 */
#include "LumoraCore/ZRTopDownloads.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "LumoraCore/ZRBoundedFetch.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRedactedURL.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"

using nlohmann::json;

namespace ZRTopDownloads {

std::optional<std::string> documentAddress() {
    std::string base = ZRPreferences::shared().get(kStatisticsAddressKey);
    // kDocumentPath starts with a slash, so all trailing ones go first; a setting ending in "//"
    // still gives a single slash at the joint.
    while (base.ends_with('/')) {
        base.pop_back();
    }
    const auto url = URL::fromString(base + std::string(kDocumentPath));
    if (!url || (url->scheme() != "https" && url->scheme() != "http")) {
        return std::nullopt;
    }
    return url->absoluteString();
}

std::string linkWithoutPlaylist(std::string_view link) {
    std::string text(link);
    // Both plain searches respect case and spare other links the expression. "v=a&list=b&index=2"
    // becomes "v=a&index=2"; a list given as the first parameter, after "?", stays.
    if (text.find(kYouTubeDomain) == std::string::npos || text.find("&list=") == std::string::npos) {
        return text;
    }
    static const ZRRegex* playlist = new ZRRegex("&list=[^&]+", ZRRegex::caseInsensitive);
    // If matching fails, the link is returned unchanged.
    try {
        if (auto match = playlist->firstMatch(text); match && !match->empty() && match->front()) {
            text = ZRString::replacingOccurrences(text, *match->front(), "");
        }
    } catch (const ZRRegex::Error&) {
    }
    return text;
}

std::optional<ZRSearchResultList> resultsFromDocument(std::string_view document) {
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // test catches.
    const json root = json::parse(document, nullptr, false);
    if (root.is_discarded() || !root.is_array()) {
        return std::nullopt;
    }
    // This pass over all entries must come first: it guarantees that the get<std::string>() calls
    // below meet strings and do not throw. One number under an unused key is enough to refuse the
    // document.
    for (const json& element : root) {
        if (!element.is_object()) {
            return std::nullopt;
        }
        for (const auto& [key, value] : element.items()) {
            if (!value.is_string()) {
                return std::nullopt;
            }
        }
    }
    ZRSearchResultList results;
    for (const json& element : root) {
        // The limit counts results kept, not entries read, so skipped entries do not use it up.
        if (results.size() == kMaximumEntries) {
            break;
        }
        const auto urlEntry = element.find("url");
        if (urlEntry == element.end()) {
            continue;
        }
        const auto url = URL::fromString(linkWithoutPlaylist(urlEntry->get<std::string>()));
        if (!url) {
            continue;
        }
        const ZRDownloaderClass* type = ZRDownloader::downloaderClass(*url);
        if (!type) {
            ZRLog("Skipping top download " + ZRRedactedURLForLog(url->absoluteString()));
            continue;
        }
        const auto titleEntry = element.find("title");
        if (titleEntry == element.end()) {
            continue;
        }
        const std::string title = titleEntry->get<std::string>();
        if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) {
            continue;
        }
        auto result = std::make_shared<ZRSearchResult>(*url, type, title, nullptr);
        if (const auto preview = element.find("preview_image_url"); preview != element.end()) {
            // A preview link that cannot be parsed costs only the preview; the result stays.
            if (auto previewURL = URL::fromString(preview->get<std::string>())) {
                result->previewImageURL = *previewURL;
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

std::optional<ZRSearchResultList> fetch() {
    const auto address = documentAddress();
    if (!address) {
        return std::nullopt;
    }
    const auto answer =
        ZRBoundedFetch{*address, kMaximumDocumentSize, std::chrono::seconds(30), {}}.perform();
    if (!answer.body) {
        return std::nullopt;
    }
    return resultsFromDocument(*answer.body);
}

}  // namespace ZRTopDownloads
