#include "ZRCore/Dispatch.h"

#include <cxxabi.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ZRCore/ZRLog.h"

namespace {

using Clock = DispatchTime::Clock;
using Work = DispatchQueue::Work;

// An exception must not unwind through GLib's C frames or end a worker
// thread; it is logged and the queue goes on.
void runLogged(const Work& work, const char* queue) {
    try {
        work();
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must finish unwinding
    } catch (const std::exception& error) {
        ZRLog(std::string("A work item on the ") + queue + " queue threw: " + error.what());
    } catch (...) {
        ZRLog(std::string("A work item on the ") + queue + " queue threw a non-standard exception");
    }
}

void nameCurrentThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

class MainQueue final : public DispatchQueue {
public:
    // The drain source lives as long as the queue: attached once, ready
    // whenever work waits. It may recurse, so a work item that runs a nested
    // loop (a modal dialog) does not hold back the items behind it.
    MainQueue() {
        static GSourceFuncs functions = {
            &MainQueue::prepare, &MainQueue::check, &MainQueue::dispatch, nullptr, nullptr, nullptr};
        source_ = g_source_new(&functions, sizeof(DrainSource));
        reinterpret_cast<DrainSource*>(source_)->queue = this;
        g_source_set_can_recurse(source_, TRUE);
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_set_static_name(source_, "lumora main queue");
        g_source_attach(source_, nullptr);
    }

    void syncOrNow(Work work) override {
        if (isMainThread()) {
            work();
            return;
        }
        std::mutex mutex;
        std::condition_variable condition;
        bool finished = false;
        std::exception_ptr failure;
        enqueue([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            finished = true;
            condition.notify_one();
        });
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return finished; });
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

protected:
    void enqueue(Work work) override {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
        }
        wakeUp();
    }

    void enqueueAt(Clock::time_point when, Work work) override {
        std::lock_guard lock(mutex_);
        if (when <= Clock::now()) {
            pending_.push_back(std::move(work));
            wakeUp();
            return;
        }
        bool earliest = timers_.empty() || when < timers_.begin()->first;
        timers_.emplace(when, std::move(work));
        if (earliest) {
            armTimerLocked();
        }
    }

private:
    struct DrainSource {
        GSource source;
        MainQueue* queue;
    };

    // The loop looks at the source again on its next iteration; only a loop
    // asleep in another thread's wait needs waking.
    static void wakeUp() {
        if (!isMainThread()) {
            g_main_context_wakeup(nullptr);
        }
    }

    bool hasWork() {
        std::lock_guard lock(mutex_);
        return !pending_.empty();
    }

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<DrainSource*>(source)->queue->hasWork();
    }

    static gboolean check(GSource* source) {
        return reinterpret_cast<DrainSource*>(source)->queue->hasWork();
    }

    // One timer for the earliest deadline; when it fires, the items that are
    // due go to the FIFO in the order of their deadlines, so delayed items are
    // as serial as the rest and an earlier deadline always runs first.
    void armTimerLocked() {
        if (timerSource_) {
            g_source_destroy(timerSource_);
            g_source_unref(timerSource_);
            timerSource_ = nullptr;
        }
        if (timers_.empty()) {
            return;
        }
        auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now()).count();
        // Waits longer than a guint of milliseconds are re-armed when it fires.
        auto interval = static_cast<guint>(std::clamp<decltype(remaining)>(remaining, 0, G_MAXUINT));
        timerSource_ = g_timeout_source_new(interval);
        g_source_set_callback(timerSource_, &MainQueue::timerFired, this, nullptr);
        g_source_attach(timerSource_, nullptr);
    }

    static gboolean timerFired(gpointer data) {
        auto* self = static_cast<MainQueue*>(data);
        std::lock_guard lock(self->mutex_);
        // A timer replaced from another thread may still fire once; the
        // current one is left alone then.
        if (g_main_current_source() == self->timerSource_) {
            g_source_unref(self->timerSource_);
            self->timerSource_ = nullptr;
        }
        auto now = Clock::now();
        while (!self->timers_.empty() && self->timers_.begin()->first <= now) {
            self->pending_.push_back(std::move(self->timers_.begin()->second));
            self->timers_.erase(self->timers_.begin());
        }
        if (!self->timerSource_) {
            self->armTimerLocked();
        }
        return G_SOURCE_REMOVE;
    }

    // Items leave the FIFO one at a time, so a pass that a nested loop
    // interrupts and the passes run inside that loop take them in one order.
    // Each pass takes at most what was queued when it began; what came in
    // meanwhile runs in later passes at idle priority, so a flood of work
    // cannot keep the loop from drawing and handling events.
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto* self = reinterpret_cast<DrainSource*>(source)->queue;
        std::size_t count;
        {
            std::lock_guard lock(self->mutex_);
            count = self->pending_.size();
        }
        for (; count > 0; --count) {
            Work work;
            {
                std::lock_guard lock(self->mutex_);
                if (self->pending_.empty()) {
                    break;  // taken by a pass inside a nested loop
                }
                work = std::move(self->pending_.front());
                self->pending_.pop_front();
            }
            runLogged(work, "main");
        }
        const int priority = self->hasWork() ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT;
        if (g_source_get_priority(source) != priority) {
            g_source_set_priority(source, priority);
        }
        return G_SOURCE_CONTINUE;
    }

    GSource* source_ = nullptr;
    std::mutex mutex_;
    std::deque<Work> pending_;
    std::multimap<Clock::time_point, Work> timers_;
    GSource* timerSource_ = nullptr;
};

