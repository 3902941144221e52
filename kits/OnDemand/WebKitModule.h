#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// What Lumora asks of WebKitGTK, in the module "lumora-webkit": web views on
// the engine's persistent network session, and the session's cookies; and
// the pages of the extraction browser, on a network session of their own,
// with everything the browser watches of them. Main thread only.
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

using Header = std::pair<std::string, std::string>;

// A request as a page's resource or navigation sends it.
struct Request {
    std::string uri;
    std::string method;  // empty when WebKit does not tell
    std::vector<Header> headers;
};

// What a resource's response said. statusCode 0: no HTTP response (a page
// made up by WebKit, a data: URL).
struct Response {
    std::string uri;
    std::string mimeType;
    std::int64_t contentLength = -1;  // -1 when nothing announced one
    unsigned statusCode = 0;
    std::vector<Header> headers;
};

struct ResourceLoad {
    Request request;              // as it started, before any redirect
    bool isMainResource = false;  // the page's own document
};

struct NavigationAction {
    Request request;
    enum class Type { linkClicked, formSubmitted, backForward, reload, formResubmitted, other };
    Type type = Type::other;
    bool isUserGesture = false;
    bool isRedirect = false;
    bool opensNewWindow = false;
};

enum class LoadEvent { started, redirected, committed, finished };

// A page's alert, confirmation or text prompt.
struct ScriptDialog {
    enum class Kind { alert, confirm, prompt };
    Kind kind = Kind::alert;
    std::string message;
    std::string defaultText;  // a prompt's
};

// What a script dialog was answered with: accepted is OK, text the prompt's entry.
struct ScriptDialogAnswer {
    bool accepted = false;
    std::optional<std::string> text;
};

// A server asks the page to log in.
struct AuthenticationRequest {
    enum class Scheme { defaultScheme, basic, digest, other };
    Scheme scheme = Scheme::other;
    std::string host;
    std::string realm;
};

struct Credential {
    std::string user;
    std::string password;
    // Kept by WebKit in the user's keyring; otherwise for this run only.
    bool permanent = false;
};

// What a page tells its owner; every call on the main loop.
class PageClient {
public:
    virtual ~PageClient() = default;
    // Once for each navigation: decision(true) lets it load, decision(false)
    // drops it. The decision may come later, on the main loop; a decision
    // never given lets nothing load.
    virtual void pageDecidePolicy(const NavigationAction& action, std::function<void(bool)> decision) = 0;
    virtual void pageLoadChanged(LoadEvent event) = 0;
    // A committed load failed (also when it was cancelled: cancelled true).
    virtual void pageLoadFailed(const std::string& uri, const std::string& message, bool cancelled) = 0;
    virtual void pageURIChanged() = 0;
    // Every resource's response, sub-frames and pop-ups included.
    virtual void pageResourceDidReceiveResponse(const ResourceLoad& load, const Response& response) = 0;
    // The page opens a window: the new page's view, made related to this
    // one (see Interface::makeExtractionPage), or null to refuse.
    virtual GtkWidget* pageCreateRelatedView(const NavigationAction& action) = 0;
    // The extraction session's cookies changed (only after observeCookies(true)).
    virtual void pageCookiesChanged() = 0;
    // A pop-up's page may be shown now.
    virtual void pageReadyToShow() = 0;
    // The page closed its window.
    virtual void pageClose() = 0;
    // answer runs at most once, later, on the main loop; the page's script
    // waits until then. Dropped unanswered, the dialog closes as cancelled.
    virtual void pageScriptDialog(const ScriptDialog& dialog,
                                  std::function<void(ScriptDialogAnswer)> answer) = 0;
    // answer runs at most once, later: a credential to log in with, or
    // nothing to go on without one (the server's refusal shows); dropped
    // unanswered, the load is cancelled. False leaves the request to
    // WebKit's own handling.
    virtual bool pageAuthenticate(const AuthenticationRequest& request,
                                  std::function<void(std::optional<Credential>)> answer) = 0;
};

