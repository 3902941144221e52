#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Long work on a thread of its own: a transfer, an external program, a copy
// to another disk, a wait for another job.
//
// Which way to start work:
//  - DispatchQueue::global(): short work that never blocks for long;
//  - OperationQueue: many pieces of work that take turns under a limit;
//  - BackgroundJob: one piece of long work that starts at once, may have to
//    wait for the job before it (two jobs that write the same files never
//    overlap), and is cancelled, asked to end, or waited for.
// Nothing else starts a short-lived thread; a service loop that lives as long
// as its owner keeps a named thread of its own.
//
// A job always ends. An exception that escapes run() is logged and handed to
// failed() (which tells the job's owner, a download its error), and only then
// does the job count as ended, so whoever waits for it goes on.
//
//     auto job = BackgroundJob::start("lumora-copy", [file](BackgroundJob& job) {
//         copy(file, [&] { return job.isCancelled(); });
//     });
class BackgroundJob : public std::enable_shared_from_this<BackgroundJob> {
public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void(BackgroundJob&)>;
    using FailureHandler = std::function<void(const std::string& what)>;

    // A job that runs the work; onFailure is its failed().
    static std::shared_ptr<BackgroundJob> make(std::string name, Work work, FailureHandler onFailure = {});
    // make() and launch() in one.
    static std::shared_ptr<BackgroundJob> start(std::string name, Work work,
                                                std::shared_ptr<BackgroundJob> previous = nullptr,
                                                FailureHandler onFailure = {});

    // The name is the thread's (at most 15 characters are shown).
    explicit BackgroundJob(std::string name);
    virtual ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Runs the job on a new thread once `previous` (when given) has ended.
    // A job cancelled before it runs ends without running. Once only; the
    // thread holds the job until it ended. A thread that cannot be made is a
    // failure like an exception.
    void launch(std::shared_ptr<BackgroundJob> previous = nullptr);

    // Stop soon; run() looks at isCancelled() and decides when.
    void cancel();
    // Finish what is under way and end (a recording keeps what it has).
    void requestEnd();
    bool isCancelled() const { return _cancelled.load(std::memory_order_acquire); }
    bool isEndRequested() const { return _endRequested.load(std::memory_order_acquire); }

    bool hasEnded() const;
    void waitUntilEnded() const;
    // False when the job had not ended in time.
    bool waitUntilEnded(Clock::duration timeout) const;
    // What the exception that ended run() said; nothing when none did.
    std::optional<std::string> failure() const;

    const std::string& name() const { return _name; }

    // Workers that run at once, each on a thread of its own, named after the
    // group; wait() returns when every one of them has ended and rethrows the
    // first exception that escaped one. A worker that cannot get a thread
    // runs on the caller's when it waits. A group left without wait() (an
    // exception on the way out) tells its workers to stop, then waits.
    class Group {
    public:
        explicit Group(std::string name, std::function<void()> stopWorkers = {})
            : _name(std::move(name)), _stopWorkers(std::move(stopWorkers)) {}
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;

        void add(std::function<void()> worker);
        void wait();

    private:
        std::string _name;
        std::function<void()> _stopWorkers;
        std::vector<std::thread> _threads;
        std::vector<std::function<void()>> _unstarted;
        std::mutex _mutex;
        std::exception_ptr _failure;
    };

protected:
    virtual void run() = 0;
    // run() threw, or the job could not start: tell whoever must know. On the
    // job's thread (the launching one when no thread could be made), before
    // the job counts as ended. An exception escaping it is logged.
    virtual void failed(const std::string& what) {}
    // Sleeps until the time passed, the job is cancelled or its end asked
    // for; false when it was cancelled.
    bool sleep(Clock::duration duration);

private:
    void execute(std::shared_ptr<BackgroundJob> previous);
    void fail(const std::string& what);
    void end();

    const std::string _name;
    std::atomic<bool> _cancelled{false};
    std::atomic<bool> _endRequested{false};
    std::atomic<bool> _launched{false};
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _ended = false;                  // guarded by _mutex
    std::optional<std::string> _failure;  // guarded by _mutex
};
