/*
 * Runs the built executable as separate processes on a private session bus and checks how
 * launches, D-Bus calls and quitting work together. The fixture prepares one launcher whose
 * environment gives all launches the same bus and profile. A test starts the first process, waits
 * until it owns the bus name, and only then starts a second one or calls it over D-Bus. What
 * happened inside a process is read from its log file, its exit status and the queue file it
 * saves. Waits run the main loop, because process exits are reported through it.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBinary = LUMORA_BINARY_DIR "/src/lumora";
// Also decides the object path used in the calls below: GApplication replaces the dots of its ID
// with slashes and puts one in front.
constexpr const char* kBusName = "com.quenbright.Lumora";

// One lumora process; its standard error goes to a file.
class LumoraProcess {
public:
    LumoraProcess(GSubprocessLauncher* launcher, const std::vector<std::string>& arguments,
                  const std::filesystem::path& log) {
        std::vector<const char*> argv = {kBinary};
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        // The launcher is shared and remembers this path, so it has to be set again before every
        // spawn. Otherwise a second process would write to the first one's log.
        g_subprocess_launcher_set_stderr_file_path(launcher, log.c_str());
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        EXPECT_NE(process_, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (process_) {
            // The callback is delivered by the main loop, so exited_ changes only while a loop
            // runs, however long ago the process ended. It receives a plain pointer to this
            // object, which must therefore stay at its address until the callback has come.
            g_subprocess_wait_async(
                process_, nullptr,
                [](GObject*, GAsyncResult*, gpointer data) {
                    static_cast<LumoraProcess*>(data)->exited_ = true;
                },
                this);
        }
    }

    // A process still running is killed, and the loop then runs for up to 5 seconds so that the
    // pending exit callback can arrive while the object exists.
    ~LumoraProcess() {
        if (process_ && !exited_) {
            g_subprocess_force_exit(process_);
            testkit::runMainLoopUntil([this] { return exited_; }, 5s);
        }
        g_clear_object(&process_);
    }

    // False at once when the spawn failed, and false after the timeout when the process is still
    // running.
    bool waitForExit(std::chrono::milliseconds timeout) {
        return process_ && testkit::runMainLoopUntil([this] { return exited_; }, timeout);
    }
    bool exited() const { return exited_; }
    // Valid once exited.
    bool exitedCleanly() const {
        // The order matters: GLib allows asking for the exit status only after a normal exit, so a
        // process ended by a signal has to stop at the first test.
        return g_subprocess_get_if_exited(process_) && g_subprocess_get_exit_status(process_) == 0;
    }

private:
    GSubprocess* process_ = nullptr;
    bool exited_ = false;
};

// The real executable on a session bus of the test's own, so no other test,
// and no Lumora of the user, can answer for it.
class ShellProcessUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
        // binary, the bus and the connection being there.
        ASSERT_TRUE(std::filesystem::exists(kBinary)) << kBinary;
        ASSERT_TRUE(bus_.isRunning());
        connection_ = bus_.connect();
        ASSERT_NE(connection_, nullptr);

        launcher_ = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        // A home of the programs' own: the test process keeps preferences of its own, and a late
        // write of those must not replace the profile the programs share.
        for (const auto& [variable, folder] : {std::pair{"HOME", ""},
                                               {"XDG_CONFIG_HOME", ".config"},
                                               {"XDG_DATA_HOME", ".local/share"},
                                               {"XDG_CACHE_HOME", ".cache"},
                                               {"XDG_STATE_HOME", ".local/state"}}) {
            // Each variable points into the shared home, for example XDG_CONFIG_HOME to
            // programs-home/.config. The empty folder of HOME leaves the home itself. The folders
            // are created here because the profile and the queue are looked up below them.
            const auto path = home() / folder;
            std::filesystem::create_directories(path);
            g_subprocess_launcher_setenv(launcher_, variable, path.c_str(), TRUE);
        }
        // TRUE replaces an inherited address, so the programs cannot end up on the session bus of
        // the desktop.
        g_subprocess_launcher_setenv(launcher_, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
        // GTK keeps allocations for the life of the process.
        g_subprocess_launcher_setenv(launcher_, "ASAN_OPTIONS", "detect_leaks=0", FALSE);
        // A profile that has seen the introduction and the one-time failure alert: both would
        // wait for a user (the links of these tests lead nowhere and fail on a slow machine). Its
        // update check asks loopback: one still waiting for a far server makes quitting ask first.
        testkit::writeFile(
            home() / ".config/lumora/com.quenbright.Lumora.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\"><dict><key>ZRLumora4FirstLaunch</key><true/>"
            "<key>ZRDidShowSupportButtonHelpPopover</key><true/>"
            "<key>PLUpdateFeedURL</key><string>http://127.0.0.1:9/release.json</string></dict></plist>\n");
    }

    // The process goes first, as its destructor may still have to kill it and wait. The bus itself
    // is a member and outlives this function. Each step also works on a null pointer, which
    // matters when SetUp stopped early.
    void TearDown() override {
        first.reset();
        g_clear_object(&launcher_);
        g_clear_object(&connection_);
        UITestBase::TearDown();
    }

    // A folder below the temporary root. The logs and the link list lie beside it, outside the
    // profile.
    static std::filesystem::path home() { return testkit::TemporaryHome::root() / "programs-home"; }

    // Asks the bus daemon and not the program, so there is an answer even while nobody owns the
    // name. A failed call or one that takes over 2 seconds counts as not owned, which suits the
    // polling callers.
    bool nameHasOwner() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr, nullptr);
        // A gboolean and not a bool: the "b" format writes a value of int size.
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Waits until the process has its name on the bus.
    bool waitForName(LumoraProcess& process) {
        return testkit::runMainLoopUntil(
                   [&] {
                       if (process.exited()) {
                           return true;
                       }
                       // The condition is polled, and the short sleep keeps it from flooding the
                       // bus with calls.
                       g_usleep(20000);
                       return nameHasOwner();
                   },
                   60s) &&
               !process.exited();
    }

    // Calls a method on the running instance; true when it answered without an error. The
    // instance answers at once on an idle machine, late on a loaded one.
    bool call(const char* interface, const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, kBusName, "/com/quenbright/Lumora", interface, method,
                                        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (reply) {
            g_variant_unref(reply);
        }
        return reply != nullptr;
    }

    bool quit() {
        // The signature is the action name, an array of parameters and a dictionary of platform
        // data. The two null builders stand for empty containers. True means only that the request
        // was answered, so callers still wait for the exit.
        return call("org.gtk.Actions", "Activate", g_variant_new("(sava{sv})", "quit", nullptr, nullptr));
    }

    // Another process writes the log, so the whole file is read again on each poll until the text
    // appears or 15 seconds pass.
    bool logContains(const std::string& logName, const std::string& text) {
        return testkit::runMainLoopUntil(
            [&] {
                g_usleep(10000);
                return log(logName).find(text) != std::string::npos;
            },
            15s);
    }

    // A missing file reads as an empty string, so a search in it fails with a message instead of
    // an error from reading.
    static std::string savedQueue() {
        const auto file = home() / ".local/share/lumora/Queue.json";
        return std::filesystem::exists(file) ? testkit::readFile(file) : std::string();
    }

    std::unique_ptr<LumoraProcess> start(const std::vector<std::string>& arguments,
                                         const std::string& logName) {
        return std::make_unique<LumoraProcess>(launcher_, arguments,
                                               testkit::TemporaryHome::root() / logName);
    }

    std::string log(const std::string& logName) {
        const auto path = testkit::TemporaryHome::root() / logName;
        return std::filesystem::exists(path) ? testkit::readFile(path) : std::string();
    }

    // Declared first and so destroyed last, after the process object that may still be using the
    // bus.
    testkit::PrivateBus bus_;
    GDBusConnection* connection_ = nullptr;
    GSubprocessLauncher* launcher_ = nullptr;
    std::unique_ptr<LumoraProcess> first;
};

TEST_F(ShellProcessUI, ASecondLaunchHandsItsURLToTheRunningInstanceAndExits) {
    first = start({}, "first.log");
    // The second launch must wait for this. If nobody owned the name yet, it could become the main
    // instance itself and keep running.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            if (first->exited()) {
                return true;
            }
            g_usleep(20000);
            return nameHasOwner();
        },
        60s))
        << "lumora never took its name on the bus";
    ASSERT_FALSE(first->exited()) << log("first.log");

    auto second = start({"lumora://x"}, "second.log");
    ASSERT_TRUE(second->waitForExit(15s)) << "the second launch keeps running";
    EXPECT_TRUE(second->exitedCleanly()) << log("second.log");

    // The second process may exit before the first has handled the URL, so its exit is no proof of
    // delivery and the log is polled.
    EXPECT_TRUE(testkit::runMainLoopUntil(
        [&] {
            g_usleep(10000);
            return log("first.log").find("Processing URL lumora://x") != std::string::npos;
        },
        15s))
        << "the running instance logged:\n"
        << log("first.log");
    EXPECT_FALSE(first->exited());

    // app.quit, as the desktop's quit entry or a script would send it.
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
    ASSERT_TRUE(first->waitForExit(15s)) << "app.quit did not end lumora";
    EXPECT_TRUE(first->exitedCleanly()) << log("first.log");
}

TEST_F(ShellProcessUI, ALinkAListFileAndTheServicesReachTheEngineAndTheQueueIsSavedAtQuit) {
    // Nothing starts by itself, so the queue keeps what arrived.
    testkit::writeFile(home() / ".config/lumora/com.quenbright.Lumora.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\"><dict><key>ZRAutomaticallyStartsDownloads</key><false/>"
                       "<key>ZRLumora4FirstLaunch</key><true/>"
                       "<key>ZRDidShowSupportButtonHelpPopover</key><true/>"
                       "<key>PLUpdateFeedURL</key><string>http://127.0.0.1:9/release.json</string>"
                       "</dict></plist>\n");
    // The list arrives as a plain path argument, so the file has to exist before the second
    // launch.
    const auto list = testkit::TemporaryHome::root() / "links.csv";
    testkit::writeFile(list, "url,title\nhttp://127.0.0.1:9/from-list.mp4,From the list\n");

    first = start({}, "first.log");
    ASSERT_TRUE(waitForName(*first)) << log("first.log");

    auto second = start({"lumora://ZROpenURL?url=http%3A%2F%2F127.0.0.1%3A9%2Fshared.mp4", list.string()},
                        "second.log");
    ASSERT_TRUE(second->waitForExit(15s));
    EXPECT_TRUE(second->exitedCleanly()) << log("second.log");
    // The path given on the command line reaches the running instance as a file URL. Waiting for
    // its log line makes sure the list has arrived before quitting.
    EXPECT_TRUE(logContains("first.log", "Processing URL file://"));

    const gchar* urls[] = {"http://127.0.0.1:9/from-service.mp4", nullptr};
    // "^as" reads a null-terminated array of C strings, hence the nullptr that ends urls.
    EXPECT_TRUE(call("com.quenbright.Lumora.Services", "DropURLsOnDockIcon", g_variant_new("(^as)", urls)));
    EXPECT_TRUE(call("com.quenbright.Lumora.Services", "DropStringOnDockIcon",
                     g_variant_new("(s)", "and http://127.0.0.1:9/from-text.mp4")));

    ASSERT_TRUE(quit());
    ASSERT_TRUE(first->waitForExit(15s)) << "app.quit did not end lumora";
    EXPECT_TRUE(first->exitedCleanly()) << log("first.log");
    // Read only after the process has ended, since quitting is what saves the queue.
    const std::string queue = savedQueue();
    for (const char* expected : {"http://127.0.0.1:9/shared.mp4", "http://127.0.0.1:9/from-list.mp4",
                                 "http://127.0.0.1:9/from-service.mp4", "http://127.0.0.1:9/from-text.mp4"}) {
        EXPECT_NE(queue.find(expected), std::string::npos) << expected << " not in the saved queue:\n"
                                                           << queue;
    }

    // A used profile: no introduction, no migration, and the queue comes back.
    first = start({}, "again.log");
    ASSERT_TRUE(waitForName(*first)) << log("again.log");
    // Four is one download from each route: the shared link, the list file, the URL service and
    // the text service. The wait comes before the two searches below, so they look at a log that
    // already has startup output.
    EXPECT_TRUE(logContains("again.log", "Restored 4 downloads")) << log("again.log");
    EXPECT_EQ(log("again.log").find("First launch of this profile"), std::string::npos);
    EXPECT_EQ(log("again.log").find("Failed to migrate"), std::string::npos);
    ASSERT_TRUE(quit());
    ASSERT_TRUE(first->waitForExit(15s));
    EXPECT_TRUE(first->exitedCleanly()) << log("again.log");
}

}  // namespace