// Workers are made on demand up to one per processor (at least four). Past
// that, a manager thread adds one more whenever items wait while no item has
// started for kStallInterval (every worker blocked or busy for long), up to
// kHardLimit or twice the first limit; the extra workers leave after
// kIdleTimeout without work. The manager also holds the delayed items until
// they are due, so they need no main loop.
class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue()
        : softLimit_(std::max(4u, std::thread::hardware_concurrency())),
          hardLimit_(std::max(kHardLimit, 2 * softLimit_)) {
        std::atexit(&GlobalQueue::processWillExit);
    }

    void syncOrNow(Work work) override { work(); }

protected:
    void enqueue(Work work) override {
        std::lock_guard lock(mutex_);
        if (exiting_) {
            return;
        }
        pending_.push_back(std::move(work));
        dispatchPendingLocked();
    }

    void enqueueAt(Clock::time_point when, Work work) override {
        std::lock_guard lock(mutex_);
        if (exiting_) {
            return;
        }
        if (when <= Clock::now()) {
            pending_.push_back(std::move(work));
            dispatchPendingLocked();
            return;
        }
        timers_.emplace(when, std::move(work));
        startManagerLocked();
        managerCondition_.notify_one();
    }

private:
    static constexpr unsigned kHardLimit = 64;
    static constexpr auto kStallInterval = std::chrono::milliseconds(100);
    static constexpr auto kIdleTimeout = std::chrono::seconds(10);

    static GlobalQueue& instance() { return static_cast<GlobalQueue&>(DispatchQueue::global()); }

    static void processWillExit() {
        auto& self = instance();
        std::lock_guard lock(self.mutex_);
        // Items left behind are not destroyed either: their captures may
        // refer to objects that static destruction is about to take away.
        self.exiting_ = true;
        self.workCondition_.notify_all();
        self.managerCondition_.notify_all();
    }

    void dispatchPendingLocked() {
        if (pending_.size() > idle_ + starting_ && workers_ < softLimit_) {
            spawnWorkerLocked();
        } else {
            workCondition_.notify_one();
        }
        if (workers_ >= softLimit_) {
            startManagerLocked();
            managerCondition_.notify_one();
        }
    }

    void spawnWorkerLocked() {
        try {
            std::thread([this] { runWorker(); }).detach();
            ++workers_;
            ++starting_;
            lastProgress_ = Clock::now();
        } catch (const std::system_error& error) {
            ZRLog(std::string("Could not start a worker thread: ") + error.what());
        }
    }

    void startManagerLocked() {
        if (managerStarted_) {
            return;
        }
        try {
            std::thread([this] { runManager(); }).detach();
            managerStarted_ = true;
        } catch (const std::system_error& error) {
            ZRLog(std::string("Could not start the worker pool's manager: ") + error.what());
        }
    }

    bool isStalledLocked() const { return !pending_.empty() && idle_ == 0 && starting_ == 0; }

    void runWorker() {
        nameCurrentThread("lumora-pool");
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            ++idle_;
            bool timedOut = false;
            while (pending_.empty() && !exiting_) {
                if (workers_ <= softLimit_) {
                    workCondition_.wait(lock);
                } else if (workCondition_.wait_for(lock, kIdleTimeout) == std::cv_status::timeout) {
                    timedOut = true;
                    break;
                }
            }
            --idle_;
            if (exiting_ || (timedOut && pending_.empty() && workers_ > softLimit_)) {
                --workers_;
                return;
            }
            if (pending_.empty()) {
                continue;
            }
            Work work = std::move(pending_.front());
            pending_.pop_front();
            lastProgress_ = Clock::now();
            lock.unlock();
            runLogged(work, "global");
            work = nullptr;
            lock.lock();
        }
    }

    void runManager() {
        nameCurrentThread("lumora-pool-mgr");
        std::unique_lock lock(mutex_);
        while (!exiting_) {
            auto now = Clock::now();
            while (!timers_.empty() && timers_.begin()->first <= now) {
                pending_.push_back(std::move(timers_.begin()->second));
                timers_.erase(timers_.begin());
                dispatchPendingLocked();
            }
            if (isStalledLocked() && workers_ < hardLimit_ && now - lastProgress_ >= kStallInterval) {
                spawnWorkerLocked();
            }
            auto wake = Clock::time_point::max();
            if (!timers_.empty()) {
                wake = timers_.begin()->first;
            }
            // Waiting items are looked at again after an interval even when a
            // worker is still starting: no one else wakes the manager then.
            if (!pending_.empty() && workers_ < hardLimit_) {
                auto check = lastProgress_ + kStallInterval;
                wake = std::min(wake, check > now ? check : now + kStallInterval);
            }
            if (wake == Clock::time_point::max()) {
                managerCondition_.wait(lock);
            } else {
                managerCondition_.wait_until(lock, wake);
            }
        }
    }

    const unsigned softLimit_;
    const unsigned hardLimit_;
    std::mutex mutex_;
    std::condition_variable workCondition_;
    std::condition_variable managerCondition_;
    std::deque<Work> pending_;
    std::multimap<Clock::time_point, Work> timers_;
    unsigned workers_ = 0;
    unsigned idle_ = 0;
    unsigned starting_ = 0;
    Clock::time_point lastProgress_ = Clock::now();
    bool managerStarted_ = false;
    bool exiting_ = false;
};

}  // namespace

DispatchTime operator+(DispatchTime time, double seconds) {
    // Out-of-range offsets saturate at about thirty years; NaN counts as none.
    constexpr double kLimit = 1e9;
    if (std::isnan(seconds)) {
        seconds = 0;
    }
    seconds = std::clamp(seconds, -kLimit, kLimit);
    return {time.when + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))};
}

// Both queues are never destroyed: work may be queued, and timers and
// workers may touch them, while static objects are being destroyed at exit.
DispatchQueue& DispatchQueue::main() {
    static auto* queue = new MainQueue();
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static auto* queue = new GlobalQueue();
    return *queue;
}

bool DispatchQueue::isMainThread() {
    // The first thread's id is the process id; this needs no static
    // initialiser to have run, and a forked child's one thread is its main one.
    thread_local const bool isMain = gettid() == getpid();
    return isMain;
}

void DispatchQueue::async(Work work) {
    enqueue(std::move(work));
}

void DispatchQueue::asyncAfter(DispatchTime deadline, Work work) {
    enqueueAt(deadline.when, std::move(work));
}
