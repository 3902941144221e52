#pragma once

#include "LumoraCore/ZRVideoQuality.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the lists of preferred subtitle and audio texts pick among a stream's
// tracks. An entry is a language code or a title ("en", "English"), compared
// without regard to case or surrounding spaces; an empty entry matches nothing.
namespace ZRTrackSelection {

// What a track is known by.
struct Labels {
    std::optional<std::string> language;
    std::optional<std::string> title;
};

// A track matches an entry that equals its language or that language's
// primary part ("en" for "en-US"; "_" and "-" alike), or that begins its
// title (so "en" also takes "English (Commentary)").
bool matches(const Labels& track, std::string_view entry);

// The tracks, in their order, that match the earliest entry any track
// matches; empty when none does.
std::vector<std::size_t> matchingEarliestEntry(const std::vector<Labels>& tracks,
                                               const std::vector<std::string>& entries);

// The sound track a stream download takes among alternatives, by
// automaticAudioSelectionTitles: the tracks matching its earliest entry that
// any track matches, in their order; empty when there is no match, and the
// download keeps to its own choice.
std::vector<std::size_t> preferredAudioTracks(const std::vector<ZRVideoQuality>& tracks);

}  // namespace ZRTrackSelection
