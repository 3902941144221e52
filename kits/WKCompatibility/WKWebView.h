#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WKCompatibility/WKResourceKinds.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"

typedef struct _GtkWidget GtkWidget;
namespace Gtk {
class Widget;
}
namespace WebKitModule {
class Page;
}

class WKWebView;

// The extraction browser's web views over WebKitGTK, which only the module
// "lumora-webkit" links (kits/OnDemand/WebKitModule.h). Every call and every
// delegate callback is on the main thread.

struct WKURLRequest {
    URL url;
    std::string method = "GET";
    ZRHTTPHeaders allHTTPHeaderFields;
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return allHTTPHeaderFields.value(name);
    }
};

// A resource's response as WebKit saw it. statusCode 0: no HTTP response.
struct WKURLResponse {
    std::optional<URL> url;
    std::string mimeType;
    std::int64_t expectedContentLength = -1;
    int statusCode = 0;
    ZRHTTPHeaders allHeaderFields;
    bool isHTTP() const { return statusCode > 0; }
};

struct WKFrameInfo {
    bool isMainFrame = true;
    std::optional<WKURLRequest> request;
};

struct WKNavigationAction {
    enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };
    WKURLRequest request;
    std::optional<WKFrameInfo> sourceFrame;  // absent when the view has no page yet
    NavigationType navigationType = NavigationType::other;
    bool isUserGesture = false;
    // "<WKNavigationAction: linkActivated http://host/path>", the URL in its loggable form.
    std::string description() const;
};

enum class WKNavigationActionPolicy { cancel, allow };

// What the bridge knows of a frame: its address when the load told it.
struct WKCompatibilityFrame {
    std::optional<URL> url;
};
using WKCompatibilityFrameHandle = std::shared_ptr<const WKCompatibilityFrame>;

struct WKCompatibilityResourceLoadInfo {
    int resourceType = 0;  // a WKCompatibilityResourceType
    URL originalURL;       // the request before redirects
    WKCompatibilityFrameHandle frame;
    WKCompatibilityFrameHandle parentFrame;  // may be null
};

class WKNavigationDelegate : public virtual ZRObject {
public:
    virtual void webViewDecidePolicyForNavigationAction(
        WKWebView& webView, const WKNavigationAction& action,
        std::function<void(WKNavigationActionPolicy)> decisionHandler) = 0;
    virtual void webViewDidCommitNavigation(WKWebView& webView) = 0;
    virtual void webViewDidFinishNavigation(WKWebView& webView) = 0;
    // Committed loads only. cancelled: the load was stopped (URL error -999).
    virtual void webViewDidFailNavigation(WKWebView& webView, const std::string& message, bool cancelled) = 0;
    // Every change of the view's URL, without an initial report.
    virtual void webViewURLDidChange(WKWebView& webView) = 0;

protected:
    ~WKNavigationDelegate() override = default;
};

class WKCompatibilityResourceLoadDelegate : public virtual ZRObject {
public:
    virtual void webViewResourceLoadDidReceiveResponse(WKWebView& webView,
                                                       const WKCompatibilityResourceLoadInfo& resourceLoad,
                                                       const WKURLResponse& response) = 0;

protected:
    ~WKCompatibilityResourceLoadDelegate() override = default;
};

struct WKWebViewConfiguration;

// A page's alert, confirmation or text prompt.
struct WKScriptPanel {
    enum class Kind { alert, confirm, prompt };
    Kind kind = Kind::alert;
    std::string message;
    std::string defaultText;  // a prompt's
};

struct WKURLProtectionSpace {
    enum class AuthenticationMethod { defaultMethod, httpBasic, httpDigest, other };
    AuthenticationMethod authenticationMethod = AuthenticationMethod::other;
    std::string host;
    std::string realm;
};

struct WKURLCredential {
    enum class Persistence { forSession = 1, permanent = 2 };
    std::string user;
    std::string password;
    // Permanent ones WebKit keeps in the user's keyring.
    Persistence persistence = Persistence::forSession;
};

enum class WKAuthChallengeDisposition {
    useCredential = 0,
    performDefaultHandling = 1,
    cancelAuthenticationChallenge = 2
};

class WKUIDelegate : public virtual ZRObject {
public:
    // A page opens a window: a view made with the configuration, which the
    // delegate keeps, or null to refuse.
    virtual WKWebView* webViewCreateWebView(WKWebView& webView, const WKWebViewConfiguration& configuration,
                                            const WKNavigationAction& action) = 0;
    // A view made for a page's window may be shown now.
    virtual void webViewReadyToShow(WKWebView&) {}
    // The page closed its window.
    virtual void webViewDidClose(WKWebView&) {}
    // completion at most once: accepted for OK, and a prompt's text. Never
    // called, the panel counts as cancelled.
    virtual void webViewRunScriptPanel(WKWebView&, const WKScriptPanel&,
                                       std::function<void(bool accepted, std::optional<std::string> text)>) {}
    // completion once; performDefaultHandling is only heard when given at once.
    virtual void webViewDidReceiveAuthenticationChallenge(
        WKWebView&, const WKURLProtectionSpace&,
        std::function<void(WKAuthChallengeDisposition, std::optional<WKURLCredential>)> completion) {
        completion(WKAuthChallengeDisposition::performDefaultHandling, std::nullopt);
    }

protected:
    ~WKUIDelegate() override = default;
};