// A web view of the extraction browser. It holds its view (a reference of
// its own); the page is done with once destroyed, whoever else holds the view.
class Page {
public:
    virtual ~Page() = default;
    virtual GtkWidget* view() const = 0;
    // Null stops every call to the client.
    virtual void setClient(PageClient* client) = 0;

    virtual void load(const std::string& uri) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual std::string backItemURI() const = 0;  // empty when none
    virtual std::string uri() const = 0;          // empty when none
    virtual std::string title() const = 0;        // empty when none
    virtual double estimatedProgress() const = 0;

    // Empty: WebKit's own.
    virtual void setUserAgent(const std::string& userAgent) = 0;
    virtual std::string customUserAgent() const = 0;
    virtual void setJavaScriptCanOpenWindowsAutomatically(bool can) = 0;
    virtual void setDeveloperExtrasEnabled(bool enabled) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;

    // Scripts run at document start of every page loaded from now on.
    virtual void addUserScript(const std::string& source, bool allFrames) = 0;
    virtual void removeAllUserScripts() = 0;
    virtual std::size_t userScriptCount() const = 0;

    // completion(result) on the main loop: the value as text when it is a
    // string, nothing otherwise (and on error).
    virtual void evaluateJavaScript(const std::string& script,
                                    std::function<void(std::optional<std::string>)> completion) = 0;
    // The whole page printed to a PDF file at the path; completion with
    // empty text on success, else the error's.
    virtual void printToPDF(const std::string& path,
                            std::function<void(const std::string& error)> completion) = 0;
    virtual void observeCookies(bool observe) = 0;
};

// Website data the extraction session may forget.
enum WebsiteData : unsigned {
    memoryCache = 1 << 0,
    diskCache = 1 << 1,
    fetchCache = 1 << 2,    // the pages' Cache Storage
    offlineCache = 1 << 3,  // the application cache
    cookies = 1 << 4,
    localStorage = 1 << 5,
    sessionStorage = 1 << 6,
};

// The data one website keeps in the extraction session.
struct WebsiteDataRecord {
    std::string name;    // WebKit's display name: the site's registrable domain, or its host
    unsigned kinds = 0;  // WebsiteData bits
};

// Settings of the extraction session.
struct ExtractionSessionOptions {
    bool acceptThirdPartyCookies = true;
    bool trackingPrevention = false;
    // The engine's proxy ("http://host:port", "socks5h://host:port"); nothing
    // for a direct connection, whatever the desktop's proxy settings say.
    std::optional<std::string> proxyURL;
    // The proxy's own log-in, given when it asks for one; held in memory
    // only, never in the address, and never kept by WebKit beyond the run.
    std::optional<Credential> proxyCredential;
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

    // The extraction browser's session, made at the first call, kept in the
    // folders given (or for the run only, with no folders).
    virtual void startExtractionSession(const std::string& dataDirectory, const std::string& cacheDirectory,
                                        const std::string& cookieFile) = 0;
    virtual bool hasExtractionSession() const = 0;
    virtual void setExtractionSessionOptions(const ExtractionSessionOptions& options) = 0;
    // A page on the extraction session; related: the page that opens it as a
    // pop-up (the view WebKit asked for), else null. The client may be null.
    virtual std::unique_ptr<Page> makeExtractionPage(PageClient* client, Page* related) = 0;
    // Forgets the kinds of website data (WebsiteData bits) of every site,
    // however old; completion (may be empty) on the main loop.
    virtual void removeExtractionWebsiteData(unsigned kinds, std::function<void()> completion) = 0;
    virtual void listExtractionCookies(
        std::function<void(std::optional<std::vector<Cookie>> cookies, const std::string& error)>
            completion) = 0;
    // The websites holding any of those kinds of data, in WebKit's order;
    // empty on error. Completion on the main loop.
    virtual void fetchExtractionWebsiteData(
        unsigned kinds, std::function<void(std::vector<WebsiteDataRecord>)> completion) = 0;
    // Forgets those kinds of data of the websites of those names; completion
    // (may be empty) on the main loop.
    virtual void removeExtractionWebsiteData(unsigned kinds, const std::vector<std::string>& names,
                                             std::function<void()> completion) = 0;
};

}  // namespace WebKitModule
