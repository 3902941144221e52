/*
 * Sorts a file into a library folder by its extension and moves it there. addFile() checks the
 * file, asks libraryFolder() for the destination, then tries numbered names until one is free. The
 * move is a hard link followed by removal of the old name, with a copy where linking is
 * impossible. Refusals and failures are logged and return nothing.
 */
#include "VarquineUI/VQMediaAppsAppleScriptSupport.h"

#include <glib.h>

#include <system_error>

#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

namespace {

std::filesystem::path specialFolder(GUserDirectory directory, const char* fallback) {
    // The lookup can give null when the folder is not configured; a plain folder in the home
    // directory then stands in.
    if (const char* path = g_get_user_special_dir(directory); path && *path) {
        return path;
    }
    return std::filesystem::path(g_get_home_dir()) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> VQMediaAppsAppleScriptSupport::libraryFolder(
    const std::filesystem::path& file) {
    // Lowercased so that "CLIP.MP4" is taken as video too.
    const std::string extension = ZRString::lowercasedASCII(file.extension().string());
    if (extension == ".m4a") {
        return specialFolder(G_USER_DIRECTORY_MUSIC, "Music");
    }
    if (extension == ".mp4") {
        return specialFolder(G_USER_DIRECTORY_VIDEOS, "Videos");
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> VQMediaAppsAppleScriptSupport::addFile(
    const std::filesystem::path& file, VideoKind kind, const std::string& playlist, const std::string& name,
    const std::string& genre, const std::optional<std::string>& showName) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        ZRLog("Not adding " + file.string() + " to the media library: it is no file");
        return std::nullopt;
    }
    const auto folder = libraryFolder(file);
    if (!folder) {
        ZRLog("Not adding " + file.string() + " to the media library: neither audio nor video");
        return std::nullopt;
    }
    ZRDebugLog("Adding \"" + name + "\" (kind " + std::to_string(static_cast<int>(kind)) + ", playlist \"" +
               playlist + "\", genre \"" + genre + "\", show \"" + showName.value_or("") + "\") to " +
               folder->string());
    // If the folder does not exist yet, the comparison fails with an error and gives false, so the
    // move goes on.
    if (std::filesystem::equivalent(file.parent_path(), *folder, error)) {
        return file;  // already in the library
    }
    std::filesystem::create_directories(*folder, error);
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        // For "Clip.mp4" the tries are "Clip.mp4", "Clip 2.mp4" and so on up to "Clip 999.mp4".
        const auto target = *folder / (attempt == 1 ? file.filename().string()
                                                    : stem + " " + std::to_string(attempt) + extension);
        if (std::filesystem::exists(target, error)) {
            continue;
        }
        // link() refuses to replace, so a file that appears meanwhile is never lost.
        std::filesystem::create_hard_link(file, target, error);
        if (!error) {
            std::filesystem::remove(file, error);
            return target;
        }
        // The name was taken between the check and the link, so the next number is tried.
        if (error == std::errc::file_exists) {
            continue;
        }
        // With these two errors a copy may still work although a link cannot be made; any other
        // ends the search.
        if (error != std::errc::cross_device_link && error != std::errc::operation_not_permitted) {
            break;
        }
        // Another file system: copy without replacing, then drop the original.
        error.clear();
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::none, error);
        if (!error) {
            std::filesystem::remove(file, error);
            return target;
        }
        if (error == std::errc::file_exists) {
            continue;
        }
        break;
    }
    ZRLog("Could not add " + file.string() + " to the media library: " + error.message());
    return std::nullopt;
}
