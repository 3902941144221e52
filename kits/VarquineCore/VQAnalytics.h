#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ZRCore/ZRPreferenceKey.h"

// Usage events ("lumora.history.open"): lowercase words of letters and
// digits joined by dots. An event is recorded only while the user allows it
// (the privacy pane's analytics rule, off until switched on); nothing is sent
// anywhere yet: recorded events go to the debug log, or to the handler.
// Any thread.
class VQAnalytics {
public:
    static constexpr ZRPreferenceKey<bool> kAnalyticsEnabledKey{"VQAnalyticsEnabled", false};

    using EventHandler = std::function<void(const std::string& name)>;

    static bool isValidEventName(std::string_view name);

    // True when the event was recorded. A malformed name is a caller's
    // mistake: it is logged and dropped.
    static bool reportEvent(std::string_view name);

    // Where recorded events go instead of the debug log; empty restores the log.
    static void setEventHandler(EventHandler handler);
};
