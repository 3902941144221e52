#include "ZRCore/Dispatch.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Captured during static initialisation, which runs on the program's first thread.
const std::thread::id kMainThreadID = std::this_thread::get_id();

class MainQueue final : public DispatchQueue {
public:
    MainQueue() = default;

protected:
    void enqueue(Work work) override {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) {
            // One source drains the whole queue so items keep their order. Not
            // g_main_context_invoke: it would run the work inline on the main thread.
            GSource* source = g_idle_source_new();
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            g_source_set_callback(source, &MainQueue::drain, this, nullptr);
            g_source_attach(source, nullptr);
            g_source_unref(source);
        }
    }

    void enqueueAfter(unsigned milliseconds, Work work) override {
        auto* boxed = new Work(std::move(work));
        GSource* source = g_timeout_source_new(milliseconds);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<Work*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<Work*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    bool isCurrent() const override { return DispatchQueue::isMainThread(); }

private:
    static gboolean drain(gpointer data) {
        auto* self = static_cast<MainQueue*>(data);
        // Runs only what was queued before this pass, so work that queues more
        // work lets the loop handle other sources in between.
        std::deque<Work> batch;
        {
            std::lock_guard lock(self->mutex_);
            batch.swap(self->pending_);
        }
        for (auto& work : batch) {
            work();
        }
        std::lock_guard lock(self->mutex_);
        if (self->pending_.empty()) {
            self->scheduled_ = false;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    std::mutex mutex_;
    std::deque<Work> pending_;
    bool scheduled_ = false;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() {
        unsigned count = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] { run(); });
            workers_.back().detach();
        }
    }

protected:
    void enqueue(Work work) override {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
        }
        condition_.notify_one();
    }

    void enqueueAfter(unsigned milliseconds, Work work) override {
        // The timer lives on the main context; the work itself runs on a worker.
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(milliseconds / 1000.0),
                                         [this, work = std::move(work)]() mutable { enqueue(std::move(work)); });
    }

    bool isCurrent() const override { return false; }

private:
    void run() {
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                condition_.wait(lock, [this] { return !pending_.empty(); });
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Work> pending_;
    std::vector<std::thread> workers_;
};

}  // namespace

DispatchQueue& DispatchQueue::main() {
    static auto* queue = new MainQueue();  // never destroyed: work may be queued during exit
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static auto* queue = new GlobalQueue();
    return *queue;
}

bool DispatchQueue::isMainThread() { return std::this_thread::get_id() == kMainThreadID; }

void DispatchQueue::async(Work work) { enqueue(std::move(work)); }

void DispatchQueue::asyncAfter(DispatchTime deadline, Work work) {
    double ms = deadline.secondsFromNow * 1000.0;
    enqueueAfter(ms <= 0 ? 0u : static_cast<unsigned>(ms + 0.5), std::move(work));
}

void DispatchQueue::syncOrNow(Work work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    enqueue([&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}
