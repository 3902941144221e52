/*
 * Starts a helper process on demand and exchanges D-Bus messages with it over a socket pair. A
 * call runs through perform(), which counts it and arms the idle timer, then callOnce(), which
 * sends it and sorts the errors, then connect(), which reuses the live service or spawns a new
 * one. They share a State, held by shared pointer so that queued calls can outlast the connection
 * object. Each start gets a run number, which keeps a late failure of an old service from ending
 * its successor. One deadline covers the start and the call.
 */
#include "Platform/XPCServiceConnection.h"

#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// The parent-death signal follows the thread that forked, not the process, so
// every service is spawned from one thread that lives as long as the program.
class SpawnThread {
public:
    // Queues the work and blocks until the spawn thread has run it, so the work may refer to the
    // caller's locals. Calling this from within such work would deadlock, as the one thread would
    // wait for itself.
    static void run(std::function<void()> work) {
        static SpawnThread* thread = new SpawnThread();  // never destroyed: its thread never ends
        // Shared between caller and loop: the caller may wake and return while the loop is still
        // letting go of the task's mutex.
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        {
            std::lock_guard lock(thread->mutex_);
            thread->tasks_.push_back(task);
        }
        thread->wake_.notify_one();
        std::unique_lock lock(task->mutex);
        task->finished.wait(lock, [&] { return task->done; });
    }

private:
    struct Task {
        std::function<void()> work;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };

    SpawnThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            std::shared_ptr<Task> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs without the queue's lock, so other callers can add tasks meanwhile.
            task->work();
            std::lock_guard lock(task->mutex);
            task->done = true;
            task->finished.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> tasks_;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void childSetup(gpointer parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The caller may have gone before the signal was armed.
    if (getppid() != *static_cast<pid_t*>(parent)) {
        // If the parent died between the fork and prctl(), its death signal will not come any
        // more, and the child would run on without an owner.
        _exit(127);
    }
}

// Asks the service to stop, so it can drop half-done work, and makes sure
// of it a little later.
void endProcess(GSubprocess* process) {
    g_subprocess_send_signal(process, SIGTERM);
    // The delayed block needs its own reference, because the caller drops its one right after this
    // returns.
    g_object_ref(process);
    DispatchQueue::global().asyncAfter(DispatchTime::seconds(2.0), [process] {
        g_subprocess_force_exit(process);  // nothing when it is gone already
        g_object_unref(process);
    });
}

XPCServiceReply failure(XPCServiceReply::Status status, std::string message) {
    XPCServiceReply reply;
    reply.status = status;
    reply.errorMessage = std::move(message);
    return reply;
}

// Frees the error and resets the pointer to null, so test the error's code before calling this.
std::string takeMessage(GError*& error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// Negative once the deadline has passed. Fractions are cut off, so 0.6 ms left counts as 0.
milliseconds remainingUntil(steady_clock::time_point deadline) {
    return std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
}

int timeoutArgument(milliseconds remaining) {
    // G_MAXINT means no timeout to GDBus.
    return static_cast<int>(std::clamp<milliseconds::rep>(remaining.count(), 1, INT_MAX - 1));
}

}  // namespace

// What the connection object, its running calls and the idle timers share. The mutex guards the
// mutable fields. Where both locks are needed, launchMutex is taken first; the mutex is not held
// during a spawn, handshake or call, so invalidate() can get in.
struct XPCServiceConnection::State {
    State(std::filesystem::path executable, std::string objectPath, std::string interfaceName)
        : executable(std::move(executable)),
          objectPath(std::move(objectPath)),
          interfaceName(std::move(interfaceName)) {}

    ~State() {
        std::lock_guard lock(mutex);
        closeLocked(false);
        g_clear_object(&cancellable);
    }

    // A running service as one call uses it; holds references.
    struct Link {
        GDBusConnection* connection = nullptr;
        GCancellable* cancellable = nullptr;
        std::uint64_t run = 0;
        // With references of its own, a call can go on using the connection object after
        // closeLocked() has dropped the State's.
        ~Link() {
            g_clear_object(&connection);
            g_clear_object(&cancellable);
        }
    };

    const std::filesystem::path executable;
    const std::string objectPath;
    const std::string interfaceName;

