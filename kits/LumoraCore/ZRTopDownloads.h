#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "LumoraCore/ZRSearchResult.h"
#include "ZRCore/ZRPreferenceKey.h"

// The list of links that users download most, from the maker's statistics
// service: a JSON array of objects whose values are all strings, "url" and
// "title" required, "preview_image_url" optional.
namespace ZRTopDownloads {

// The statistics service; a setting, so tests and mirrors can point elsewhere.
inline const ZRPreferenceKey<std::string> kStatisticsAddressKey{"ZRStatisticsServiceURL",
                                                                "https://stats.quenbright.com"};
inline constexpr std::string_view kDocumentPath = "/lumora/usage/v3/";
// The site whose playlist parameter is dropped from its links.
inline constexpr std::string_view kYouTubeDomain = "youtube.com";

// Limits on what the answer may make us hold.
inline constexpr std::size_t kMaximumDocumentSize = 4 * 1024 * 1024;
inline constexpr std::size_t kMaximumEntries = 200;

// The document's address from the setting; nothing when the setting is no http or https link.
std::optional<std::string> documentAddress();

// The results of a document in its order, the entries that the engine can
// handle; nothing when the document is to be ignored as a whole (no JSON,
// no array, an element that is not an object of strings).
std::optional<ZRSearchResultList> resultsFromDocument(std::string_view document);

// A link with YouTube's playlist parameter dropped; other links as they are.
std::string linkWithoutPlaylist(std::string_view link);

// Reads the document and its results, waiting for the answer; never on the main
// thread. Nothing when the read or the document failed.
std::optional<ZRSearchResultList> fetch();

}  // namespace ZRTopDownloads
