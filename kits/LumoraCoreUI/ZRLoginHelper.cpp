/*
 * Signs the user in through a web view and hands the session's cookies to CookieImporter. The Done
 * button, close() and the window's own close control all lead to Window::finish(), which starts a
 * last cookie import and a timer; whichever ends first makes complete() hide the window and report
 * the count. The window's handlers and the timer hold it weakly, so a late one finds nothing to
 * touch. Windows are built and run on the main thread, and a caller on another thread blocks on a
 * future meanwhile.
 */
#include "LumoraCoreUI/ZRLoginHelper.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "OnDemand/OnDemandModule.h"
#include "OnDemand/WebKitModule.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>

#include <future>

namespace fs = std::filesystem;

namespace {

// How long closing waits for the network process to list the cookies.
constexpr unsigned kCookieWaitMilliseconds = 5000;

// WebKitGTK with the engine's session started; null (logged) without the module.
WebKitModule::Interface* webKit() {
    auto* module = OnDemandModule::interface<WebKitModule::Interface>(WebKitModule::kName);
    // The session starts on the first call that finds none. Both folders have to exist before
    // startSession() gets their paths; if either cannot be made, a session without paths takes
    // over and the window can still open.
    if (module && !module->hasSession()) {
        try {
            // Cookies and website data of signed-in sites: for the user's eyes alone.
            ZRFileUtilities::createDirectories(ZRLoginHelper::sessionDataDirectory(), 0700);
            ZRFileUtilities::createDirectories(ZRLoginHelper::sessionCacheDirectory(), 0700);
            module->startSession(ZRLoginHelper::sessionDataDirectory().string(),
                                 ZRLoginHelper::sessionCacheDirectory().string(),
                                 (ZRLoginHelper::sessionDataDirectory() / "Cookies.sqlite").string());
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The login session cannot keep its data (" + error.code().message() +
                  "); it lasts for this run");
            module->startSession({}, {}, {});
        }
    }
    return module;
}

}  // namespace

struct ZRLoginHelper::Window : std::enable_shared_from_this<ZRLoginHelper::Window> {
    std::unique_ptr<Gtk::Window> window;
    GtkWidget* webView = nullptr;  // the window's child
    // Set by the first close request, while finished is set once the outcome is settled. In
    // between the window still shows, waiting for the cookies.
    bool finishing = false;
    bool finished = false;
    std::size_t imported = 0;
    std::function<void(std::size_t)> onFinished;

    // Closing: the cookies first, then the window goes.
    void finish() {
        if (finishing) {
            return;
        }
        finishing = true;
        webKit()->stopLoading(webView);
        std::weak_ptr<Window> weak = weak_from_this();
        // If 12 cookies are listed after 300 ms, imported becomes 12 and complete() runs; the
        // timer at 5000 ms then finds the window gone or finished set. If the timer wins,
        // complete() reports 0, yet a later listing still reaches CookieImporter, because that
        // step does not need the window.
        importSessionCookies([weak](std::size_t count) {
            if (auto self = weak.lock()) {
                self->imported = count;
                self->complete();
            }
        });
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
        // The callback may hold the shared pointer that keeps this window alive. Moving it out and
        // clearing the member breaks that cycle.
        auto callback = std::move(onFinished);
        onFinished = nullptr;
        if (callback) {
            callback(imported);
        }
    }
};

ZRLoginHelper::ZRLoginHelper(URL url, std::optional<URL> originalURL, Configuration configuration)
    : _url(std::move(url)), _originalURL(std::move(originalURL)), _configuration(std::move(configuration)) {}

ZRLoginHelper::~ZRLoginHelper() {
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

void ZRLoginHelper::importSessionCookies(std::function<void(std::size_t)> completion) {
    auto* module = webKit();
    if (!module) {
        // Without the module the completion runs before this method returns, so callers must be
        // ready for that.
        if (completion) {
            completion(0);
        }
        return;
    }
    module->listCookies([completion = std::move(completion)](
                            std::optional<std::vector<WebKitModule::Cookie>> listed,
                            const std::string& error) {
        std::size_t count = 0;
        if (!listed) {
            ZRLog("The login session's cookies could not be read: " + error);
        } else {
            std::vector<CookieImporter::Cookie> cookies;
            for (const auto& cookie : *listed) {
                cookies.push_back(CookieImporter::Cookie::fromListed(cookie.name, cookie.value, cookie.domain,
                                                                     cookie.path, cookie.secure,
                                                                     cookie.httpOnly, cookie.expires));
            }
            // Counts the cookies handed over, not those the importer keeps. It stays 0 when the
            // listing fails, and the completion runs either way, so a closing window need not sit
            // out its timer.
            count = cookies.size();
            CookieImporter::shared().importCookies(cookies);
        }
        if (completion) {
            completion(count);
        }
    });
}

std::string ZRLoginHelper::windowTitle(const URL& url) {
    const std::string host = url.host().value_or("");
    return host.empty() ? Localized("Log In") : Localized("Log In") + " - " + host;
}

bool ZRLoginHelper::isOpen() const {
    // A window that is waiting for its cookies still counts as open.
    return _window && !_window->finished;
}

void ZRLoginHelper::close() {
    if (_window && !_window->finished) {
        _window->window->close();
    }
}

std::size_t ZRLoginHelper::runModal() {
    // On the main thread; nothing without WebKitGTK (logged where the module was looked for).
    const auto open = [this]() -> std::shared_ptr<Window> {
        auto* module = webKit();
        if (!module) {
            return nullptr;
        }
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

        state->webView = module->makeWebView(
            _configuration.userAgent.empty() ? ZRDownloader::defaultUserAgent() : _configuration.userAgent,
            [] { importSessionCookies(); });
        gtk_window_set_child(window.gobj(), state->webView);

        std::weak_ptr<Window> weak = state;
        done->signal_clicked().connect([weak] {
            if (auto self = weak.lock()) {
                self->window->close();
            }
        });
        // Returning true stops GTK's default handler, which would destroy the window and its web
        // view while the cookies are still being listed. The trailing false connects this slot
        // ahead of that handler.
        window.signal_close_request().connect(
            [weak] {
                if (auto self = weak.lock()) {
                    self->finish();
                }
                return true;  // hidden once the cookies are in
            },
            false);
        module->load(state->webView, _url.absoluteString());
        return state;
    };

    // The main thread must not wait on the future below: the block that fills it runs on the main
    // queue, so the wait would never end.
    if (DispatchQueue::isMainThread()) {
        _window = open();
        if (!_window) {
            return 0;
        }
        ZRApplication::shared().runModal(*_window->window);
        if (!_window->finished) {
            // The modal run was ended from outside (the application quits).
            _window->finished = true;
            _window->window->set_visible(false);
        }
        // Still 0 when the run ended before the cookies were listed.
        const std::size_t count = _window->imported;
        _window.reset();
        return count;
    }

    auto promise = std::make_shared<std::promise<std::size_t>>();
    auto answer = promise->get_future();
    // Capturing open by reference works because this thread stays in get() until the promise is
    // set, which happens after open() has returned.
    DispatchQueue::main().async([&open, promise] {
        auto state = open();
        if (!state) {
            promise->set_value(0);
            return;
        }
        // Nothing else keeps the window once this block returns, so its own callback holds it
        // until complete() takes that out.
        state->onFinished = [promise, state](std::size_t count) {
            promise->set_value(count);
            // Released later, outside the window's own handlers.
            DispatchQueue::main().async([state] {});
        };
        state->window->present();
    });
    return answer.get();
}
