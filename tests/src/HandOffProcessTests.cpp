// The hand-off programs end to end: the built extension host, lumora-share
// and link-sender hand links to a running Lumora, or to one the bus starts,
// on a bus of the test's own, and the links reach the queue.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "safari_extension/SafariPreferences.h"
#include "testkit/ChildProcess.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kLumora = LUMORA_BINARY_DIR "/src/lumora";
constexpr const char* kHost = LUMORA_BINARY_DIR "/safari_extension/lumora-extension-host";
constexpr const char* kShare = LUMORA_BINARY_DIR "/share_menu/lumora-share";
constexpr const char* kLinkSender = LUMORA_BINARY_DIR "/automator_action/link-sender";
constexpr const char* kBusName = "com.quenbright.Lumora";

std::string frame(const nlohmann::json& message) {
    return testkit::nativeMessageFrame(message.dump());
}

nlohmann::json nextReply(testkit::ChildProcess& host) {
    const auto message = host.nextNativeMessage();
    return message ? nlohmann::json::parse(*message, nullptr, false) : nlohmann::json();
}

class HandOffProcessUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        for (const char* program : {kLumora, kHost, kShare, kLinkSender}) {
            ASSERT_TRUE(fs::exists(program)) << program;
        }
        // A used profile that starts nothing by itself, so the queue keeps what arrives, and
        // whose update check asks loopback.
        testkit::writeFile(home() / ".config/lumora/com.quenbright.Lumora.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict><key>ZRAutomaticallyStartsDownloads</key><false/>"
                           "<key>ZRLumora4FirstLaunch</key><true/>"
                           "<key>ZRDidShowSupportButtonHelpPopover</key><true/>"
                           "<key>PLUpdateFeedURL</key><string>http://127.0.0.1:9/release.json</string>"
                           "</dict></plist>\n");
    }

    void TearDown() override {
        g_clear_object(&connection_);
        UITestBase::TearDown();
    }

    void useBus(const std::string& address) {
        address_ = address;
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(connection_, nullptr) << (error ? error->message : "");
    }

    // A home of the programs' own: the test process keeps preferences of its own, and a late
    // write of those must not replace the profile the programs share.
    static fs::path home() { return testkit::TemporaryHome::root() / "programs-home"; }
    static std::map<std::string, std::string> homeEnvironment() {
        std::map<std::string, std::string> environment;
        for (const auto& [variable, folder] : {std::pair{"HOME", ""},
                                               {"XDG_CONFIG_HOME", ".config"},
                                               {"XDG_DATA_HOME", ".local/share"},
                                               {"XDG_CACHE_HOME", ".cache"},
                                               {"XDG_STATE_HOME", ".local/state"}}) {
            fs::create_directories(home() / folder);
            environment[variable] = (home() / folder).string();
        }
        return environment;
    }

    std::unique_ptr<testkit::ChildProcess> start(const std::vector<std::string>& argv) {
        auto environment = homeEnvironment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = address_;
        return std::make_unique<testkit::ChildProcess>(argv, environment);
    }

    bool nameHasOwner() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    bool waitForName(bool owned) {
        return testkit::runMainLoopUntil(
            [&] {
                g_usleep(20000);
                return nameHasOwner() == owned;
            },
            60s);
    }

    bool quitLumora() {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, kBusName, "/com/quenbright/Lumora", "org.gtk.Actions",
                                        "Activate", g_variant_new("(sava{sv})", "quit", nullptr, nullptr),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (reply) {
            g_variant_unref(reply);
        }
        return reply != nullptr;
    }

    // Waits until the queue Lumora saves holds every text.
    static ::testing::AssertionResult queueHolds(const std::vector<std::string>& texts) {
        const auto file = home() / ".local/share/lumora/Queue.json";
        std::string queue;
        const bool found = testkit::runMainLoopUntil(
            [&] {
                g_usleep(20000);
                queue = fs::exists(file) ? testkit::readFile(file) : std::string();
                for (const auto& text : texts) {
                    if (queue.find(text) == std::string::npos) {
                        return false;
                    }
                }
                return true;
            },
            30s);
        if (found) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the saved queue is:\n" << queue;
    }

    std::string address_;
    GDBusConnection* connection_ = nullptr;
};

