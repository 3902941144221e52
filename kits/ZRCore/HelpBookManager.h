#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/ZRPreferenceKey.h"

// The application's help: HTML pages installed with it (share/lumora/help/),
// opened in the user's default browser. The address the pages live under is a
// setting, so a web copy or a test folder can stand in for the installed one.
//
// Help addresses the router hands over:
//   help:lumora                 the index page
//   help:lumora/<page>[#anchor] a page by name ("login" or "login.html")
//   any URL under the base address
// Page names are plain names (letters, digits, "_" and "-"), so an address
// from outside never leads out of the book. Main thread only.
class HelpBookManager {
public:
    static constexpr std::string_view kBookName = "lumora";
    static constexpr std::string_view kIndexPage = "index";
    // An http, https or file address of the folder holding the pages; empty
    // for the pages installed with the application.
    static inline const ZRPreferenceKey<std::string> kBaseAddressKey{"ZRHelpBookBaseURL", ""};

    // Opens an address in the default browser; true when it was handed over.
    using URLOpener = std::function<bool(const std::string& address)>;

    static HelpBookManager& shared();

    // The folder address of the pages, ending in "/"; empty when the setting
    // holds nothing usable and no help is installed.
    std::string baseAddress() const;

    // The address of the page; nothing for a name that is not a plain page
    // name or a book other than ours. A page missing from a local book gives
    // its index page instead.
    std::optional<std::string> addressOfPage(std::string_view name, std::string_view pathExtension = "html",
                                             std::optional<std::string_view> book = std::nullopt) const;

    bool canHandleURL(std::string_view url) const;
    // Opens the page the address names; false (and a log line) when there is none.
    bool handleURL(std::string_view url);
    // Opens the named page of the book (ours when none is named).
    bool openPage(std::string_view name, std::string_view pathExtension = "html",
                  std::optional<std::string_view> book = std::nullopt);

    // Where installed pages are looked for, first existing folder wins: next
    // to the program (../share/lumora/help), then each $XDG_DATA_DIRS entry,
    // then the installation's own data folder.
    std::vector<std::filesystem::path> installedFolderCandidates() const;

    void setURLOpener(URLOpener opener);

    static bool isPlainPageName(std::string_view name);

private:
    HelpBookManager();
    std::optional<std::string> pageOfHelpURL(std::string_view url, std::string* anchor) const;
    bool open(const std::string& address);

    URLOpener opener_;
};
