/*
 * Wraps the pages of an on-demand WebKitGTK module in a WKWebView-like interface. Views share one
 * extraction session, started by webKit() on first need, and one set of session options, which is
 * sent to the module whole. Calls on a view go down to its page; events come back through the
 * view's Client, which translates the module's types and passes them to delegates held weakly. A
 * view is made by WKWebView::make(), which joins client, view and page in that order; the
 * destructor detaches the client before the page goes.
 */
#include "WKCompatibility/WKWebView.h"

#include <glib.h>
#include <gtkmm/widget.h>

#include <filesystem>

#include "OnDemand/OnDemandModule.h"
#include "OnDemand/WebKitModule.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

namespace fs = std::filesystem;

namespace {

fs::path dataDirectory() {
    return fs::path(g_get_user_data_dir()) / "lumora" / "ExtractionBrowser";
}

fs::path cacheDirectory() {
    return fs::path(g_get_user_cache_dir()) / "lumora" / "ExtractionBrowser";
}

// Declared ahead because webKit() applies the options when it starts the session.
WebKitModule::ExtractionSessionOptions& sessionOptions();
// Set by webKit() once the session runs, so that setProxy() can tell whether there is a session to
// update without loading the module.
bool g_sessionStarted = false;

// The module with the extraction session started; null (logged once by the
// module loader) when WebKitGTK cannot be loaded.
WebKitModule::Interface* webKit() {
    // Each caller comes through here, so the first one, even a mere availability check, loads the
    // module and starts the session. Later calls skip the block and just return the module.
    auto* module = OnDemandModule::interface<WebKitModule::Interface>(WebKitModule::kName);
    if (module && !module->hasExtractionSession()) {
        try {
            // The pages' cookies and storage: for the user's eyes alone.
            ZRFileUtilities::createDirectories(dataDirectory(), 0700);
            ZRFileUtilities::createDirectories(cacheDirectory(), 0700);
            // The directories must exist with mode 0700 before the session starts writing into
            // them. An error from creating either one leads to the catch below.
            module->startExtractionSession(dataDirectory().string(), cacheDirectory().string(),
                                           (dataDirectory() / "Cookies.sqlite").string());
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The extraction browser cannot keep its data (" + error.code().message() +
                  "); it lasts for this run");
            // Empty paths stand for a session without files, so a failure to create the
            // directories costs persistence but not the browser.
            module->startExtractionSession({}, {}, {});
        }
        g_sessionStarted = true;
        // Settings made before the first page, such as the proxy, hold from it on.
        module->setExtractionSessionOptions(sessionOptions());
    }
    return module;
}

// The session's switches, as the views last set them.
WebKitModule::ExtractionSessionOptions& sessionOptions() {
    // Never deleted, so the options outlive the static objects destroyed at exit.
    static auto* options = new WebKitModule::ExtractionSessionOptions();
    return *options;
}

// The bridge's data types and the module's, bit for bit.
constexpr std::pair<unsigned, unsigned> kDataTypes[] = {
    {WKWebsiteDataStore::memoryCache, WebKitModule::memoryCache},
    {WKWebsiteDataStore::diskCache, WebKitModule::diskCache},
    {WKWebsiteDataStore::fetchCache, WebKitModule::fetchCache},
    {WKWebsiteDataStore::offlineWebApplicationCache, WebKitModule::offlineCache},
    {WKWebsiteDataStore::cookies, WebKitModule::cookies},
    {WKWebsiteDataStore::localStorage, WebKitModule::localStorage},
    {WKWebsiteDataStore::sessionStorage, WebKitModule::sessionStorage},
};

// Translates a mask bit by bit through kDataTypes; a bit without a row there is dropped. A new
// data type therefore needs a row before it can be removed or fetched.
unsigned moduleKinds(unsigned types) {
    unsigned kinds = 0;
    for (const auto& [type, kind] : kDataTypes) {
        kinds |= (types & type) ? kind : 0;
    }
    return kinds;
}

// The inverse of moduleKinds(), used for the records the module reports. Both walk the same table,
// so a type goes there and back unchanged.
unsigned dataTypes(unsigned kinds) {
    unsigned types = 0;
    for (const auto& [type, kind] : kDataTypes) {
        types |= (kinds & kind) ? type : 0;
    }
    return types;
}

// Sends the whole option set, not just the changed switch. Going through webKit() it also starts a
// session if none runs yet, which setProxy() avoids by checking g_sessionStarted first.
void applySessionOptions() {
    if (auto* module = webKit()) {
        module->setExtractionSessionOptions(sessionOptions());
    }
}

ZRHTTPHeaders headersOf(const std::vector<WebKitModule::Header>& fields) {
    ZRHTTPHeaders headers;
    for (const auto& [name, value] : fields) {
        headers.add(name, value);
    }
    return headers;
}

// Absent when the address does not parse; callers choose their own substitute. An empty method
// becomes GET.
std::optional<WKURLRequest> requestOf(const WebKitModule::Request& request) {
    auto url = URL::fromString(request.uri);
    if (!url) {
        return std::nullopt;
    }
    WKURLRequest made{*url, request.method.empty() ? "GET" : request.method, headersOf(request.headers)};
    return made;
}

std::string typeName(WKNavigationAction::NavigationType type) {
    using Type = WKNavigationAction::NavigationType;
    switch (type) {
        case Type::linkActivated:
            return "linkActivated";
        case Type::formSubmitted:
            return "formSubmitted";
        case Type::backForward:
            return "backForward";
        case Type::reload:
            return "reload";
        case Type::formResubmitted:
            return "formResubmitted";
        // Leaves the switch for the shared return, which also serves a value outside the
        // enumeration. Without a default label the compiler can still warn about a newly added
        // type.
        case Type::other:
            break;
    }
    return "other";
}

}  // namespace

