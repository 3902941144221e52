#pragma once

#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

#include "WKCompatibility/WKWebView.h"
#include "ui/guided_extraction/WebViewProvider.h"

// The extraction browser over WebKitGTK (through the WKCompatibility
// bridge): web views on the browser's own network session, the policy for
// navigations to media files, the watch over every resource's response, and
// the hand-over of the pages' cookies to the engine. Main thread only.
class WKWebViewProvider final : public WebViewProvider,
                                public WKNavigationDelegate,
                                public WKUIDelegate,
                                public WKCompatibilityResourceLoadDelegate,
                                public WKHTTPCookieStoreObserver {
public:
    // How often the page's cookies go to the engine, when anything loaded meanwhile.
    static constexpr unsigned kCookieImportIntervalMilliseconds = 1000;
    // Where the hosts whose responses are never looked at (CAPTCHA widgets,
    // challenge pages) are set: host suffixes; unset, the built-in ones.
    static constexpr const char* kChallengeHostSuffixesKey = "ZRUGEChallengeHostSuffixes";
    static std::vector<std::string> challengeHostSuffixes();

    explicit WKWebViewProvider(ZRUGEResourceProcessor& resourceProcessor);
    ~WKWebViewProvider() override;
    WKWebViewProvider(const WKWebViewProvider&) = delete;
    WKWebViewProvider& operator=(const WKWebViewProvider&) = delete;

    // A configured web view with this provider as its delegates; with a
    // configuration (a pop-up's), its cookie changes reach the engine at once.
    // Null when WebKitGTK cannot be loaded.
    std::unique_ptr<WKWebView> createWebView(const std::optional<WKWebViewConfiguration>& configuration);
    // The main web view, made on first use; null without WebKitGTK.
    WKWebView* wkWebView();

    bool canGoBack() const override;
    bool canGoForward() const override;
    bool includeCompatibilityLayer() const override { return _includeCompatibilityLayer; }
    void setIncludeCompatibilityLayer(bool include) override;
    std::optional<std::string> mainFrameTitle() const override;
    std::optional<URL> mainFrameURL() const override;
    void setMainFrameURL(const std::optional<URL>& url) override;
    ZRUGEResourceProcessor& resourceProcessor() const override { return _resourceProcessor; }
    std::string userAgent() const override;
    void setUserAgent(const std::string& userAgent) override;
    Gtk::Widget* webView() override;
    void exportToPDF(const std::filesystem::path& file,
                     std::function<void(std::optional<std::string> error)> completionHandler) override;
    void goBack() override;
    void goForward() override;
    void prepareForDestruction() override;
    void reload() override;
    void stopLoading() override;
    void search(Gtk::Widget*) override {}
    void setMuted(bool muted) override;
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion) override;

    // Whether a response arrived since the cookies last went to the engine.
    bool didLoadAnythingSinceLastCookieImport() const { return _didLoadAnythingSinceLastCookieImport; }
    bool currentLinkShowsCloudflare() const { return _currentLinkShowsCloudflare; }

    // WebKit's calls.
    void webViewDecidePolicyForNavigationAction(
        WKWebView& webView, const WKNavigationAction& action,
        std::function<void(WKNavigationActionPolicy)> decisionHandler) override;
    void webViewDidCommitNavigation(WKWebView& webView) override;
    void webViewDidFinishNavigation(WKWebView& webView) override;
    void webViewDidFailNavigation(WKWebView& webView, const std::string& message, bool cancelled) override;
    void webViewURLDidChange(WKWebView& webView) override;
    void webViewResourceLoadDidReceiveResponse(WKWebView& webView,
                                               const WKCompatibilityResourceLoadInfo& resourceLoad,
                                               const WKURLResponse& response) override;
    WKWebView* webViewCreateWebView(WKWebView& webView, const WKWebViewConfiguration& configuration,
                                    const WKNavigationAction& action) override;
    void webViewReadyToShow(WKWebView& webView) override;
    void webViewDidClose(WKWebView& webView) override;
    void webViewRunScriptPanel(
        WKWebView& webView, const WKScriptPanel& panel,
        std::function<void(bool accepted, std::optional<std::string> text)> completion) override;
    void webViewDidReceiveAuthenticationChallenge(
        WKWebView& webView, const WKURLProtectionSpace& space,
        std::function<void(WKAuthChallengeDisposition, std::optional<WKURLCredential>)> completion) override;
    void cookiesDidChange(WKWebView& webView) override;

    // The cookie timer's work.
    void _importCookies();

private:
    // Clears the view's delegates and leaves its page for about:blank.
    static void prepareForDestruction(WKWebView& webView, WKHTTPCookieStoreObserver* observer);
    std::shared_ptr<ZRAuxiliaryWebViewWindowController> _controllerOf(const WKWebView& webView) const;
    void _handleResponse(WKWebView& webView, const WKCompatibilityResourceLoadInfo& resourceLoad,
                         const WKURLResponse& response);

    sigc::connection _cookieImportTimer;
    bool _currentLinkShowsCloudflare = false;
    bool _didLoadAnythingSinceLastCookieImport = false;
    std::unique_ptr<WKWebView> _webView;
    bool _includeCompatibilityLayer = true;
    ZRUGEResourceProcessor& _resourceProcessor;
};
