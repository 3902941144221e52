/*
 * Checks an event's name, then the user's setting, and passes the event to the handler or, without
 * one, to the debug log. The mutex guards the stored handler, which setEventHandler can replace
 * from another thread.
 */
#include "VarquineCore/VQAnalytics.h"

#include <mutex>

#include "ZRCore/ZRLog.h"

namespace {

std::mutex g_mutex;

VQAnalytics::EventHandler& handler() {
    static auto* stored = new VQAnalytics::EventHandler();
    return *stored;
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool VQAnalytics::isValidEventName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.' || name.back() == '.') {
        return false;
    }
    // Remembers the last character to catch two dots in a row: "lumora..open" fails at the second
    // dot.
    char previous = '\0';
    for (char c : name) {
        if (c == '.') {
            if (previous == '.') {
                return false;
            }
        } else if (!isWordCharacter(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool VQAnalytics::reportEvent(std::string_view name) {
    // Comes before the setting, so a malformed name is logged even while analytics are off.
    if (!isValidEventName(name)) {
        ZRLog("Dropping the analytics event with a malformed name \"" + std::string(name) + "\"");
        return false;
    }
    if (!ZRPreferences::shared().get(kAnalyticsEnabledKey)) {
        return false;
    }
    EventHandler current;
    {
        // The handler is copied under the lock and called after its release; a handler that calls
        // back into this class would otherwise deadlock.
        std::lock_guard lock(g_mutex);
        current = handler();
    }
    const std::string event(name);
    if (current) {
        current(event);
    } else {
        ZRDebugLog("Analytics event " + event);
    }
    return true;
}

void VQAnalytics::setEventHandler(EventHandler newHandler) {
    std::lock_guard lock(g_mutex);
    handler() = std::move(newHandler);
}
