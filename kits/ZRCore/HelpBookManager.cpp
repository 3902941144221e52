/*
 * Turns page names, "help:" links and full addresses into an address below one help root, then
 * hands it to a replaceable opener. The root is worked out anew for each request: a usable address
 * setting wins, otherwise the first installed help folder that exists. A "help:" link is reduced
 * to a page name and takes the same lookup as a named page, while a full address must begin with
 * the root. A request that can't be resolved is logged and answered with false, without calling
 * the opener.
 */
#include "ZRCore/HelpBookManager.h"

#include <giomm/appinfo.h>
#include <glib.h>

#include "ZRCore/URL.h"
#include "ZRCore/ZRLog.h"

namespace {

// Reads the link to the running binary, so the result doesn't depend on the working directory.
// Failure gives an empty path, which the caller must test.
std::filesystem::path executableFolder() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

bool isUsableBase(const URL& url) {
    const std::string scheme = url.scheme();
    return scheme == "https" || scheme == "http" || (scheme == "file" && !url.fileSystemPath().empty());
}

std::string withTrailingSlash(std::string address) {
    if (!address.empty() && address.back() != '/') {
        address += '/';
    }
    return address;
}

// Dot segments, raw or escaped, would climb out of the book.
bool climbsOut(std::string_view rest) {
    // Lowering a copy lets one pattern catch both "%2E" and "%2e". The test is deliberately
    // coarse: even "a..b" counts.
    std::string lowered(rest);
    for (char& c : lowered) {
        c = g_ascii_tolower(c);
    }
    return lowered.find("..") != std::string::npos || lowered.find("%2e") != std::string::npos ||
           lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
           lowered.find('\\') != std::string::npos;
}

}  // namespace

HelpBookManager& HelpBookManager::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* manager = new HelpBookManager();
    return *manager;
}

HelpBookManager::HelpBookManager()
    : opener_([](const std::string& address) {
          try {
              Gio::AppInfo::launch_default_for_uri(address);
              return true;
          } catch (const Glib::Error& error) {
              ZRLog("Cannot open the help page " + address + ": " + std::string(error.what()));
              return false;
          }
      }) {}

void HelpBookManager::setURLOpener(URLOpener opener) {
    opener_ = std::move(opener);
}

bool HelpBookManager::isPlainPageName(std::string_view name) {
    // Dots, slashes and percent signs all fail below, so an accepted name can't carry a path or an
    // extension of its own.
    if (name.empty() || name.size() > 128) {
        return false;
    }
    for (char c : name) {
        if (!g_ascii_isalnum(c) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// Order is preference, since baseAddress() takes the first folder that exists; nothing is checked
// here. A binary in /opt/app/bin gives /opt/app/share/lumora/help first.
std::vector<std::filesystem::path> HelpBookManager::installedFolderCandidates() const {
    std::vector<std::filesystem::path> folders;
    if (auto beside = executableFolder(); !beside.empty()) {
        folders.push_back(beside.parent_path() / "share" / "lumora" / "help");
    }
    const char* dataDirs = g_getenv("XDG_DATA_DIRS");
    std::string_view list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        // Without a colon the count is npos and the entry is the whole remainder. "/a::b:/c"
        // yields folders under /a and /c; the empty and relative entries are skipped.
        const std::string_view entry = list.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            folders.push_back(std::filesystem::path(entry) / "lumora" / "help");
        }
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // The locale folder of the installation sits in its data folder.
    folders.push_back(std::filesystem::path(LUMORA_LOCALEDIR).parent_path() / "lumora" / "help");
    return folders;
}

std::string HelpBookManager::baseAddress() const {
    const std::string setting = ZRPreferences::shared().get(kBaseAddressKey);
    if (!setting.empty()) {
        if (auto url = URL::fromString(setting); url && isUsableBase(*url)) {
            return withTrailingSlash(setting);
        }
        ZRLog("The help address setting is not an http, https or file address; using the installed help.");
    }
    for (const auto& folder : installedFolderCandidates()) {
        // With an error code, a folder that can't be examined counts as absent instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) {
            return URL::fileURL(folder, true).absoluteString();
        }
    }
    return {};
}

std::optional<std::string> HelpBookManager::addressOfPage(std::string_view name,
                                                          std::string_view pathExtension,
                                                          std::optional<std::string_view> book) const {
    if (book && !book->empty() && *book != kBookName) {
        return std::nullopt;
    }
    if (!isPlainPageName(name) || (!pathExtension.empty() && !isPlainPageName(pathExtension))) {
        return std::nullopt;
    }
    const std::string base = baseAddress();
    if (base.empty()) {
        return std::nullopt;
    }
    const std::string file =
        std::string(name) + (pathExtension.empty() ? "" : "." + std::string(pathExtension));
    auto baseURL = URL::fromString(base);
    // Only a file root can be checked on disk; for http and https the address is returned without
    // knowing whether the page exists.
    if (baseURL && baseURL->isFileURL()) {
        const auto folder = baseURL->fileSystemPath();
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder / file, error)) {
            const std::string index = std::string(kIndexPage) + ".html";
            // When the index itself was the missing page, there is nothing left to fall back on.
            if (file != index && std::filesystem::is_regular_file(folder / index, error)) {
                ZRLog("The help has no page " + file + "; opening its index instead.");
                return base + index;
            }
            return std::nullopt;
        }
    }
    return base + file;
}