    std::mutex launchMutex;  // one start at a time
    mutable std::mutex mutex;
    GSubprocess* process = nullptr;
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = nullptr;  // of the current run; cancelled only by invalidation
    // The first start is run 1.
    std::uint64_t run = 0;                // counts the service's starts
    bool invalidated = false;
    int callsInFlight = 0;
    // Does not go down, unlike callsInFlight, so an idle timer can tell whether a call came and
    // went while it waited.
    std::uint64_t callsStarted = 0;
    milliseconds idleInterval = XPCServiceConnection::defaultIdleInterval;

    // The caller must hold the mutex. With kill the process is also sent signals, for a service
    // that may hang; without it, the closed socket alone tells the service to finish. Fields
    // already null are skipped, so a second close does nothing.
    void closeLocked(bool kill) {
        if (process && kill) {
            endProcess(process);
        }
        if (connection) {
            // The service sees the end of its socket and exits.
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
            g_clear_object(&connection);
        }
        g_clear_object(&process);
    }

    void endRun(std::uint64_t ended, bool kill) {
        std::lock_guard lock(mutex);
        // Say two calls time out on run 3. The first ends it and a new call starts run 4; the
        // second then asks to end run 3, finds 4 and leaves the new service alone.
        if (run == ended) {
            closeLocked(kill);
        }
    }

    bool connect(steady_clock::time_point deadline, Link& link, XPCServiceReply& failed);
    XPCServiceReply callOnce(const std::string& method, GVariant* parameters,
                             steady_clock::time_point deadline);
};

bool XPCServiceConnection::State::connect(steady_clock::time_point deadline, Link& link,
                                          XPCServiceReply& failed) {
    // Callers arriving during a start wait here, then find the finished connection below instead
    // of spawning a second service.
    std::lock_guard launch(launchMutex);
    GCancellable* runCancellable = nullptr;
    std::uint64_t thisRun = 0;
    {
        std::lock_guard lock(mutex);
        if (invalidated) {
            failed = failure(XPCServiceReply::Status::invalidated, "the connection was invalidated");
            return false;
        }
        if (connection && !g_dbus_connection_is_closed(connection)) {
            link.connection = G_DBUS_CONNECTION(g_object_ref(connection));
            link.cancellable = G_CANCELLABLE(g_object_ref(cancellable));
            link.run = run;
            return true;
        }
        // The service closed its end or died; make sure it is gone before starting anew.
        closeLocked(true);
        g_clear_object(&cancellable);
        cancellable = g_cancellable_new();
        // Kept apart from the State's reference, since the launch goes on without the lock.
        // Through the shared object, invalidate() can break off the handshake.
        runCancellable = G_CANCELLABLE(g_object_ref(cancellable));
        thisRun = ++run;
    }
    auto release = [&] { g_object_unref(runCancellable); };

    int ends[2];
    // Close-on-exec keeps both ends out of other child processes. A stray copy of our end would
    // stop the service from seeing the socket close.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failed =
            failure(XPCServiceReply::Status::launchFailed, std::string("socketpair: ") + g_strerror(errno));
        release();
        return false;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_take_stdin_fd(launcher, ends[1]);
    pid_t parent = getpid();
    g_subprocess_launcher_set_child_setup(launcher, childSetup, &parent, nullptr);
    const gchar* argv[] = {executable.c_str(), nullptr};
    GSubprocess* spawned = nullptr;
    GError* error = nullptr;
    // The error, the launcher and the parent's process id live on this stack, which holds because
    // run() waits for the spawn.
    SpawnThread::run([&] { spawned = g_subprocess_launcher_spawnv(launcher, argv, &error); });
    // As long as that copy were open, the death of the service would not show up here as the end
    // of the stream.
    g_object_unref(launcher);  // closes our copy of the service's end
    if (!spawned) {
        close(ends[0]);
        failed = failure(XPCServiceReply::Status::launchFailed, takeMessage(error));
        release();
        return false;
    }

    // On success the socket owns the descriptor; on failure it is still ours to close.
    GSocket* socket = g_socket_new_from_fd(ends[0], &error);
    if (!socket) {
        close(ends[0]);
        endProcess(spawned);
        g_object_unref(spawned);
        failed = failure(XPCServiceReply::Status::launchFailed, takeMessage(error));
        release();
        return false;
    }
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    // The handshake blocks this thread; the socket's timeout bounds it. Messages
    // are held back until the timeout is lifted again.
    auto seconds = (std::max<milliseconds::rep>(remainingUntil(deadline).count(), 1) + 999) / 1000;
    // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2. An expired deadline is
    // raised to 1 ms and gives 1, because 0 would switch the timeout off.
    g_socket_set_timeout(socket, static_cast<guint>(std::min<milliseconds::rep>(seconds, G_MAXUINT)));
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING);
    GDBusConnection* made =
        g_dbus_connection_new_sync(G_IO_STREAM(stream), nullptr, flags, nullptr, runCancellable, &error);
    // Lifted before messages flow, or a connection that is merely quiet would run into it.
    g_socket_set_timeout(socket, 0);
    g_object_unref(stream);
    g_object_unref(socket);
    if (!made) {
        // A service that failed the handshake may be stuck, so it is signalled rather than left to
        // notice the closed socket.
        endProcess(spawned);
        g_object_unref(spawned);
        auto status = XPCServiceReply::Status::launchFailed;
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            status = XPCServiceReply::Status::timedOut;
        } else if (g_cancellable_is_cancelled(runCancellable)) {
            status = XPCServiceReply::Status::invalidated;
        }
        failed = failure(status, "no connection to " + executable.string() + ": " + takeMessage(error));
        release();
        return false;
    }
    g_dbus_connection_start_message_processing(made);

    std::lock_guard lock(mutex);
    // An invalidate() that came during the launch found no connection to close, so the new one is
    // closed here. The process needs no signal, as it sees its socket end.
    if (invalidated || run != thisRun) {
        g_dbus_connection_close(made, nullptr, nullptr, nullptr);
        g_object_unref(made);
        g_object_unref(spawned);
        failed = failure(XPCServiceReply::Status::invalidated, "the connection was invalidated");
        release();
        return false;
    }
    // The references to the connection and the process pass to the State; the call gets one more
    // on the connection.
    connection = made;
    process = spawned;
    link.connection = G_DBUS_CONNECTION(g_object_ref(made));
    link.cancellable = runCancellable;  // takes our reference
    link.run = thisRun;
    return true;
}

