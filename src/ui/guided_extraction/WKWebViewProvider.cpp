/*
 * Runs the web views of the extraction browser: a main view, made on first use, and one window for
 * each allowed pop-up. The views share one setup and report back here. Responses are filtered,
 * given a referer and passed to the resource processor, while links to files are offered to it
 * before the page may navigate. Main-view events go on to the window's delegate, and code that
 * continues after such a call checks a weak reference first. Cookies reach the importer by a timer
 * and by a change observer. A view is detached through prepareForDestruction before it goes.
 */
#include "ui/guided_extraction/WKWebViewProvider.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/SafariCompatibilityLayer.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRAuxiliaryWebViewWindowController.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 60;
constexpr int kAuthenticationFieldsWidth = 400;

// WKCompatibilityResourceType values that are never media.
bool isSkippedResourceType(int type) {
    return type == 1 || type == 6 || type == 9 || type == 11;
}
constexpr int kDocumentResourceType = 2;
constexpr int kFrameResourceType = 3;

// Names a view in log lines by its page, with the URL in its loggable form so that no query gets
// into the log.
std::string describe(const WKWebView& webView) {
    const auto url = webView.url();
    return "<WKWebView: " + (url ? URLLogDescription(*url) : std::string("no page")) + ">";
}

std::string describe(const std::optional<URL>& url) {
    return url ? URLLogDescription(*url) : std::string("(no URL)");
}

// The request a resource started with, as the processor takes it: its URL alone.
ZRUGEResourceProcessor::Request freshRequest(const URL& url) {
    return ZRUGEResourceProcessor::Request{url, "GET", {}};
}

// Keeps the kind of response in the type made: only an HTTP reply becomes an HTTPURLResponse with
// status and header fields. An empty MIME type is left absent instead of being stored as an empty
// text.
std::shared_ptr<const URLResponse> responseFrom(const WKURLResponse& response) {
    if (!response.isHTTP()) {
        auto made = std::make_shared<URLResponse>(response.url);
        if (!response.mimeType.empty()) {
            made->mimeType = response.mimeType;
        }
        made->expectedContentLength = response.expectedContentLength;
        return made;
    }
    auto made = std::make_shared<HTTPURLResponse>(response.url);
    if (!response.mimeType.empty()) {
        made->mimeType = response.mimeType;
    }
    made->expectedContentLength = response.expectedContentLength;
    made->statusCode = response.statusCode;
    made->allHeaderFields = response.allHeaderFields;
    return made;
}

bool& didPurgeDiskCache() {
    static bool purged = false;
    return purged;
}

std::vector<CookieImporter::Cookie> importable(const std::vector<WKHTTPCookie>& cookies) {
    std::vector<CookieImporter::Cookie> list;
    list.reserve(cookies.size());
    for (const auto& cookie : cookies) {
        list.push_back(CookieImporter::Cookie::fromListed(cookie.name, cookie.value, cookie.domain,
                                                          cookie.path, cookie.secure, cookie.httpOnly,
                                                          cookie.expires));
    }
    return list;
}

// Hands over the complete cookie list each time, not just what changed. The callback captures
// nothing, so it can still run after the provider that asked is gone.
void importAllCookies() {
    // Only counts in any log: cookies are secrets.
    WKWebsiteDataStore::getAllCookies([](std::vector<WKHTTPCookie> cookies) {
        CookieImporter::shared().importCookies(importable(cookies));
    });
}

}  // namespace

// A stored list replaces the built-in one and is not added to it. If an empty list is stored, no
// host is matched by suffix any more.
std::vector<std::string> WKWebViewProvider::challengeHostSuffixes() {
    if (auto stored = ZRPreferences::shared().decodeQuietlyForKey<std::vector<std::string>>(
            kChallengeHostSuffixesKey)) {
        return *stored;
    }
    return {"recaptcha.net", "hcaptcha.com", "challenges.cloudflare.com"};
}

