/*
 * Wraps one WebKitWebView of the extraction session as a WebKitModule::Page, so callers steer it
 * through that interface and hear back through a PageClient. WebKitInterface::makeExtractionPage
 * builds each page with the session, its cookie manager, the client, an optional opener page and a
 * log-in record held in common with the other pages. The static functions have the shape of
 * GObject signal handlers, whose last argument is the only way back to an object's state.
 */
#pragma once

#include "OnDemand/WebKitModule.h"

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

namespace webkitmodule {

// One web view of the extraction browser and the signals it is watched by.
class ExtractionPage final : public WebKitModule::Page {
public:
    // The session's proxy log-in, shared by all its pages.
    struct ProxyLogIn {
        // Rewritten by each setExtractionSessionOptions call that finds a session, and empty
        // whenever the options name no proxy, even if they carry a credential.
        std::optional<WebKitModule::Credential> stored;  // as the options last set it
        // What the proxy was last answered with, to tell a refusal of it from
        // one of a log-in kept from before it changed.
        std::optional<WebKitModule::Credential> answered;
    };
    // A null related page means one that no other page opened. A non-null one must come from this
    // module, because makeExtractionPage downcasts it without a check.
    ExtractionPage(WebKitNetworkSession* session, WebKitCookieManager* cookies,
                   WebKitModule::PageClient* client, ExtractionPage* related,
                   std::shared_ptr<ProxyLogIn> proxyLogIn);
    ~ExtractionPage() override;
    // A copy would carry the same view pointer, handler id and source id as the original, and both
    // would then act on them.
    ExtractionPage(const ExtractionPage&) = delete;
    ExtractionPage& operator=(const ExtractionPage&) = delete;

    GtkWidget* view() const override;
    void setClient(WebKitModule::PageClient* client) override;
    void load(const std::string& uri) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    std::string backItemURI() const override;
    std::string uri() const override;
    std::string title() const override;
    double estimatedProgress() const override;
    void setUserAgent(const std::string& userAgent) override;
    std::string customUserAgent() const override;
    void setJavaScriptCanOpenWindowsAutomatically(bool can) override;
    void setDeveloperExtrasEnabled(bool enabled) override;
    void setMuted(bool muted) override;
    bool isMuted() const override;
    void addUserScript(const std::string& source, bool allFrames) override;
    void removeAllUserScripts() override;
    std::size_t userScriptCount() const override;
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion) override;
    void printToPDF(const std::string& path, std::function<void(const std::string&)> completion) override;
    void observeCookies(bool observe) override;

private:
    struct Link;

    // Static because GObject calls plain C functions. In the handlers that return gboolean, TRUE
    // ends the signal's emission as handled and FALSE lets WebKit's default behaviour follow.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer);
    static void onURIChanged(WebKitWebView*, GParamSpec*, gpointer);
    static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onTitleChanged(WebKitWebView*, GParamSpec*, gpointer);
    static void onReadyToShow(WebKitWebView*, gpointer);
    static void onClose(WebKitWebView*, gpointer);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer);
    bool answerProxy(WebKitAuthenticationRequest* request);
    void scheduleFinish();
    void cancelFinish();

    static constexpr guint kTitleWaitMilliseconds = 1000;

    WebKitWebView* view_ = nullptr;
    WebKitModule::PageClient* client_ = nullptr;
    WebKitCookieManager* cookies_ = nullptr;
    // Shared ownership keeps the record alive for as long as the interface or a page holds it, and
    // lets a changed log-in reach open pages without a call to each.
    std::shared_ptr<ProxyLogIn> proxyLogIn_;
    std::shared_ptr<Link> link_;
    // A pop-up's page shares the web process of the page that opened it.
    bool related_ = false;
    std::string customUserAgent_;
    std::size_t userScripts_ = 0;
    bool observingCookies_ = false;
    // Zero means no handler, as GObject gives out only ids above zero.
    gulong cookieHandler_ = 0;
    // A GLib source id, where zero likewise stands for none.
    guint finishSource_ = 0;
};

}  // namespace webkitmodule
