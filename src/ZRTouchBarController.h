#pragma once

#include <memory>
#include <string>

#include "Platform/TouchBar.h"

// The identifiers of the bar's items; the texts are fixed.
namespace TouchBarItemIdentifier {
// Two segments: 0 starts or pauses the queue, 1 stops what runs.
inline const std::string startPauseStop = "StartPauseStop";
// The default post-processing: one segment per choice, index = ZRPostprocessingPreference raw value.
inline const std::string postprocessing = "Postprocessing";
// A button that removes the downloads that finished without error.
inline const std::string clear = "Clear";
// A button that opens the history window.
inline const std::string history = "History";
}  // namespace TouchBarItemIdentifier

// The application's touch bar: start or pause and stop, the default
// post-processing, clearing finished downloads and the history. It builds the
// bar (Platform/TouchBar.h) once and carries out its actions; nothing draws
// it on Linux. Two others keep it in step after it is built:
//  - the settings menu selects the post-processing segment of the stored
//    preference (TouchBarSegmentedItem::setSelectedSegment, -1 for none);
//  - the main-window queue manager puts kPauseImage or kPlayImage into
//    segment 0 of startPauseStop (setImage(name, 0)) as downloads run or
//    stop, and enables segment 0 (setEnabled(enabled, 0)) and the clear
//    button (TouchBarButtonItem::setEnabled) as the queue changes.
// Both look the items up with touchBar().item<Kind>(identifier).
// Main thread only.
class ZRTouchBarController : public TouchBarDelegate {
public:
    // Image resources, by name.
    static constexpr const char* kPlayImage = "PlayTouchBar";
    static constexpr const char* kPauseImage = "PauseTouchBar";
    static constexpr const char* kStopImage = "StopTouchBar";
    static constexpr const char* kClearImage = "ClearTouchBar";
    static constexpr const char* kHistoryImage = "HistoryTouchBar";

    // The one controller, made on first use and kept for the run.
    static ZRTouchBarController& shared();

    ZRTouchBarController() = default;
    ZRTouchBarController(const ZRTouchBarController&) = delete;
    ZRTouchBarController& operator=(const ZRTouchBarController&) = delete;

    // The bar, built on the first call: start/pause/stop, a flexible space,
    // post-processing, a flexible space, clear, history; not customizable.
    TouchBar& touchBar();

    // The item of one of the four identifiers; nothing for any other.
    std::unique_ptr<TouchBarItem> makeItemForIdentifier(TouchBar& touchBar,
                                                        const std::string& identifier) override;

    // The actions of the controls.
    void _startPauseOrStop(TouchBarSegmentedItem& sender);
    void _changePostprocessing(TouchBarSegmentedItem& sender);
    void _clear();
    void _showHistory();

    // The segment that shows the stored post-processing preference: its raw
    // value when the control has that many segments, else -1.
    static int segmentForStoredPostprocessing(const TouchBarSegmentedItem& control);

private:
    std::unique_ptr<TouchBar> touchBar_;
};
