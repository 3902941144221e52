#pragma once

#include "ZRCore/URL.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Where the engine keeps its files, and which links point straight at a file.
class ZRPathUtilities {
public:
    // Path extensions (lower case) of media and common download files: the one
    // list that isDirectFile(at:) consults.
    static const std::set<std::string, std::less<>>& directFileExtensions();

    // True when the URL's path ends in one of directFileExtensions(), in any case.
    static bool isDirectFile(const URL& url);

    // True for http and https URLs, the only ones the engine downloads.
    static bool isDownloadableScheme(const URL& url);

    // $XDG_CACHE_HOME/lumora/Temporary/: scratch files of the engine. The
    // application empties it at launch and at quit, so nothing that has to
    // survive a restart lives here. Not created.
    static URL temporaryDirectoryURL();
    static std::filesystem::path temporaryDirectory();

    // $XDG_CACHE_HOME/lumora/Partial Downloads/: the data of unfinished
    // downloads, kept across restarts for resuming. Created (mode 0700) by
    // the engine when it is needed.
    static std::filesystem::path partialDownloadsDirectory();

    // The folder of the engine's persistent state ($XDG_DATA_HOME/lumora/).
    static std::filesystem::path dataDirectory();

    // A file name from a server's Content-Disposition header: filename* (RFC 5987,
    // UTF-8 or ISO-8859-1) before filename; only the last path component of what
    // it names. Nothing when the header names no usable file.
    static std::optional<std::string> fileNameFromContentDisposition(std::string_view header);

    // A safe file name: one component, no leading dot, no control characters,
    // at most 255 bytes; the extension is kept or added when given. A name
    // with nothing but dots, blanks and control characters before its
    // extension (".mp4", "\x1a.mp4") keeps the extension and takes the link's
    // name instead, else "Download"; without a link "Untitled".
    static std::string sanitizedFileName(std::string_view wanted, std::string_view extension = {},
                                         const std::optional<URL>& link = std::nullopt);
};