TEST_F(HandOffProcessUI, TheBrowserExtensionsHostHandsThePageWithItsCookiesToTheRunningLumora) {
    // Lumora's Browser Extensions settings, written by Lumora's side of the shared file, in the
    // group folder of the programs' $XDG_CONFIG_HOME.
    SafariPreferences::Store settings(home() / ".config/lumora/group" / SafariPreferences::kFileName);
    settings.setValue(SafariPreferences::Keys::passCookiesToLumora, true);
    ASSERT_TRUE(settings.synchronize());

    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    useBus(bus.address());
    auto lumora = start({kLumora});
    ASSERT_TRUE(waitForName(true)) << lumora->errorOutput();

    auto host = start({kHost, "chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/"});
    const nlohmann::json window = {
        {"id", 1},
        {"activeTab", 4},
        {"tabs", {{{"id", 4}, {"url", "http://127.0.0.1:9/from-browser.mp4?a=1&b=2"}}}}};
    host->write(frame({{"kind", "toolbarItemClicked"}, {"window", window}}));
    const auto resubmit = nextReply(*host);
    ASSERT_EQ(resubmit.value("name", ""), "resubmit") << resubmit.dump() << host->errorOutput();
    host->write(frame({{"kind", "message"},
                       {"name", "ZROpenCurrentSite"},
                       {"tab", 4},
                       {"window", window},
                       {"userInfo", {{"uuid", resubmit["userInfo"]["uuid"]}, {"cookies", "sid=1"}}}}));
    // The context menu's link, with a post-processing choice, on the same connection.
    host->write(frame({{"kind", "contextMenuItemSelected"},
                       {"command", "SendSelectedLink"},
                       {"tab", 4},
                       {"window", window},
                       {"userInfo", {{"selectedLink", "http://127.0.0.1:9/linked.mp4"}}}}));
    host->closeInput();
    ASSERT_TRUE(host->waitForExit(60s));
    EXPECT_EQ(host->exitStatus(), 0) << host->errorOutput();

    ASSERT_TRUE(quitLumora());
    ASSERT_TRUE(lumora->waitForExit(30s));
    EXPECT_TRUE(queueHolds({"http://127.0.0.1:9/from-browser.mp4?a=1&b=2", "http://127.0.0.1:9/linked.mp4"}))
        << lumora->errorOutput();
}

TEST_F(HandOffProcessUI, LumoraShareAndLinkSenderQueueTheirLinksInTheRunningLumora) {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    useBus(bus.address());
    auto lumora = start({kLumora});
    ASSERT_TRUE(waitForName(true)) << lumora->errorOutput();

    auto share = start({kShare, "http://127.0.0.1:9/shared.mp4?a=1&b=2#t=3"});
    ASSERT_TRUE(share->waitForExit(60s));
    EXPECT_EQ(share->exitStatus(), 0) << share->errorOutput();
    auto sender = start({kLinkSender});
    sender->write("http://127.0.0.1:9/sent-1.mp4\nhttp://127.0.0.1:9/sent-2.mp4?x=1&y=2\n");
    sender->closeInput();
    ASSERT_TRUE(sender->waitForExit(60s));
    EXPECT_EQ(sender->exitStatus(), 0) << sender->errorOutput();

    ASSERT_TRUE(quitLumora());
    ASSERT_TRUE(lumora->waitForExit(30s));
    EXPECT_TRUE(queueHolds({"http://127.0.0.1:9/shared.mp4?a=1&b=2", "http://127.0.0.1:9/sent-1.mp4",
                            "http://127.0.0.1:9/sent-2.mp4?x=1&y=2"}))
        << lumora->errorOutput();
}

TEST_F(HandOffProcessUI, WithLumoraNotRunningTheBusStartsItFromItsServiceFile) {
    // A bus that knows the build's Lumora as a service, as the installed service file tells the session bus.
    const fs::path services = testkit::TemporaryHome::root() / "services";
    fs::create_directories(services);
    testkit::writeFile(services / "com.quenbright.Lumora.service",
                       std::string("[D-BUS Service]\nName=com.quenbright.Lumora\nExec=") + kLumora +
                           " --gapplication-service\n");
    const fs::path config = testkit::TemporaryHome::root() / "bus.conf";
    testkit::writeFile(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<auth>EXTERNAL</auth><servicedir>" +
            services.string() +
            "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // The activated Lumora inherits the bus's environment: the programs' home and the display.
    testkit::ChildProcess daemon(
        {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config.string()},
        homeEnvironment());
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            daemon.waitForOutput(daemon.output().size() + 1, 100ms);
            return daemon.output().find('\n') != std::string::npos;
        },
        20s))
        << daemon.errorOutput();
    useBus(daemon.output().substr(0, daemon.output().find('\n')));
    ASSERT_FALSE(nameHasOwner());

    auto sender = start({kLinkSender, "http://127.0.0.1:9/activated.mp4"});
    ASSERT_TRUE(sender->waitForExit(90s));
    // The bus writes what the programs it starts write to their standard error.
    EXPECT_EQ(sender->exitStatus(), 0) << sender->errorOutput() << daemon.errorOutput();
    ASSERT_TRUE(nameHasOwner()) << "the bus did not start Lumora";

    ASSERT_TRUE(quitLumora());
    ASSERT_TRUE(waitForName(false));
    EXPECT_TRUE(queueHolds({"http://127.0.0.1:9/activated.mp4"}));

    // A launcher of the DBusActivatable .desktop file sends a plain Activate: Lumora starts,
    // finishes launching and answers, with the queue it saved.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kBusName, "/com/quenbright/Lumora", "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 90000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "") << daemon.errorOutput();
    g_clear_error(&error);
    if (reply) {
        g_variant_unref(reply);
    }
    ASSERT_TRUE(quitLumora()) << daemon.errorOutput();
    EXPECT_TRUE(waitForName(false));
    EXPECT_NE(daemon.errorOutput().find("Restored 1 downloads"), std::string::npos) << daemon.errorOutput();
}

}  // namespace
