/*
 * Checks the life of a BackgroundJob: launching behind another job, sleeping, being cancelled or
 * asked to end, failing, and running as a group of workers. Jobs write events into a Journal from
 * their own threads, and the test thread waits for an event or for a job's end before it compares
 * the list. Atomic flags hold a job back until the test has looked at what happens behind it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/BackgroundJob.h"

using namespace std::chrono_literals;

namespace {

// What happened, in order, from any thread; waits are long so that a slow
// machine fails nothing and a fault fails instead of hanging.
class Journal {
public:
    // The event is added under the lock before the waiters wake, so a woken waiter finds it in the
    // list.
    void note(std::string event) {
        std::lock_guard lock(_mutex);
        _events.push_back(std::move(event));
        _changed.notify_all();
    }
    // Searches the whole list, so an event noted before the call counts as well. Returns false if
    // it has not come after 20 seconds.
    bool waitFor(const std::string& event) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(
            lock, 20s, [&] { return std::find(_events.begin(), _events.end(), event) != _events.end(); });
    }
    // Returns a copy, which stays valid while other threads go on noting.
    std::vector<std::string> events() {
        std::lock_guard lock(_mutex);
        return _events;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
};

// A job whose run() does what the test says and whose failures are written down.
class RecordingJob : public BackgroundJob {
public:
    // The journal is held by reference and must outlive the job. The body receives the job itself,
    // so that it can call sleep() on it.
    RecordingJob(Journal& journal, std::function<void(RecordingJob&)> body)
        : BackgroundJob("lumora-test-job"), _journal(journal), _body(std::move(body)) {}

    using BackgroundJob::sleep;

    Journal& journal() { return _journal; }

protected:
    void run() override { _body(*this); }
    // Adds a remark if the job already counts as ended, so a report that comes too late changes
    // the event text and fails the comparison.
    void failed(const std::string& what) override {
        _journal.note("failed: " + what + (hasEnded() ? " (after the end)" : ""));
    }

private:
    Journal& _journal;
    std::function<void(RecordingJob&)> _body;
};

}  // namespace

TEST(BackgroundJobTest, AJobThatThrowsStillEndsAndReportsItsFailure) {
    struct Case {
        std::string name;
        // Throws either a standard exception, whose what() is the expected text, or a plain int,
        // which has no text and needs the fixed wording.
        std::function<void()> thrower;
        std::string said;
    };
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("the disk caught fire"); }, "the disk caught fire"},
        {"non-standard", [] { throw 42; }, "a non-standard exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        auto job = std::make_shared<RecordingJob>(journal, [&c](RecordingJob&) { c.thrower(); });
        // The job after it must not be held up by the failure.
        auto next =
            BackgroundJob::make("lumora-test-next", [&journal](BackgroundJob&) { journal.note("next"); });
        job->launch();
        // Launched behind the failing job, so its note proves that a failure still lets the next
        // one start.
        next->launch(job);
        ASSERT_TRUE(job->waitUntilEnded(20s));
        ASSERT_TRUE(journal.waitFor("next"));
        EXPECT_EQ(job->failure(), c.said);
        EXPECT_EQ(journal.events(), (std::vector<std::string>{"failed: " + c.said, "next"}))
            << "reported once, before the job counted as ended";
        EXPECT_FALSE(next->failure());
    }
}

TEST(BackgroundJobTest, AJobWaitsForTheOneBeforeItAndRunsOnANamedThreadOfItsOwn) {
    Journal journal;
    std::atomic<bool> release{false};
    const auto caller = std::this_thread::get_id();
    auto first = std::make_shared<RecordingJob>(journal, [&](RecordingJob& job) {
        journal.note("first began");
        while (!release.load()) {
            job.sleep(10ms);
        }
        journal.note("first ended");
    });
    // Plain variables are enough here: the second job writes them, and the test reads them only
    // after waitUntilEnded() has returned.
    std::string threadName;
    bool onAnotherThread = false;
    auto second = BackgroundJob::make("lumora-a-long-job-name", [&](BackgroundJob&) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        onAnotherThread = std::this_thread::get_id() != caller;
        journal.note("second");
    });
    first->launch();
    second->launch(first);
    ASSERT_TRUE(journal.waitFor("first began"));
    // Gives the second job time to start wrongly. Without the pause the check below could pass
    // just because its thread had not got going yet.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second->hasEnded()) << "it waits while the first one runs";
    release = true;
    ASSERT_TRUE(second->waitUntilEnded(20s));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"first began", "first ended", "second"}));
    EXPECT_TRUE(onAnotherThread);
    EXPECT_EQ(threadName, "lumora-a-long-j") << "the kernel keeps 15 characters";
}

// The job sleeps for ten minutes but must end within 20 seconds, so only being woken lets it pass.
// Cancelling makes sleep() return false, while a request to end makes it return true and lets the
// body go on.
TEST(BackgroundJobTest, CancellingAndEndingWakeASleepingJob) {
    struct Case {
        std::string name;
        std::function<void(BackgroundJob&)> stop;
        bool sleepSays;  // what sleep() returns
    };
    const Case cases[] = {
        {"cancelled", [](BackgroundJob& job) { job.cancel(); }, false},
        {"asked to end", [](BackgroundJob& job) { job.requestEnd(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        auto job = std::make_shared<RecordingJob>(journal, [](RecordingJob& self) {
            self.journal().note("sleeping");
            self.journal().note(self.sleep(10min) ? "woke to go on" : "woke cancelled");
        });
        job->launch();
        ASSERT_TRUE(journal.waitFor("sleeping"));
        // The job notes "sleeping" just before it calls sleep(), so the stop may arrive slightly
        // before the sleep begins. The result has to be the same either way.
        c.stop(*job);
        ASSERT_TRUE(job->waitUntilEnded(20s));
        EXPECT_EQ(journal.events().back(), c.sleepSays ? "woke to go on" : "woke cancelled");
    }
}

TEST(BackgroundJobTest, AJobCancelledBeforeItsTurnNeverRuns) {
    Journal journal;
    std::atomic<bool> release{false};
    auto first = BackgroundJob::start("lumora-test-first", [&](BackgroundJob&) {
        while (!release.load()) {
            std::this_thread::sleep_for(5ms);
        }
    });
    auto waiting = BackgroundJob::start(
        "lumora-test-waiting", [&](BackgroundJob&) { journal.note("ran"); }, first);
    // The first job cannot end before the release below, so the cancellation is sure to arrive
    // while this one is still waiting. It must end all the same, without a note and without a
    // failure.
    waiting->cancel();
    release = true;
    ASSERT_TRUE(waiting->waitUntilEnded(20s));
    EXPECT_TRUE(journal.events().empty());
    EXPECT_FALSE(waiting->failure());
}

// The workers meet at a barrier: each adds itself to the count and waits until it reaches four.
// Worker 1 then throws, and wait() must pass that exception on only after all four have finished.
TEST(BackgroundJobTest, AGroupRunsItsWorkersAtOnceAndWaitsForAllBeforeItRethrows) {
    constexpr std::size_t kWorkers = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::size_t finished = 0;
    bool allMet = true;
    BackgroundJob::Group group("lumora-test-grp");
    for (std::size_t i = 0; i < kWorkers; ++i) {
        group.add([&, i] {
            // Guards the counters and the flag that the workers share. It is released while a
            // worker waits, and also when worker 1 throws.
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            // Each waits for all the others: only workers that run at once get past this.
            allMet = changed.wait_for(lock, 20s, [&] { return arrived == kWorkers; }) && allMet;
            ++finished;
            if (i == 1) {
                throw std::runtime_error("worker 1 failed");
            }
        });
    }
    try {
        group.wait();
        ADD_FAILURE() << "the worker's exception reaches the waiting thread";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "worker 1 failed");
    }
    EXPECT_TRUE(allMet);
    EXPECT_EQ(finished, kWorkers) << "every worker ended before wait() returned";
    group.wait();  // nothing left: returns at once, without throwing again
}
