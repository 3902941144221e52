#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// lumora-share: the share hand-off. Each shared item (a URL, or a file) goes
// to Lumora as lumora://ZROpenURL?url=<the item's URL>.
class ShareViewController {
public:
    static constexpr const char* kHandOffPrefix = "lumora://ZROpenURL?url=";

    // Opens the hand-off URLs with Lumora, in one request.
    using Opener = std::function<void(const std::vector<std::string>& urls)>;

    explicit ShareViewController(Opener opener) : opener_(std::move(opener)) {}

    // The URL of one shared item: an absolute URL as given (non-ASCII letters
    // and spaces escaped when it has a host), else an existing file, relative
    // to `folder`, as its file URL; nothing for plain text.
    static std::optional<URL> sharedURL(const std::string& item, const std::filesystem::path& folder);

    // The prefix and the URL's text encoded as one query value, so that the
    // URL's own "&", "=", "+" and "#" stay inside it.
    static std::string handOffURL(const URL& url);

    // Hands every item that yields a URL to Lumora; the number handed.
    std::size_t loadView(const std::vector<std::string>& items, const std::filesystem::path& folder);

private:
    Opener opener_;
};