XPCServiceReply XPCServiceConnection::State::callOnce(const std::string& method, GVariant* parameters,
                                                      steady_clock::time_point deadline) {
    Link link;
    XPCServiceReply reply;
    if (!connect(deadline, link, reply)) {
        return reply;
    }
    milliseconds remaining = remainingUntil(deadline);
    // The start may have used up the time. The method is then not sent at all.
    if (remaining.count() <= 0) {
        endRun(link.run, true);
        return failure(XPCServiceReply::Status::timedOut, "the service took too long to start");
    }
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(
        link.connection, nullptr, objectPath.c_str(), interfaceName.c_str(), method.c_str(), parameters,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutArgument(remaining), link.cancellable, &error);
    if (result) {
        reply.status = XPCServiceReply::Status::success;
        // Takes over the reference to the result instead of adding one.
        reply.value = Glib::VariantContainerBase(result, false);
        return reply;
    }
    bool wasInvalidated = false;
    {
        std::lock_guard lock(mutex);
        wasInvalidated = invalidated;
    }
    // Tested first because closing the connection in invalidate() can surface as another error
    // than a cancellation.
    if (wasInvalidated || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        reply = failure(XPCServiceReply::Status::invalidated, takeMessage(error));
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        endRun(link.run, true);
        reply = failure(XPCServiceReply::Status::timedOut, takeMessage(error));
    } else if (g_dbus_error_is_remote_error(error)) {
        reply = failure(XPCServiceReply::Status::remoteError, takeMessage(error));
    } else {
        // The connection itself failed, for instance because the service died. Ending the run lets
        // the next call start a new one.
        endRun(link.run, true);
        reply = failure(XPCServiceReply::Status::interrupted, takeMessage(error));
    }
    return reply;
}

