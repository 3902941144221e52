#pragma once

#include <string>
#include <vector>

// A short banner about something the application did by itself ("Link
// ignored"). Sent as a desktop notification of the running application;
// one with the identifier of an earlier one replaces it.
struct ZRSystemNotification {
    std::string icon;  // an icon name
    std::string message;
    std::string subtitle;
    std::string identifier;
};

// Main thread only.
class ZRSystemNotificationCenter {
public:
    static ZRSystemNotificationCenter& shared();

    void showNotification(const ZRSystemNotification& notification);

    // Every banner shown in this run, in order.
    const std::vector<ZRSystemNotification>& shownNotifications() const { return shown_; }
    void resetForTesting() { shown_.clear(); }

    ZRSystemNotificationCenter(const ZRSystemNotificationCenter&) = delete;
    ZRSystemNotificationCenter& operator=(const ZRSystemNotificationCenter&) = delete;

private:
    ZRSystemNotificationCenter() = default;
    std::vector<ZRSystemNotification> shown_;
};
