#pragma once

#include "ZRCore/URL.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZRDownloader;

// The file-name template: free text with tokens in their raw forms
// ("<__title__> - <__site__>"), stored as the preference fileNameFormat and
// expanded here into the names of downloaded files.
class FileNameTokenizer {
public:
    // In menu order.
    enum class Tokens {
        authors,
        downloadID,
        originalName,
        playlistCount,
        playlistInfoFull,
        playlistIndex,
        playlistTitle,
        showName,
        site,
        timestamp,
        title,
        uploadDate,
    };

    static const std::array<Tokens, 12>& allCases();
    static std::string_view rawValue(Tokens token);
    static std::optional<Tokens> fromRawValue(std::string_view raw);
    static std::string localizedName(Tokens token);

    // A stretch of a template: free text, or one token.
    struct Piece {
        std::optional<Tokens> token;
        std::string text;  // free text; empty for a token
        friend bool operator==(const Piece&, const Piece&) = default;
    };
    // No raw form occurs inside another, so the split is unambiguous.
    static std::vector<Piece> split(std::string_view format);
    static std::string join(const std::vector<Piece>& pieces);

    // A template names files apart only with the title or the original name in it.
    static bool isValid(std::string_view format);

    // What the tokens stand for in one download. Empty strings and a zero
    // playlist count mean "not known".
    struct Values {
        std::string title;
        std::string originalName;  // the server's name of the file, without its extension
        std::string authors;
        std::string downloadID;
        std::string showName;
        std::string site;
        std::string uploadDate;
        std::string playlistTitle;
        int playlistIndex = 0;  // from 1
        int playlistCount = 0;
        std::chrono::system_clock::time_point time{};
    };
    static std::string value(Tokens token, const Values& values);

    // The template with every token replaced by its value. A token without a
    // value takes a separator-only text beside it along ("<__playlist_index__> -
    // <__title__>" is the title alone outside a playlist). The result is a
    // stem, not yet a safe name.
    static std::string expand(std::string_view format, const Values& values);

    // The safe file name of the template: one component inside the folder,
    // never hidden or empty, at most 255 bytes with the extension kept (an
    // empty extension adds none). A template without the title or the
    // original name names by the title, or every file would share one name.
    static std::string fileName(std::string_view format, const Values& values, std::string_view extension,
                                const std::optional<URL>& link = std::nullopt);

    // The template itself when valid, else the title alone.
    static std::string effectiveFormat(std::string_view format);

    // The engine's one place for the name of a download's file: the stored
    // template expanded with the download's values, a stem for
    // ZRPathUtilities::sanitizedFileName(). title is the download's title as
    // its downloader chose it; originalName the server's name of the file
    // (with or without its extension), empty for the link's last component.
    static Values values(const ZRDownloader& download, std::string_view title, std::string_view originalName);
    static std::string baseName(const ZRDownloader& download, std::string_view title,
                                std::string_view originalName);
};
