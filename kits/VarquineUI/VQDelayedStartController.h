#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class VQDelayedStartPrompt;

// Starts something later, at a time of day the user picks: the fire action
// runs on the main thread once the wall clock reaches that time (also after
// the computer slept through it), unless the task was cancelled first, which
// runs the cancel action instead. One task per identifier: scheduling again
// under the same identifier cancels the earlier task first. Main thread only.
class VQDelayedStartController {
public:
    static constexpr const char* defaultTaskIdentifier = "com.quenbright.varquine.delayed-start";

    using Action = std::function<void()>;
    using Clock = std::chrono::system_clock;

    class ScheduledTask {
    public:
        const std::string& identifier() const { return identifier_; }
        Clock::time_point fireDate() const { return fireDate_; }
        bool isPending() const { return pending_; }
        // Runs the cancel action when the task is still pending.
        void cancel();

    private:
        friend class VQDelayedStartController;
        std::string identifier_;
        Clock::time_point fireDate_;
        Action fireAction_;
        Action cancelAction_;
        sigc::connection timer_;
        bool pending_ = true;
    };

    // Asks the user for the start time in a modal window (which also offers to
    // cancel a pending task of the identifier), then schedules. Null when the
    // user cancelled, or cancelled the pending task.
    static std::shared_ptr<ScheduledTask> scheduleDelayedStart(
        Action fireAction, Action cancelAction, std::string identifier = defaultTaskIdentifier);
    // Schedules for the given moment without asking; a moment already past
    // fires on the next turn of the main loop.
    static std::shared_ptr<ScheduledTask> scheduleDelayedStart(
        Clock::time_point fireDate, Action fireAction, Action cancelAction,
        std::string identifier = defaultTaskIdentifier);

    // The pending task of the identifier, else null.
    static std::shared_ptr<ScheduledTask> scheduledTask(std::string_view identifier = defaultTaskIdentifier);
    // Cancels the pending task of the identifier; false when there was none.
    static bool cancelDelayedStart(std::string_view identifier = defaultTaskIdentifier);

    // The next moment after `now` at which the local clock shows hour:minute:00
    // (today, or else tomorrow).
    static Clock::time_point nextOccurrence(int hour, int minute, Clock::time_point now = Clock::now());

    // The prompt while scheduleDelayedStart() waits for the user, else null.
    static VQDelayedStartPrompt* activePrompt();

private:
    static void arm(const std::shared_ptr<ScheduledTask>& task);
    static void fire(const std::shared_ptr<ScheduledTask>& task);
};

// The window that asks for the start time.
class VQDelayedStartPrompt {
public:
    enum class Answer { cancel, schedule, cancelScheduled };

    explicit VQDelayedStartPrompt(std::shared_ptr<VQDelayedStartController::ScheduledTask> pending);

    // Runs the window modally until the user answers.
    Answer run();
    VQDelayedStartController::Clock::time_point chosenDate() const;

    Gtk::Window& window() { return window_; }
    Gtk::SpinButton& hourButton() { return hour_; }
    Gtk::SpinButton& minuteButton() { return minute_; }
    Gtk::Label& whenLabel() { return when_; }
    Gtk::Button& cancelButton() { return cancel_; }
    Gtk::Button& scheduleButton() { return schedule_; }
    // Shown only while a task of the identifier is pending.
    Gtk::Button& cancelScheduledButton() { return cancelScheduled_; }

private:
    void updateWhenLabel();

    Gtk::Window window_;
    Gtk::SpinButton hour_;
    Gtk::SpinButton minute_;
    Gtk::Label when_;
    Gtk::Button cancel_;
    Gtk::Button schedule_;
    Gtk::Button cancelScheduled_;
};
