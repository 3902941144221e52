#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"
#include "safari_extension/ExtensionIdentity.h"

// Safari's reading list, read from its Bookmarks.plist (binary or XML
// property list) when the user picks that file.
namespace ZRSafariReadingList {

inline constexpr const char* kBookmarksFileName = "Bookmarks.plist";
inline constexpr const char* kReadingListTitle = "com.apple.ReadingList";

// Where the file chooser starts: Library/Safari of the user's own home folder
// (from the user database) when it exists, else that home folder; empty when
// the user database has no home folder for the user.
std::filesystem::path startFolder();

// Only a file named exactly "Bookmarks.plist" may be chosen.
bool shouldEnable(const std::filesystem::path& file);

// The reading list's links in file order, those that begin with "http" and
// parse; or the alert's text when the file cannot be read, holds no reading
// list, or its reading list holds no such link.
struct Result {
    std::vector<URL> urls;
    std::optional<std::string> failure;
};
Result read(const std::filesystem::path& file);

}  // namespace ZRSafariReadingList

// The browser extension's hand-off: the native-messaging host manifests that
// let Lumora's WebExtension reach its host from Chromium, Chrome and Firefox.
namespace ZRBrowserExtensionRegistration {

inline constexpr const char* kHostName = ExtensionIdentity::kHostName;

// The installed host that the manifests name (libexec/lumora of the install prefix).
std::filesystem::path hostPath();

struct Browser {
    std::string name;
    // The browser's own folder; manifests go only where it exists.
    std::filesystem::path profileFolder;
    std::filesystem::path manifestFolder;
    bool isFirefox = false;
};
// Chromium and Chrome under the configuration folder ($XDG_CONFIG_HOME),
// Firefox under the home folder.
std::vector<Browser> browsers(const std::filesystem::path& home, const std::filesystem::path& configHome);

// The manifest's text for the browser: the host's path and our extension's id.
std::string manifest(const Browser& browser, const std::filesystem::path& host = hostPath());

// A manifest that a Lumora wrote: our host's name and a path to a program
// named like our host, whatever the prefix it was installed under.
bool isLumoraManifest(std::string_view text);

// Writes the manifests of the browsers that are there: a missing one, or one
// that a Lumora wrote and that differs from today's; a manifest of anything
// else stays as it is. The paths written, in browser order.
std::vector<std::filesystem::path> writeManifests(const std::filesystem::path& home,
                                                  const std::filesystem::path& configHome);

}  // namespace ZRBrowserExtensionRegistration
