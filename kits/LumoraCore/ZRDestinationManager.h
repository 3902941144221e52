#pragma once

#include "ZRCore/URL.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Free file names in a folder, by the engine's own rules: the name is made
// safe (one component, no leading dot, no control characters, at most 255
// bytes), a taken name gets " 2", " 3", ... before its extension, and the
// result always lies directly inside the folder.
class ZRDestinationManager {
public:
    // A folder that is not local, or that cannot be made or written.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static ZRDestinationManager& shared();

    // A file URL in folderURL for the base name with the extension (without
    // its dot; empty for none). An empty base name takes the last path
    // component of baseURL (the page it came from), else its host, else
    // "Untitled". A missing folder is made. With create set the file is
    // created empty, so the name is taken the moment it is returned; without
    // it no file is written and the name is only free at this moment.
    // Throws Error.
    URL destinationURL(std::string_view baseName, const URL& folderURL, const std::optional<URL>& baseURL,
                       std::string_view pathExtension, bool create) const;

    ZRDestinationManager(const ZRDestinationManager&) = delete;
    ZRDestinationManager& operator=(const ZRDestinationManager&) = delete;

private:
    ZRDestinationManager() = default;
};
