#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

// A point in time on the monotonic clock, as in `DispatchTime::seconds(1.0)`
// (one second from now) or `DispatchTime::now() + 0.25`.
struct DispatchTime {
    using Clock = std::chrono::steady_clock;

    Clock::time_point when;

    static DispatchTime now() { return {Clock::now()}; }
    static DispatchTime seconds(double seconds) { return now() + seconds; }

    friend DispatchTime operator+(DispatchTime time, double seconds);
};

// Queues of work items.
//
//  - main(): FIFO, run by the GLib default main context on the main thread
//    (the program's first thread) while its loop iterates, nested loops
//    included. Work may be queued from any thread. Items start in the order
//    they were queued, one after the other; an item that runs a nested main
//    loop (a modal dialog) lets the items behind it run inside that loop, as
//    the rest of the loop (events, drawing) does, and goes on when it returns.
//    Work that keeps queueing more work yields to drawing between passes.
//  - global(): concurrent, a shared pool of worker threads. Items start in
//    FIFO order. The pool grows while items wait and none has started for a
//    moment (every worker blocked or busy), so items that wait on one another
//    do not deadlock it.
//
// An exception escaping a work item is logged through ZRLog, with the item
// dropped; the queue and its thread go on with the next item.
//
// Shutdown: both queues live to the end of the process. Work queued on the
// main queue after its loop stopped iterating never runs. The pool takes
// note when exit() reaches the handler it registered on first use (after the
// destructors of statics made later have run): from then on it starts
// nothing and drops what is queued, undestroyed. Items already running go on
// while the rest is torn down, so what a work item uses must outlive it; the
// one-instance objects are made with new and never destroyed for this reason.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    static DispatchQueue& main();
    static DispatchQueue& global();

    // True on the thread that runs the main queue (the program's first thread).
    static bool isMainThread();

    void async(Work work);

    // Queues the work once the deadline has passed, earliest deadline first;
    // a deadline already past is the same as async(). On the main queue a due
    // item joins the FIFO behind what is queued by then.
    void asyncAfter(DispatchTime deadline, Work work);

    // Work for a receiver that may be gone when its turn comes: it runs with
    // the receiver (Receiver& or its shared_ptr) kept alive for the call, or
    // not at all once the receiver is gone.
    //     DispatchQueue::main().async(weak_from_this(), [](Core& core) { core.save(); });
    template <class Receiver, class Function>
    void async(std::weak_ptr<Receiver> receiver, Function work) {
        async(boundTo(std::move(receiver), std::move(work)));
    }
    template <class Receiver, class Function>
    void asyncAfter(DispatchTime deadline, std::weak_ptr<Receiver> receiver, Function work) {
        asyncAfter(deadline, boundTo(std::move(receiver), std::move(work)));
    }

    // Runs the work synchronously and returns after it; an exception it
    // throws reaches the caller.
    //  - main queue: at once when already on the main thread, else waits until
    //    the main thread has run it in its turn. A worker waiting here needs the
    //    main thread not to wait for it (it never does).
    //  - global queue: at once on the calling thread, which is what a
    //    synchronous call on a concurrent queue amounts to; so the main thread
    //    never waits for a worker.
    virtual void syncOrNow(Work work) = 0;

    virtual ~DispatchQueue() = default;

protected:
    DispatchQueue() = default;

    template <class Receiver, class Function>
    static Work boundTo(std::weak_ptr<Receiver> receiver, Function work) {
        return [receiver = std::move(receiver), work = std::move(work)]() mutable {
            if (auto strong = receiver.lock()) {
                if constexpr (std::is_invocable_v<Function&, Receiver&>) {
                    work(*strong);
                } else {
                    work(strong);
                }
            }
        };
    }
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    virtual void enqueue(Work work) = 0;
    virtual void enqueueAt(DispatchTime::Clock::time_point when, Work work) = 0;
};
