#pragma once

#include "ZRCore/URL.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the engine puts around a download's file when the user asks for it:
// the folders it is sorted into, its thumbnail and a record of its details.
namespace ZRCompanionFiles {

// The folder under base for a download from the site (its host; a leading
// "www." is dropped) in the playlist: one component for each switch that is
// on and has a name to give, the site first. Each component is a safe file
// name, so the result never leaves base.
std::filesystem::path sortedFolder(const std::filesystem::path& base, std::string_view site,
                                   std::string_view playlistTitle, bool bySite, bool byPlaylist);

// The file beside media with its base name and the extension ("json",
// "jpg"), shortened like any file name when it would be too long.
std::filesystem::path besideFile(const std::filesystem::path& media, std::string_view extension);

// The extension an image's bytes call for, else the content type's, else
// the link's; "jpg" when none tells.
std::string imageExtension(std::string_view bytes, std::string_view contentType,
                           const std::optional<URL>& link);

struct Details {
    std::optional<std::string> title;
    std::optional<URL> pageURL;
    std::optional<URL> mediaURL;
    std::optional<URL> thumbnailURL;
    std::optional<std::string> artist;
    std::optional<std::string> playlistTitle;
    std::optional<double> duration;     // seconds
    std::optional<std::uint64_t> size;  // bytes
};
// The details as a JSON document. Links are redacted as for the log: the
// file may be shared, their credentials must not go with it.
std::string detailsRecord(const Details& details);

// Puts the bytes beside media under the extension, all at once and never over
// an existing file. Returns where they went; nothing (logged) when they
// could not go.
std::optional<std::filesystem::path> writeBeside(const std::filesystem::path& media,
                                                 std::string_view extension, std::string_view bytes);

// Fetches the thumbnail and writes it beside media; nothing when either fails.
std::optional<std::filesystem::path> saveThumbnail(const std::filesystem::path& media, const URL& thumbnail);

}  // namespace ZRCompanionFiles
