#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A timer of a view's animation on the main loop. The timer ends
// when it is invalidated or destroyed, so a view that owns its timers never
// hears from them after it is gone. Nested main loops (modal dialogs, menus)
// run the default context too, so the timers go on while they are up.
//
// While a ZRManualTimerClock exists, new timers run on it instead, and only
// when a test advances it. Main thread only.
class ZRViewTimer {
public:
    using Tick = std::function<void()>;

    // Every `interval` seconds until invalidated.
    static std::unique_ptr<ZRViewTimer> repeating(double interval, Tick tick);
    // Once, `delay` seconds from now; invalid from its tick on.
    static std::unique_ptr<ZRViewTimer> once(double delay, Tick tick);

    virtual ~ZRViewTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    virtual double interval() const = 0;

private:
    static std::unique_ptr<ZRViewTimer> make(double interval, bool repeats, Tick tick);
};

// A clock of a test's own for the view timers.
class ZRManualTimerClock {
public:
    ZRManualTimerClock();
    ~ZRManualTimerClock();
    ZRManualTimerClock(const ZRManualTimerClock&) = delete;
    ZRManualTimerClock& operator=(const ZRManualTimerClock&) = delete;

    // Moves time on, firing every tick that falls due, in time order.
    void advance(double seconds);
    // Timers made on this clock and still valid.
    std::size_t activeTimerCount() const;
    // Ticks fired so far.
    std::size_t tickCount() const { return ticks_; }
    double now() const { return static_cast<double>(nowMicroseconds_) / 1e6; }

    static ZRManualTimerClock* current();

    struct Timer;

private:
    friend class ZRViewTimer;
    std::unique_ptr<ZRViewTimer> make(double interval, bool repeats, ZRViewTimer::Tick tick);

    std::int64_t nowMicroseconds_ = 0;
    std::size_t ticks_ = 0;
    std::shared_ptr<std::vector<std::weak_ptr<Timer>>> timers_;
};
