/*
 * Runs work on detached threads started on demand; the queue, its threads and its operations meet
 * in one Shared block guarded by a mutex. An added operation enters pending, a thread moves it to
 * executing, runs it with the mutex released and then marks it finished. Threads hold Shared
 * strongly while operations point back to it weakly, so a running thread can outlast the queue
 * without a reference cycle. Cancelling takes waiting operations out of pending but merely flags
 * running ones. Methods ending in Locked need the mutex held by the caller.
 */
#include "ZRCore/OperationQueue.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ZRCore/ZRLog.h"

using Operation = OperationQueue::Operation;

// Everything the queue's threads and operations share; it outlives the queue
// while one of them still runs.
struct OperationQueue::Operation::Shared : std::enable_shared_from_this<Shared> {
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable allFinished;
    std::deque<std::shared_ptr<Operation>> pending;
    std::vector<std::shared_ptr<Operation>> executing;
    int maxCount = defaultMaxConcurrentOperationCount;
    // Threads started that have not yet reached the end of run().
    std::size_t threads = 0;

    // The queue whose operation the current thread runs, to catch a wait for itself.
    static thread_local const Shared* current;

    std::size_t limitLocked() const {
        if (maxCount >= 0) {
            return static_cast<std::size_t>(maxCount);
        }
        // hardware_concurrency() may return 0 when the count is unknown; the floor of 2 covers
        // that as well.
        return std::max(2u, std::thread::hardware_concurrency());
    }

    // The work itself is released by the caller outside the lock: its
    // captures may own the queue and reach back into it when destroyed.
    void finishLocked(Operation& operation) {
        operation.state_.store(State::finished, std::memory_order_release);
        // Callers take the operation out of pending or executing first; otherwise this test would
        // fail for the last one and a waiter would sleep on.
        if (pending.empty() && executing.empty()) {
            allFinished.notify_all();
        }
    }

    void startThreadsLocked() {
        // With a limit of 4, one operation executing, two pending and one thread, wanted is min(4,
        // 3) = 3, so two more threads start.
        std::size_t wanted = std::min(limitLocked(), executing.size() + pending.size());
        while (threads < wanted) {
            try {
                std::thread([self = shared_from_this()] { self->run(); }).detach();
                // The new thread blocks on the mutex held here, so its decrement in run() cannot
                // come before this increment.
                ++threads;
            } catch (const std::system_error& error) {
                // The operations stay pending; a thread still running, the next add or a limit
                // change can pick them up.
                ZRLog(std::string("Could not start a thread for an operation queue: ") + error.what());
                return;
            }
        }
    }

    void run() {
        // Linux accepts thread names of at most 15 bytes plus the terminator. The name is read
        // without the lock because the constructor sets it before a thread can exist.
        std::string threadName = name.empty() ? std::string("lumora-ops") : name.substr(0, 15);
        pthread_setname_np(pthread_self(), threadName.c_str());
        current = this;
        std::unique_lock lock(mutex);
        // The limit is read again on each turn, so surplus threads leave after it is lowered. This
        // test and the decrement below share one hold of the lock, so an add cannot count on a
        // thread that has already decided to leave.
        while (!pending.empty() && executing.size() < limitLocked()) {
            std::shared_ptr<Operation> operation = std::move(pending.front());
            pending.pop_front();
            operation->state_.store(State::executing, std::memory_order_release);
            executing.push_back(operation);
            lock.unlock();
            runLogged(*operation);
            operation->work_ = nullptr;
            lock.lock();
            std::erase(executing, operation);
            finishLocked(*operation);
        }
        --threads;
    }

    static void runLogged(Operation& operation) {
        try {
            operation.work_(operation);
        } catch (abi::__forced_unwind&) {
            // glibc ends a cancelled thread by unwinding with this exception and aborts the
            // process if a handler swallows it.
            throw;
        } catch (const std::exception& error) {
            ZRLog(std::string("An operation threw: ") + error.what());
        } catch (...) {
            ZRLog("An operation threw a non-standard exception");
        }
    }
};

thread_local const Operation::Shared* Operation::Shared::current = nullptr;

void OperationQueue::Operation::cancel() {
    cancelled_.store(true, std::memory_order_release);
    auto shared = queue_.lock();
    if (!shared) {
        return;
    }
    std::shared_ptr<Operation> removed;  // may be the last owner of this object
    {
        std::lock_guard lock(shared->mutex);
        auto it = std::find_if(
            shared->pending.begin(), shared->pending.end(),
            [this](const std::shared_ptr<Operation>& operation) { return operation.get() == this; });
        // Not pending means executing or already finished; the flag set above is then the whole
        // effect.
        if (it == shared->pending.end()) {
            return;
        }
        removed = std::move(*it);
        shared->pending.erase(it);
        shared->finishLocked(*removed);
    }
    removed->work_ = nullptr;
}

OperationQueue::OperationQueue(std::string name)
    : name_(std::move(name)), shared_(std::make_shared<Operation::Shared>()) {
    shared_->name = name_;
}

OperationQueue::~OperationQueue() {
    cancelAllOperations();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(shared_->mutex);
    shared_->maxCount = count < 0 ? defaultMaxConcurrentOperationCount : count;
    shared_->startThreadsLocked();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->maxCount;
}

std::shared_ptr<Operation> OperationQueue::add(std::function<void(Operation&)> work) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Operation> operation(new Operation(std::move(work), shared_));
    std::lock_guard lock(shared_->mutex);
    shared_->pending.push_back(operation);
    shared_->startThreadsLocked();
    return operation;
}

void OperationQueue::cancelAllOperations() {
    std::deque<std::shared_ptr<Operation>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        dropped.swap(shared_->pending);
        for (auto& operation : dropped) {
            operation->cancelled_.store(true, std::memory_order_release);
        }
        for (auto& operation : shared_->executing) {
            operation->cancelled_.store(true, std::memory_order_release);
        }
        // The flags are set first, so whoever sees a dropped operation as finished also sees it as
        // cancelled.
        for (auto& operation : dropped) {
            shared_->finishLocked(*operation);
        }
    }
    for (auto& operation : dropped) {
        operation->work_ = nullptr;
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // The caller's own operation stays in executing until it returns, so such a wait could not
    // end.
    ZRAssert(Operation::Shared::current != shared_.get(), "An operation waited for its own queue to finish");
    std::unique_lock lock(shared_->mutex);
    shared_->allFinished.wait(lock,
                              [this] { return shared_->pending.empty() && shared_->executing.empty(); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending.size() + shared_->executing.size();
}