std::string WKNavigationAction::description() const {
    // No query or fragment: they may carry the page's tokens.
    const auto port = request.url.port();
    std::string where = request.url.scheme() + "://" + request.url.host().value_or("") +
                        (port ? ":" + std::to_string(*port) : std::string()) + request.url.path();
    // A data URL carries its content in the address itself, so nothing but the scheme is kept.
    if (request.url.scheme() == "data") {
        where = "data:";
    }
    return "<WKNavigationAction: " + typeName(navigationType) + " " + where + ">";
}

// What the module tells a view, handed on to the view's delegates.
class WKWebView::Client final : public WebKitModule::PageClient {
public:
    // Points back to the view that owns this client, set by the WKWebView constructor. The view
    // must keep its address for as long as the client lives.
    WKWebView* view = nullptr;
    // Each delegate is kept twice: a weak reference that tells whether the object still lives, and
    // a typed pointer to call it by. The pointer may dangle, so it is read only through the
    // accessors below, which give null once the object is gone.
    ZRWeakReference<ZRObject> navigationObject;
    WKNavigationDelegate* navigation = nullptr;
    ZRWeakReference<ZRObject> uiObject;
    WKUIDelegate* ui = nullptr;
    ZRWeakReference<ZRObject> resourceObject;
    WKCompatibilityResourceLoadDelegate* resources = nullptr;
    // Pairs follow the same rule as the delegates: the pointer counts only while the weak
    // reference holds. Entries of dead observers stay until the next removeCookieObserver().
    std::vector<std::pair<ZRWeakReference<ZRObject>, WKHTTPCookieStoreObserver*>> cookieObservers;

    WKNavigationDelegate* navigationDelegate() const { return navigationObject ? navigation : nullptr; }
    WKUIDelegate* uiDelegate() const { return uiObject ? ui : nullptr; }
    WKCompatibilityResourceLoadDelegate* resourceDelegate() const {
        return resourceObject ? resources : nullptr;
    }

