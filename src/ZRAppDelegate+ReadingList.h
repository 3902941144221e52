#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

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
// let Lumora Extension reach Lumora from Chromium, Chrome and Firefox.
namespace ZRBrowserExtensionRegistration {

inline constexpr const char* kHostName = "com.quenbright.lumora.extension";
// The extension's identifiers in the browsers; settings, since the published
// extensions decide them (the Chromium one here is a placeholder until then).
inline const ZRPreferenceKey<std::string> kChromiumExtensionOriginKey{
    "ZRChromiumExtensionOrigin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};
inline const ZRPreferenceKey<std::string> kFirefoxExtensionIdentifierKey{"ZRFirefoxExtensionIdentifier",
                                                                         "lumora-extension@quenbright.com"};

// The program the manifests name, where the extension's host is installed.
std::filesystem::path hostPath();

struct Browser {
    std::string name;
    // The browser's own folder in the home; manifests go only where it exists.
    std::filesystem::path profileFolder;
    std::filesystem::path manifestFolder;
    bool isFirefox = false;
};
// Chromium, Chrome and Firefox under the home folder.
std::vector<Browser> browsers(const std::filesystem::path& home);

// The manifest's text for the browser.
std::string manifest(const Browser& browser);

// Writes the missing manifests of the browsers that are there; existing ones
// stay as they are. The paths written, in browser order.
std::vector<std::filesystem::path> writeMissingManifests(const std::filesystem::path& home);

}  // namespace ZRBrowserExtensionRegistration
