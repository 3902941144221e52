/*
 * Drives a real login window and a WebKit page inside the test process. The login tests open a
 * page that sets a cookie, close the window from a main loop timer once the cookie has reached the
 * shared importer, and check the number returned by runModal(). One calls it on the main thread,
 * the other on a worker while the main thread runs the loop. The last test loads a page with the
 * compatibility script injected and reads its answer from the page title.
 */
#include "kits/LumoraCore/PostprocessingTestSupport.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/SafariCompatibilityLayer.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCoreUI/ZRLoginHelper.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <sys/stat.h>
#include <webkit/webkit.h>

#include <thread>

namespace {

// Looks the window up by the title the helper derives from the address, among visible top-level
// windows only, so a closed or hidden one counts as absent and gives null.
Gtk::Window* loginWindow(const URL& url) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_title().raw() == ZRLoginHelper::windowTitle(url) && window->get_visible()) {
            return window;
        }
    }
    return nullptr;
}

class ZRLoginHelperUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // The importer is shared by the whole process. A cookie left from an earlier test would
        // make the timer see a signed-in page at once, so it is cleared before and after each
        // test.
        CookieImporter::shared().removeAllCookies();
        server.route("/login",
                     {.body = "<html><head><title>Signed in</title></head><body>ok</body></html>",
                      .contentType = "text/html",
                      .headers = {{"Set-Cookie", "lumora_login=t0ken-value; Path=/; Max-Age=3600"}}});
        page = *URL::fromString(server.url("/login"));
    }
    void TearDown() override {
        CookieImporter::shared().removeAllCookies();
        UITestBase::TearDown();
    }

    // Closes the login window once the page's cookie reached the engine.
    void closeWhenSignedIn(std::function<void(Gtk::Window&)> close) {
        // Polls every 50 ms. Ticks are counted only while the window is open without a cookie;
        // after 400 of them, about 20 seconds, the window is closed anyway, so runModal() can
        // return and the checks fail instead of the test hanging.
        timer = Glib::signal_timeout().connect(
            [this, close] {
                Gtk::Window* window = loginWindow(page);
                const bool signedIn = CookieImporter::shared().cookieHeader(page).has_value();
                if (window && (signedIn || ++ticks > 400)) {
                    close(*window);
                    // Returning false removes the timer, so the window is closed just once.
                    return false;
                }
                return true;
            },
            50);
    }

    testkit::TestServer server;
    URL page = *URL::fromString("http://127.0.0.1/");
    sigc::connection timer;
    int ticks = 0;
};

TEST_F(ZRLoginHelperUI, TheWindowShowsThePageAndItsCookiesReachTheEngine) {
    posttest::LogCapture log;
    ZRLoginHelper helper(page, std::nullopt);
    // Must be set up before runModal(), which does not return until the window is closed.
    closeWhenSignedIn([](Gtk::Window& window) { window.close(); });
    const std::size_t count = helper.runModal();
    // The callback refers to the fixture, so it must not stay connected if the window closed in
    // some other way.
    timer.disconnect();
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(helper.isOpen());
    EXPECT_EQ(loginWindow(page), nullptr);
    EXPECT_EQ(CookieImporter::shared().cookieHeader(page), "lumora_login=t0ken-value");
    EXPECT_EQ(server.requests("/login").at(0).header("User-Agent"), ZRDownloader::defaultUserAgent());
    EXPECT_FALSE(log.contains("t0ken-value"));

    struct stat info {};
    ASSERT_EQ(::stat(ZRLoginHelper::sessionDataDirectory().c_str(), &info), 0);
    // The mask leaves only the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0700) << "the session's data is the user's alone";
}

TEST_F(ZRLoginHelperUI, AWorkerWaitsWhileTheMainLoopRunsTheWindow) {
    // Written by the worker and polled by the main thread, hence atomic. The plain count is read
    // only after join(), which makes the worker's write visible.
    std::atomic<bool> returned{false};
    std::size_t count = 0;
    std::thread worker([&] {
        ZRLoginHelper helper(page, std::nullopt, ZRLoginHelper::Configuration::defaultConfiguration());
        count = helper.runModal();
        returned = true;
    });
    closeWhenSignedIn([](Gtk::Window& window) { window.close(); });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return returned.load(); }, std::chrono::seconds(30)));
    worker.join();
    timer.disconnect();
    EXPECT_EQ(count, 1u);
    // Lets pending events run, so that the window has finished closing before it is looked up.
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(loginWindow(page), nullptr);
}

// The compatibility script runs in a WebKit page and answers for HLS.
class SafariCompatibilityLayerUI : public UITestBase {};

TEST_F(SafariCompatibilityLayerUI, PagesSeeNativeHLSPlayback) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so it is in place before the page's own script asks about HLS.
    WebKitUserScript* script = webkit_user_script_new(
        std::string(SafariCompatibilityLayer::NewWebView::javaScriptSource).c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference to the script, as the view does to the manager
    // below, so the local references are released.
    webkit_user_script_unref(script);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    Gtk::Window window;
    gtk_window_set_child(window.gobj(), GTK_WIDGET(view));
    window.present();
    // The page tells its answer in its title: no script runs from this side,
    // whose values would bring up a JavaScriptCore context in this process
    // that lingers into later tests.
    webkit_web_view_load_html(view,
                              "<html><body>page<script>document.title = ["
                              "document.createElement('video').canPlayType('application/vnd.apple.mpegurl'),"
                              " typeof window.__lumoraCompatibilityLayer].join(' ');</script></body></html>",
                              "http://127.0.0.1/");
    std::optional<std::string> answer;
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            const char* title = webkit_web_view_get_title(view);
            if (title && *title) {
                // Copied into a string, because the title belongs to the view and can change with
                // the page.
                answer = title;
            }
            return answer.has_value();
        },
        std::chrono::seconds(20)));
    // "maybe" is the reply of canPlayType for an HLS playlist, and "number" is the type of the
    // marker the script sets on the window; without the script the second word would be
    // "undefined".
    EXPECT_EQ(*answer, "maybe number");
}

}  // namespace
