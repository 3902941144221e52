/*
 * Runs XPCServiceConnection against real child processes. The test binary starts itself again as
 * the service, and LUMORA_TEST_SERVICE, inherited by the child, selects that role. Tests make
 * calls from the main loop or from worker threads, then compare the reply's status and the
 * service's process id to see whether the same process was kept, ended or replaced. After each
 * test the fixture drops the connection and waits until no live child is left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>

#include "Platform/XPCServiceConnection.h"
#include "TestService.h"
#include "ZRCore/Dispatch.h"
#include "testkit/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using Status = XPCServiceReply::Status;

// D-Bus arguments travel as a tuple, so even a single string is wrapped, giving "(s)".
Glib::VariantContainerBase echoArguments(const std::string& text) {
    return Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(text));
}

// Has to be an unsigned 32-bit value, since the service declares "u" and another type would be
// refused.
Glib::VariantContainerBase sleepArguments(guint32 milliseconds) {
    return Glib::VariantContainerBase::create_tuple(Glib::Variant<guint32>::create(milliseconds));
}

// A failure comes back as its message in angle brackets, so comparing with the expected text fails
// and shows the reason. The type is checked first because cast_dynamic throws on a mismatch.
std::string echoed(const XPCServiceReply& reply) {
    if (!reply.succeeded() || reply.value.get_type_string() != "(s)") {
        return "<" + reply.errorMessage + ">";
    }
    Glib::VariantContainerBase value = reply.value;
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value.get_child(0)).get();
}

class XPCServiceConnectionTest : public ::testing::Test {
protected:
    // Changes the environment of the test process itself, since that is what the service inherits.
    void SetUp() override { g_setenv("LUMORA_TEST_SERVICE", "serve", TRUE); }
    // The connection must go first, as it is what ends the service; a child still alive after 10
    // seconds fails the test that left it.
    void TearDown() override {
        connection.reset();
        g_unsetenv("LUMORA_TEST_SERVICE");
        // No service outlives its connection.
        EXPECT_TRUE(testkit::runMainLoopUntil([] { return testservice::liveChildren().empty(); }, 10s));
    }

    // Replaces the previous connection, so a reference from an earlier call is no longer valid. No
    // process is started here; that waits for the first call.
    XPCServiceConnection& service(std::filesystem::path executable = testservice::executable()) {
        connection = std::make_unique<XPCServiceConnection>(std::move(executable), testservice::objectPath,
                                                            testservice::interfaceName);
        return *connection;
    }

    // Calls asynchronously and runs the main loop until the reply came.
    XPCServiceReply callAndWait(const std::string& method, const Glib::VariantContainerBase& arguments,
                                std::chrono::milliseconds timeout = 10s) {
        std::optional<XPCServiceReply> reply;
        bool onMainThread = false;
        // The callback writes into locals, so this function has to wait for it. The 30 second wait
        // is longer than the default 10 second call timeout, so a stuck service shows up as a
        // timedOut reply first.
        connection->call(method, arguments, timeout, [&](const XPCServiceReply& outcome) {
            EXPECT_FALSE(reply.has_value()) << "a second reply";
            onMainThread = DispatchQueue::isMainThread();
            reply = outcome;
        });
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return reply.has_value(); }, 30s));
        EXPECT_TRUE(onMainThread);
        // Falls back to a default reply so that a test can go on after the failure above instead
        // of reading an empty optional.
        return reply.value_or(XPCServiceReply{});
    }

    std::unique_ptr<XPCServiceConnection> connection;
};

TEST_F(XPCServiceConnectionTest, StartsTheServiceOnDemandAndReusesItForLaterCalls) {
    auto& service = this->service();
    EXPECT_EQ(service.processIdentifier(), 0);
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("first"))), "first");
    const int pid = service.processIdentifier();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("second"))), "second");
    EXPECT_EQ(service.processIdentifier(), pid);

    // Calls at the same time share the one service too.
    int replies = 0;
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the callbacks run after the loop has moved on, so each
        // reply is matched to its own request.
        service.call("Echo", echoArguments(std::to_string(i)), 10s, [&, i](const XPCServiceReply& reply) {
            EXPECT_EQ(echoed(reply), std::to_string(i));
            ++replies;
        });
    }
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return replies == 6; }, 30s));
    EXPECT_EQ(service.processIdentifier(), pid);
}

TEST_F(XPCServiceConnectionTest, SynchronousCallsFromWorkerThreads) {
    auto& service = this->service();
    auto first =
        std::async(std::launch::async, [&] { return service.callSync("Echo", echoArguments("one")); });
    auto second =
        std::async(std::launch::async, [&] { return service.callSync("Echo", echoArguments("two")); });
    // get blocks the main thread without running its loop, so callSync must complete without help
    // from the main loop.
    EXPECT_EQ(echoed(first.get()), "one");
    EXPECT_EQ(echoed(second.get()), "two");
    const int pid = service.processIdentifier();
    // The spawning thread is gone; the service must not have gone with it.
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("three"))), "three");
    EXPECT_EQ(service.processIdentifier(), pid);
}

TEST_F(XPCServiceConnectionTest, TimeoutEndsTheServiceAndTheNextCallStartsAnother) {
    auto& service = this->service();
    ASSERT_EQ(echoed(callAndWait("Echo", echoArguments("up"))), "up");
    const int pid = service.processIdentifier();

    // The service would sleep for 60 seconds, so the 300 ms limit passes long before it could
    // answer.
    auto reply = callAndWait("Sleep", sleepArguments(60000), 300ms);
    EXPECT_EQ(reply.status, Status::timedOut);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return testservice::processGone(pid); }, 10s));
    // 0 means that no service is running, so the next call has to start one.
    EXPECT_EQ(service.processIdentifier(), 0);

    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("again"))), "again");
    EXPECT_NE(service.processIdentifier(), pid);
}

TEST_F(XPCServiceConnectionTest, ServiceThatNeverCompletesTheHandshakeTimesOutAndIsEnded) {
    // Replaces the fixture's "serve" before the first call, which is when the child is started.
    g_setenv("LUMORA_TEST_SERVICE", "silent", TRUE);
    service();
    // The call's time limit has to cover the start and the handshake as well, not just the wait
    // for a reply.
    auto reply = callAndWait("Echo", echoArguments("anyone?"), 500ms);
    EXPECT_EQ(reply.status, Status::timedOut);
    EXPECT_TRUE(testkit::runMainLoopUntil([] { return testservice::liveChildren().empty(); }, 10s));
}

TEST_F(XPCServiceConnectionTest, ServiceDyingMidCallInterruptsItAndIsStartedAgain) {
    auto& service = this->service();
    ASSERT_EQ(echoed(callAndWait("Echo", echoArguments("up"))), "up");
    const int pid = service.processIdentifier();
    // The service exits without replying, which must be told apart from a timeout and from an
    // error answer.
    EXPECT_EQ(callAndWait("Crash", Glib::VariantContainerBase()).status, Status::interrupted);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return testservice::processGone(pid); }, 10s));
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("back"))), "back");
    EXPECT_NE(service.processIdentifier(), pid);
}

TEST_F(XPCServiceConnectionTest, ErrorAnswersKeepTheService) {
    auto& service = this->service();
    auto reply = callAndWait("Fail", Glib::VariantContainerBase());
    EXPECT_EQ(reply.status, Status::remoteError);
    EXPECT_NE(reply.errorMessage.find("asked to fail"), std::string::npos) << reply.errorMessage;
    const int pid = service.processIdentifier();
    EXPECT_GT(pid, 0);
    // A method the service does not declare is refused by GDBus on its side. That is still an
    // answer, so the process is kept just as after Fail.
    EXPECT_EQ(callAndWait("NoSuchMethod", Glib::VariantContainerBase()).status, Status::remoteError);
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("still here"))), "still here");
    EXPECT_EQ(service.processIdentifier(), pid);
}

TEST_F(XPCServiceConnectionTest, StartFailuresAreReported) {
    // The directory exists but the file does not, so starting the process already fails.
    service(testservice::executable().parent_path() / "no-such-service");
    EXPECT_EQ(callAndWait("Echo", echoArguments("x")).status, Status::launchFailed);
    // A program that ends at once never completes the handshake.
    service("/bin/true");
    // Here the process does start but ends before the handshake, which counts as a failed launch
    // and not as an interrupted call.
    EXPECT_EQ(callAndWait("Echo", echoArguments("x")).status, Status::launchFailed);
}

TEST_F(XPCServiceConnectionTest, IdleServiceEndsAndComesBackOnTheNextCall) {
    auto& service = this->service();
    // Set before the first call; the service then has to end after about 100 ms without calls,
    // with no request from the test.
    service.setIdleInterval(100ms);
    ASSERT_EQ(echoed(callAndWait("Echo", echoArguments("up"))), "up");
    const int pid = service.processIdentifier();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return testservice::processGone(pid); }, 10s));
    EXPECT_EQ(service.processIdentifier(), 0);
    EXPECT_EQ(echoed(callAndWait("Echo", echoArguments("again"))), "again");
}

TEST_F(XPCServiceConnectionTest, InvalidationEndsTheServiceAndFailsCallsInFlightAndLater) {
    auto& service = this->service();
    ASSERT_EQ(echoed(callAndWait("Echo", echoArguments("up"))), "up");
    const int pid = service.processIdentifier();

    std::optional<XPCServiceReply> inFlight;
    service.call("Sleep", sleepArguments(1000), 10s, [&](const XPCServiceReply& reply) { inFlight = reply; });
    // Gives the call time to reach the service, which sleeps for 1000 ms and so is still busy when
    // the connection is invalidated.
    testkit::runMainLoopFor(200ms);
    service.invalidate();
    EXPECT_TRUE(service.isInvalidated());
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return inFlight.has_value(); }, 10s));
    // Falls back to success when no reply came, so a missing reply fails the comparison too.
    EXPECT_EQ(inFlight ? inFlight->status : Status::success, Status::invalidated);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return testservice::processGone(pid); }, 10s));

    // Invalidation is final: both kinds of call fail and neither starts a new process, so the id
    // stays 0.
    EXPECT_EQ(callAndWait("Echo", echoArguments("x")).status, Status::invalidated);
    EXPECT_EQ(service.callSync("Echo", echoArguments("x")).status, Status::invalidated);
    EXPECT_EQ(service.processIdentifier(), 0);
}

TEST_F(XPCServiceConnectionTest, ReplyArrivesEvenWhenTheConnectionIsDestroyedFirst) {
    service();
    std::optional<XPCServiceReply> reply;
    connection->call("Echo", echoArguments("late"), 10s,
                     [&](const XPCServiceReply& outcome) { reply = outcome; });
    // Destroys the connection with the call still open. The callback must run all the same, and
    // its status is left unchecked.
    connection.reset();
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return reply.has_value(); }, 10s));
}

TEST_F(XPCServiceConnectionTest, ServiceEndsWhenItsCallerGoesAway) {
    const auto pidFile = testkit::TemporaryHome::root() / "service.pid";
    // Works on a copy of the environment, so the variable reaches the child alone.
    // g_environ_setenv may move the array, so its result has to be kept.
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, "LUMORA_TEST_CALLER", pidFile.c_str(), TRUE);
    const std::string self = testservice::executable().string();
    gchar* argv[] = {const_cast<gchar*>(self.c_str()), nullptr};
    GPid caller = 0;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would hide the caller's process id and waitpid below
    // could not collect it.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &caller, &error))
        << (error ? error->message : "");
    g_strfreev(environment);

    int servicePid = 0;
    EXPECT_TRUE(testkit::runMainLoopUntil(
        [&] {
            // Fails until the file is there. The caller renames it into place when complete, so
            // half a number is never read.
            std::ifstream in(pidFile);
            return static_cast<bool>(in >> servicePid);
        },
        20s));
    ASSERT_GT(servicePid, 0);
    EXPECT_FALSE(testservice::processGone(servicePid));

    // SIGKILL leaves the caller no chance to clean up, so the service has to notice the closed
    // connection by itself. It is the caller's child and not this process's, so it is followed by
    // its id instead of through liveChildren.
    kill(caller, SIGKILL);
    int status = 0;
    waitpid(caller, &status, 0);
    g_spawn_close_pid(caller);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return testservice::processGone(servicePid); }, 10s));
}

}  // namespace