    // Builds the action a delegate sees from the module's own. An address that does not parse is
    // replaced by about:blank, so the delegate still gets a request. The source frame is not given
    // by the module but worked out from the request's Referer and the view's current address.
    WKNavigationAction actionOf(const WebKitModule::NavigationAction& action) const {
        WKNavigationAction made{
            requestOf(action.request).value_or(WKURLRequest{*URL::fromString("about:blank")})};
        using From = WebKitModule::NavigationAction::Type;
        using To = WKNavigationAction::NavigationType;
        switch (action.type) {
            case From::linkClicked:
                made.navigationType = To::linkActivated;
                break;
            case From::formSubmitted:
                made.navigationType = To::formSubmitted;
                break;
            case From::backForward:
                made.navigationType = To::backForward;
                break;
            case From::reload:
                made.navigationType = To::reload;
                break;
            case From::formResubmitted:
                made.navigationType = To::formResubmitted;
                break;
            case From::other:
                made.navigationType = To::other;
                break;
        }
        made.isUserGesture = action.isUserGesture;
        const auto page = view->url();
        WKFrameInfo source;
        source.isMainFrame = WKResourceKinds::startsFromMainFrame(made.request.allHTTPHeaderFields, page);
        if (source.isMainFrame) {
            if (page) {
                source.request = WKURLRequest{*page};
            }
        } else if (auto document =
                       WKResourceKinds::requestingDocument(made.request.allHTTPHeaderFields, page)) {
            source.request = WKURLRequest{*document};
        }
        made.sourceFrame = source;
        return made;
    }

    void pageDecidePolicy(const WebKitModule::NavigationAction& action,
                          std::function<void(bool)> decision) override {
        WKNavigationDelegate* delegate = navigationDelegate();
        // With no delegate alive the navigation is allowed, so a bare view still browses.
        if (!delegate) {
            decision(true);
            return;
        }
        // The decision is moved into the handler, so the delegate may answer after this method has
        // returned. A policy other than allow stops the navigation.
        delegate->webViewDecidePolicyForNavigationAction(
            *view, actionOf(action), [decision = std::move(decision)](WKNavigationActionPolicy policy) {
                decision(policy == WKNavigationActionPolicy::allow);
            });
    }

    void pageLoadChanged(WebKitModule::LoadEvent event) override {
        WKNavigationDelegate* delegate = navigationDelegate();
        if (!delegate) {
            return;
        }
        // Only these two events have a delegate method here; the others are dropped, and failures
        // arrive through pageLoadFailed().
        if (event == WebKitModule::LoadEvent::committed) {
            delegate->webViewDidCommitNavigation(*view);
        } else if (event == WebKitModule::LoadEvent::finished) {
            delegate->webViewDidFinishNavigation(*view);
        }
    }

    void pageLoadFailed(const std::string&, const std::string& message, bool cancelled) override {
        // The cancelled flag goes along so that the delegate can tell a stopped load from a broken
        // one.
        if (WKNavigationDelegate* delegate = navigationDelegate()) {
            delegate->webViewDidFailNavigation(*view, message, cancelled);
        }
    }

    void pageURIChanged() override {
        if (WKNavigationDelegate* delegate = navigationDelegate()) {
            delegate->webViewURLDidChange(*view);
        }
    }

    // Describes one load to the resource delegate in three steps: copy the response, find the
    // load's kind from headers and MIME type, then attach the frames that fit this kind. Nothing
    // is told without a living delegate or with a request address that does not parse.
    void pageResourceDidReceiveResponse(const WebKitModule::ResourceLoad& load,
                                        const WebKitModule::Response& response) override {
        WKCompatibilityResourceLoadDelegate* delegate = resourceDelegate();
        auto original = URL::fromString(load.request.uri);
        if (!delegate || !original) {
            return;
        }
        WKURLResponse made;
        made.url = URL::fromString(response.uri);
        made.mimeType = response.mimeType;
        made.expectedContentLength = response.contentLength;
        made.statusCode = static_cast<int>(response.statusCode);
        made.allHeaderFields = headersOf(response.headers);

        const ZRHTTPHeaders requestHeaders = headersOf(load.request.headers);
        // The kind depends on the response's MIME type as well as the request, which is why it is
        // worked out here and not when the load starts.
        WKResourceKinds::Load kind{requestHeaders, load.request.method, response.mimeType,
                                   load.isMainResource};
        const auto type = WKResourceKinds::resourceType(kind);
        const auto page = view->url();
        const auto requester = WKResourceKinds::requestingDocument(requestHeaders, page);
        WKCompatibilityResourceLoadInfo info{static_cast<int>(type), *original, nullptr, nullptr};
        if (type == WKCompatibilityResourceType::frame) {
            // A frame's own load: the frame is the document it loads, its parent the requester.
            info.frame = std::make_shared<WKCompatibilityFrame>(WKCompatibilityFrame{*original});
            if (requester) {
                info.parentFrame = std::make_shared<WKCompatibilityFrame>(WKCompatibilityFrame{requester});
            }
        } else if (type == WKCompatibilityResourceType::document) {
            // The page's own document belongs to the main frame, named by the view's address; it
            // has no parent.
            info.frame = std::make_shared<WKCompatibilityFrame>(WKCompatibilityFrame{page});
        } else {
            info.frame = std::make_shared<WKCompatibilityFrame>(WKCompatibilityFrame{requester});
        }
        // The info and the response are locals of this call. A delegate that needs them later has
        // to copy them; the frames are shared pointers and live on in such a copy.
        delegate->webViewResourceLoadDidReceiveResponse(*view, info, made);
    }

