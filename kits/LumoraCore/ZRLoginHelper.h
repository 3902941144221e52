#pragma once

#include "ZRCore/URL.h"

#include <optional>

// The engine's login browser: a window in which the user signs in to a site,
// so that later downloads from it carry the session's cookies. Until the
// browser is built it only notes the request.
class ZRLoginHelper {
public:
    struct Configuration {
        // `default` is a keyword here.
        static Configuration defaultConfiguration() { return {}; }
    };

    ZRLoginHelper(URL url, std::optional<URL> originalURL,
                  Configuration configuration = Configuration::defaultConfiguration());

    const URL& url() const { return _url; }
    const std::optional<URL>& originalURL() const { return _originalURL; }

    // Runs the login window and returns once it closed; any thread.
    void runModal();

private:
    URL _url;
    std::optional<URL> _originalURL;
    Configuration _configuration;
};
