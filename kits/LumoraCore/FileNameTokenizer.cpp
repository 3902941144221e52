#include "LumoraCore/FileNameTokenizer.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"

#include <ctime>

namespace {

using Tokens = FileNameTokenizer::Tokens;

struct TokenInfo {
    Tokens token;
    std::string_view raw;
    const char* name;
};

constexpr TokenInfo kTokens[] = {
    {Tokens::authors, "<__authors__>", "Authors"},
    {Tokens::downloadID, "<__download_id__>", "Download ID"},
    {Tokens::originalName, "<__original_name__>", "Original Name"},
    {Tokens::playlistCount, "<__playlist_count__>", "Playlist Count"},
    {Tokens::playlistInfoFull, "<__playlist_info_full__>", "Playlist Info"},
    {Tokens::playlistIndex, "<__playlist_index__>", "Playlist Index"},
    {Tokens::playlistTitle, "<__playlist_title__>", "Playlist Title"},
    {Tokens::showName, "<__show_name__>", "Show Name"},
    {Tokens::site, "<__site__>", "Site"},
    {Tokens::timestamp, "<__timestamp__>", "Timestamp"},
    {Tokens::title, "<__title__>", "Title"},
    {Tokens::uploadDate, "<__upload_date__>", "Upload Date"},
};

const TokenInfo& info(Tokens token) {
    return kTokens[static_cast<std::size_t>(token)];
}

// Text that only joins tokens: it goes when a token beside it has no value.
bool isSeparator(std::string_view text) {
    return !text.empty() && text.find_first_not_of(" -_.,;:|~+") == std::string_view::npos;
}

std::string paddedIndex(int index, int count) {
    std::string text = std::to_string(index);
    const std::size_t width = count > 0 ? std::to_string(count).size() : 0;
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

std::string stemOf(std::string_view name) {
    const auto dot = name.rfind('.');
    // A short last part is an extension; a dot further in is part of the name.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 6) {
        return std::string(name);
    }
    return std::string(name.substr(0, dot));
}

}  // namespace

const std::array<Tokens, 12>& FileNameTokenizer::allCases() {
    static const std::array<Tokens, 12> all = [] {
        std::array<Tokens, 12> tokens{};
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            tokens[i] = kTokens[i].token;
        }
        return tokens;
    }();
    return all;
}

std::string_view FileNameTokenizer::rawValue(Tokens token) {
    return info(token).raw;
}

std::optional<Tokens> FileNameTokenizer::fromRawValue(std::string_view raw) {
    for (const auto& entry : kTokens) {
        if (entry.raw == raw) {
            return entry.token;
        }
    }
    return std::nullopt;
}

std::string FileNameTokenizer::localizedName(Tokens token) {
    return Localized(info(token).name);
}

std::vector<FileNameTokenizer::Piece> FileNameTokenizer::split(std::string_view format) {
    std::vector<Piece> pieces;
    std::string text;
    std::size_t index = 0;
    while (index < format.size()) {
        const TokenInfo* found = nullptr;
        if (format.compare(index, 3, "<__") == 0) {
            for (const auto& entry : kTokens) {
                if (format.compare(index, entry.raw.size(), entry.raw) == 0) {
                    found = &entry;
                    break;
                }
            }
        }
        if (!found) {
            text += format[index++];
            continue;
        }
        if (!text.empty()) {
            pieces.push_back(Piece{std::nullopt, std::move(text)});
            text.clear();
        }
        pieces.push_back(Piece{found->token, {}});
        index += found->raw.size();
    }
    if (!text.empty()) {
        pieces.push_back(Piece{std::nullopt, std::move(text)});
    }
    return pieces;
}

std::string FileNameTokenizer::join(const std::vector<Piece>& pieces) {
    std::string format;
    for (const auto& piece : pieces) {
        format += piece.token ? std::string(rawValue(*piece.token)) : piece.text;
    }
    return format;
}

bool FileNameTokenizer::isValid(std::string_view format) {
    for (const auto& piece : split(format)) {
        if (piece.token == Tokens::title || piece.token == Tokens::originalName) {
            return true;
        }
    }
    return false;
}