    // Asks the UI delegate for a view for a new window and returns its widget, or null when there
    // is no delegate or it makes no view. The client takes no ownership of the view it is given.
    GtkWidget* pageCreateRelatedView(const WebKitModule::NavigationAction& action) override {
        WKUIDelegate* delegate = uiDelegate();
        if (!delegate) {
            return nullptr;
        }
        WKWebViewConfiguration configuration;
        // Handed to make(), this relation makes the new page from the opener's page.
        configuration.relatedWebView = view;
        WKWebView* made = delegate->webViewCreateWebView(*view, configuration, actionOf(action));
        return made ? made->gobj() : nullptr;
    }

    void pageReadyToShow() override {
        if (WKUIDelegate* delegate = uiDelegate()) {
            delegate->webViewReadyToShow(*view);
        }
    }

    void pageClose() override {
        if (WKUIDelegate* delegate = uiDelegate()) {
            // May destroy the view and this client.
            delegate->webViewDidClose(*view);
        }
    }

    void pageScriptDialog(const WebKitModule::ScriptDialog& dialog,
                          std::function<void(WebKitModule::ScriptDialogAnswer)> answer) override {
        WKUIDelegate* delegate = uiDelegate();
        if (!delegate) {
            return;
        }
        using Kind = WebKitModule::ScriptDialog::Kind;
        WKScriptPanel panel;
        // Kinds other than alert and confirm are shown as a prompt.
        panel.kind = dialog.kind == Kind::alert     ? WKScriptPanel::Kind::alert
                     : dialog.kind == Kind::confirm ? WKScriptPanel::Kind::confirm
                                                    : WKScriptPanel::Kind::prompt;
        panel.message = dialog.message;
        panel.defaultText = dialog.defaultText;
        delegate->webViewRunScriptPanel(
            *view, panel, [answer = std::move(answer)](bool accepted, std::optional<std::string> text) {
                answer(WebKitModule::ScriptDialogAnswer{accepted, std::move(text)});
            });
    }

    // Returns true when the answer comes through the callback, now or later, and false to leave
    // the request to default handling. Without a UI delegate it is false at once.
    bool pageAuthenticate(const WebKitModule::AuthenticationRequest& request,
                          std::function<void(std::optional<WebKitModule::Credential>)> answer) override {
        WKUIDelegate* delegate = uiDelegate();
        if (!delegate) {
            return false;
        }
        using Scheme = WebKitModule::AuthenticationRequest::Scheme;
        using Method = WKURLProtectionSpace::AuthenticationMethod;
        WKURLProtectionSpace space;
        space.authenticationMethod = request.scheme == Scheme::defaultScheme ? Method::defaultMethod
                                     : request.scheme == Scheme::basic       ? Method::httpBasic
                                     : request.scheme == Scheme::digest      ? Method::httpDigest
                                                                             : Method::other;
        space.host = request.host;
        space.realm = request.realm;
        // Whether the delegate answered before it returned, and how.
        struct State {
            bool returned = false;
            bool defaultHandling = false;
        };
        // Shared with the handler, because a delegate may keep that and call it long after this
        // frame is gone.
        auto state = std::make_shared<State>();
        delegate->webViewDidReceiveAuthenticationChallenge(
            *view, space,
            [state, answer = std::move(answer)](WKAuthChallengeDisposition disposition,
                                                std::optional<WKURLCredential> credential) {
                switch (disposition) {
                    case WKAuthChallengeDisposition::useCredential:
                        if (credential) {
                            // The last value asks for the credential to be kept, true only for
                            // permanent persistence.
                            answer(WebKitModule::Credential{
                                credential->user, credential->password,
                                credential->persistence == WKURLCredential::Persistence::permanent});
                            return;
                        }
                        // Choosing a credential without supplying one is answered like a
                        // cancellation, so the request is not left waiting.
                        answer(std::nullopt);
                        return;
                    case WKAuthChallengeDisposition::performDefaultHandling:
                        // Default handling can be chosen only through the return value. If the
                        // delegate picks it before returning, the flag makes the method return
                        // false and the answer is never called; picked later, true has already
                        // been returned, so the request is answered without a credential.
                        if (!state->returned) {
                            state->defaultHandling = true;
                            return;
                        }
                        answer(std::nullopt);
                        return;
                    case WKAuthChallengeDisposition::cancelAuthenticationChallenge:
                        answer(std::nullopt);
                        return;
                }
            });
        // Must follow the delegate call: from here on the handler has to answer through the
        // callback.
        state->returned = true;
        return !state->defaultHandling;
    }

