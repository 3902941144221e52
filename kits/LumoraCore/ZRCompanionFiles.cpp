/*
 * Works out the folder a download is sorted into and writes extra files next to its media file. A
 * thumbnail takes the longest path: saveThumbnail reads it into memory, imageExtension settles the
 * extension, and writeBeside puts the bytes in place. writeBeside gets its target from besideFile,
 * fills a staging file in the same folder and renames it, so a half-written file never carries the
 * final name. Folders are only named here, not created. A failed fetch, write or rename is logged
 * and ends as an empty result.
 */
#include "LumoraCore/ZRCompanionFiles.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRedactedURL.h"
#include "ZRCore/ZRString.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <random>

namespace fs = std::filesystem;

namespace ZRCompanionFiles {

namespace {

// A thumbnail is a picture, not a second download.
constexpr std::size_t kLargestThumbnail = 16 * 1024 * 1024;

// One safe component, or nothing when the text names none.
std::optional<std::string> folderComponent(std::string_view text) {
    // Blank text is turned away before sanitising, so the sanitiser never gets to make up a folder
    // name for it.
    if (ZRString::trimmingWhitespaceAndNewlines(text).empty()) {
        return std::nullopt;
    }
    std::string name = ZRPathUtilities::sanitizedFileName(text);
    // A dot name would stay in place or climb out of the parent, and a slash would add a second
    // level, so each of these counts as no name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

fs::path sortedFolder(const fs::path& base, std::string_view site, std::string_view playlistTitle,
                      bool bySite, bool byPlaylist) {
    fs::path folder = base;
    if (bySite) {
        if (startsWith(ZRString::lowercasedASCII(site), "www.")) {
            site.remove_prefix(4);
        }
        if (auto name = folderComponent(site)) {
            folder /= *name;
        }
    }
    if (byPlaylist) {
        if (auto name = folderComponent(playlistTitle)) {
            folder /= *name;
        }
    }
    return folder;
}

fs::path besideFile(const fs::path& media, std::string_view extension) {
    // The stem loses only the last extension: "talk.part1.mp4" passes "talk.part1" on as the base
    // name.
    return media.parent_path() / ZRPathUtilities::sanitizedFileName(media.stem().string(), extension);
}

std::string imageExtension(std::string_view bytes, std::string_view contentType,
                           const std::optional<URL>& link) {
    struct Signature {
        std::string_view magic;
        std::size_t offset;
        const char* extension;
    };
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", 0, "png"},
        {"\xff\xd8\xff", 0, "jpg"},
        {"GIF8", 0, "gif"},
        {"WEBP", 8, "webp"},
    };
    for (const auto& signature : kSignatures) {
        // The length test comes first so that substr stays in range for short bodies. "WEBP"
        // stands at offset 8, after "RIFF" and a four-byte size, so that entry needs 12 bytes and
        // both marks; other RIFF files, such as WAV, do not match.
        if (bytes.size() >= signature.offset + signature.magic.size() &&
            bytes.substr(signature.offset, signature.magic.size()) == signature.magic &&
            (signature.offset == 0 || startsWith(bytes, "RIFF"))) {
            return signature.extension;
        }
    }
    // Parameters are cut off before the comparison: "Image/PNG; q=1" is looked up as "image/png".
    // Without a semicolon, find gives npos and substr keeps the whole text.
    const std::string type = ZRString::lowercasedASCII(contentType.substr(0, contentType.find(';')));
    static constexpr std::pair<std::string_view, const char*> kTypes[] = {
        {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/gif", "gif"},
        {"image/webp", "webp"}, {"image/avif", "avif"},
    };
    for (const auto& [name, extension] : kTypes) {
        if (ZRString::trimmingWhitespaceAndNewlines(type) == name) {
            return extension;
        }
    }
    // The link counts only when its extension is a known image type, so an address ending in
    // ".php" falls through to "jpg".
    if (link) {
        const std::string extension = ZRString::lowercasedASCII(link->pathExtension());
        static constexpr std::string_view kKnown[] = {"png", "jpg", "jpeg", "gif", "webp", "avif"};
        for (const auto known : kKnown) {
            if (extension == known) {
                return extension == "jpeg" ? "jpg" : extension;
            }
        }
    }
    return "jpg";
}

std::string detailsRecord(const Details& details) {
    nlohmann::json record = nlohmann::json::object();
    const auto link = [&](const char* key, const std::optional<URL>& url) {
        if (url) {
            record[key] = ZRRedactedURLForLog(url->absoluteString());
        }
    };
    if (details.title) {
        record["title"] = *details.title;
    }
    link("pageURL", details.pageURL);
    link("mediaURL", details.mediaURL);
    link("thumbnailURL", details.thumbnailURL);
    if (details.artist) {
        record["artist"] = *details.artist;
    }
    if (details.playlistTitle) {
        record["playlist"] = *details.playlistTitle;
    }
    // NaN fails this comparison as well as zero and negative values, so none of them reaches the
    // record.
    if (details.duration && *details.duration > 0) {
        record["duration"] = *details.duration;
    }
    if (details.size) {
        record["size"] = *details.size;
    }
    // Titles come from pages: invalid UTF-8 is replaced, never a reason to fail.
    return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<fs::path> writeBeside(const fs::path& media, std::string_view extension,
                                    std::string_view bytes) {
    const fs::path target = besideFile(media, extension);
    // An image saved as "photo.jpg" with a "jpg" companion would name itself, so it gets none.
    if (target == media) {
        return std::nullopt;
    }
    // Written whole under a hidden name, then put in place without replacing
    // what the user may have there.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Staging in the target's own folder keeps the rename within one file system, and the random
    // number keeps parallel writers apart.
    const fs::path staging = media.parent_path() / (".lumora-" + std::to_string(random()) + ".tmp");
    try {
        ZRFileUtilities::writeFileAtomically(staging, bytes, 0644);
    } catch (const ZRFileUtilities::Error& error) {
        ZRLog(std::string("A file beside a download could not be written: ") + error.what());
        return std::nullopt;
    }
    // The rename refuses a taken name. The staging file is then removed, with any error of that
    // removal ignored so that the log tells the rename's own reason.
    if (const auto code = ZRFileUtilities::renameWithoutReplacing(staging, target)) {
        std::error_code ignored;
        fs::remove(staging, ignored);
        ZRLog("A file beside a download could not be put in place (" + target.filename().string() +
              "): " + code.message());
        return std::nullopt;
    }
    return target;
}

std::optional<fs::path> saveThumbnail(const fs::path& media, const URL& thumbnail) {
    if (!ZRPathUtilities::isDownloadableScheme(thumbnail)) {
        return std::nullopt;
    }
    auto request = ZRHTTPClient::Request::get(thumbnail.absoluteString());
    request.headers.set("User-Agent", ZRDownloader::defaultUserAgent());
    request.timeout = std::chrono::seconds(30);
    request.totalTimeout = std::chrono::seconds(120);
    std::string body;
    request.bodySink = [&body](std::string_view bytes) {
        body.append(bytes);
        // A body of exactly 16 MiB still passes; the chunk that takes it further ends the
        // transfer.
        return body.size() <= kLargestThumbnail;
    };
    const auto result = ZRHTTPClient::shared().performSynchronously(std::move(request));
    // Integer division accepts the whole 2xx range (204 / 100 is 2), so an empty body has to be
    // ruled out separately.
    if (!result.ok() || result.response.statusCode / 100 != 2 || body.empty()) {
        ZRLog("The thumbnail " + ZRRedactedURLForLog(thumbnail.absoluteString()) + " could not be fetched");
        return std::nullopt;
    }
    const std::string extension =
        imageExtension(body, result.response.headers.value("Content-Type").value_or(""), thumbnail);
    return writeBeside(media, extension, body);
}

}  // namespace ZRCompanionFiles
