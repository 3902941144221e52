/*
 * Provides view timers with two interchangeable back ends: GLib main-loop sources, and a manual
 * clock that moves only when advanced. The factory picks the back end when a timer is made, by
 * whether a manual clock is current, and the timer keeps it for life. In both, the handle and the
 * code that fires share one state whose valid flag decides whether a tick may run. Destroying the
 * handle clears that flag.
 */
#include "ZRCoreUI/ZRViewTimer.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

ZRManualTimerClock* g_manualClock = nullptr;

// The state a main-loop source keeps; shared so that a tick that destroys its
// own timer (through the view that owns it) finishes safely.
struct LoopState {
    ZRViewTimer::Tick tick;
    bool repeats = true;
    bool valid = true;
};

class MainLoopTimer : public ZRViewTimer {
public:
    MainLoopTimer(double interval, bool repeats, Tick tick)
        : interval_(interval), state_(std::make_shared<LoopState>()) {
        state_->tick = std::move(tick);
        state_->repeats = repeats;
        // GLib counts whole milliseconds, and the floor of 1 keeps tiny intervals from becoming a
        // zero timeout: 0.016 s gives 16, 0.0004 s rounds to 0 and becomes 1.
        const auto milliseconds = static_cast<guint>(std::max(1.0, std::round(interval * 1000)));
        source_ = g_timeout_source_new(milliseconds);
        // The source gets a shared_ptr of its own, on the heap, which GLib deletes through the
        // second function when it drops the callback. The state can therefore outlive the timer
        // object.
        g_source_set_callback(source_, &MainLoopTimer::fire, new std::shared_ptr<LoopState>(state_),
                              [](gpointer data) { delete static_cast<std::shared_ptr<LoopState>*>(data); });
        g_source_attach(source_, nullptr);
    }

    ~MainLoopTimer() override {
        invalidate();
        // Drops only this object's reference; the main context holds its own for as long as the
        // source is attached.
        g_source_unref(source_);
    }

    void invalidate() override {
        // A one-shot timer that has fired is already invalid, so its source is not destroyed here;
        // the return value of fire removes it.
        if (state_->valid) {
            state_->valid = false;
            g_source_destroy(source_);
        }
    }
    bool isValid() const override { return state_->valid; }
    double interval() const override { return interval_; }

private:
    static gboolean fire(gpointer data) {
        // A copy, not a reference: it keeps the state and the running tick function alive even if
        // the tick destroys the timer.
        const auto state = *static_cast<std::shared_ptr<LoopState>*>(data);
        if (state->valid) {
            // A one-shot timer is spent before its tick, so the tick may start it again.
            state->valid = state->repeats;
            state->tick();
        }
        // Read again after the tick, because a repeating timer may have been invalidated by it.
        return state->valid ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    double interval_;
    std::shared_ptr<LoopState> state_;
    GSource* source_ = nullptr;
};

}  // namespace

struct ZRManualTimerClock::Timer {
    ZRViewTimer::Tick tick;
    std::int64_t intervalMicroseconds = 1;
    std::int64_t nextFire = 0;
    bool repeats = true;
    bool valid = true;
};

namespace {

class ManualTimer : public ZRViewTimer {
public:
    ManualTimer(double interval, std::shared_ptr<ZRManualTimerClock::Timer> timer)
        : interval_(interval), timer_(std::move(timer)) {}
    ~ManualTimer() override { invalidate(); }
    // Only marks the state; the clock drops the entry the next time it advances.
    void invalidate() override { timer_->valid = false; }
    bool isValid() const override { return timer_->valid; }
    double interval() const override { return interval_; }

private:
    double interval_;
    std::shared_ptr<ZRManualTimerClock::Timer> timer_;
};

}  // namespace

std::unique_ptr<ZRViewTimer> ZRViewTimer::make(double interval, bool repeats, Tick tick) {
    if (auto* clock = ZRManualTimerClock::current()) {
        return clock->make(interval, repeats, std::move(tick));
    }
    return std::make_unique<MainLoopTimer>(interval, repeats, std::move(tick));
}

std::unique_ptr<ZRViewTimer> ZRViewTimer::repeating(double interval, Tick tick) {
    return make(interval, true, std::move(tick));
}

std::unique_ptr<ZRViewTimer> ZRViewTimer::once(double delay, Tick tick) {
    return make(delay, false, std::move(tick));
}

ZRManualTimerClock::ZRManualTimerClock() : timers_(std::make_shared<std::vector<std::weak_ptr<Timer>>>()) {
    g_manualClock = this;
}

ZRManualTimerClock::~ZRManualTimerClock() {
    // A clock that a newer one has replaced must not unset the newer one.
    if (g_manualClock == this) {
        g_manualClock = nullptr;
    }
}

ZRManualTimerClock* ZRManualTimerClock::current() {
    return g_manualClock;
}

std::unique_ptr<ZRViewTimer> ZRManualTimerClock::make(double interval, bool repeats, ZRViewTimer::Tick tick) {
    // The timer keeps its own state alive; the clock only looks at it while it lives.
    auto timer = std::make_shared<Timer>();
    timer->tick = std::move(tick);
    timer->repeats = repeats;
    // At least one microsecond, since a zero interval would leave the next due time where it is
    // and advance would never end.
    timer->intervalMicroseconds = std::max<std::int64_t>(1, std::llround(interval * 1e6));
    timer->nextFire = nowMicroseconds_ + timer->intervalMicroseconds;
    timers_->push_back(timer);
    auto handle = std::make_unique<ManualTimer>(interval, timer);
    // The handle owns the state; the clock's entry is weak.
    return handle;
}

// Runs one due tick per round. With a 0.25 s repeating timer made at time 0, advance(1.0) ticks at
// 0.25, 0.5, 0.75 and 1.0, as a tick due exactly at the end still counts.
void ZRManualTimerClock::advance(double seconds) {
    const std::int64_t end = nowMicroseconds_ + std::llround(seconds * 1e6);
    for (;;) {
        // The list is cleaned and searched anew each round because a tick may make, invalidate or
        // destroy timers.
        std::erase_if(*timers_, [](const std::weak_ptr<Timer>& entry) {
            const auto timer = entry.lock();
            return !timer || !timer->valid;
        });
        std::shared_ptr<Timer> next;
        for (const auto& entry : *timers_) {
            auto timer = entry.lock();
            // The strict comparison leaves the timer made first in front when two are due at the
            // same moment.
            if (timer && timer->valid && timer->nextFire <= end &&
                (!next || timer->nextFire < next->nextFire)) {
                next = timer;
            }
        }
        if (!next) {
            break;
        }
        // Time stands at the due moment during the tick, so a timer made by the tick counts from
        // there and may still fire within this advance.
        nowMicroseconds_ = next->nextFire;
        // Counted from the due time and not from the end, so no ticks are lost over a long
        // advance.
        next->nextFire += next->intervalMicroseconds;
        // Set before the tick, so a one-shot timer already reads as invalid inside it, and an
        // invalidate made by the tick is not overwritten.
        next->valid = next->repeats;
        ++ticks_;
        next->tick();
    }
    nowMicroseconds_ = end;
}

std::size_t ZRManualTimerClock::activeTimerCount() const {
    return static_cast<std::size_t>(std::count_if(timers_->begin(), timers_->end(), [](const auto& entry) {
        // Entries of dead or invalidated timers stay listed until the next advance, so they are
        // filtered out here.
        const auto timer = entry.lock();
        return timer && timer->valid;
    }));
}