    void pageCookiesChanged() override {
        // An observer may go while being told.
        auto observers = cookieObservers;
        // Walks the copy, so observers may add or remove entries meanwhile. One added during the
        // round waits for the next change, and the weak reference skips one that has died.
        for (auto& [object, observer] : observers) {
            if (object) {
                observer->cookiesDidChange(*view);
            }
        }
    }
};

// Finding out means loading the module and starting the session, so the first call may be slow and
// leaves the session running.
bool WKWebsiteDataStore::isAvailable() {
    return webKit() != nullptr;
}

void WKWebsiteDataStore::removeData(unsigned types, std::function<void()> completion) {
    auto* module = webKit();
    if (!module) {
        // The completion may be empty here and is called before returning, so a caller waiting for
        // it goes on even without WebKit.
        if (completion) {
            completion();
        }
        return;
    }
    const unsigned kinds = moduleKinds(types);
    module->removeExtractionWebsiteData(kinds, std::move(completion));
}

// Without the module the completion gets an empty list at once. It is called unchecked, so it must
// not be empty.
void WKWebsiteDataStore::fetchDataRecords(unsigned types,
                                          std::function<void(std::vector<DataRecord>)> completion) {
    auto* module = webKit();
    if (!module) {
        completion({});
        return;
    }
    module->fetchExtractionWebsiteData(
        moduleKinds(types),
        [completion = std::move(completion)](std::vector<WebKitModule::WebsiteDataRecord> records) {
            std::vector<DataRecord> list;
            for (auto& record : records) {
                list.push_back({std::move(record.name), dataTypes(record.kinds)});
            }
            completion(std::move(list));
        });
}

// Removes data of the named records only. The names are the displayName values, so records should
// be passed as fetchDataRecords() delivered them.
void WKWebsiteDataStore::removeData(unsigned types, const std::vector<DataRecord>& records,
                                    std::function<void()> completion) {
    auto* module = webKit();
    if (!module) {
        if (completion) {
            completion();
        }
        return;
    }
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.displayName);
    }
    module->removeExtractionWebsiteData(moduleKinds(types), names, std::move(completion));
}

void WKWebsiteDataStore::getAllCookies(std::function<void(std::vector<WKHTTPCookie>)> completion) {
    auto* module = webKit();
    if (!module) {
        completion({});
        return;
    }
    module->listExtractionCookies(
        [completion = std::move(completion)](std::optional<std::vector<WebKitModule::Cookie>> cookies,
                                             const std::string&) {
            std::vector<WKHTTPCookie> list;
            // The error text is ignored: a listing that failed gives an empty list, just as a
            // session without cookies does.
            for (auto& cookie : cookies.value_or(std::vector<WebKitModule::Cookie>{})) {
                list.push_back({std::move(cookie.name), std::move(cookie.value), std::move(cookie.domain),
                                std::move(cookie.path), cookie.secure, cookie.httpOnly, cookie.expires});
            }
            completion(std::move(list));
        });
}

