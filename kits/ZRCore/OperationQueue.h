#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

// A queue of operations run with a concurrency limit, started in the order
// they were added.
//
// Operations run on threads of the queue's own, at most
// maxConcurrentOperationCount at a time; a thread ends when nothing is left
// for it. Not the global pool: the callers' operations block for long (network
// reads, downloads, waits for the main thread's answer), and a pool busy with
// them would hold up everybody else's short work.
//
// An exception escaping an operation is logged through ZRLog; the operation
// counts as finished and the queue goes on.
//
// Destroying the queue cancels every operation and does not wait: one that is
// running finishes on its thread, so it must not depend on the queue's owner
// (hold what it needs, or check a weak reference and isCancelled()).
class OperationQueue {
public:
    class Operation {
    public:
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        // An operation that has not started never runs; a running one sees
        // isCancelled() and decides itself when to stop.
        void cancel();

        bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
        bool isExecuting() const { return state_.load(std::memory_order_acquire) == State::executing; }
        bool isFinished() const { return state_.load(std::memory_order_acquire) == State::finished; }

    private:
        friend class OperationQueue;
        struct Shared;
        enum class State { pending, executing, finished };

        Operation(std::function<void(Operation&)> work, std::weak_ptr<Shared> queue)
            : work_(std::move(work)), queue_(std::move(queue)) {}

        std::function<void(Operation&)> work_;
        std::weak_ptr<Shared> queue_;
        std::atomic<bool> cancelled_{false};
        std::atomic<State> state_{State::pending};
    };

    // Lets the queue choose: one operation per processor, at least two.
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(std::string name = {});
    ~OperationQueue();

    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // 0 holds every operation back until the limit is raised; a negative
    // value is the default. Lowering it lets running operations finish.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // The work takes no argument or the Operation, to look at isCancelled().
    template <class Work>
    std::shared_ptr<Operation> addOperation(Work&& work) {
        if constexpr (std::is_invocable_v<Work&, Operation&>) {
            return add(std::function<void(Operation&)>(std::forward<Work>(work)));
        } else {
            return add([work = std::forward<Work>(work)](Operation&) mutable { work(); });
        }
    }

    void cancelAllOperations();

    // Blocks until no operation is waiting or running, those added meanwhile
    // included. For workers and tests: the main thread never waits for a
    // worker, and an operation of this queue waiting for it is a fatal error.
    void waitUntilAllOperationsAreFinished();

    // Operations added and not yet finished (waiting or running).
    std::size_t operationCount() const;

    const std::string& name() const { return name_; }

private:
    std::shared_ptr<Operation> add(std::function<void(Operation&)> work);

    std::string name_;
    std::shared_ptr<Operation::Shared> shared_;
};
