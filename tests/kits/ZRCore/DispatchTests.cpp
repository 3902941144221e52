/*
 * Checks the main and global DispatchQueue. The main queue runs its items on the main thread in
 * order, also inside nested loops, and lets delayed items in at their deadlines; it moves only
 * while the test runs the main loop. The global queue runs items on worker threads, so its tests
 * block on condition variables instead. Further tests cover syncOrNow(), items that throw, and
 * work queued while the process exits.
 */
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/Dispatch.h"
#include "testkit/TestEnvironment.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

// A flag a worker can wait on without the main loop.
class Signal {
public:
    // Sets the flag under the lock, so that a waiter cannot miss the change between its check and
    // its sleep.
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        condition_.notify_all();
    }
    // Returns at once if the flag is already set, and false if the time runs out.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, timeout, [this] { return set_; });
    }
    bool isSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool set_ = false;
};

}  // namespace

TEST(DispatchTest, MainThreadIsTheFirstThread) {
    EXPECT_TRUE(DispatchQueue::isMainThread());
    // Starts as true, so that only an answer from the worker can turn it false. The join comes
    // before the read.
    bool onWorker = true;
    std::thread([&] { onWorker = DispatchQueue::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(DispatchTest, MainQueueRunsWorkFromEveryThreadOnTheMainThreadInOrder) {
    constexpr int kThreads = 4;
    constexpr int kItems = 200;
    // One list for each producer thread and a last one for the main thread. Items append to them
    // without a lock, which is sound only because the items run on one thread.
    std::vector<std::vector<int>> seen(kThreads + 1);
    std::atomic<int> offMain{0};
    auto item = [&](int producer, int index) {
        return [&, producer, index] {
            if (!DispatchQueue::isMainThread()) {
                ++offMain;
            }
            seen[producer].push_back(index);
        };
    };
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kThreads; ++producer) {
        producers.emplace_back([&, producer] {
            for (int index = 0; index < kItems; ++index) {
                DispatchQueue::main().async(item(producer, index));
            }
        });
    }
    // The main thread queues its own 200 items while the producers may still be busy.
    for (int index = 0; index < kItems; ++index) {
        DispatchQueue::main().async(item(kThreads, index));
    }
    EXPECT_TRUE(seen[kThreads].empty()) << "queued work never runs inline";
    for (auto& producer : producers) {
        producer.join();
    }
    // Waits until each of the five lists holds 200 entries.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] {
        for (const auto& list : seen) {
            if (list.size() != kItems) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(offMain, 0);
    std::vector<int> expected(kItems);
    for (int index = 0; index < kItems; ++index) {
        expected[index] = index;
    }
    // Each list must count from 0 to 199. Order is checked within a producer only, since how the
    // threads interleave is left open.
    for (const auto& list : seen) {
        EXPECT_EQ(list, expected);
    }
}

TEST(DispatchTest, WorkQueuedByWorkRunsAfterWhatWasQueuedBefore) {
    std::vector<std::string> order;
    // The first item queues "c" while "b" is already waiting, so "c" must go to the end and not
    // run next.
    DispatchQueue::main().async([&] {
        order.push_back("a");
        DispatchQueue::main().async([&] { order.push_back("c"); });
    });
    DispatchQueue::main().async([&] { order.push_back("b"); });
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DispatchTest, WorkThatKeepsQueueingWorkLetsTheLoopDraw) {
    // An idle source at the priority GDK draws frames at.
    bool drew = false;
    GSource* redraw = g_idle_source_new();
    // A lower number is more urgent in GLib. This makes 120, which is less urgent than the default
    // priority of 0 and more urgent than a default idle source at 200.
    g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        redraw,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &drew, nullptr);
    g_source_attach(redraw, nullptr);
    // The context took its own reference when the source was attached, so this one is no longer
    // needed.
    g_source_unref(redraw);

    bool stop = false;
    int passes = 0;
    // Each pass queues a copy of the function, so the queue is not empty until the stop flag is
    // set. If the queue kept the loop to itself, the redraw source would never get its turn.
    std::function<void()> again = [&] {
        ++passes;
        if (!stop) {
            DispatchQueue::main().async(again);
        }
    };
    DispatchQueue::main().async(again);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return drew; }));
    stop = true;
    // Lets the last queued pass run before the locals it refers to go out of scope.
    testkit::runMainLoopUntilIdle();
    EXPECT_GT(passes, 0);
}

