/*
 * A repeating timer animates rises: setValue() stores the target, picks the step and starts the
 * timer, and tick() raises the drawn value until it meets the target, then drops the timer.
 */
#include "ui/util/ZRProgressSmoothing.h"

#include <algorithm>

void ZRProgressSmoothing::setValue(double value, bool inWindow) {
    if (value > 0.005 && value >= animatedProgress_ && inWindow) {
        if (!timer_) {
            animatedProgress_ = std::max(animatedProgress_, 0.0);
            timer_ = ZRViewTimer::repeating(kTickInterval, [this] { tick(); });
        }
    } else {
        // A timer still running ends at its next tick, because drawn value and target are now
        // equal.
        animatedProgress_ = value;
    }
    if (animatedProgress_ < value) {
        // Fixed until the next setValue(): a rise from 0.1 to 0.5 keeps 0.02 throughout, about 20
        // ticks.
        animationStep_ = value - animatedProgress_ > 0.2 ? kLargeStep : kSmallStep;
    }
    value_ = value;
    redraw_();
}

void ZRProgressSmoothing::tick() {
    animatedProgress_ = std::min(animatedProgress_ + animationStep_, value_);
    redraw_();
    if (value_ <= animatedProgress_) {
        // Destroying the timer from its own tick is safe (ZRViewTimer).
        timer_.reset();
    }
}