// The only function here that constructs a view. It returns null when the module cannot be loaded,
// so callers must check the result.
std::unique_ptr<WKWebView> WKWebView::make(const WKWebViewConfiguration& configuration) {
    auto* module = webKit();
    if (!module) {
        return nullptr;
    }
    std::unique_ptr<WKWebView> view(new WKWebView(std::make_unique<Client>()));
    // The related page is borrowed for this call; it stays owned by its view, which must still be
    // alive.
    WebKitModule::Page* related =
        configuration.relatedWebView ? configuration.relatedWebView->page_.get() : nullptr;
    // The page needs the client's address, so the client comes first. Until this line page_ is
    // null, and the view's methods, which use it unchecked, must not be called.
    view->page_ = module->makeExtractionPage(view->client_.get(), related);
    view->page_->setJavaScriptCanOpenWindowsAutomatically(
        configuration.javaScriptCanOpenWindowsAutomatically);
    return view;
}

bool WKWebView::isResourceLoadDelegateAvailable() {
    return webKit() != nullptr;
}

WKWebView::WKWebView(std::unique_ptr<Client> client) : client_(std::move(client)) {
    client_->view = this;
}

WKWebView::~WKWebView() {
    // Weak references go first, so that nobody reaches the view through one while it is being
    // taken down.
    clearWeakReferences();
    if (page_) {
        // The page must stop reporting before it is destroyed, or an event during its teardown
        // would reach a client whose view is half gone.
        page_->setClient(nullptr);
    }
    page_.reset();
}

GtkWidget* WKWebView::gobj() const {
    return page_->view();
}

Gtk::Widget& WKWebView::widget() const {
    // Glib::wrap() gives the gtkmm object for the page's GTK widget. The caller gets a reference,
    // not ownership.
    return *Glib::wrap(page_->view());
}

// Sets both halves of the pair together, as navigationDelegate() relies on them matching. The view
// does not own the delegate; null removes it. The two setters below work the same way.
void WKWebView::setNavigationDelegate(WKNavigationDelegate* delegate) {
    client_->navigation = delegate;
    client_->navigationObject = delegate ? static_cast<ZRObject*>(delegate) : nullptr;
}

void WKWebView::setUIDelegate(WKUIDelegate* delegate) {
    client_->ui = delegate;
    client_->uiObject = delegate ? static_cast<ZRObject*>(delegate) : nullptr;
}

void WKWebView::setCompatibilityResourceLoadDelegate(WKCompatibilityResourceLoadDelegate* delegate) {
    client_->resources = delegate;
    client_->resourceObject = delegate ? static_cast<ZRObject*>(delegate) : nullptr;
}

void WKWebView::addCookieObserver(WKHTTPCookieStoreObserver* observer) {
    if (!observer) {
        return;
    }
    // Adding the same observer twice makes it be told twice; a single removal takes out both
    // entries.
    client_->cookieObservers.emplace_back(static_cast<ZRObject*>(observer), observer);
    page_->observeCookies(true);
}

void WKWebView::removeCookieObserver(WKHTTPCookieStoreObserver* observer) {
    auto& observers = client_->cookieObservers;
    // Dead observers are swept out along with the given one, so the test below counts living ones.
    // With one dead and one living entry, removing the living one leaves none and stops the
    // watching.
    std::erase_if(observers,
                  [observer](const auto& entry) { return !entry.first || entry.second == observer; });
    page_->observeCookies(!observers.empty());
}

std::optional<URL> WKWebView::url() const {
    const std::string uri = page_->uri();
    // The page's address is empty when it has none, and that is reported as absent, like an
    // address that does not parse.
    return uri.empty() ? std::nullopt : URL::fromString(uri);
}

