#pragma once

#include "ZRCore/URL.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The engine's login browser: a window with a web view in which the user
// signs in to a site, so that later downloads from it carry the session's
// cookies. The web view runs on the engine's own network session, whose
// website data persists under $XDG_DATA_HOME/lumora/LoginSession (a folder
// only the user can read); its cookies go to CookieImporter whenever a page
// finished loading and when the window closes. WebKitGTK comes with the
// module "lumora-webkit", opened the first time a window is; without it the
// window does not open and nothing is imported.
class ZRLoginHelper {
public:
    struct Configuration {
        int width = 980;
        int height = 760;
        // The user agent the pages see; empty for the engine's own.
        std::string userAgent;

        // `default` is a keyword here.
        static Configuration defaultConfiguration() { return {}; }
    };

    ZRLoginHelper(URL url, std::optional<URL> originalURL,
                  Configuration configuration = Configuration::defaultConfiguration());
    ~ZRLoginHelper();
    ZRLoginHelper(const ZRLoginHelper&) = delete;
    ZRLoginHelper& operator=(const ZRLoginHelper&) = delete;

    const URL& url() const { return _url; }
    const std::optional<URL>& originalURL() const { return _originalURL; }

    // Shows the login window on the main loop and returns once it closed and
    // its cookies reached the engine, with the number of cookies handed over.
    // On the main thread it runs a nested modal loop; on any other thread
    // that thread waits while the main loop runs the window.
    std::size_t runModal();

    // Closes the open window as its Done button does; main thread.
    void close();
    // Whether the window is open; main thread.
    bool isOpen() const;

    static std::filesystem::path sessionDataDirectory();
    static std::filesystem::path sessionCacheDirectory();
    // Hands the session's stored cookies to CookieImporter; the completion
    // (optional) runs on the main thread with their number. Main thread.
    static void importSessionCookies(std::function<void(std::size_t)> completion = {});

    // The title of the login windows, for finding them.
    static std::string windowTitle(const URL& url);

    struct Window;

private:
    URL _url;
    std::optional<URL> _originalURL;
    Configuration _configuration;
    std::shared_ptr<Window> _window;  // main thread
};