WKWebViewProvider::WKWebViewProvider(ZRUGEResourceProcessor& resourceProcessor)
    : _includeCompatibilityLayer(ZRPreferencesUI::userGuidedExtractionOptions().includeCompatibilityLayer),
      _resourceProcessor(resourceProcessor) {
    // These caches are emptied for each new provider, the disk cache below only for the first one
    // in the run.
    WKWebsiteDataStore::removeData(WKWebsiteDataStore::memoryCache | WKWebsiteDataStore::fetchCache |
                                       WKWebsiteDataStore::offlineWebApplicationCache,
                                   nullptr);
    if (!didPurgeDiskCache()) {
        didPurgeDiskCache() = true;
        WKWebsiteDataStore::removeData(WKWebsiteDataStore::diskCache, nullptr);
    }
    // The callback holds a bare this, so the timer has to be disconnected before the provider
    // goes. Returning true keeps it repeating.
    _cookieImportTimer = Glib::signal_timeout().connect(
        [this] {
            _importCookies();
            return true;
        },
        kCookieImportIntervalMilliseconds);
}

WKWebViewProvider::~WKWebViewProvider() {
    // Comes before the members are destroyed: if a pop-up's closing callback runs during that, it
    // finds the provider gone and leaves its list of controllers alone.
    clearWeakReferences();
    _cookieImportTimer.disconnect();
}

// Serves both the main view, made without a configuration, and pop-ups, which bring the one WebKit
// supplied. Returns null when no view could be made, so callers have to check.
std::unique_ptr<WKWebView> WKWebViewProvider::createWebView(
    const std::optional<WKWebViewConfiguration>& configuration) {
    auto webView = WKWebView::make(configuration.value_or(WKWebViewConfiguration{}));
    if (!webView) {
        return nullptr;
    }
    // Only pop-ups are observed for cookie changes. The timer covers loads in both kinds of view.
    if (configuration) {
        webView->addCookieObserver(this);
    }
    if (_includeCompatibilityLayer) {
        webView->addUserScript(std::string(SafariCompatibilityLayer::NewWebView::javaScriptSource), true);
    }
    webView->allowThirdPartyCookies();
    webView->privates().setJavaScriptCanOpenWindowsAutomatically(true);
    // Read again for each view, so a pop-up takes the user agent and mute state stored at that
    // moment, not those the main view began with. The compatibility layer follows the member
    // instead.
    const auto options = ZRPreferencesUI::userGuidedExtractionOptions();
    webView->setCustomUserAgent(options.userAgent.text);
    webView->privates().setStorageBlockingPolicy(0);
    webView->privates().setDeveloperExtrasEnabled(ZRApplicationSetup::shared().isRunningInDebugMode());
    webView->setMuted(options.isMuted);
    // From here on the view calls back into this provider, until prepareForDestruction sets all
    // three delegates to null.
    webView->setNavigationDelegate(this);
    webView->setCompatibilityResourceLoadDelegate(this);
    webView->setUIDelegate(this);
    return webView;
}

// Makes the main view on first demand, so setters such as setMuted and setUserAgent may be what
// creates it. After a failure the pointer stays null and the next call tries again.
WKWebView* WKWebViewProvider::wkWebView() {
    if (!_webView) {
        _webView = createWebView(std::nullopt);
    }
    return _webView.get();
}

Gtk::Widget* WKWebViewProvider::webView() {
    WKWebView* view = wkWebView();
    return view ? &view->widget() : nullptr;
}

// Looks at the member itself and not at wkWebView(), so that merely asking does not create a view.
// The other history and loading methods do the same.
bool WKWebViewProvider::canGoBack() const {
    return _webView && _webView->canGoBack();
}

bool WKWebViewProvider::canGoForward() const {
    return _webView && _webView->canGoForward();
}

// The main view changes at once, later views follow the flag, and pop-ups already open stay as
// they are. Turning the layer off removes all user scripts of the main view, so a script added
// there for another purpose would go with it.
void WKWebViewProvider::setIncludeCompatibilityLayer(bool include) {
    _includeCompatibilityLayer = include;
    WKWebView* view = wkWebView();
    if (!view) {
        return;
    }
    if (include) {
        view->addUserScript(std::string(SafariCompatibilityLayer::NewWebView::javaScriptSource), false);
    } else {
        view->removeAllUserScripts();
    }
}

std::optional<std::string> WKWebViewProvider::mainFrameTitle() const {
    return _webView ? _webView->title() : std::nullopt;
}

std::optional<URL> WKWebViewProvider::mainFrameURL() const {
    return _webView ? _webView->url() : std::nullopt;
}

