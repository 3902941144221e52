/*
 * Tests the proxy pane from its controls down to the places a proxy reaches: the stored
 * preferences record, the password held for this run, the web views' data store, the engine's
 * transfers and the keyring. The fixture tries to start a keyring, then selects and shows the
 * pane. enableProxy() ticks the box and answers its warning, after which changes to the fields are
 * stored at once. startKeyring() is declared early and defined further down; the round-trip test
 * is skipped when no usable keyring comes up.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRSegmentedDownload.h"
#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/ZRNetworkPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "utils/ZRProxyKeyring.h"

namespace {

using Pane = ZRNetworkPreferencesViewController;
using ProxyConfiguration = ZRDownloadCenter::ProxyConfiguration;
using ProxyType = ProxyConfiguration::ProxyType;

std::optional<ProxyConfiguration> storedProxy() {
    return ZRPreferences::shared().get(ZRCorePreferences::proxy);
}

bool startKeyring();

class ProxyPane : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // Before any write: the bus would otherwise start a keyring that is locked.
        keyring = startKeyring();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller->selectPane(Pane::kPaneIdentifier));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        // Once the pane is gone, clear three places where its edits end up: the stored record, the
        // password of this run and the web data store. They outlive the fixture and would
        // otherwise reach the next test.
        ZRPreferences::shared().set(ZRCorePreferences::proxy, std::nullopt);
        ZRCorePreferences::setProxyPassword({});
        WKWebsiteDataStore::setProxy(std::nullopt);
        UITestBase::TearDown();
    }

    // Ticks the box and answers the warning with Continue.
    void enableProxy() {
        // The answerer has to exist before the box is ticked. The count is read without running
        // the main loop in between, so the warning must be answered by the time set_active
        // returns. Call this with the box unticked: setting an active box active again emits no
        // signal, and no warning would be counted.
        apptest::AlertAnswerer answers({{"Continue"}});
        pane->useProxyButton().set_active(true);
        ASSERT_EQ(answers.answered(), 1u);
    }

    // Types into the controls as a user would, one after another.
    void fill(unsigned item, const std::string& host, const std::string& port, const std::string& user,
              const std::string& password) {
        // Each setter can trigger a store, so half-filled states pass through on the way; what
        // counts is the state after the last one. Item 0 is HTTP and item 1 is SOCKS5.
        pane->proxyTypePopUpButton().set_selected(item);
        pane->proxyHostTextField().set_text(host);
        pane->proxyPortTextField().set_text(port);
        pane->proxyUsernameTextField().set_text(user);
        pane->proxyPasswordTextField().set_text(password);
    }

    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
    bool keyring = false;
};

}  // namespace

TEST(ProxyPortField, IntegerValueIsTheLeadingDigits) {
    // Leading blanks are skipped and the first non-digit ends the number, so 3128x reads as 3128
    // and abc as 0. The 14-digit value would fit a long long, yet it reads as 0.
    const std::pair<const char*, long long> cases[] = {
        {"8080", 8080}, {"", 0}, {"abc", 0}, {"3128x", 3128}, {" 80", 80}, {"99999999999999", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(Pane::integerValue(text), value) << '"' << text << '"';
    }
}

TEST_F(ProxyPane, EachControlStoresTheProxyAsItChanges) {
    enableProxy();
    struct Case {
        std::string name;
        unsigned item;
        std::string host, port, user, password;
        std::optional<ProxyConfiguration> expected;
    };
    // The expected record includes its password. Credentials count when user and password are both
    // given, and a proxy needs a non-empty host and a port that reads as a number. A blank host
    // passes, because it is not trimmed.
    const Case cases[] = {
        {"http", 0, "proxy.test", "3128", "", "",
         ProxyConfiguration{"proxy.test", 3128, ProxyType::http, {}}},
        {"socks with credentials", 1, "10.0.0.1", "1080", "ann", "secret",
         ProxyConfiguration{"10.0.0.1", 1080, ProxyType::socks5,
                            ProxyConfiguration::Credentials{"ann", "secret"}}},
        {"hidden credentials kept with http", 0, "p", "1", "ann", "secret",
         ProxyConfiguration{"p", 1, ProxyType::http, ProxyConfiguration::Credentials{"ann", "secret"}}},
        {"user without password", 1, "p", "1", "ann", "", ProxyConfiguration{"p", 1, ProxyType::socks5, {}}},
        {"password without user", 1, "p", "1", "", "secret",
         ProxyConfiguration{"p", 1, ProxyType::socks5, {}}},
        {"blank host stored as typed", 0, "  ", "8080", "", "",
         ProxyConfiguration{"  ", 8080, ProxyType::http, {}}},
        {"empty host", 0, "", "8080", "", "", std::nullopt},
        {"empty port", 0, "proxy.test", "", "", "", std::nullopt},
        {"port without digits", 0, "proxy.test", "http", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.item, c.host, c.port, c.user, c.password);
        // The engine reads the password of this run; the file holds the record without it.
        EXPECT_EQ(ZRCorePreferences::proxyWithPassword(), c.expected);
        // The same record as the preferences hold it: ann with secret becomes ann with an empty
        // password. The credentials themselves remain, so the user name is still stored.
        auto withoutPassword = c.expected;
        if (withoutPassword && withoutPassword->credentials) {
            withoutPassword->credentials->password.clear();
        }
        EXPECT_EQ(storedProxy(), withoutPassword);
        EXPECT_EQ(WKWebsiteDataStore::proxy(),
                  c.expected ? std::optional(c.expected->proxyURL()) : std::nullopt);
        // The credentials are hidden for HTTP but not discarded, which is why the third case still
        // expects them.
        EXPECT_EQ(pane->proxyUserConfigurationView().get_visible(), c.item == 1);
    }
}

TEST_F(ProxyPane, ThePasswordNeverReachesThePreferencesFile) {
    enableProxy();
    fill(1, "proxy.test", "1080", "ann", "pa55-word-xyz");
    ASSERT_TRUE(ZRPreferences::shared().synchronize());
    const std::string file = testkit::readFile(ZRPreferences::shared().filePath());
    // Host and user name must be found first: they prove that the record is in the file, without
    // which the missing password would prove nothing.
    EXPECT_NE(file.find("proxy.test"), std::string::npos);
    EXPECT_NE(file.find("ann"), std::string::npos);
    EXPECT_EQ(file.find("pa55-word-xyz"), std::string::npos);

    // Every transfer of the engine gets it with the proxy.
    const auto settings = ZRSegmentedDownload::proxySettings();
    ASSERT_TRUE(settings);
    // With socks5h the proxy resolves host names, not this machine.
    EXPECT_EQ(settings->url, "socks5h://proxy.test:1080");
    EXPECT_EQ(settings->username, "ann");
    EXPECT_EQ(settings->password, "pa55-word-xyz");
}

TEST_F(ProxyPane, TheEngineGoesThroughTheProxySetInThePane) {
    // The loopback server stands in for the proxy: it gets the absolute address
    // of a host no resolver knows.
    testkit::TestServer server;
    server.serve("/video", "through the proxy");
    enableProxy();
    pane->proxyHostTextField().set_text("127.0.0.1");
    pane->proxyPortTextField().set_text(std::to_string(server.port()));
    pane->proxyUsernameTextField().set_text("ann");
    pane->proxyPasswordTextField().set_text("se:cret");

    std::optional<ZRHTTPClient::Result> result;
    // The synchronous call runs on a thread of its own, while join holds the main thread and with
    // it the main loop. The transfer therefore has to finish without the loop, and after join the
    // result can be read without a lock.
    std::thread transfer([&] {
        result = ZRSegmentedDownload::client().performSynchronously(
            ZRHTTPClient::Request::get("http://media.invalid/video"));
    });
    transfer.join();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->response.body, "through the proxy");
    const auto received = server.requests("/video");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Host"), "media.invalid");
    // The length is that of ann:se:cret, 3 + 1 + 7 bytes. The colon inside the password is
    // allowed, since Basic credentials are split at the first one.
    gchar* credentials = g_base64_encode(reinterpret_cast<const guchar*>("ann:se:cret"), 11);
    EXPECT_EQ(received[0].header("Proxy-Authorization"), "Basic " + std::string(credentials));
    g_free(credentials);
}

TEST_F(ProxyPane, LoadingShowsTheStoredRecord) {
    struct Case {
        std::string name;
        std::optional<ProxyConfiguration> stored;
        bool ticked;
        unsigned item;
        bool userShown;
        std::string port, user;
    };
    const Case cases[] = {
        {"none", std::nullopt, false, 0, false, "", ""},
        {"kind 0 reads as the first item", ProxyConfiguration{"h", 80, static_cast<ProxyType>(0), {}}, true,
         0, false, "80", ""},
        {"socks with a user",
         ProxyConfiguration{"h", 1080, ProxyType::socks5, ProxyConfiguration::Credentials{"ann", ""}}, true,
         1, true, "1080", "ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before the record is stored: clearing the port is itself an edit that can store
        // no proxy, and it would wipe the case if it came later. It also makes sure that the port
        // checked below came from loading.
        pane->proxyPortTextField().set_text("");
        ZRPreferences::shared().set(ZRCorePreferences::proxy, c.stored);
        pane->loadPreferences();
        EXPECT_EQ(pane->useProxyButton().get_active(), c.ticked);
        EXPECT_EQ(pane->proxyConfigurationView().get_visible(), c.ticked);
        EXPECT_EQ(pane->proxyInfoView().get_visible(), !c.ticked);
        EXPECT_EQ(pane->proxyUserConfigurationView().get_visible(), c.userShown);
        EXPECT_EQ(std::string(pane->proxyPortTextField().get_text()), c.port);
        EXPECT_EQ(std::string(pane->proxyUsernameTextField().get_text()), c.user);
        if (c.ticked) {
            EXPECT_EQ(pane->proxyTypePopUpButton().get_selected(), c.item);
        }
    }
    // Loading stores nothing: a kind 0 record stays as it is until a control changes.
    ZRPreferences::shared().set(ZRCorePreferences::proxy,
                                std::optional(ProxyConfiguration{"h", 80, static_cast<ProxyType>(0), {}}));
    pane->loadPreferences();
    // One edit rewrites the record from the controls, and the type now comes from the menu: item 0
    // is stored as HTTP instead of kind 0.
    pane->proxyPortTextField().set_text("81");
    EXPECT_EQ(storedProxy()->type, ProxyType::http);
}

TEST_F(ProxyPane, TheWarningGuardsTicking) {
    {
        // The inner scope ends this answerer before enableProxy() makes its own.
        apptest::AlertAnswerer answers({{"Cancel"}});
        pane->useProxyButton().set_active(true);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].message,
                  "Misconfiguring the proxy server settings may lead to unexpected behavior and inability to "
                  "download anything.");
        EXPECT_EQ(answers.seen()[0].informative,
                  "Unless you know what you are doing, do not enable this option.");
    }
    EXPECT_FALSE(pane->useProxyButton().get_active());
    EXPECT_FALSE(pane->proxyConfigurationView().get_visible());
    EXPECT_TRUE(pane->proxyInfoView().get_visible());

    enableProxy();
    EXPECT_TRUE(pane->proxyConfigurationView().get_visible());
    EXPECT_FALSE(pane->proxyInfoView().get_visible());
    pane->proxyHostTextField().set_text("proxy.test");
    pane->proxyPortTextField().set_text("8080");
    ASSERT_TRUE(storedProxy());
    // Unticking asks nothing and stores no proxy.
    apptest::AlertAnswerer none;
    // The answerer above has no answers to give; it is there to record an alert, should unticking
    // raise one.
    pane->useProxyButton().set_active(false);
    EXPECT_TRUE(none.seen().empty());
    EXPECT_FALSE(storedProxy());
    EXPECT_FALSE(WKWebsiteDataStore::proxy());
}

TEST_F(ProxyPane, SavingAnIncompleteProxyUnticksTheBox) {
    enableProxy();
    // An incomplete proxy is accepted while typing, as fill() passes through such states with the
    // box ticked. Saving is the point where the box is unticked.
    pane->proxyHostTextField().set_text("proxy.test");
    pane->proxyPortTextField().set_text("");
    pane->savePreferences();
    EXPECT_FALSE(pane->useProxyButton().get_active());
    EXPECT_TRUE(pane->proxyInfoView().get_visible());
    EXPECT_FALSE(pane->proxyConfigurationView().get_visible());
    EXPECT_FALSE(storedProxy());
}

namespace {

// A keyring of the test's own on the private session bus.
bool startKeyring() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        return false;
    }
    const auto hasOwner = [bus] {
        // Asks the bus itself whether the secrets name has an owner, waiting at most 5000 ms. A
        // failed call gives no reply and counts as not owned. The reply is ours to release.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned == TRUE;
    };
    // An earlier test may already have started the daemon; no second one is started while the name
    // is owned.
    if (!hasOwner()) {
        // With --unlock the password is taken from standard input, and --daemonize lets the
        // started process exit once the daemon runs in the background.
        const gchar* argv[] = {"gnome-keyring-daemon", "--unlock", "--daemonize", "--components=secrets",
                               nullptr};
        gint input = -1;
        gint status = 0;
        GPid pid = 0;
        // Its files outlive this test's home: the daemon lives as long as the bus.
        static const std::string home = [] {
            gchar* made = g_dir_make_tmp("lumora-test-keyring-XXXXXX", nullptr);
            std::string path = made ? made : g_get_tmp_dir();
            g_free(made);
            return path;
        }();
        gchar** envp = g_get_environ();
        // g_environ_setenv may move the array, so its result replaces the old pointer. This is a
        // copy; the test's own environment stays unchanged.
        envp = g_environ_setenv(envp, "HOME", home.c_str(), TRUE);
        envp = g_environ_setenv(envp, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
        envp = g_environ_setenv(envp, "XDG_RUNTIME_DIR", home.c_str(), TRUE);
        const bool spawned =
            g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), envp,
                                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, &pid, &input, nullptr, nullptr, nullptr);
        g_strfreev(envp);
        if (spawned) {
            // The keyring's own unlock password, not a proxy's.
            (void)!write(input, "test", 4);
            // Closing the pipe marks the end of the password. Without it the process could go on
            // reading, and waitpid would block.
            close(input);
            waitpid(pid, &status, 0);
            g_spawn_close_pid(pid);
        }
        // The name may appear on the bus some time after the process returns, so it is polled for
        // up to 10 seconds.
        testkit::runMainLoopUntil(hasOwner, std::chrono::seconds(10));
    }
    // Asked again, since the wait may have run out. The connection is released after this, as
    // hasOwner still uses it.
    const bool owned = hasOwner();
    g_object_unref(bus);
    return owned;
}

}  // namespace

TEST_F(ProxyPane, ThePasswordRoundTripsThroughTheKeyring) {
    std::optional<bool> usable;
    if (keyring) {
        // An owned name does not prove that secrets can be stored, for instance when the
        // collection is locked. A trial write settles it.
        ZRProxyKeyring::storePassword("probe", [&](bool stored) { usable = stored; });
        testkit::runMainLoopUntil([&] { return usable.has_value(); }, std::chrono::seconds(20));
    }
    if (!usable.value_or(false)) {
        GTEST_SKIP() << "no unlocked Secret Service could be started on the test bus";
    }
    enableProxy();
    fill(1, "proxy.test", "1080", "ann", "kept-in-keyring");

    const auto lookup = [] {
        // The outer optional says whether an answer came, the inner one whether there is a
        // password. A timeout fails the expectation below, yet it returns the same empty value as
        // a missing password.
        std::optional<std::optional<std::string>> found;
        ZRProxyKeyring::lookupPassword(
            [&](std::optional<std::string> password) { found = std::move(password); });
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return found.has_value(); }, std::chrono::seconds(20)));
        return found.value_or(std::nullopt);
    };
    // The writes go out as the field changes; the last one wins.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] { return lookup() == std::optional<std::string>("kept-in-keyring"); }, std::chrono::seconds(20)));

    // A new launch reads it back into the engine.
    ZRCorePreferences::setProxyPassword({});
    // The password of this run was just emptied, so the one found afterwards must have come from
    // the keyring.
    bool restored = false;
    ZRProxyKeyring::restoreProxy([&] { restored = true; });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return restored; }, std::chrono::seconds(20)));
    ASSERT_TRUE(ZRCorePreferences::proxyWithPassword());
    EXPECT_EQ(ZRCorePreferences::proxyWithPassword()->credentials->password, "kept-in-keyring");

    // Without credentials the keyring keeps nothing.
    pane->proxyPasswordTextField().set_text("");
    // An empty password means no credentials, even though the user name is still filled in. The
    // removal is asynchronous, so the lookup is repeated until it finds nothing.
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return !lookup(); }, std::chrono::seconds(20)));
}