// As a modal dialog runs: a nested loop until the condition holds.
void runNestedLoopUntil(const std::function<bool()>& condition) {
    // The assertion leaves only this helper when it fails, so the item that called it still goes
    // on to its end.
    ASSERT_TRUE(testkit::runMainLoopUntil(condition)) << "the nested loop never saw the work it waited for";
}

// The modal item waits in a loop of its own until five events are there: its own beginning and the
// four items behind it. The item queued from outside was already in line, so it comes before those
// queued from within. "modal ends" makes the sixth event.
TEST(DispatchTest, ItemsBehindAnItemInANestedLoopRunInsideItInTheirOrder) {
    std::vector<std::string> order;
    auto record = [&](std::string name) { return [&order, name] { order.push_back(name); }; };
    DispatchQueue::main().async([&] {
        order.push_back("modal begins");
        DispatchQueue::main().async(record("queued by the modal item"));
        // Joined at once, so the worker's item is certain to be in the queue before the delayed
        // one is added.
        std::thread([&] { DispatchQueue::main().async(record("queued by a worker meanwhile")); }).join();
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(0.05),
                                         record("due while the modal item waits"));
        runNestedLoopUntil([&] { return order.size() == 5; });
        order.push_back("modal ends");
    });
    DispatchQueue::main().async(record("queued behind the modal item"));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "queued behind the modal item",
                                               "queued by the modal item", "queued by a worker meanwhile",
                                               "due while the modal item waits", "modal ends"}));
}

// The outer item waits for the inner one, which waits for the innermost. Each loop ends on the
// latest event, so the inner item has to finish completely before the outer one can go on.
TEST(DispatchTest, NestedLoopsInsideNestedLoopsUnwindInnermostFirst) {
    std::vector<std::string> order;
    DispatchQueue::main().async([&] {
        order.push_back("outer begins");
        DispatchQueue::main().async([&] {
            order.push_back("inner begins");
            DispatchQueue::main().async([&] { order.push_back("innermost"); });
            runNestedLoopUntil([&] { return order.back() == "innermost"; });
            order.push_back("inner ends");
        });
        runNestedLoopUntil([&] { return order.back() == "inner ends"; });
        order.push_back("outer ends");
    });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner begins", "innermost", "inner ends",
                                               "outer ends"}));

    // Afterwards the queue runs at its usual pace again.
    bool later = false;
    // Queued only after both nested loops have ended, to show that the queue still serves the
    // ordinary loop.
    DispatchQueue::main().async([&] { later = true; });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return later; }));
}

TEST(DispatchTest, AsyncAfterWaitsForItsDeadline) {
    // Read before the item is queued, so the measured time covers the whole delay and cannot come
    // out short.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    bool ran = false;
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(0.2), [&] {
        waited = std::chrono::steady_clock::now() - start;
        ran = true;
    });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return ran; }));
    EXPECT_GE(waited, 200ms);
}

// Deadlines that are negative or not a number count as due now and keep their place among the
// ordinary items, which is why "past deadline" falls between the two "now" entries. Of the two
// items at 0.05 seconds, the one queued first runs first.
TEST(DispatchTest, DelayedItemsRunInDeadlineOrderAfterReadyOnes) {
    std::vector<std::string> order;
    auto record = [&](std::string name) { return [&order, name] { order.push_back(name); }; };
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(0.15), record("late"));
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.05, record("soon"));
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(0.05), record("soon, queued second"));
    DispatchQueue::main().async(record("now"));
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(-1), record("past deadline"));
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(NAN), record("no deadline"));
    DispatchQueue::main().async(record("now, after"));
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(1e300), record("far future"));
    // Eight items are queued but only seven awaited, as the deadline of 1e300 seconds never comes.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return order.size() == 7; }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "past deadline", "no deadline", "now, after", "soon",
                                               "soon, queued second", "late"}));
}

