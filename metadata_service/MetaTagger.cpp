#include "metadata_service/MetaTagger.h"

#include <exception>
#include <system_error>

#include "ZRCore/ZRLog.h"
#include "metadata_service/LogText.h"
#include "metadata_service/ZRTagLib.h"

namespace {

constexpr const char* kNotARegularFile =
    "[MetaTagger setArtist:coverImageFromFileAtURL:toFileAtURL:withReply:] - not an existing regular file: "
    "%@";

// The audio file is replaced when saved, so a link in its place would be
// replaced by a file; the cover is only read, so a link to a file will do.
bool namesRegularFile(const std::filesystem::path& path, bool followLinks) {
    if (path.empty() || !path.is_absolute()) {
        return false;
    }
    std::error_code error;
    auto status =
        followLinks ? std::filesystem::status(path, error) : std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::is_regular_file(status);
}

}  // namespace

void MetaTagger::setArtist(const std::optional<std::string>& artist,
                           const std::optional<std::filesystem::path>& coverImageFromFileAtURL,
                           const std::filesystem::path& toFileAtURL, std::function<void(bool)> withReply) {
    if (!namesRegularFile(toFileAtURL, false)) {
        ZRLog(logText(kNotARegularFile, toFileAtURL));
        withReply(false);
        return;
    }
    if (coverImageFromFileAtURL && !namesRegularFile(*coverImageFromFileAtURL, true)) {
        ZRLog(logText(kNotARegularFile, *coverImageFromFileAtURL));
        withReply(false);
        return;
    }

    bool result = false;
    try {
        ZRTagLib tagLib(toFileAtURL);
        // The cover goes first; when it fails the artist is not tried.
        if (!coverImageFromFileAtURL || tagLib.addArtworkImageFromImageFileAtURL(*coverImageFromFileAtURL)) {
            result = artist ? tagLib.setArtist(*artist) : true;
        }
    } catch (const std::exception& error) {
        ZRLog(std::string("[MetaTagger setArtist:coverImageFromFileAtURL:toFileAtURL:withReply:] - ") +
              error.what());
        result = false;
    }
    withReply(result);
}
