#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Hands a finished file to the user's media library. There is no Music or TV
// application to script here: the library is the XDG music folder for audio
// (m4a) and the videos folder for video (mp4), and the hand-over moves the
// file there under its own name (a free name when that one is taken, never
// replacing a file). The kind, playlist, genre and show name have no place to
// go and are only logged. Main thread only.
class VQMediaAppsAppleScriptSupport {
public:
    // Raw values fixed.
    enum class VideoKind : int { movie = 0, musicVideo = 1, homeVideo = 2, tvShow = 3 };

    // The library folder a file of this extension belongs to; nothing for other files.
    static std::optional<std::filesystem::path> libraryFolder(const std::filesystem::path& file);

    // Where the file went, or nothing when it was not handed over (logged).
    static std::optional<std::filesystem::path> addFile(const std::filesystem::path& file, VideoKind kind,
                                                        const std::string& playlist, const std::string& name,
                                                        const std::string& genre,
                                                        const std::optional<std::string>& showName);
};