TEST(DispatchTest, GlobalAsyncAfterRunsOnAWorkerWithoutTheMainLoop) {
    Signal done;
    // Starts as true, so that only the item itself can clear it.
    std::atomic<bool> onMain{true};
    DispatchQueue::global().asyncAfter(DispatchTime::seconds(0.05), [&] {
        onMain = DispatchQueue::isMainThread();
        done.set();
    });
    // Blocks the main thread without running its loop, so the timer cannot depend on that loop.
    ASSERT_TRUE(done.waitFor(10s));
    EXPECT_FALSE(onMain);
}

TEST(DispatchTest, GlobalQueueRunsItemsAtTheSameTime) {
    // Each item waits for all the others to start: only a concurrent queue
    // gets through.
    constexpr int kItems = 4;
    std::mutex mutex;
    std::condition_variable condition;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < kItems; ++i) {
        DispatchQueue::global().async([&] {
            // Held while the count changes and given up during the wait, which lets the other
            // items in to be counted.
            std::unique_lock lock(mutex);
            ++started;
            condition.notify_all();
            if (condition.wait_for(lock, 20s, [&] { return started == kItems; })) {
                ++finished;
                condition.notify_all();
            }
        });
    }
    std::unique_lock lock(mutex);
    // Waiting gives up the lock as well. The 30 seconds here are longer than the 20 an item waits,
    // so the items give up first.
    EXPECT_TRUE(condition.wait_for(lock, 30s, [&] { return finished == kItems; }));
}

TEST(DispatchTest, GlobalQueueGrowsWhenEveryWorkerIsBlocked) {
    // More items than processors, each blocked until all have started, as
    // work that waits for other work can be: a fixed pool would deadlock.
    constexpr int kItems = 40;
    // The shared state belongs to the closures as well as to the test. If the wait below times
    // out, items that are still blocked do not lose the mutex under them.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto started = std::make_shared<int>(0);
    auto released = std::make_shared<int>(0);
    for (int i = 0; i < kItems; ++i) {
        DispatchQueue::global().async([state, started, released] {
            std::unique_lock lock(state->first);
            ++*started;
            state->second.notify_all();
            // Forty items have to be inside this wait together, so the pool must add workers while
            // none of the present ones is free.
            if (state->second.wait_for(lock, 30s, [&] { return *started == kItems; })) {
                ++*released;
                state->second.notify_all();
            }
        });
    }
    std::unique_lock lock(state->first);
    EXPECT_TRUE(state->second.wait_for(lock, 60s, [&] { return *released == kItems; }))
        << *started << " of " << kItems << " items started";
}

TEST(DispatchTest, SyncOrNowOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    // No loop runs between this call and the check, so an item that was merely queued would not
    // have run by then.
    DispatchQueue::main().syncOrNow([&] { ran = true; });
    EXPECT_TRUE(ran);

    // From inside a main-queue item too, where a plain sync would deadlock.
    bool nested = false;
    DispatchQueue::main().async([&] { DispatchQueue::main().syncOrNow([&] { nested = true; }); });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return nested; }));

    // The global queue never makes the main thread wait for a worker.
    bool globalRanHere = false;
    // Called on the main thread, the global queue also runs the block right there, and
    // isMainThread() confirms it.
    DispatchQueue::global().syncOrNow([&] { globalRanHere = DispatchQueue::isMainThread(); });
    EXPECT_TRUE(globalRanHere);
}

TEST(DispatchTest, SyncOrNowFromAWorkerWaitsForTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    // The worker blocks in syncOrNow() until the loop below runs its block. It then copies the
    // flag, which shows that the block had finished before the call returned.
    std::thread worker([&] {
        DispatchQueue::main().syncOrNow([&] { ranOnMain = DispatchQueue::isMainThread(); });
        ranBeforeReturn = ranOnMain.load();
        returned = true;
    });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(ranBeforeReturn);
}