// Without a URL nothing happens: the current page stays, and no view is created for it.
void WKWebViewProvider::setMainFrameURL(const std::optional<URL>& url) {
    WKWebView* view = url ? wkWebView() : nullptr;
    if (!view) {
        return;
    }
    view->clearCachedInformation();
    view->loadRequest(WKURLRequest{*url});
}

// Empty until the main view exists, even when the stored options name a user agent.
std::string WKWebViewProvider::userAgent() const {
    return _webView ? _webView->customUserAgent() : std::string();
}

void WKWebViewProvider::setUserAgent(const std::string& userAgent) {
    if (WKWebView* view = wkWebView()) {
        view->setCustomUserAgent(userAgent);
    }
}

void WKWebViewProvider::goBack() {
    if (_webView) {
        _webView->goBack();
    }
}

void WKWebViewProvider::goForward() {
    if (_webView) {
        _webView->goForward();
    }
}

void WKWebViewProvider::reload() {
    if (_webView) {
        _webView->reload();
    }
}

void WKWebViewProvider::stopLoading() {
    if (_webView) {
        _webView->stopLoading();
    }
}

// Pop-ups follow the main view. The views are collected first, and a controller that no longer has
// a view is left out.
void WKWebViewProvider::setMuted(bool muted) {
    std::vector<WKWebView*> views;
    if (WKWebView* view = wkWebView()) {
        views.push_back(view);
    }
    for (const auto& controller : _auxiliaryControllers) {
        if (WKWebView* view = controller->wkWebView()) {
            views.push_back(view);
        }
    }
    for (WKWebView* view : views) {
        view->setMuted(muted);
    }
}

// The handler gets no value on success and an error text otherwise. The early failures call it
// before this method returns.
void WKWebViewProvider::exportToPDF(const fs::path& file,
                                    std::function<void(std::optional<std::string>)> completionHandler) {
    WKWebView* view = wkWebView();
    if (!view) {
        completionHandler("No page to export");
        return;
    }
    // Printed beside the file and renamed over it, so a failed export leaves
    // no half-written file behind.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // The same folder keeps the rename within one file system, where it replaces the target in a
    // single step. For page.pdf the pattern is .page.pdf.XXXXXX; a bare file name uses the current
    // folder.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the final name into the string and creates the file, which reserves the name.
    // Only the name is needed, so the descriptor is closed again.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        completionHandler(std::string("The file could not be written: ") + std::strerror(errno));
        return;
    }
    ::close(descriptor);
    // The callback has its own copies of both paths and of the handler, and uses nothing of the
    // provider.
    view->createPDF(temporary, [temporary, file,
                                completion = std::move(completionHandler)](std::optional<std::string> error) {
        std::error_code failure;
        if (!error) {
            fs::rename(temporary, file, failure);
            // A failed rename is turned into an export error, so that the branch below removes the
            // temporary file in this case too.
            if (failure) {
                error = "The file could not be written: " + failure.message();
            }
        }
        if (error) {
            fs::remove(temporary, failure);
        }
        completion(std::move(error));
    });
}

