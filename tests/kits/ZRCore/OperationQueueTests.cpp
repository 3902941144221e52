/*
 * Checks how OperationQueue limits, orders, cancels and waits for its operations, and what happens
 * when one throws or the queue is destroyed. A Gate holds operations at a known point: each
 * reports itself in enter and blocks, the test waits for that with waitUntil, acts on the queue,
 * and then calls open. Waiting first matters, because without it an operation might not have
 * started yet. Gates and result flags are shared pointers copied into the operations, so they live
 * on even when an operation outlasts its queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZRCore/OperationQueue.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

// Operations wait at the gate until the test opens it; the test waits for a
// condition over what they recorded. Every wait has a generous timeout, so a
// fault fails the test instead of hanging it.
struct Gate {
    // Guards the fields below while operations are running.
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;  // how many waiting operations may pass
    int running = 0;
    // The highest value running has reached, which shows whether the limit was kept and also
    // reached.
    int peak = 0;
    std::vector<int> started;

    void enter(int index) {
        std::unique_lock lock(mutex);
        started.push_back(index);
        peak = std::max(peak, ++running);
        // Operations and the test wait on the same condition variable, so everyone is woken;
        // waking a single waiter could pick the wrong side.
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return opened > 0; });
        // Each operation uses up one pass. After open(1) with three waiting, the first to wake
        // brings opened back to 0 and the others go on waiting.
        --opened;
        --running;
        changed.notify_all();
    }

    void open(int count = 1) {
        std::lock_guard lock(mutex);
        opened += count;
        changed.notify_all();
    }

    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // the mutex or call open. False means the time ran out.
    template <class Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return predicate(); });
    }
};

}  // namespace

class OperationQueueLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(OperationQueueLimitTest, RunsAtMostTheLimitAtOnceInTheOrderAdded) {
    const int limit = GetParam();
    // Three full rounds and one more: 4 operations for a limit of 1, and 10 for a limit of 3.
    const int total = 3 * limit + 1;
    auto gate = std::make_shared<Gate>();
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(limit);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), limit);
    for (int i = 0; i < total; ++i) {
        queue.addOperation([gate, i] { gate->enter(i); });
    }
    // The count covers running and waiting operations alike. The gate is still closed, so none has
    // finished and the number is exact.
    EXPECT_EQ(queue.operationCount(), static_cast<size_t>(total));
    // Let them through one at a time, each time once the queue is full again.
    for (int released = 0; released < total; ++released) {
        // With a limit of 3 and 10 operations this stays at 3 until 7 have been released, then
        // falls to 2 and 1, as too few are left to fill the queue.
        const int expectedRunning = std::min(limit, total - released);
        ASSERT_TRUE(gate->waitUntil([&] { return gate->running >= expectedRunning; }));
        gate->open();
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_EQ(gate->peak, limit);
    // With one slot the next operation enters only after the last has finished, so the order is
    // fixed. With three, operations started together may reach the gate in any order.
    if (limit == 1) {
        std::vector<int> order(total);
        for (int i = 0; i < total; ++i) {
            order[i] = i;
        }
        EXPECT_EQ(gate->started, order);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, OperationQueueLimitTest, ::testing::Values(1, 3));

TEST(OperationQueueTest, CancelledBeforeItStartsAnOperationNeverRuns) {
    auto gate = std::make_shared<Gate>();
    auto laterRan = std::make_shared<std::atomic<bool>>(false);
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto first = queue.addOperation([gate] { gate->enter(0); });
    auto later = queue.addOperation([laterRan] { *laterRan = true; });
    // The first operation now holds the only slot, so the second is certain to be still waiting
    // when it is cancelled.
    ASSERT_TRUE(gate->waitUntil([&] { return gate->running == 1; }));
    EXPECT_TRUE(first->isExecuting());

    later->cancel();
    EXPECT_TRUE(later->isCancelled());
    EXPECT_TRUE(later->isFinished());
    // A waiting operation counts as finished once cancelled and leaves the count at once, so only
    // the running one remains.
    EXPECT_EQ(queue.operationCount(), 1u);

    gate->open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(*laterRan);
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(first->isCancelled());
}

TEST(OperationQueueTest, ARunningOperationSeesItsCancellation) {
    auto gate = std::make_shared<Gate>();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    OperationQueue queue;
    auto operation = queue.addOperation([gate, sawCancel](OperationQueue::Operation& self) {
        gate->enter(0);
        *sawCancel = self.isCancelled();
    });
    // Cancelling before the start would keep the operation from running, and the flag would stay
    // false.
    ASSERT_TRUE(gate->waitUntil([&] { return gate->running == 1; }));
    // This does not interrupt a running operation; it sets a flag that the operation can read
    // through its argument.
    operation->cancel();
    gate->open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(*sawCancel);
    EXPECT_TRUE(operation->isFinished());
}

TEST(OperationQueueTest, CancelAllStopsWaitingOperationsAndFlagsRunningOnes) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.addOperation([gate, sawCancel](OperationQueue::Operation& self) {
        gate->enter(0);
        *sawCancel = self.isCancelled();
    });
    std::vector<std::shared_ptr<OperationQueue::Operation>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(queue.addOperation([ran] { ++*ran; }));
    }
    ASSERT_TRUE(gate->waitUntil([&] { return gate->running == 1; }));
    queue.cancelAllOperations();
    // Falls from 4 to 1: the three waiting operations leave at once, while the running one counts
    // until it returns.
    EXPECT_EQ(queue.operationCount(), 1u);
    gate->open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(*sawCancel);
    EXPECT_EQ(*ran, 0);
    for (const auto& operation : waiting) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }

    // The queue takes new work afterwards.
    queue.addOperation([ran] { ++*ran; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(*ran, 1);
}

TEST(OperationQueueTest, WaitingCoversOperationsAddedByOperations) {
    OperationQueue queue;
    auto order = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    queue.setMaxConcurrentOperationCount(1);
    // The queue is captured by reference, which holds because the wait below ends before the queue
    // goes out of scope.
    queue.addOperation([&queue, order, mutex] {
        {
            std::lock_guard lock(*mutex);
            order->push_back("first");
        }
        queue.addOperation([order, mutex] {
            std::lock_guard lock(*mutex);
            order->push_back("added by the first");
        });
    });
    // The first operation still counts while it adds the second, so the count does not touch zero
    // between them and the wait covers both.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(*order, (std::vector<std::string>{"first", "added by the first"}));
}

TEST(OperationQueueTest, ALimitOfZeroHoldsOperationsBackUntilRaised) {
    auto gate = std::make_shared<Gate>();
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(0);
    for (int i = 0; i < 2; ++i) {
        queue.addOperation([gate, i] { gate->enter(i); });
    }
    EXPECT_EQ(queue.operationCount(), 2u);
    // Raising the limit must itself start the waiting operations, as nothing else happens that
    // could set them off.
    queue.setMaxConcurrentOperationCount(2);
    EXPECT_TRUE(gate->waitUntil([&] { return gate->running == 2; }));
    gate->open(2);
    queue.waitUntilAllOperationsAreFinished();

    // A negative limit selects the default.
    queue.setMaxConcurrentOperationCount(-7);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), OperationQueue::defaultMaxConcurrentOperationCount);
}

TEST(OperationQueueTest, AThrowingOperationIsLoggedAndTheQueueGoesOn) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto ran = std::make_shared<std::atomic<int>>(0);
    ::testing::internal::CaptureStderr();
    // Standard error is captured before this point because the operation may run, and log, as soon
    // as it is added. The log is read only after the wait, when all three have ended.
    auto failing = queue.addOperation([] { throw std::runtime_error("probe failed"); });
    queue.addOperation([] { throw 7; });
    // With a limit of 1 this runs only if both throwing operations gave their slot back.
    queue.addOperation([ran] { ++*ran; });
    queue.waitUntilAllOperationsAreFinished();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(*ran, 1);
    EXPECT_TRUE(failing->isFinished());
    EXPECT_THAT(log, HasSubstr("An operation threw: probe failed"));
    EXPECT_THAT(log, HasSubstr("An operation threw a non-standard exception"));
}

TEST(OperationQueueTest, DestroyingTheQueueCancelsWithoutWaiting) {
    auto gate = std::make_shared<Gate>();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto laterRan = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OperationQueue::Operation> later;
    {
        OperationQueue queue("downloads");
        queue.setMaxConcurrentOperationCount(1);
        queue.addOperation([gate, sawCancel, finished](OperationQueue::Operation& self) {
            gate->enter(0);
            *sawCancel = self.isCancelled();
            // Setting the flag under the gate's mutex keeps the wake-up from being lost: waitUntil
            // tests it under the same mutex, so the change cannot fall between its test and its
            // sleep.
            std::lock_guard lock(gate->mutex);
            *finished = true;
            gate->changed.notify_all();
        });
        later = queue.addOperation([laterRan] { *laterRan = true; });
        ASSERT_TRUE(gate->waitUntil([&] { return gate->running == 1; }));
    }
    // Still running; the queue's destruction did not wait for it.
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(later->isCancelled());
    later->cancel();  // harmless once the queue is gone
    gate->open();
    // The queue is gone and can no longer be waited for, so the operation reports its end through
    // the gate.
    EXPECT_TRUE(gate->waitUntil([&] { return finished->load(); }));
    EXPECT_TRUE(*sawCancel);
    EXPECT_FALSE(*laterRan);
}

TEST(OperationQueueDeathTest, AnOperationWaitingForItsOwnQueueIsFatal) {
    // This style starts the test program anew for the child. A plain fork copies only the calling
    // thread, which does not suit code that starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The operation counts as unfinished until it returns, so its wait could never end; the queue
    // has to detect this and stop the program. The outer wait keeps the child alive until that
    // happens.
    EXPECT_DEATH(
        {
            OperationQueue queue;
            queue.addOperation([&queue] { queue.waitUntilAllOperationsAreFinished(); });
            queue.waitUntilAllOperationsAreFinished();
        },
        "An operation waited for its own queue to finish");
}
