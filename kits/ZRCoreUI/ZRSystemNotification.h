#pragma once

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

// A short in-app banner that confirms a setting or points out a problem; it
// shows over the application's main window for a moment and goes by itself.
struct ZRSystemNotification {
    enum class Kind {
        confirmation,  // a check mark and the message
        icon,          // the given icon and the message
    };

    // Banners with the same identifier stand for the same thing: a newer one
    // replaces an older one on screen.
    std::string identifier;
    Kind kind = Kind::confirmation;
    std::string message;
    std::optional<std::string> subtitle;
    // A themed icon name, for Kind::icon.
    std::string iconName;

    static ZRSystemNotification confirmation(std::string message, std::optional<std::string> subtitle,
                                             std::string identifier);
    static ZRSystemNotification iconMessage(std::string iconName, std::string message,
                                            std::optional<std::string> subtitle, std::string identifier);
    // A fresh identifier, for banners that stand only for themselves.
    static std::string uniqueIdentifier();

    friend bool operator==(const ZRSystemNotification&, const ZRSystemNotification&) = default;
};

// Shows the banners, one at a time: a new banner takes the place of the one
// on screen. Main thread only.
class ZRSystemNotificationCenter {
public:
    static constexpr int kDisplayMilliseconds = 2000;
    // How many of the latest banners history() keeps.
    static constexpr std::size_t kHistoryLength = 32;

    static ZRSystemNotificationCenter& shared();

    void showNotification(const ZRSystemNotification& notification);

    // The banner on screen, if any.
    std::optional<ZRSystemNotification> currentNotification() const;
    // The latest banners shown, oldest first.
    const std::deque<ZRSystemNotification>& history() const { return history_; }
    void clearHistory() { history_.clear(); }

    ZRSystemNotificationCenter(const ZRSystemNotificationCenter&) = delete;
    ZRSystemNotificationCenter& operator=(const ZRSystemNotificationCenter&) = delete;

private:
    ZRSystemNotificationCenter() = default;
    void makeWindow();
    void hide();

    std::deque<ZRSystemNotification> history_;
    std::optional<ZRSystemNotification> current_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Image* image_ = nullptr;
    Gtk::Label* message_ = nullptr;
    Gtk::Label* subtitle_ = nullptr;
    sigc::connection timer_;
};
