#pragma once

// The progress shown on the launcher icon. So far it keeps the values; the
// launcher-entry signal comes with the queue views. Main thread only.
class ZRLumoraDockProgress {
public:
    static ZRLumoraDockProgress& lumoraDockIconProgress();

    // Whether the icon shows the progress at all.
    bool showFlag() const { return showFlag_; }
    void setShowFlag(bool show) { showFlag_ = show; }

    // 0...1, clamped.
    double progressValue() const { return progressValue_; }
    void setProgressValue(double value);

    // Draws the icon again with the current values.
    void updateDockIcon();
    unsigned updateCount() const { return updateCount_; }

private:
    ZRLumoraDockProgress() = default;

    bool showFlag_ = false;
    double progressValue_ = 0;
    unsigned updateCount_ = 0;
};
