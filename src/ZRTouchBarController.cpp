/*
 * Builds the touch bar the first time it is asked for and turns taps on its items into calls on
 * the downloads engine and the application delegate. The bar is given its item identifiers in
 * order, and makeItemForIdentifier creates the control for each, with a callback into one of the
 * action methods. The actions ask the engine for its downloaders afresh on each tap, so no queue
 * state is held here. The post-processing control mirrors a stored preference, and one mapping
 * from preference to segment serves both its creation and the refresh after a tap.
 */
#include "ZRTouchBarController.h"

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ui/history/ZRHistoryWindowController.h"

namespace {

// Gives the actions a reference, so they need no null check of their own. The assertion states
// what they rely on.
ZRAppDelegate& delegate() {
    auto* shared = ZRAppDelegate::sharedDelegate();
    ZRAssert(shared != nullptr, "the application delegate exists before any touch-bar action");
    return *shared;
}

// Post-processing counts as in progress, so pause and stop reach such a download too, while one
// that is merely ready is left out.
bool isInProgress(const std::shared_ptr<ZRDownloader>& downloader) {
    const auto state = downloader->state();
    return state == ZRDownloader::State::downloading || state == ZRDownloader::State::postprocessing;
}

}  // namespace

ZRTouchBarController& ZRTouchBarController::shared() {
    // Allocated and not deleted, so its destructor does not run at exit, when other static objects
    // may already be gone.
    static auto* controller = new ZRTouchBarController();
    return *controller;
}

TouchBar& ZRTouchBarController::touchBar() {
    if (!touchBar_) {
        touchBar_ = std::make_unique<TouchBar>();
        // The delegate is set before the identifiers, so it is in place by the time the bar has
        // items to ask for.
        touchBar_->setDelegate(this);
        touchBar_->setDefaultItemIdentifiers(
            {TouchBarItemIdentifier::startPauseStop, std::string(TouchBar::kFlexibleSpace),
             TouchBarItemIdentifier::postprocessing, std::string(TouchBar::kFlexibleSpace),
             TouchBarItemIdentifier::clear, TouchBarItemIdentifier::history});
    }
    return *touchBar_;
}

int ZRTouchBarController::segmentForStoredPostprocessing(const TouchBarSegmentedItem& control) {
    const int raw =
        static_cast<int>(ZRPreferences::shared().get(ZRCorePreferences::postprocessingPreference));
    // A stored 3 gives segment 3 when the control has the Morvane segment, and -1 when it has only
    // the first three.
    return raw < control.segmentCount() ? raw : -1;
}

std::unique_ptr<TouchBarItem> ZRTouchBarController::makeItemForIdentifier(TouchBar&,
                                                                          const std::string& identifier) {
    using Tracking = TouchBarSegmentedItem::TrackingMode;
    if (identifier == TouchBarItemIdentifier::startPauseStop) {
        auto control = std::make_unique<TouchBarSegmentedItem>(
            identifier, TouchBarSegmentedItem::segmentsWithImages({kPlayImage, kStopImage}),
            Tracking::momentary, [this](TouchBarSegmentedItem& sender) { _startPauseOrStop(sender); });
        control->setAccessibilityElement(true);
        // Labels are set only when both images became segments, so neither label is given an index
        // that does not exist.
        if (control->segmentCount() == 2) {
            control->setAccessibilityLabel(Localized("Start"), 0);
            control->setAccessibilityLabel(Localized("Stop"), 1);
        }
        return control;
    }
    if (identifier == TouchBarItemIdentifier::postprocessing) {
        // The order must follow the raw values, because a tapped index is converted straight back
        // into a preference. Morvane comes last, so leaving it out shifts none of the others.
        std::vector<std::string> labels = {Localized("None"), Localized("MP4"), Localized("Audio")};
        if (ZRMorvaneIntegration::isAvailable()) {
            labels.push_back("Morvane");
        }
        auto control = std::make_unique<TouchBarSegmentedItem>(
            identifier, TouchBarSegmentedItem::segmentsWithLabels(labels), Tracking::selectOne,
            [this](TouchBarSegmentedItem& sender) { _changePostprocessing(sender); });
        // At first a preference without a segment shows the first one; later
        // refreshes show none for it.
        const int selected = segmentForStoredPostprocessing(*control);
        control->setSelectedSegment(selected >= 0 ? selected : 0);
        return control;
    }
    if (identifier == TouchBarItemIdentifier::clear) {
        auto button = std::make_unique<TouchBarButtonItem>(identifier, kClearImage,
                                                           [this](TouchBarButtonItem&) { _clear(); });
        button->setAccessibilityTitle(Localized("Remove Finished Downloads"));
        return button;
    }
    if (identifier == TouchBarItemIdentifier::history) {
        auto button = std::make_unique<TouchBarButtonItem>(identifier, kHistoryImage,
                                                           [this](TouchBarButtonItem&) { _showHistory(); });
        button->setAccessibilityTitle(Localized("Show History"));
        return button;
    }
    return nullptr;
}

// The engine's count decides what segment 0 does, not the image it shows: above zero it pauses
// what runs, at zero it starts a download. Any later segment stops what runs.
void ZRTouchBarController::_startPauseOrStop(TouchBarSegmentedItem& sender) {
    auto& engine = ZRDownloadsController::shared();
    const int segment = sender.selectedSegment();
    if (segment < 0) {
        return;
    }
    if (segment == 0 && engine.numberOfDownloadersInProgress() != 0) {
        for (const auto& downloader : engine.downloaders()) {
            if (isInProgress(downloader)) {
                downloader->pause();
            }
        }
        // Without this return the next block would also run for segment 0 and start a ready
        // download right after the pause.
        return;
    }
    if (segment == 0) {
        for (const auto& downloader : engine.downloaders()) {
            if (downloader->state() == ZRDownloader::State::ready) {
                downloader->start();
                // One tap starts one download, the first ready one in the engine's order. Of three
                // that are paused, ready and ready, only the second starts.
                return;
            }
        }
        return;
    }
    for (const auto& downloader : engine.downloaders()) {
        if (isInProgress(downloader)) {
            downloader->stop();
        }
    }
}

// Passes the choice to the delegate, then selects whatever segment the stored preference now calls
// for. If segment 2 is tapped and the store still holds 0 afterwards, the control goes back to 0.
void ZRTouchBarController::_changePostprocessing(TouchBarSegmentedItem& sender) {
    const int segment = sender.selectedSegment();
    if (segment < 0) {
        return;
    }
    // An index that is no raw value of the preference is dropped here, and the selection is still
    // refreshed below.
    if (auto preference = ZRRawRepresentable<ZRPostprocessingPreference>::fromRawValue(segment)) {
        delegate().setPostprocessingOption(*preference);
    }
    // A refused choice must not stay selected.
    sender.setSelectedSegment(segmentForStoredPostprocessing(sender));
}

void ZRTouchBarController::_clear() {
    delegate().clearFinishedDownloads();
}

void ZRTouchBarController::_showHistory() {
    ZRHistoryWindowController::shared().showWindow();
}
