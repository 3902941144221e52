#include "ui/main_window/ZRLumoraDockProgress.h"

#include <algorithm>

ZRLumoraDockProgress& ZRLumoraDockProgress::lumoraDockIconProgress() {
    static auto* progress = new ZRLumoraDockProgress();
    return *progress;
}

void ZRLumoraDockProgress::setProgressValue(double value) {
    progressValue_ = std::clamp(value, 0.0, 1.0);
}

void ZRLumoraDockProgress::updateDockIcon() {
    ++updateCount_;
}
