/*
 * Builds a pane of option rows, whose values are read from and written to ZRPreferences through
 * pairs of getters and setters. The rows are made once in the constructor, placed in the stack by
 * loadPreferences and refreshed together by _revalidate when one reports a change. A single
 * optional preference, downloadThrottle, backs two of them: its presence is the switch and its
 * value is the rate.
 */
#include "ui/preferences/ZRExperimentalFeaturesViewController.h"

#include <limits>

#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQBooleanOptionViewController.h"
#include "VarquineUI/VQInformationLabelOptionViewController.h"
#include "VarquineUI/VQIntegerOptionViewController.h"
#include "VarquineUI/VQOptionsBaseViewController.h"
#include "VarquineUI/VQSpacingOptionViewController.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace {

// The throttle is stored in bytes per second and edited in kB/s.
constexpr std::int64_t kBytesPerKilobyte = 1000;

bool throttleBandwidth() {
    return ZRPreferences::shared().get(ZRCorePreferences::downloadThrottle).has_value();
}

// Switching off drops the stored rate, so switching on again starts from kDefaultThrottle and not
// from the last rate typed.
void setThrottleBandwidth(bool on) {
    ZRPreferences::shared().set(
        ZRCorePreferences::downloadThrottle,
        on ? std::optional<std::int64_t>(ZRExperimentalFeaturesViewController::kDefaultThrottle)
           : std::nullopt);
    VQAnalytics::reportEvent(on ? "lumora.enable.download.throttle" : "lumora.disable.download.throttle");
}

// Gives whole kilobytes, rounded down: 1999 bytes per second reads as 1. With no throttle set it
// reads as 0.
std::int64_t downloadThrottleNonOptional() {
    return ZRPreferences::shared().get(ZRCorePreferences::downloadThrottle).value_or(0) / kBytesPerKilobyte;
}

// Rates under 1 leave the preference as it was, so the 0 that the getter gives for an unset
// throttle cannot be written back as a rate. An entry of 250 is stored as 250000.
void setDownloadThrottleNonOptional(std::int64_t kilobytesPerSecond) {
    if (kilobytesPerSecond < 1) {
        return;
    }
    // A rate whose bytes would not fit is as good as the largest that does.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / kBytesPerKilobyte;
    // The cap has to come before the multiplication, as signed overflow is undefined.
    ZRPreferences::shared().set(
        ZRCorePreferences::downloadThrottle,
        std::optional<std::int64_t>(std::min(kilobytesPerSecond, largest) * kBytesPerKilobyte));
}

}  // namespace

ZRExperimentalFeaturesViewController::ZRExperimentalFeaturesViewController() {
    _controllers.push_back(std::make_unique<VQBooleanOptionViewController>(
        Localized("Throttle Bandwidth"), VQValueBinding<bool>{throttleBandwidth, setThrottleBandwidth},
        false));
    auto throttle = std::make_unique<VQIntegerOptionViewController>(
        Localized("Per-download throttle (kB/s)"),
        VQValueBinding<std::int64_t>{downloadThrottleNonOptional, setDownloadThrottleNonOptional},
        throttleBandwidth);
    throttle->fieldWidth = 100;
    _controllers.push_back(std::move(throttle));
    _controllers.push_back(std::make_unique<VQInformationLabelOptionViewController>(
        "This option allows you to set a per-download bandwidth throttle. Please note that this is not "
        "global, "
        "it's per-download. This is currently an experimental feature, please report any issues that you may "
        "run into."));
    _controllers.push_back(std::make_unique<VQSpacingOptionViewController>(20));
    _controllers.push_back(std::make_unique<VQBooleanOptionViewController>(
        Localized("Download Subtitles Only"),
        VQValueBinding<bool>{
            [] { return ZRPreferences::shared().get(ZRCorePreferences::downloadSubtitlesOnly); },
            [](bool on) { ZRPreferences::shared().set(ZRCorePreferences::downloadSubtitlesOnly, on); }},
        false));
}

// A row's callback can still lock the flag until alive_ itself is destroyed; the false value makes
// it return without touching the pane.
ZRExperimentalFeaturesViewController::~ZRExperimentalFeaturesViewController() {
    *alive_ = false;
}

void ZRExperimentalFeaturesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    group->add_css_class("option-stack");
    group->set_name("experimentalOptions");
    // The page owns the managed box, so _stackView is good only as long as the page lives.
    page->append(*group);
    _stackView = group;
    setView(std::move(page));
}

void ZRExperimentalFeaturesViewController::loadPreferences() {
    // loadView sets _stackView, which is dereferenced below, so the view must exist by then.
    view();
    std::vector<VQOptionBaseViewController*> rows;
    for (const auto& controller : _controllers) {
        rows.push_back(controller.get());
    }
    VQOptionsBaseViewController::populateStackView(*_stackView, rows);
    std::weak_ptr<bool> alive = alive_;
    for (const auto& controller : _controllers) {
        controller->valueChangeObservation = [this, alive] {
            if (auto living = alive.lock(); living && *living) {
                _revalidate();
            }
        };
    }
    _revalidate();
}

// Goes through all rows, not just the changed one, because they share state: the throttle switch
// also changes what the rate row's getter returns.
void ZRExperimentalFeaturesViewController::_revalidate() {
    for (const auto& controller : _controllers) {
        controller->view().set_visible(controller->isVisible());
        controller->reloadValue();
    }
}