// The block throws on the main thread, but the exception has to surface in the worker that waits
// for it. The main loop must not see it.
TEST(DispatchTest, SyncOrNowHandsTheExceptionToTheWaitingThread) {
    std::string caught;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        try {
            DispatchQueue::main().syncOrNow([] { throw std::runtime_error("no such download"); });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        returned = true;
    });
    // The loop has to run here, since the worker cannot return before the main thread has taken
    // its block.
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return returned.load(); }));
    // Joined before the text is read, because it is a plain string that the worker wrote.
    worker.join();
    EXPECT_EQ(caught, "no such download");

    // The main queue goes on afterwards.
    bool later = false;
    DispatchQueue::main().async([&] { later = true; });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return later; }));
}

// One way to fail on one queue, with the text that must appear in the log.
struct ThrowingCase {
    const char* queue;
    bool standard;
    const char* logged;
};

// GoogleTest finds this by its name and argument type and uses it to print a readable parameter.
void PrintTo(const ThrowingCase& value, std::ostream* out) {
    *out << value.queue << (value.standard ? ", std::exception" : ", other exception");
}

class DispatchThrowingTest : public ::testing::TestWithParam<ThrowingCase> {};

TEST_P(DispatchThrowingTest, AThrowingItemIsLoggedAndTheQueueGoesOn) {
    const auto& param = GetParam();
    const bool onMain = std::string(param.queue) == "main";
    DispatchQueue& queue = onMain ? DispatchQueue::main() : DispatchQueue::global();
    // More failures than a pool has workers, so a worker that died of one shows.
    const int failures = onMain ? 3 : 100;
    // Counts the items that run after the failures. It is atomic because the global queue runs
    // them on several threads.
    std::atomic<int> after{0};
    Signal done;

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < failures; ++i) {
        // Copies the one flag it needs, since the items run later and on the global queue also on
        // another thread.
        queue.async([standard = param.standard] {
            if (standard) {
                throw std::runtime_error("the extractor broke");
            }
            throw 42;
        });
    }
    for (int i = 0; i < failures; ++i) {
        queue.async([&] {
            // The increment returns a different number to each item, so exactly one of them sees
            // the full count and sets the signal.
            if (++after == failures) {
                done.set();
            }
        });
    }
    // The main queue moves only if this thread runs the loop. The global queue needs nothing from
    // it, so the thread may block.
    bool finished = onMain ? testkit::runMainLoopUntil([&] { return done.isSet(); }) : done.waitFor(30s);
    // Taken before the assertion, so that stderr is given back even when the test stops there.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    EXPECT_THAT(log, HasSubstr(param.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Queues, DispatchThrowingTest,
    ::testing::Values(
        ThrowingCase{"main", true, "A work item on the main queue threw: the extractor broke"},
        ThrowingCase{"main", false, "A work item on the main queue threw a non-standard exception"},
        ThrowingCase{"global", true, "A work item on the global queue threw: the extractor broke"},
        ThrowingCase{"global", false, "A work item on the global queue threw a non-standard exception"}),
    [](const auto& info) {
        // Joins queue and kind into names such as "mainStandard" and "globalNonStandard", without
        // the spaces or commas a test name may not have.
        return std::string(info.param.queue) + (info.param.standard ? "Standard" : "NonStandard");
    });

TEST(DispatchDeathTest, ThePoolStartsNothingOnceExitHasBegun) {
    // This style starts the test program afresh for the child process, so the child does not
    // inherit a pool whose threads a plain fork would leave behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 0 and its stderr must lack the item's text. Exit handlers run
    // in reverse order of registration, so the one registered first here comes last.
    EXPECT_EXIT(
        {
            // Registered before the pool exists, so it runs after the pool has
            // seen the exit begin, as destructors of early statics do.
            std::atexit([] {
                // Queued when the exit is already under way. If it did run, it would write
                // straight to stderr, where the parent process looks for the text.
                DispatchQueue::global().async([] {
                    static const char text[] = "queued during exit ran\n";
                    (void)!write(2, text, sizeof text - 1);
                });
                // Time for a worker to pick it up, were the pool still taking work.
                std::this_thread::sleep_for(300ms);
            });
            Signal ready;
            DispatchQueue::global().async([&] { ready.set(); });
            ready.waitFor(10s);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(HasSubstr("queued during exit ran")));
}
