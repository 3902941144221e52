/*
 * Renders a path as a file URL and fills it into log texts.
 */
#include "metadata_service/LogText.h"

#include <glib.h>

std::string fileURLDescription(const std::filesystem::path& path) {
    // GLib converts absolute paths only; a relative path, or one that fails to convert, comes back
    // as plain text.
    gchar* uri = path.is_absolute() ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        return path.string();
    }
    std::string description(uri);
    g_free(uri);
    return description;
}

std::string logText(std::string_view text, const std::filesystem::path& path) {
    std::string line(text);
    // Only the first placeholder is filled; a text without one is returned unchanged.
    if (auto at = line.find("%@"); at != std::string::npos) {
        line.replace(at, 2, fileURLDescription(path));
    }
    return line;
}