class WKHTTPCookieStoreObserver : public virtual ZRObject {
public:
    virtual void cookiesDidChange(WKWebView& webView) = 0;

protected:
    ~WKHTTPCookieStoreObserver() override = default;
};

// A cookie of the extraction session, as its cookie manager lists it.
struct WKHTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // a leading dot makes it a domain cookie
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    std::optional<std::int64_t> expires;  // Unix time; none for a session cookie
};

// The extraction browser's network session: its own, never the engine's
// login session. Website data and cookies persist in the user's data and
// cache folders (readable by the user alone).
class WKWebsiteDataStore {
public:
    enum DataType : unsigned {
        memoryCache = 1,
        diskCache = 2,
        fetchCache = 4,
        offlineWebApplicationCache = 8,
        cookies = 16,
        localStorage = 32,
        sessionStorage = 64
    };

    // The data one website keeps in the session.
    struct DataRecord {
        std::string displayName;
        unsigned dataTypes = 0;  // DataType bits
    };

    // False when WebKitGTK cannot be loaded.
    static bool isAvailable();
    // Forgets those kinds of data, however old. completion (may be empty) on the main loop.
    static void removeData(unsigned types, std::function<void()> completion);
    // The websites holding any of those kinds of data; empty without WebKitGTK.
    static void fetchDataRecords(unsigned types, std::function<void(std::vector<DataRecord>)> completion);
    // Forgets those kinds of data of the records' websites. completion (may be empty) on the main loop.
    static void removeData(unsigned types, const std::vector<DataRecord>& records,
                           std::function<void()> completion);
    // The proxy every page of the session loads through; nothing for a direct
    // connection. The credential (user and password, the address has neither)
    // answers the proxy when it asks for a log-in; it is held for the run only.
    static void setProxy(std::optional<std::string> proxyURL,
                         std::optional<WKURLCredential> credential = std::nullopt);
    static std::optional<std::string> proxy();
    // Every cookie of the session, in the store's order; empty on error.
    static void getAllCookies(std::function<void(std::vector<WKHTTPCookie>)> completion);
};

// What a new web view is made with: for a pop-up, the view that opens it.
struct WKWebViewConfiguration {
    WKWebView* relatedWebView = nullptr;
    bool javaScriptCanOpenWindowsAutomatically = false;
};

class WKWebView : public ZRObject {
public:
    // A web view, or null when WebKitGTK cannot be loaded.
    static std::unique_ptr<WKWebView> make(const WKWebViewConfiguration& configuration = {});
    // Whether resource responses are reported (WebKitGTK can be loaded).
    static bool isResourceLoadDelegateAvailable();

    ~WKWebView() override;
    WKWebView(const WKWebView&) = delete;
    WKWebView& operator=(const WKWebView&) = delete;

    GtkWidget* gobj() const;
    // The widget to embed; the view holds a reference of its own.
    Gtk::Widget& widget() const;

    // Delegates are held weakly.
    void setNavigationDelegate(WKNavigationDelegate* delegate);
    void setUIDelegate(WKUIDelegate* delegate);
    void setCompatibilityResourceLoadDelegate(WKCompatibilityResourceLoadDelegate* delegate);
    void addCookieObserver(WKHTTPCookieStoreObserver* observer);
    void removeCookieObserver(WKHTTPCookieStoreObserver* observer);

    std::optional<URL> url() const;
    std::optional<std::string> title() const;  // absent when the page has none
    double estimatedProgress() const;
    bool canGoBack() const;
    bool canGoForward() const;
    std::optional<URL> backItemURL() const;
    void goBack();
    void goForward();
    void reload();
    void stopLoading();
    void loadRequest(const WKURLRequest& request);

    std::string customUserAgent() const;  // empty when none is set
    void setCustomUserAgent(const std::string& userAgent);

    // User scripts, injected at document start.
    void addUserScript(const std::string& source, bool forMainFrameOnly);
    void removeAllUserScripts();
    std::size_t userScriptCount() const;

    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion);
    // The whole page as PDF into the file; completion with the error's text, or none.
    void createPDF(const std::string& path, std::function<void(std::optional<std::string> error)> completion);

    // Cross-site cookies are accepted (the session's cookie policy).
    void allowThirdPartyCookies();
    // Forgets what the bridge remembers of the current page.
    void clearCachedInformation();
    void setMuted(bool muted);
    bool isMuted() const;
    // Delivers the frame's current request (absent when unknown).
    void frameInfoWithFrameHandle(
        const WKCompatibilityFrameHandle& frame,
        const std::function<void(std::optional<WKURLRequest>)>& completionHandler) const;

    // The view's private preferences.
    class Privates {
    public:
        // 0 lets pages store data freely; anything else turns the
        // session's tracking prevention on, the nearest WebKitGTK has.
        void setStorageBlockingPolicy(int policy);
        void setDeveloperExtrasEnabled(bool enabled);
        void setJavaScriptCanOpenWindowsAutomatically(bool can);

    private:
        friend class WKWebView;
        explicit Privates(WKWebView& view) : view_(view) {}
        WKWebView& view_;
    };
    Privates privates() { return Privates(*this); }

private:
    class Client;
    explicit WKWebView(std::unique_ptr<Client> client);

    std::unique_ptr<Client> client_;
    std::unique_ptr<WebKitModule::Page> page_;
};
