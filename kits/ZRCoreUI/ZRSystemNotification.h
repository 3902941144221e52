#pragma once

#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

// A short in-app banner that confirms what just happened ("Done"); it shows
// over the active window for two seconds and needs no answer.
struct ZRSystemNotification {
    std::string message;
    std::string subtitle;
    std::string identifier;

    static ZRSystemNotification confirmation(std::string message, std::string subtitle,
                                             std::string identifier);
};

// Shows the banners, one at a time: a new one replaces the one on screen.
// Main thread only.
class ZRSystemNotificationCenter {
public:
    static ZRSystemNotificationCenter& shared();

    void showNotification(const ZRSystemNotification& notification);

    // Every banner shown in this run, oldest first.
    const std::vector<ZRSystemNotification>& shownNotifications() const { return shown_; }

    ZRSystemNotificationCenter(const ZRSystemNotificationCenter&) = delete;
    ZRSystemNotificationCenter& operator=(const ZRSystemNotificationCenter&) = delete;

private:
    ZRSystemNotificationCenter() = default;

    std::unique_ptr<Gtk::Window> banner_;
    std::vector<ZRSystemNotification> shown_;
    unsigned generation_ = 0;
};
