#pragma once

#include <functional>
#include <memory>

// Relative deadlines in seconds, as in `DispatchTime::seconds(1.0)`.
struct DispatchTime {
    double secondsFromNow = 0;
    static DispatchTime now() { return {0}; }
    static DispatchTime seconds(double s) { return {s}; }
};

// A serial-or-concurrent queue of work items.
//  - main(): the GLib default main context; items run in FIFO order on the
//    main thread while its loop iterates.
//  - global(): a shared thread pool.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    static DispatchQueue& main();
    static DispatchQueue& global();

    // True on the thread that runs the main queue (the program's first thread).
    static bool isMainThread();

    void async(Work work);
    void asyncAfter(DispatchTime deadline, Work work);

    // On the main queue: runs at once when already on the main thread, else
    // waits until the main thread has run it. Never call from the main thread
    // on the global queue: the main thread must not wait for a worker.
    void syncOrNow(Work work);

    virtual ~DispatchQueue() = default;

protected:
    DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    virtual void enqueue(Work work) = 0;
    virtual void enqueueAfter(unsigned milliseconds, Work work) = 0;
    virtual bool isCurrent() const = 0;
};