// The prefix matches in any case, the book name only exactly. After the book name,
// "/intro.html#setup" gives page "intro" and anchor "setup". The page is returned unvalidated;
// addressOfPage() does that.
std::optional<std::string> HelpBookManager::pageOfHelpURL(std::string_view url, std::string* anchor) const {
    constexpr std::string_view prefix = "help:";
    // The length test comes first because the view needn't be null-terminated and the comparison
    // could read past its end.
    if (url.size() < prefix.size() || g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) != 0) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(prefix.size());
    while (rest.starts_with("/")) {
        rest.remove_prefix(1);
    }
    if (!rest.starts_with(kBookName)) {
        return std::nullopt;
    }
    rest.remove_prefix(kBookName.size());
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (anchor) {
            *anchor = std::string(rest.substr(hash + 1));
        }
        rest = rest.substr(0, hash);
    }
    if (rest.empty() || rest == "/") {
        return std::string(kIndexPage);
    }
    if (rest.front() != '/') {
        return std::nullopt;  // "help:lumoraother"
    }
    rest.remove_prefix(1);
    // handleURL() adds the extension again, so keeping it here would make the name fail the
    // plain-name test.
    if (rest.ends_with(".html")) {
        rest.remove_suffix(5);
    }
    return std::string(rest);
}

bool HelpBookManager::canHandleURL(std::string_view url) const {
    if (pageOfHelpURL(url, nullptr)) {
        return true;
    }
    const std::string base = baseAddress();
    return !base.empty() && url.starts_with(base);
}

bool HelpBookManager::handleURL(std::string_view url) {
    std::string anchor;
    if (auto page = pageOfHelpURL(url, &anchor)) {
        auto address = addressOfPage(*page, "html");
        if (!address) {
            ZRLog("No help page for " + std::string(url));
            return false;
        }
        // An anchor with other characters is dropped and the page still opens at its top.
        if (!anchor.empty() && isPlainPageName(anchor)) {
            *address += "#" + anchor;
        }
        return open(*address);
    }
    const std::string base = baseAddress();
    // The prefix test must precede substr(), which throws when the address is shorter than the
    // root.
    if (base.empty() || !url.starts_with(base) || climbsOut(url.substr(base.size()))) {
        ZRLog("Not a help address: " + std::string(url));
        return false;
    }
    return open(std::string(url));
}

bool HelpBookManager::openPage(std::string_view name, std::string_view pathExtension,
                               std::optional<std::string_view> book) {
    auto address = addressOfPage(name, pathExtension, book);
    if (!address) {
        ZRLog("No help page named " + std::string(name) +
              (baseAddress().empty() ? " (no help is installed)" : ""));
        return false;
    }
    return open(*address);
}

bool HelpBookManager::open(const std::string& address) {
    // An empty opener gives false here; calling it would throw.
    return opener_ && opener_(address);
}
