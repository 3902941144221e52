/*
 * Shows a web view in which the user signs in to a site and copies the session's cookies to
 * CookieImporter. runModal builds the window on the main thread and blocks its caller until the
 * window is done, whichever thread that is. Cookies are imported after each finished page load and
 * once more on closing, when finish starts the import and complete hides the window and reports
 * the count. All windows share one network session, so a sign-in carries over to the next window.
 */
#include "LumoraCore/ZRLoginHelper.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRApplication.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <future>

namespace fs = std::filesystem;

namespace {

// How long closing waits for the network process to list the cookies.
constexpr unsigned kCookieWaitMilliseconds = 5000;

// Compares the text before the first colon, in lower case, so "HTTPS:" passes while "mailto:" and
// "file:" do not.
bool isAllowedScheme(std::string_view uri) {
    const std::string scheme = ZRString::lowercasedASCII(uri.substr(0, uri.find(':')));
    return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob";
}

}  // namespace

// State of one login window, held by shared_ptr so that late callbacks can check through a weak
// pointer whether it still exists. `finishing` lets the closing steps start once, and `finished`
// lets them end once.
struct ZRLoginHelper::Window : std::enable_shared_from_this<ZRLoginHelper::Window> {
    std::unique_ptr<Gtk::Window> window;
    WebKitWebView* webView = nullptr;  // the window's child
    bool finishing = false;
    bool finished = false;
    std::size_t imported = 0;
    std::function<void(std::size_t)> onFinished;

    // Closing: the cookies first, then the window goes.
    void finish() {
        if (finishing) {
            return;
        }
        // Set before anything else, because the window stays visible while the cookies are read
        // and the user may close it again in that time.
        finishing = true;
        webkit_web_view_stop_loading(webView);
        std::weak_ptr<Window> weak = weak_from_this();
        importSessionCookies([weak](std::size_t count) {
            if (auto self = weak.lock()) {
                self->imported = count;
                self->complete();
            }
        });
        // The cookie reply and this timer race, and the first to arrive completes the window. If
        // the timer wins, the count stays 0 and the later reply finds `finished` already set.
        Glib::signal_timeout().connect_once(
            [weak] {
                if (auto self = weak.lock()) {
                    self->complete();
                }
            },
            kCookieWaitMilliseconds);
    }

    void complete() {
        if (finished) {
            return;
        }
        finished = true;
        window->set_visible(false);
        // Moved out before the call because the callback may hold the last reference to this
        // object. Clearing the member breaks that cycle, and the local copy keeps the object alive
        // while the callback runs.
        auto callback = std::move(onFinished);
        onFinished = nullptr;
        if (callback) {
            callback(imported);
        }
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
        // Importing after every finished load means the cookies do not depend on the final import
        // at closing.
        if (event == WEBKIT_LOAD_FINISHED) {
            importSessionCookies();
        }
    }

    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // FALSE leaves the decision to WebKit's default handling, as for response decisions;
            // TRUE says that it was made here.
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri || !isAllowedScheme(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Sign-in pages that open a window go on in this one.
            webkit_web_view_load_uri(view, uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
};

ZRLoginHelper::ZRLoginHelper(URL url, std::optional<URL> originalURL, Configuration configuration)
    : _url(std::move(url)), _originalURL(std::move(originalURL)), _configuration(std::move(configuration)) {}

ZRLoginHelper::~ZRLoginHelper() {
    // The moved pointer is captured by the queued block, so the window is destroyed on the main
    // thread even when the helper dies on a worker.
    if (_window) {
        // Windows belong to the main thread.
        DispatchQueue::main().async([window = std::move(_window)] {});
    }
}

fs::path ZRLoginHelper::sessionDataDirectory() {
    return ZRPathUtilities::dataDirectory() / "LoginSession";
}

fs::path ZRLoginHelper::sessionCacheDirectory() {
    return ZRFileUtilities::cacheDirectory() / "lumora" / "LoginSession";
}

WebKitNetworkSession* ZRLoginHelper::networkSession() {
    // Created once, on first use, and kept for the whole run. Both directories must exist before
    // the session is opened on them, and they are readable by their owner only.
    static WebKitNetworkSession* session = [] {
        WebKitNetworkSession* created = nullptr;
        try {
            // Cookies and website data of signed-in sites: for the user's eyes alone.
            ZRFileUtilities::createDirectories(sessionDataDirectory(), 0700);
            ZRFileUtilities::createDirectories(sessionCacheDirectory(), 0700);
            created =
                webkit_network_session_new(sessionDataDirectory().c_str(), sessionCacheDirectory().c_str());
            webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(created),
                                                         (sessionDataDirectory() / "Cookies.sqlite").c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The login session cannot keep its data (" + error.code().message() +
                  "); it lasts for this run");
            // An ephemeral session keeps its data in memory, so signing in still works when the
            // directories cannot be made, but nothing outlasts the run.
            created = webkit_network_session_new_ephemeral();
        }
        webkit_network_session_set_tls_errors_policy(created, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        return created;
    }();
    return session;
}

void ZRLoginHelper::importSessionCookies(std::function<void(std::size_t)> completion) {
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(networkSession());
    // The C callback can carry only a plain pointer, so the completion travels in a heap box. The
    // callback takes ownership first and so frees it on success and on error alike.
    auto* box = new std::function<void(std::size_t)>(std::move(completion));
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::size_t)>> callback(
                static_cast<std::function<void(std::size_t)>*>(data));
            GError* error = nullptr;
            GList* cookies =
                webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            std::size_t count = 0;
            if (error) {
                ZRLog("The login session's cookies could not be read: " + std::string(error->message));
                g_error_free(error);
            } else {
                // Counts the cookies listed by the session, not those that were new to the
                // importer. After a read error the count is 0. The list and its cookies belong to
                // this callback and are freed after the import.
                count = g_list_length(cookies);
                CookieImporter::shared().importCookies(cookies);
                g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            }
            if (*callback) {
                (*callback)(count);
            }
        },
        box);
}

