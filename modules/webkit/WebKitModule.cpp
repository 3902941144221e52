// The module that links WebKitGTK (see kits/OnDemand/WebKitModule.h).
#include "OnDemand/WebKitModule.h"
#include "OnDemand/OnDemandModule.h"
#include "webkit/ExtractionPage.h"
#include "webkit/WebsiteData.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <memory>
#include <string_view>

namespace {

bool isAllowedScheme(const char* uri) {
    const std::string_view text(uri);
    const std::string_view scheme = text.substr(0, text.find(':'));
    for (std::string_view allowed : {"http", "https", "about", "data", "blob"}) {
        // Equal lengths are required first, so that "http" does not match the start of "https". It
        // also bounds the comparison, as the scheme's view does not end in a null byte.
        if (scheme.size() == allowed.size() &&
            g_ascii_strncasecmp(scheme.data(), allowed.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Decides navigations for the views that makeWebView creates. Returning TRUE says the decision was
// settled here, and returning FALSE leaves it to WebKit, which lets the navigation go on.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
    // Response decisions are a different GObject type with no navigation action, so they must
    // leave before the cast below.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A request without a URI is refused in the same way as one with a scheme off the list.
    if (!uri || !isAllowedScheme(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Sign-in pages that open a window go on in this one.
        webkit_web_view_load_uri(view, uri);
        // Ignoring the request keeps a second window from being asked for. The load started above
        // comes back to this handler as an ordinary navigation action and then passes through the
        // last return.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

using PageLoaded = std::function<void()>;

// The data pointer is the function that makeWebView gave to the signal connection, and it may be
// empty. WebKit also reports a finished load after a failed one, so the callback means that
// loading has ended, not that it succeeded.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
        if (auto& pageLoaded = *static_cast<PageLoaded*>(data)) {
            pageLoaded();
        }
    }
}

// Copies each field into the module's own type, so the result stays valid once the SoupCookie is
// freed. Null strings become empty ones.
WebKitModule::Cookie cookieFrom(SoupCookie* cookie) {
    WebKitModule::Cookie made;
    const auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    made.name = text(soup_cookie_get_name(cookie));
    made.value = text(soup_cookie_get_value(cookie));
    made.domain = text(soup_cookie_get_domain(cookie));
    made.path = text(soup_cookie_get_path(cookie));
    made.secure = soup_cookie_get_secure(cookie);
    made.httpOnly = soup_cookie_get_http_only(cookie);
    // A session cookie has no expiry date, and then the field keeps its default value.
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        made.expires = g_date_time_to_unix(expires);
    }
    return made;
}

using CookieCompletion =
    std::function<void(std::optional<std::vector<WebKitModule::Cookie>>, const std::string&)>;

// An empty data directory selects a session that lives in memory only, and the other two paths are
// then ignored. The caller owns the returned reference.
WebKitNetworkSession* makeSession(const std::string& dataDirectory, const std::string& cacheDirectory,
                                  const std::string& cookieFile) {
    WebKitNetworkSession* session = nullptr;
    if (dataDirectory.empty()) {
        session = webkit_network_session_new_ephemeral();
    } else {
        session = webkit_network_session_new(dataDirectory.c_str(), cacheDirectory.c_str());
        // Cookies need this call of their own, because the directories given to the session do not
        // make them last between runs.
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                     cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // Applies to both kinds of session: a page with a bad certificate ends in a failed load
    // instead of being shown.
    webkit_network_session_set_tls_errors_policy(session, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    return session;
}

// Calls the completion once. Without a session that happens before this function returns,
// otherwise later from the main loop. A missing list comes with an error message, whereas an empty
// list with an empty message means there are no cookies.
void listCookiesOf(WebKitNetworkSession* session, CookieCompletion completion) {
    if (!session) {
        completion(std::nullopt, "no session");
        return;
    }
    webkit_cookie_manager_get_all_cookies(
        webkit_network_session_get_cookie_manager(session), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the function allocated for the call below, so that both ways out of this
            // lambda free it.
            std::unique_ptr<CookieCompletion> callback(static_cast<CookieCompletion*>(data));
            GError* error = nullptr;
            GList* cookies =
                webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) {
                // The text belongs to the GError, so it is copied before the error is freed.
                const std::string message = error->message;
                g_error_free(error);
                (*callback)(std::nullopt, message);
                return;
            }
            std::vector<WebKitModule::Cookie> list;
            for (GList* item = cookies; item; item = item->next) {
                list.push_back(cookieFrom(static_cast<SoupCookie*>(item->data)));
            }
            // The list and its cookies belong to this callback. Everything needed has been copied
            // by now, so they can go before the completion runs.
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*callback)(std::move(list), {});
        },
        new CookieCompletion(std::move(completion)));
}

// Holds two separate sessions: one for the plain views from makeWebView and one for extraction
// pages. Each is created once and then kept, so the first start call settles where its data lives.
class WebKitInterface final : public WebKitModule::Interface {
public:
    void startSession(const std::string& dataDirectory, const std::string& cacheDirectory,
                      const std::string& cookieFile) override {
        // A later call changes nothing, even if it names other directories.
        if (!session_) {
            session_ = makeSession(dataDirectory, cacheDirectory, cookieFile);
        }
    }

    bool hasSession() const override { return session_ != nullptr; }

    // Call startSession first, because a view's network session can only be set while the view is
    // being constructed. The widget comes back with a floating reference, which the container it
    // is put into takes over.
    GtkWidget* makeWebView(const std::string& userAgent, std::function<void()> pageLoaded) override {
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr));
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view), userAgent.c_str());
        // The connection owns the heap copy of the callback. GObject runs the deleter when the
        // handler is disconnected or the view is destroyed.
        g_signal_connect_data(
            view, "load-changed", G_CALLBACK(&onLoadChanged), new PageLoaded(std::move(pageLoaded)),
            [](gpointer data, GClosure*) { delete static_cast<PageLoaded*>(data); }, GConnectFlags(0));
        g_signal_connect(view, "decide-policy", G_CALLBACK(&onDecidePolicy), nullptr);
        return GTK_WIDGET(view);
    }

    void load(GtkWidget* webView, const std::string& uri) override {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), uri.c_str());
    }

    void stopLoading(GtkWidget* webView) override { webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(webView)); }

    void listCookies(CookieCompletion completion) override { listCookiesOf(session_, std::move(completion)); }

    void startExtractionSession(const std::string& dataDirectory, const std::string& cacheDirectory,
                                const std::string& cookieFile) override {
        // Only a newly made session gets the default options, so a repeated call does not undo
        // options set in the meantime.
        if (!extraction_) {
            extraction_ = makeSession(dataDirectory, cacheDirectory, cookieFile);
            setExtractionSessionOptions({});
        }
    }

    bool hasExtractionSession() const override { return extraction_ != nullptr; }

    // Replaces the cookie policy, tracking prevention and proxy together, so a caller passes the
    // full set each time. Without a session the options are dropped rather than kept for later,
    // which means startExtractionSession has to come first.
    void setExtractionSessionOptions(const WebKitModule::ExtractionSessionOptions& options) override {
        if (!extraction_) {
            return;
        }
        webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(extraction_),
                                                options.acceptThirdPartyCookies
                                                    ? WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS
                                                    : WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
        webkit_network_session_set_itp_enabled(extraction_, options.trackingPrevention);
        // Every page reads this one: a changed log-in holds for open pages too.
        proxyLogIn_->stored = options.proxyURL ? options.proxyCredential : std::nullopt;
        // The null second argument lists no hosts to bypass the proxy. The session keeps its own
        // copy of the settings, hence the free right after. With no URL the mode is NO_PROXY
        // rather than the default one, so the system's proxy settings are not used either.
        if (options.proxyURL) {
            WebKitNetworkProxySettings* proxy =
                webkit_network_proxy_settings_new(options.proxyURL->c_str(), nullptr);
            webkit_network_session_set_proxy_settings(extraction_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
            webkit_network_proxy_settings_free(proxy);
        } else {
            webkit_network_session_set_proxy_settings(extraction_, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                      nullptr);
        }
    }

    // The client and the related page are passed on as they are, and a null related page stays
    // null through the cast.
    std::unique_ptr<WebKitModule::Page> makeExtractionPage(WebKitModule::PageClient* client,
                                                           WebKitModule::Page* related) override {
        // Empty paths make this fallback session an in-memory one. Since a session is never
        // replaced, a caller that wants data kept on disk must start the session before its first
        // page.
        if (!extraction_) {
            startExtractionSession({}, {}, {});
        }
        return std::make_unique<webkitmodule::ExtractionPage>(
            extraction_, webkit_network_session_get_cookie_manager(extraction_), client,
            static_cast<webkitmodule::ExtractionPage*>(related), proxyLogIn_);
    }

    // Clears the given kinds for all sites. The completion may be empty, and without a session it
    // runs before this returns.
    void removeExtractionWebsiteData(unsigned kinds, std::function<void()> completion) override {
        using Completion = std::function<void()>;
        if (!extraction_) {
            if (completion) {
                completion();
            }
            return;
        }
        // The zero is the time span, which to WebKit means data of any age. The result's error is
        // not asked for, so the completion tells that clearing has ended, not that it worked.
        webkit_website_data_manager_clear(
            webkit_network_session_get_website_data_manager(extraction_),
            webkitmodule::websiteDataTypes(kinds), 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Completion> callback(static_cast<Completion*>(data));
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                         nullptr);
                if (*callback) {
                    (*callback)();
                }
            },
            new Completion(std::move(completion)));
    }

    void listExtractionCookies(CookieCompletion completion) override {
        listCookiesOf(extraction_, std::move(completion));
    }

    void fetchExtractionWebsiteData(
        unsigned kinds,
        std::function<void(std::vector<WebKitModule::WebsiteDataRecord>)> completion) override {
        webkitmodule::fetchWebsiteData(extraction_, kinds, std::move(completion));
    }

    // Limits the removal to the named records. An empty name list removes nothing here, unlike the
    // overload without names, which clears every site.
    void removeExtractionWebsiteData(unsigned kinds, const std::vector<std::string>& names,
                                     std::function<void()> completion) override {
        webkitmodule::removeWebsiteData(extraction_, kinds, names, std::move(completion));
    }

private:
    WebKitNetworkSession* session_ = nullptr;
    WebKitNetworkSession* extraction_ = nullptr;
    // Created with the interface, before any session, so that options and pages can rely on it
    // being there.
    std::shared_ptr<webkitmodule::ExtractionPage::ProxyLogIn> proxyLogIn_ =
        std::make_shared<webkitmodule::ExtractionPage::ProxyLogIn>();
};

}  // namespace

// The object is made on the first call, and later calls return the same one. It is never deleted,
// so its sessions last as long as the process.
LUMORA_MODULE_ENTRY {
    static auto* instance = new WebKitInterface();
    return static_cast<WebKitModule::Interface*>(instance);
}
