/*
 * Turns shared command-line items into Lumora hand-off URLs and passes them on in a single opener
 * call. loadView sends each item through sharedURL and then handOffURL, skipping those that fail,
 * so one bad item does not stop the rest.
 */
#include "share_menu/ShareViewController.h"

#include "ZRCore/ZRLog.h"

std::optional<URL> ShareViewController::sharedURL(const std::string& item,
                                                  const std::filesystem::path& folder) {
    // The URL reading comes first, so a file whose name also parses as a URL is not looked up on
    // disk.
    if (auto url = URL::fromString(item)) {
        return url;
    }
    // A typed address with spaces or non-ASCII letters; "note: text" has no host and stays text.
    if (auto fixed = URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(item));
        fixed && fixed->host() && !fixed->host()->empty()) {
        return fixed;
    }
    if (item.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::path(item).is_absolute() ? std::filesystem::path(item) : folder / item;
    // With the error_code overload a failed lookup, such as a denied folder, counts as "does not
    // exist" instead of throwing.
    if (std::filesystem::exists(path, error)) {
        return URL::fileURL(std::filesystem::absolute(path, error).lexically_normal(),
                            std::filesystem::is_directory(path, error));
    }
    return std::nullopt;
}

std::string ShareViewController::handOffURL(const URL& url) {
    return kHandOffPrefix + addingPercentEncoding(url.absoluteString(), URLAllowedCharacters::queryValue);
}

std::size_t ShareViewController::loadView(const std::vector<std::string>& items,
                                          const std::filesystem::path& folder) {
    if (items.empty()) {
        ZRLog("No Attachments");
        return 0;
    }
    // Counts only: the items are the user's links.
    ZRLog("Attachments = " + std::to_string(items.size()) + " items");
    std::vector<std::string> handOffs;
    for (const auto& item : items) {
        const auto url = sharedURL(item, folder);
        if (!url) {
            ZRLog("Skipped a shared item that is neither a URL nor a file");
            continue;
        }
        const std::string text = handOffURL(*url);
        if (!URL::fromString(text)) {
            ZRLog("Can't create URL from a shared item");
            continue;
        }
        handOffs.push_back(text);
    }
    // The opener is not called for an empty list. It returns nothing, so the count below says how
    // many URLs were passed to it, not how many arrived.
    if (!handOffs.empty()) {
        opener_(handOffs);
    }
    return handOffs.size();
}