std::string FileNameTokenizer::value(Tokens token, const Values& values) {
    switch (token) {
        case Tokens::authors:
            return values.authors;
        case Tokens::downloadID:
            return values.downloadID;
        case Tokens::originalName:
            return values.originalName;
        case Tokens::playlistCount:
            return values.playlistCount > 0 ? std::to_string(values.playlistCount) : std::string();
        case Tokens::playlistInfoFull: {
            if (values.playlistIndex <= 0) {
                return values.playlistTitle;
            }
            std::string position = paddedIndex(values.playlistIndex, values.playlistCount);
            if (values.playlistCount > 0) {
                position += " " + Localized("of") + " " + std::to_string(values.playlistCount);
            }
            return values.playlistTitle.empty() ? position : values.playlistTitle + " - " + position;
        }
        case Tokens::playlistIndex:
            return values.playlistIndex > 0 ? paddedIndex(values.playlistIndex, values.playlistCount)
                                            : std::string();
        case Tokens::playlistTitle:
            return values.playlistTitle;
        case Tokens::showName:
            return values.showName;
        case Tokens::site:
            return values.site;
        case Tokens::timestamp: {
            if (values.time == std::chrono::system_clock::time_point{}) {
                return {};
            }
            // No colons: other file systems and the file managers of other
            // systems refuse them.
            const std::time_t seconds = std::chrono::system_clock::to_time_t(values.time);
            std::tm local{};
            localtime_r(&seconds, &local);
            char text[32];
            const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
            return std::string(text, length);
        }
        case Tokens::title:
            return values.title;
        case Tokens::uploadDate:
            return values.uploadDate;
    }
    return {};
}

std::string FileNameTokenizer::expand(std::string_view format, const Values& values) {
    const auto pieces = split(format);
    std::vector<std::string> expanded;
    std::vector<bool> dropped(pieces.size(), false);
    expanded.reserve(pieces.size());
    for (const auto& piece : pieces) {
        expanded.push_back(piece.token ? value(*piece.token, values) : piece.text);
    }
    const auto separatorAt = [&](std::size_t i) {
        return i < pieces.size() && !pieces[i].token && !dropped[i] && isSeparator(pieces[i].text);
    };
    // A token without a value takes one separator along, the one before it
    // when there is one: "A - <empty> - B" keeps one " - ".
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].token || !expanded[i].empty()) {
            continue;
        }
        if (i > 0 && separatorAt(i - 1)) {
            dropped[i - 1] = true;
        } else if (separatorAt(i + 1)) {
            dropped[i + 1] = true;
        }
    }
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!dropped[i]) {
            result += expanded[i];
        }
    }
    return result;
}

std::string FileNameTokenizer::fileName(std::string_view format, const Values& values,
                                        std::string_view extension, const std::optional<URL>& link) {
    return ZRPathUtilities::sanitizedFileName(expand(effectiveFormat(format), values), extension, link);
}

std::string FileNameTokenizer::effectiveFormat(std::string_view format) {
    return std::string(isValid(format) ? format : rawValue(Tokens::title));
}

FileNameTokenizer::Values FileNameTokenizer::values(const ZRDownloader& download, std::string_view title,
                                                    std::string_view originalName) {
    const auto metadata = download.metadata();
    Values values;
    values.title = title;
    values.originalName = stemOf(originalName.empty() ? download.url().lastPathComponent() : originalName);
    if (values.originalName == "/") {
        values.originalName.clear();
    }
    values.authors = metadata.artist.value_or("");
    values.showName = metadata.showName.value_or("");
    values.downloadID = download.uuid();
    // The page's site rather than the host of its media servers.
    const auto page = download.refererURL();
    std::string host = (page && page->host() ? page->host() : download.url().host()).value_or("");
    if (host.rfind("www.", 0) == 0) {
        host.erase(0, 4);
    }
    values.site = host;
    if (const auto& playlist = metadata.playlistInformation) {
        values.playlistTitle = playlist->name.value_or("");
        values.playlistIndex = playlist->index;
        values.playlistCount = playlist->count;
    }
    values.time = std::chrono::system_clock::now();
    return values;
}

std::string FileNameTokenizer::baseName(const ZRDownloader& download, std::string_view title,
                                        std::string_view originalName) {
    const std::string stored = ZRPreferences::shared().get(ZRCorePreferences::fileNameFormat);
    return expand(effectiveFormat(stored), values(download, title, originalName));
}
