#pragma once

#include <functional>
#include <memory>

#include "ZRCoreUI/ZRViewTimer.h"

// The catching-up of a progress bar: a rise is drawn in small steps, 0.002
// per 0.01 s, or 0.02 when the gap is above 0.2; a fall, a value of at most
// 0.005 and a value set outside a window are drawn at once. Shared by the
// progress views. Main thread only.
class ZRProgressSmoothing {
public:
    static constexpr double kTickInterval = 0.01;
    static constexpr double kSmallStep = 0.002;
    static constexpr double kLargeStep = 0.02;

    // Called after every change of the drawn value.
    explicit ZRProgressSmoothing(std::function<void()> redraw) : redraw_(std::move(redraw)) {}

    // `inWindow`: whether the bar is shown somewhere that draws it.
    void setValue(double value, bool inWindow);

    double value() const { return value_; }
    double animatedProgress() const { return animatedProgress_; }
    double animationStep() const { return animationStep_; }
    bool isAnimating() const { return timer_ != nullptr; }

private:
    void tick();

    std::function<void()> redraw_;
    double value_ = 0;
    double animatedProgress_ = 0;
    double animationStep_ = kSmallStep;
    std::unique_ptr<ZRViewTimer> timer_;
};
