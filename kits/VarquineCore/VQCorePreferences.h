#pragma once

#include <optional>
#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// The settings VarquineCore adds to the store.
struct VQCorePreferences {
    // The ffmpeg program to run instead of the one on PATH; absent for that one.
    static inline const ZRPreferenceKey<std::optional<std::string>> customFFmpegPathKey{"VQCustomFFmpegPath",
                                                                                        std::nullopt};
};