// Without a view the completion is still answered, with no value, so a caller waiting for a result
// hears back.
void WKWebViewProvider::evaluateJavaScript(const std::string& script,
                                           std::function<void(std::optional<std::string>)> completion) {
    WKWebView* view = wkWebView();
    if (!view) {
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    view->evaluateJavaScript(script, std::move(completion));
}

void WKWebViewProvider::_importCookies() {
    if (!_didLoadAnythingSinceLastCookieImport) {
        return;
    }
    // Cleared before the import starts, so a response that arrives while it runs sets the flag
    // again and leads to another import on the next tick.
    _didLoadAnythingSinceLastCookieImport = false;
    importAllCookies();
}

// Imports at once and leaves the timer's flag alone, so the next tick may import again.
void WKWebViewProvider::cookiesDidChange(WKWebView&) {
    importAllCookies();
}

// Detaches a view from its provider. The delegates are cleared before loading is stopped and the
// blank page requested, so neither step is reported back here.
void WKWebViewProvider::prepareForDestruction(WKWebView& webView, WKHTTPCookieStoreObserver* observer) {
    webView.clearCachedInformation();
    webView.setNavigationDelegate(nullptr);
    webView.setCompatibilityResourceLoadDelegate(nullptr);
    webView.setUIDelegate(nullptr);
    // Null when the provider is already gone, as in the closing callback of a pop-up; there is
    // then no observer to remove.
    if (observer) {
        webView.removeCookieObserver(observer);
    }
    webView.stopLoading();
    // Replaces the page, so that its scripts and media do not run on while the view still exists.
    webView.loadRequest(WKURLRequest{*URL::fromString("about:blank")});
}

// Covers the main view and the timer. A pop-up's view is detached when its own window closes.
void WKWebViewProvider::prepareForDestruction() {
    if (_webView) {
        prepareForDestruction(*_webView, this);
    }
    _cookieImportTimer.disconnect();
}

// ---- Navigation policy ----

void WKWebViewProvider::webViewDecidePolicyForNavigationAction(
    WKWebView& webView, const WKNavigationAction& action,
    std::function<void(WKNavigationActionPolicy)> decisionHandler) {
    ZRLog(describe(webView) + " - deciding policy for: " + action.description());
    // A new navigation ends the Cloudflare state. Otherwise _handleResponse would go on ignoring
    // what the next page loads.
    _currentLinkShowsCloudflare = false;
    const URL& url = action.request.url;
    // Only a file link opened from a main frame is offered to the processor; navigations from
    // sub-frames are allowed right away. The source frame's request is required because the
    // referer below is worked out from its URL.
    const bool directFile = ZRPathUtilities::isDirectFile(url) && action.sourceFrame &&
                            action.sourceFrame->isMainFrame && action.sourceFrame->request;
    if (!directFile) {
        ZRLog(describe(webView) + " - decided policy for " + action.description() + ": allow");
        decisionHandler(WKNavigationActionPolicy::allow);
        return;
    }
    const ZRUGEResourceProcessor::Request request{url, action.request.method,
                                                  action.request.allHTTPHeaderFields};
    const URL referer = refererURL(url, request, std::nullopt, action.sourceFrame->request->url);
    const ZRUGEResourceProcessor::BrowserContext context{referer, webView.title().value_or("")};
    // WebKit is answered on the main thread, where the probe's completion runs.
    _resourceProcessor.processDirectNavigationAttempt(
        request, context,
        [prefix = describe(webView) + " - decided policy for " + action.description() + ": ",
         decision = std::move(decisionHandler)](bool handled) {
            // When the processor took the file, the page must not load it as well, so the
            // navigation is cancelled. The log prefix was built beforehand, since the view and the
            // action are only references and may not outlast the wait for this answer.
            ZRLog(prefix + (handled ? "cancel" : "allow"));
            decision(handled ? WKNavigationActionPolicy::cancel : WKNavigationActionPolicy::allow);
        });
}

void WKWebViewProvider::webViewDidCommitNavigation(WKWebView& webView) {
    // Pop-ups are left out: their navigation must not empty the queue or change the address the
    // window shows.
    if (&webView != _webView.get()) {
        return;
    }
    _currentLinkShowsCloudflare = false;
    // What is still queued belongs to the page being left, so it is dropped before the window
    // hears of the new one.
    _resourceProcessor.clearProcessingQueue();
    if (WebViewProviderDelegate* window = delegate()) {
        window->webViewDidCommitMainFrameLoad(webView.url(), webView.backItemURL());
    }
}

// Reports the new address to the window just as a commit does, but leaves the processing queue and
// the Cloudflare state alone.
void WKWebViewProvider::webViewURLDidChange(WKWebView& webView) {
    if (&webView != _webView.get()) {
        return;
    }
    if (WebViewProviderDelegate* window = delegate()) {
        window->webViewDidCommitMainFrameLoad(webView.url(), webView.backItemURL());
    }
}

void WKWebViewProvider::webViewDidFinishNavigation(WKWebView& webView) {
    if (&webView != _webView.get()) {
        ZRLog(describe(webView) + " - Finished navigation: " + describe(webView.url()));
        return;
    }
    // The window may let go of this provider while it handles one of the calls below. The weak
    // reference shows whether members can still be used afterwards.
    ZRWeakReference<ZRObject> weakSelf(static_cast<WKNavigationDelegate*>(this));
    if (const auto url = webView.url()) {
        if (WebViewProviderDelegate* window = delegate()) {
            window->webViewDidVisit(*url, webView.title().value_or(""));
        }
    }
    // Has to come before delegate(), which would otherwise be called on a destroyed provider.
    if (!weakSelf) {
        return;
    }
    if (WebViewProviderDelegate* window = delegate()) {
        window->webViewDidFinishMainFrameLoad();
    }
    if (weakSelf) {
        runExtensions();
    }
}

void WKWebViewProvider::webViewDidFailNavigation(WKWebView& webView, const std::string& message,
                                                 bool cancelled) {
    if (cancelled) {
        return;
    }
    // The alert is a sheet and needs a window to hang on. A view that is in none at this moment
    // reports nothing.
    auto* window = dynamic_cast<Gtk::Window*>(webView.widget().get_root());
    if (!window) {
        return;
    }
    ZRAlert alert;
    alert.setMessageText(message);
    alert.addOKButton();
    alert.beginSheetModal(window, [](int) {});
}

// ---- Resource observation ----

void WKWebViewProvider::webViewResourceLoadDidReceiveResponse(
    WKWebView& webView, const WKCompatibilityResourceLoadInfo& resourceLoad, const WKURLResponse& response) {
    // Set for each response, even one that _handleResponse ignores, because that one may have set
    // cookies too.
    _didLoadAnythingSinceLastCookieImport = true;
    ZRWeakReference<ZRObject> weakSelf(static_cast<WKNavigationDelegate*>(this));
    _handleResponse(webView, resourceLoad, response);
    if (!weakSelf) {
        return;
    }
    if (WebViewProviderDelegate* window = delegate()) {
        window->webViewDidUpdateProgress(webView.estimatedProgress());
    }
}

// Passes on the responses that may matter to the processor; the first filter that matches logs the
// reason and ends the method. The order counts: the Cloudflare test comes before the status test,
// so a challenge resource answered with 403 still sets the flag.
void WKWebViewProvider::_handleResponse(WKWebView& webView,
                                        const WKCompatibilityResourceLoadInfo& resourceLoad,
                                        const WKURLResponse& response) {
    const std::string original = URLLogDescription(resourceLoad.originalURL);
    if (isSkippedResourceType(resourceLoad.resourceType)) {
        ZRLog("Ignoring a beacon/ping/stylesheet/font at " + original);
        return;
    }
    // A pop-up's resources are credited to the page of the main view. Only when that has no
    // address does the pop-up's own take its place.
    std::optional<URL> mainFrame = _webView ? _webView->url() : std::nullopt;
    if (&webView == _webView.get() && resourceLoad.resourceType == kDocumentResourceType && response.url) {
        // WebKitGTK moves the view to its new address only after the new
        // document's response: the document is the main frame's already.
        mainFrame = response.url;
    }
    if (!mainFrame) {
        mainFrame = webView.url();
    }
    if (!mainFrame || !response.url) {
        ZRLog("No main frame URL for " + original);
        return;
    }
    const URL& url = *response.url;
    const std::string path = url.path();
    // The exempted script is one that ordinary pages behind Cloudflare load as well, so seeing it
    // does not mean that a check is on screen.
    if (path.starts_with("/cdn-cgi/") &&
        ZRString::lowercasedASCII(path).find("cloudflare") != std::string::npos &&
        url.lastPathComponent() != "email-decode.min.js") {
        _currentLinkShowsCloudflare = true;
        ZRLog("Ignoring Cloudflare challenge - " + original);
        return;
    }
    // The flag lasts until the next navigation is decided or the main view commits a page.
    // Everything loaded in between is taken to belong to the check.
    if (_currentLinkShowsCloudflare) {
        ZRLog("Ignoring " + original + " as we're showing Cloudflare check.");
        return;
    }
    if (response.isHTTP() && response.statusCode >= 400) {
        ZRLog("Ignoring >=400 response - " + original);
        return;
    }
    const auto host = url.host();
    // An address without a host, such as a data: URL, is dropped together with the captcha hosts
    // and gets the same log line.
    bool challenge = !host || host->empty();
    if (!challenge) {
        for (const std::string& suffix : challengeHostSuffixes()) {
            // An empty suffix is skipped because any host ends with it, which would block all
            // responses. "hcaptcha.com" also covers a host such as "assets.hcaptcha.com".
            challenge = challenge || (!suffix.empty() && host->ends_with(suffix));
        }
    }
    if (challenge) {
        ZRLog("Ignoring captcha stuff - " + original);
        return;
    }

    // A frame's own document was asked for by the frame around it, so the parent counts as the
    // source of that load. Other resources count as loaded by the frame they are in.
    const WKCompatibilityFrameHandle& frame =
        resourceLoad.resourceType == kFrameResourceType && resourceLoad.parentFrame ? resourceLoad.parentFrame
                                                                                    : resourceLoad.frame;
    const auto converted = responseFrom(response);
    const URL originalURL = resourceLoad.originalURL;
    const std::string title = webView.title().value_or("");
    // The callback captures the locals by reference, so it relies on being called before this
    // method returns. If it is ever deferred, they have to be captured by value.
    webView.frameInfoWithFrameHandle(frame, [&](std::optional<WKURLRequest> frameRequest) {
        // Without a request for the frame, the main frame's address stands in as the source. The
        // referer is then worked out from the URL the load began with and the one it ended at.
        const URL dataSource = frameRequest ? frameRequest->url : *mainFrame;
        const URL referer = refererURL(url, freshRequest(originalURL), dataSource, *mainFrame);
        _resourceProcessor.processResponse(converted, *mainFrame, freshRequest(originalURL),
                                           ZRUGEResourceProcessor::BrowserContext{referer, title});
    });
}

// ---- Pop-ups ----

WKWebView* WKWebViewProvider::webViewCreateWebView(WKWebView&, const WKWebViewConfiguration& configuration,
                                                   const WKNavigationAction& action) {
    // Pop-ups stay blocked until the option has been stored as true. Returning null tells WebKit
    // to open no window, and the notice points the user to the option.
    if (!ZRPreferences::shared().boolean(ZRGuidedExtractionWindowController::kPopupWindowsEnabledKey,
                                         false)) {
        ZRLog("Blocked a pop-up for " + action.description());
        ZRSystemNotificationCenter::shared().showNotification(
            ZRSystemNotification::confirmation(Localized("Blocked Popup"), Localized("Enable in Options"),
                                               ZRSystemNotification::uniqueIdentifier()));
        return nullptr;
    }
    ZRLog("Opening a pop-up for " + action.description());
    auto view = createWebView(configuration);
    if (!view) {
        return nullptr;
    }
    // Taken before the view is moved into its controller, because both the closing callback and
    // the return value need it afterwards.
    WKWebView* made = view.get();
    // The controller's callback may run after the provider is gone. The view is still detached
    // then, but there is no observer to remove and no list to clean up.
    ZRWeakReference<ZRObject> weakSelf(static_cast<WKNavigationDelegate*>(this));
    auto controller = std::make_shared<ZRAuxiliaryWebViewWindowController>(
        std::move(view), [this, weakSelf, made](const Gtk::Widget* webView) {
            // The controller owns the view, and this runs while it has it.
            prepareForDestruction(*made, weakSelf ? this : nullptr);
            if (weakSelf) {
                closeAllAuxilliaryWebViewWindow(webView);
            }
        });
    // The list keeps the controller, and with it the view, alive after this method returns. WebKit
    // is given only the bare pointer.
    _auxiliaryControllers.push_back(controller);
    // Shown once WebKit says the page is ready for it (webViewReadyToShow).
    return made;
}

// Compares views by identity. The answer is null for the main view and for a pop-up already taken
// off the list, so callers do nothing for those.
std::shared_ptr<ZRAuxiliaryWebViewWindowController> WKWebViewProvider::_controllerOf(
    const WKWebView& webView) const {
    for (const auto& controller : _auxiliaryControllers) {
        if (controller->wkWebView() == &webView) {
            return controller;
        }
    }
    return nullptr;
}

void WKWebViewProvider::webViewReadyToShow(WKWebView& webView) {
    if (auto controller = _controllerOf(webView)) {
        controller->showWindow();
    }
}

void WKWebViewProvider::webViewDidClose(WKWebView& webView) {
    auto controller = _controllerOf(webView);
    if (!controller) {
        return;
    }
    // Taken off the list before it is closed, so a second close report for the same view finds no
    // controller and returns early. The local pointer keeps controller and view alive meanwhile.
    _auxiliaryControllers.erase(
        std::find(_auxiliaryControllers.begin(), _auxiliaryControllers.end(), controller));
    prepareForDestruction(webView, this);
    controller->close();
    // The view is still telling of its close: it goes once that returned.
    DispatchQueue::main().async([gone = std::move(controller)] {});
}

// ---- Page dialogs ----

void WKWebViewProvider::webViewRunScriptPanel(
    WKWebView&, const WKScriptPanel& panel,
    std::function<void(bool accepted, std::optional<std::string> text)> completion) {
    ZRAlert alert;
    alert.setMessageText(panel.message);
    alert.addOKButton();
    // An alert has OK as its only button, so any answer counts as accepted.
    if (panel.kind == WKScriptPanel::Kind::alert) {
        alert.show([completion = std::move(completion)](int) { completion(true, std::nullopt); });
        return;
    }
    alert.addCancelButton();
    if (panel.kind == WKScriptPanel::Kind::confirm) {
        alert.show([completion = std::move(completion)](int response) {
            // Only OK, added first, confirms. Any other way of ending the dialog counts as a
            // refusal.
            completion(response == ZRAlert::kFirstButtonReturn, std::nullopt);
        });
        return;
    }
    alert.show(panel.defaultText, false,
               [completion = std::move(completion)](std::optional<std::string> text) {
                   // Acceptance depends on whether there is a text, not on what it holds, so an
                   // empty one still counts. It is worked out in its own step because the text is
                   // moved away in the next.
                   const bool accepted = text.has_value();
                   completion(accepted, std::move(text));
               });
}

void WKWebViewProvider::webViewDidReceiveAuthenticationChallenge(
    WKWebView& webView, const WKURLProtectionSpace& space,
    std::function<void(WKAuthChallengeDisposition, std::optional<WKURLCredential>)> completion) {
    using Method = WKURLProtectionSpace::AuthenticationMethod;
    // A method of this kind cannot be answered with the name and password asked for below, so
    // WebKit handles it in its own way.
    if (space.authenticationMethod == Method::other) {
        completion(WKAuthChallengeDisposition::performDefaultHandling, std::nullopt);
        return;
    }
    const auto address = webView.url();
    ZRAlert alert;
    const std::string site = address ? address->absoluteString() : std::string("<<unknown>>");
    alert.setMessageText(LocalizedFormat("The site %@ wants you to authenticate:", {site}));
    // Managed widgets are freed along with the container they are put in, so nothing here deletes
    // them.
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    rows->set_halign(Gtk::Align::START);
    rows->set_size_request(kAuthenticationFieldsWidth, -1);
    auto row = [rows](const char* title, Gtk::Widget& field) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        line->append(*Gtk::make_managed<Gtk::Label>(title));
        field.set_hexpand(true);
        line->append(field);
        rows->append(*line);
    };
    auto* user = Gtk::make_managed<Gtk::Entry>();
    auto* password = Gtk::make_managed<Gtk::PasswordEntry>();
    auto* remember = Gtk::make_managed<Gtk::CheckButton>(Localized("Remember me"));
    row("User:", *user);
    row("Password:", *password);
    rows->append(*remember);
    alert.window().get_message_area()->append(*rows);
    // Added first, which makes it the button that the answer is compared with below.
    alert.addButton(Localized("Log In"));
    alert.addCancelButton();
    Gtk::Window* sheetWindow = dynamic_cast<Gtk::Window*>(webView.widget().get_root());
    // Kept as typed: the fields may be gone by the time the alert answers.
    auto entered = std::make_shared<WKURLCredential>();
    user->signal_changed().connect([entered, user] { entered->user = user->get_text(); });
    password->signal_changed().connect([entered, password] { entered->password = password->get_text(); });
    // Runs only when the box is toggled. If the user leaves it alone, the credential keeps its
    // default persistence.
    remember->signal_toggled().connect([entered, remember] {
        // Remembered credentials go to WebKit, which keeps them in the keyring.
        entered->persistence = remember->get_active() ? WKURLCredential::Persistence::permanent
                                                      : WKURLCredential::Persistence::forSession;
    });
    alert.beginSheetModal(sheetWindow, [completion = std::move(completion), entered](int response) {
        // Any answer other than the log-in button cancels the challenge. Both branches call the
        // completion, so WebKit is not left waiting for a decision.
        if (response != ZRAlert::kFirstButtonReturn) {
            completion(WKAuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
            return;
        }
        completion(WKAuthChallengeDisposition::useCredential, *entered);
    });
}