std::optional<std::string> WKWebView::title() const {
    std::string text = page_->title();
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

double WKWebView::estimatedProgress() const {
    return page_->estimatedProgress();
}
bool WKWebView::canGoBack() const {
    return page_->canGoBack();
}
bool WKWebView::canGoForward() const {
    return page_->canGoForward();
}
std::optional<URL> WKWebView::backItemURL() const {
    const std::string uri = page_->backItemURI();
    return uri.empty() ? std::nullopt : URL::fromString(uri);
}
void WKWebView::goBack() {
    page_->goBack();
}
void WKWebView::goForward() {
    page_->goForward();
}
void WKWebView::reload() {
    page_->reload();
}
void WKWebView::stopLoading() {
    page_->stopLoading();
}
void WKWebView::loadRequest(const WKURLRequest& request) {
    page_->load(request.url.absoluteString());
}

std::string WKWebView::customUserAgent() const {
    return page_->customUserAgent();
}
void WKWebView::setCustomUserAgent(const std::string& userAgent) {
    page_->setUserAgent(userAgent);
}

void WKWebView::addUserScript(const std::string& source, bool forMainFrameOnly) {
    // The flag is turned round: the page asks whether the script runs in all frames, so main frame
    // only is passed as false.
    page_->addUserScript(source, !forMainFrameOnly);
}
void WKWebView::removeAllUserScripts() {
    page_->removeAllUserScripts();
}
std::size_t WKWebView::userScriptCount() const {
    return page_->userScriptCount();
}

void WKWebView::evaluateJavaScript(const std::string& script,
                                   std::function<void(std::optional<std::string>)> completion) {
    page_->evaluateJavaScript(script, std::move(completion));
}

void WKWebView::createPDF(const std::string& path,
                          std::function<void(std::optional<std::string>)> completion) {
    page_->printToPDF(path, [completion = std::move(completion)](const std::string& error) {
        // The module reports success as an empty error text; the completion gets an absent value
        // for success and the message otherwise.
        completion(error.empty() ? std::nullopt : std::optional<std::string>(error));
    });
}

void WKWebsiteDataStore::setProxy(std::optional<std::string> proxyURL,
                                  std::optional<WKURLCredential> credential) {
    // The old credential is cleared first, so a password for the previous proxy is not carried
    // over to the next one.
    sessionOptions().proxyCredential.reset();
    // A credential without a proxy address is dropped. The test needs proxyURL intact, so that is
    // moved into the options only afterwards. The false asks that the password not be kept.
    if (proxyURL && credential) {
        sessionOptions().proxyCredential =
            WebKitModule::Credential{std::move(credential->user), std::move(credential->password), false};
    }
    sessionOptions().proxyURL = std::move(proxyURL);
    // Without a page yet the session starts with it; loading WebKit for it alone would cost the launch.
    if (g_sessionStarted) {
        applySessionOptions();
    }
}

std::optional<std::string> WKWebsiteDataStore::proxy() {
    // This is the value last set, whether or not a session has started with it; the credential is
    // not part of it.
    return sessionOptions().proxyURL;
}

void WKWebView::allowThirdPartyCookies() {
    // The switch belongs to the session, not to this view, so it holds for the other views too,
    // and nothing in this class turns it off again.
    sessionOptions().acceptThirdPartyCookies = true;
    applySessionOptions();
}

void WKWebView::clearCachedInformation() {
    // The bridge keeps nothing of a page: frames are read from each load.
}

void WKWebView::setMuted(bool muted) {
    page_->setMuted(muted);
}
bool WKWebView::isMuted() const {
    return page_->isMuted();
}

void WKWebView::frameInfoWithFrameHandle(
    const WKCompatibilityFrameHandle& frame,
    const std::function<void(std::optional<WKURLRequest>)>& completionHandler) const {
    // The handle may be null, and a frame may lack a URL when its load had no usable referrer;
    // both give an absent request. The handler runs before this method returns.
    if (frame && frame->url) {
        completionHandler(WKURLRequest{*frame->url});
    } else {
        completionHandler(std::nullopt);
    }
}

void WKWebView::Privates::setStorageBlockingPolicy(int policy) {
    // Any policy but 0 turns tracking prevention on. Unlike the two setters below, which change
    // this view's page, it reaches the whole session.
    sessionOptions().trackingPrevention = policy != 0;
    applySessionOptions();
}
void WKWebView::Privates::setDeveloperExtrasEnabled(bool enabled) {
    view_.page_->setDeveloperExtrasEnabled(enabled);
}
void WKWebView::Privates::setJavaScriptCanOpenWindowsAutomatically(bool can) {
    view_.page_->setJavaScriptCanOpenWindowsAutomatically(can);
}
