#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// What Lumora asks of WebKitGTK, in the module "lumora-webkit": web views on
// the engine's persistent network session, and the session's cookies.
// Main thread only.
namespace WebKitModule {

constexpr const char* kName = "lumora-webkit";

// A cookie as the session's cookie manager lists it.
struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // as listed: a leading dot makes it a domain cookie
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    std::optional<std::int64_t> expires;  // Unix time; none for a session cookie
};

class Interface {
public:
    virtual ~Interface() = default;

    // The session every view runs on, made at the first call: its website
    // data and cookies persist in the folders given, or, with no folders,
    // only for the run. TLS errors are never let through.
    virtual void startSession(const std::string& dataDirectory, const std::string& cacheDirectory,
                              const std::string& cookieFile) = 0;
    virtual bool hasSession() const = 0;

    // A web view on the session with that user agent, floating (the window
    // that takes it as its child owns it). Only http, https, about, data and
    // blob pages open; a page that asks for a new window goes on in this one.
    // pageLoaded runs each time a page finished loading.
    virtual GtkWidget* makeWebView(const std::string& userAgent, std::function<void()> pageLoaded) = 0;
    virtual void load(GtkWidget* webView, const std::string& uri) = 0;
    virtual void stopLoading(GtkWidget* webView) = 0;

    // Every cookie of the session; the completion runs on the main loop with
    // them, or with nothing and the error's text.
    virtual void listCookies(
        std::function<void(std::optional<std::vector<Cookie>> cookies, const std::string& error)>
            completion) = 0;
};

}  // namespace WebKitModule
