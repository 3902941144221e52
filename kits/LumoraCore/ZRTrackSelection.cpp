/*
 * Picks tracks by comparing their language and title with the user's list of preferred texts.
 * matches() judges one track against one entry, matchingEarliestEntry() applies it entry by entry,
 * and preferredAudioTracks() feeds that with the audio preference. Results are indices into the
 * caller's list.
 */
#include "LumoraCore/ZRTrackSelection.h"

#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"

#include <algorithm>

namespace ZRTrackSelection {

namespace {

std::string folded(std::string_view text) {
    return ZRString::lowercasedASCII(ZRString::trimmingWhitespaceAndNewlines(text));
}

}  // namespace

bool matches(const Labels& track, std::string_view entry) {
    const std::string wanted = folded(entry);
    if (wanted.empty()) {
        return false;
    }
    // "pt_BR" and "pt-BR" name the same language.
    const auto tag = [](std::string text) {
        std::replace(text.begin(), text.end(), '_', '-');
        return text;
    };
    const std::string language = tag(folded(track.language.value_or("")));
    if (!language.empty()) {
        // Without a "-", find() gives npos and the whole code is its own primary part. The entry
        // "en" takes "en-US", but "en-GB" does not.
        const std::string primary = language.substr(0, language.find('-'));
        if (language == tag(wanted) || primary == wanted) {
            return true;
        }
    }
    const std::string title = folded(track.title.value_or(""));
    // rfind() from position 0 can only match at the start, so this is a prefix test.
    return !title.empty() && title.rfind(wanted, 0) == 0;
}

std::vector<std::size_t> matchingEarliestEntry(const std::vector<Labels>& tracks,
                                               const std::vector<std::string>& entries) {
    // The order of entries outranks that of tracks: entries "fr", "en" over tracks en, fr, fr-CA
    // give 1 and 2.
    for (const auto& entry : entries) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (matches(tracks[i], entry)) {
                found.push_back(i);
            }
        }
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

std::vector<std::size_t> preferredAudioTracks(const std::vector<ZRVideoQuality>& tracks) {
    std::vector<Labels> labels;
    labels.reserve(tracks.size());
    for (const auto& track : tracks) {
        labels.push_back({track.language, track.title});
    }
    return matchingEarliestEntry(
        labels, ZRPreferences::shared().get(ZRCorePreferences::automaticAudioSelectionTitles));
}

}  // namespace ZRTrackSelection