std::string ZRLoginHelper::windowTitle(const URL& url) {
    const std::string host = url.host().value_or("");
    return host.empty() ? Localized("Log In") : Localized("Log In") + " - " + host;
}

bool ZRLoginHelper::isOpen() const {
    return _window && !_window->finished;
}

void ZRLoginHelper::close() {
    // This only asks the window to close: the close request runs finish, and isOpen stays true
    // until complete has run.
    if (_window && !_window->finished) {
        _window->window->close();
    }
}

std::size_t ZRLoginHelper::runModal() {
    const auto open = [this]() {
        auto state = std::make_shared<Window>();
        state->window = std::make_unique<Gtk::Window>();
        Gtk::Window& window = *state->window;
        window.set_title(windowTitle(_url));
        window.set_default_size(_configuration.width, _configuration.height);
        if (Gtk::Window* main = ZRApplication::shared().mainWindow(); main && main->get_visible()) {
            window.set_transient_for(*main);
        }
        auto* header = Gtk::make_managed<Gtk::HeaderBar>();
        auto* done = Gtk::make_managed<Gtk::Button>(Localized("Done"));
        done->add_css_class("suggested-action");
        header->pack_end(*done);
        window.set_titlebar(*header);

        // The network session can be given to a web view only at construction, hence g_object_new
        // with the property.
        state->webView =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(), nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(state->webView);
        webkit_settings_set_user_agent(settings, _configuration.userAgent.empty()
                                                     ? ZRDownloader::defaultUserAgent().c_str()
                                                     : _configuration.userAgent.c_str());
        gtk_window_set_child(window.gobj(), GTK_WIDGET(state->webView));
        g_signal_connect(state->webView, "load-changed", G_CALLBACK(&Window::onLoadChanged), nullptr);
        g_signal_connect(state->webView, "decide-policy", G_CALLBACK(&Window::onDecidePolicy), nullptr);

        // The handlers below hold a weak pointer, since the window owns them and the state owns
        // the window; a strong one would keep all three alive for good.
        std::weak_ptr<Window> weak = state;
        done->signal_clicked().connect([weak] {
            if (auto self = weak.lock()) {
                self->window->close();
            }
        });
        // Connected ahead of the default handler, which would destroy the window. Returning true
        // stops it, so the web view survives until the cookies have been read.
        window.signal_close_request().connect(
            [weak] {
                if (auto self = weak.lock()) {
                    self->finish();
                }
                return true;  // hidden once the cookies are in
            },
            false);
        webkit_web_view_load_uri(state->webView, _url.absoluteString().c_str());
        return state;
    };

    if (DispatchQueue::isMainThread()) {
        // Stored before the modal run so that close and isOpen can reach the window while this
        // call blocks.
        _window = open();
        ZRApplication::shared().runModal(*_window->window);
        if (!_window->finished) {
            // The modal run was ended from outside (the application quits).
            _window->finished = true;
            _window->window->set_visible(false);
        }
        const std::size_t count = _window->imported;
        _window.reset();
        return count;
    }

    // Shared because std::function needs captures that can be copied, and a promise cannot be.
    auto promise = std::make_shared<std::promise<std::size_t>>();
    auto answer = promise->get_future();
    // Capturing `open` by reference works because this thread waits in answer.get() below, which
    // keeps the lambda alive until the window has reported.
    DispatchQueue::main().async([&open, promise] {
        auto state = open();
        // On this path `_window` is not set, so the callback itself keeps the state alive until
        // complete moves it out.
        state->onFinished = [promise, state](std::size_t count) {
            promise->set_value(count);
            // Released later, outside the window's own handlers.
            DispatchQueue::main().async([state] {});
        };
        state->window->present();
    });
    return answer.get();
}