namespace {

XPCServiceReply perform(const std::shared_ptr<XPCServiceConnection::State>& state, const std::string& method,
                        const Glib::VariantContainerBase& parameters, milliseconds timeout) {
    // Fixed before anything else, so waiting for another caller's start counts against the timeout
    // too.
    const auto deadline = steady_clock::now() + timeout;
    {
        std::lock_guard lock(state->mutex);
        if (state->invalidated) {
            return failure(XPCServiceReply::Status::invalidated, "the connection was invalidated");
        }
        ++state->callsInFlight;
        ++state->callsStarted;
    }
    XPCServiceReply reply = state->callOnce(method, const_cast<GVariant*>(parameters.gobj()), deadline);
    if (reply.status == XPCServiceReply::Status::timedOut) {
        ZRLog("[XPCServiceConnection] - " + state->executable.filename().string() + " did not answer " +
              method + " in time and was ended");
    }

    std::lock_guard lock(state->mutex);
    --state->callsInFlight;
    // The last call to finish arms the timer. If it notes 5 started calls and a sixth comes and
    // goes before it fires, it finds 6 and does nothing; the sixth has armed its own.
    if (state->callsInFlight == 0 && state->connection && !state->invalidated) {
        // Closes the connection, and so ends the service, once no call came for a while.
        const std::uint64_t started = state->callsStarted;
        const double seconds = static_cast<double>(state->idleInterval.count()) / 1000.0;
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(seconds), std::weak_ptr(state),
                                         [started](XPCServiceConnection::State& idle) {
                                             std::lock_guard lock(idle.mutex);
                                             if (idle.callsInFlight == 0 && idle.callsStarted == started) {
                                                 idle.closeLocked(false);
                                             }
                                         });
    }
    return reply;
}

void checkParameters(const Glib::VariantContainerBase& parameters) {
    // An empty container, whose pointer is null, passes and stands for a call without arguments.
    ZRAssert(!parameters.gobj() ||
                 g_variant_is_of_type(const_cast<GVariant*>(parameters.gobj()), G_VARIANT_TYPE_TUPLE),
             "the parameters of a service call must be a tuple");
}

}  // namespace

// Starts no process; the first call does.
XPCServiceConnection::XPCServiceConnection(std::filesystem::path executable, std::string objectPath,
                                           std::string interfaceName)
    : state_(
          std::make_shared<State>(std::move(executable), std::move(objectPath), std::move(interfaceName))) {}

XPCServiceConnection::~XPCServiceConnection() {
    invalidate();
}

void XPCServiceConnection::call(const std::string& method, const Glib::VariantContainerBase& parameters,
                                milliseconds timeout, ReplyHandler reply) {
    checkParameters(parameters);
    // Captures the State and not this, so the connection may be destroyed while the call is queued
    // or running. The call occupies a worker thread until its outcome is known.
    DispatchQueue::global().async([state = state_, method, parameters, timeout, reply = std::move(reply)] {
        XPCServiceReply outcome = perform(state, method, parameters, timeout);
        DispatchQueue::main().async([reply, outcome] { reply(outcome); });
    });
}

XPCServiceReply XPCServiceConnection::callSync(const std::string& method,
                                               const Glib::VariantContainerBase& parameters,
                                               milliseconds timeout) {
    checkParameters(parameters);
    return perform(state_, method, parameters, timeout);
}

void XPCServiceConnection::invalidate() {
    GCancellable* pending = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->invalidated) {
            return;
        }
        // Set under the same lock connect() takes: a launch either sees the flag and stops, or has
        // already stored the cancellable picked up below.
        state_->invalidated = true;
        if (state_->cancellable) {
            pending = G_CANCELLABLE(g_object_ref(state_->cancellable));
        }
        state_->closeLocked(false);
    }
    // Outside the lock: cancellation runs GDBus's handlers at once.
    if (pending) {
        g_cancellable_cancel(pending);
        g_object_unref(pending);
    }
}

bool XPCServiceConnection::isInvalidated() const {
    std::lock_guard lock(state_->mutex);
    return state_->invalidated;
}

// Read when a timer is armed, so a timer already waiting keeps the old interval.
void XPCServiceConnection::setIdleInterval(milliseconds interval) {
    std::lock_guard lock(state_->mutex);
    state_->idleInterval = interval;
}

int XPCServiceConnection::processIdentifier() const {
    std::lock_guard lock(state_->mutex);
    // Stays 0 during a start, as the process is stored after the handshake. GLib gives no
    // identifier for a process that has exited, which also yields 0.
    const gchar* identifier = state_->process ? g_subprocess_get_identifier(state_->process) : nullptr;
    return identifier ? std::atoi(identifier) : 0;
}

const std::filesystem::path& XPCServiceConnection::executablePath() const {
    // Needs no lock, as the path is const; the reference is valid as long as this connection
    // exists.
    return state_->executable;
}
