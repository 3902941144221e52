/*
 * Keeps one pending task per identifier in a registry and drives each with a chain of one-shot
 * timers. A start either takes its date directly or gets it from a modal prompt, which turns an
 * hour and minute into the next such moment. arm() waits in short steps and compares the wall
 * clock at each, then fire() runs the action. Firing and cancelling both clear the pending flag
 * and the registry entry before calling out, so only one of the two actions runs for a task.
 */
#include "VarquineUI/VQDelayedStartController.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

namespace {

using Clock = VQDelayedStartController::Clock;

// The wall clock is checked at least this often, so a sleep of the computer
// (which the monotonic timers do not count) delays a start by no more than this.
constexpr auto kLongestWait = std::chrono::seconds(30);

// Responses the prompt passes to stopModal(); run() translates them back into an Answer, and
// whatever matches neither counts as a cancel.
constexpr int kResponseSchedule = ZRApplication::kModalResponseOK;
constexpr int kResponseCancelScheduled = 2;

// The registry owns the pending tasks, while timers hold only weak references. It is allocated
// once and not destroyed at exit. The transparent std::less<> allows a lookup by string_view
// without building a string.
std::map<std::string, std::shared_ptr<VQDelayedStartController::ScheduledTask>, std::less<>>& tasks() {
    static auto* registry =
        new std::map<std::string, std::shared_ptr<VQDelayedStartController::ScheduledTask>, std::less<>>();
    return *registry;
}

// Points at a prompt on the stack of scheduleDelayedStart(), so it is valid only while that call
// waits in run().
VQDelayedStartPrompt* g_activePrompt = nullptr;

// Local time as hours and minutes, with the seconds dropped: 09:05:59 gives "09:05".
std::string clockText(Clock::time_point date) {
    const std::time_t seconds = Clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return buffer;
}

bool isSameLocalDay(Clock::time_point a, Clock::time_point b) {
    const std::time_t first = Clock::to_time_t(a);
    const std::time_t second = Clock::to_time_t(b);
    std::tm one{};
    std::tm two{};
    localtime_r(&first, &one);
    localtime_r(&second, &two);
    // The day of the year repeats every year, so the year must match too.
    return one.tm_year == two.tm_year && one.tm_yday == two.tm_yday;
}

// The text with "%1" replaced; a translation without it stays as it is.
std::string withArgument(std::string text, const std::string& argument) {
    if (const auto at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

// Removes the task's registry entry, but only if the entry still holds this very task. A newer
// task under the same identifier is left in place.
void forget(const VQDelayedStartController::ScheduledTask* task) {
    auto& registry = tasks();
    auto found = registry.find(task->identifier());
    if (found != registry.end() && found->second.get() == task) {
        registry.erase(found);
    }
}

}  // namespace

// Ends a pending task and then runs its cancel action. A task that has fired or was cancelled
// before is left alone, so a second call does nothing.
void VQDelayedStartController::ScheduledTask::cancel() {
    if (!pending_) {
        return;
    }
    // Cleared before the action runs, so a call to cancel() from within the action returns at
    // once.
    pending_ = false;
    timer_.disconnect();
    // Keeps the task alive through its own cancel action.
    auto self = VQDelayedStartController::scheduledTask(identifier_);
    // Dropping the entry may release the registry's reference, the last one if no caller kept the
    // task; from here on self holds the object.
    forget(this);
    ZRLog("Cancelled the delayed start " + identifier_);
    if (cancelAction_) {
        cancelAction_();
    }
}

// The prompt's shared pointer keeps the earlier task valid while the user decides. Nothing is
// cancelled until an answer arrives, so dismissing the prompt leaves the earlier task scheduled.
std::shared_ptr<VQDelayedStartController::ScheduledTask> VQDelayedStartController::scheduleDelayedStart(
    Action fireAction, Action cancelAction, std::string identifier) {
    auto pending = scheduledTask(identifier);
    VQDelayedStartPrompt prompt(pending);
    g_activePrompt = &prompt;
    const auto answer = prompt.run();
    g_activePrompt = nullptr;
    switch (answer) {
        case VQDelayedStartPrompt::Answer::schedule:
            // The date is worked out again here from the hour and minute, relative to the moment
            // of the answer rather than to when the prompt opened.
            return scheduleDelayedStart(prompt.chosenDate(), std::move(fireAction), std::move(cancelAction),
                                        std::move(identifier));
        case VQDelayedStartPrompt::Answer::cancelScheduled:
            // Had the task fired while the prompt was open, this would find nothing to cancel and
            // run no action.
            cancelDelayedStart(identifier);
            return nullptr;
        case VQDelayedStartPrompt::Answer::cancel:
            break;
    }
    return nullptr;
}

std::shared_ptr<VQDelayedStartController::ScheduledTask> VQDelayedStartController::scheduleDelayedStart(
    Clock::time_point fireDate, Action fireAction, Action cancelAction, std::string identifier) {
    // The earlier task's cancel action runs here, before the new task exists in the registry.
    cancelDelayedStart(identifier);
    auto task = std::make_shared<ScheduledTask>();
    task->identifier_ = std::move(identifier);
    task->fireDate_ = fireDate;
    task->fireAction_ = std::move(fireAction);
    task->cancelAction_ = std::move(cancelAction);
    tasks()[task->identifier_] = task;
    ZRLog("Scheduled the delayed start " + task->identifier_ + " for " + clockText(fireDate));
    // Even for a past date the action does not run inside this call: arm() only sets a timer, so
    // the caller has the returned task first.
    arm(task);
    return task;
}

std::shared_ptr<VQDelayedStartController::ScheduledTask> VQDelayedStartController::scheduledTask(
    std::string_view identifier) {
    auto& registry = tasks();
    auto found = registry.find(identifier);
    return found == registry.end() ? nullptr : found->second;
}

bool VQDelayedStartController::cancelDelayedStart(std::string_view identifier) {
    auto task = scheduledTask(identifier);
    if (!task) {
        return false;
    }
    task->cancel();
    return true;
}

// Sets a one-shot timer for the time left, capped at kLongestWait. With ten minutes to go it waits
// 30 seconds and then measures again; five seconds past the date, the negative remainder becomes 0
// and the timer is due at once.
void VQDelayedStartController::arm(const std::shared_ptr<ScheduledTask>& task) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(task->fireDate_ - Clock::now());
    const auto wait =
        std::clamp<std::chrono::milliseconds>(remaining, std::chrono::milliseconds(0), kLongestWait);
    // A weak reference avoids a cycle in which the task's timer would keep the task itself alive.
    std::weak_ptr<ScheduledTask> weak = task;
    task->timer_ = Glib::signal_timeout().connect(
        [weak] {
            if (auto strong = weak.lock(); strong && strong->pending_) {
                // The clock decides, not the timer. If the timer ends slightly early, or the clock
                // was set back, the task is armed again instead of firing.
                if (Clock::now() >= strong->fireDate_) {
                    fire(strong);
                } else {
                    arm(strong);
                }
            }
            // Removes only the timer that has just run; a timer set by arm() above is a separate
            // one and stays.
            return false;
        },
        static_cast<unsigned>(wait.count()));
}

// Marks the task as done and frees its identifier before the action runs, so the action may
// schedule a new start under the same identifier. The caller's reference keeps the task alive
// throughout.
void VQDelayedStartController::fire(const std::shared_ptr<ScheduledTask>& task) {
    task->pending_ = false;
    forget(task.get());
    ZRLog("Firing the delayed start " + task->identifier_);
    if (task->fireAction_) {
        task->fireAction_();
    }
}

// Sets the wanted clock time on today's local date and moves to the next day if that moment is not
// after now. At 14:20, a request for 15:00 gives today and one for 14:00 gives tomorrow. Hours and
// minutes out of range are clamped, so 25:70 is read as 23:59.
VQDelayedStartController::Clock::time_point VQDelayedStartController::nextOccurrence(int hour, int minute,
                                                                                     Clock::time_point now) {
    const std::time_t seconds = Clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    parts.tm_hour = std::clamp(hour, 0, 23);
    parts.tm_min = std::clamp(minute, 0, 59);
    parts.tm_sec = 0;
    // A negative value makes mktime() work out for itself whether daylight saving time applies.
    parts.tm_isdst = -1;
    std::time_t candidate = std::mktime(&parts);
    // Equality counts as past: asked for 09:00 at exactly 09:00:00, the result is tomorrow.
    if (Clock::from_time_t(candidate) <= now) {
        // Rebuilt from the day, so a change of daylight saving time keeps the clock time.
        std::tm tomorrow{};
        localtime_r(&seconds, &tomorrow);
        // May go past the end of the month; mktime() normalises it, so 32 January becomes 1
        // February.
        tomorrow.tm_mday += 1;
        tomorrow.tm_hour = parts.tm_hour;
        tomorrow.tm_min = parts.tm_min;
        tomorrow.tm_sec = 0;
        tomorrow.tm_isdst = -1;
        candidate = std::mktime(&tomorrow);
    }
    return Clock::from_time_t(candidate);
}

VQDelayedStartPrompt* VQDelayedStartController::activePrompt() {
    return g_activePrompt;
}

// Builds the whole window, then sets the initial time last, once the handlers that format the
// digits and refresh the label are connected.
VQDelayedStartPrompt::VQDelayedStartPrompt(std::shared_ptr<VQDelayedStartController::ScheduledTask> pending)
    : hour_(Gtk::Adjustment::create(0, 0, 23, 1, 1), 1, 0),
      minute_(Gtk::Adjustment::create(0, 0, 59, 1, 5), 1, 0),
      cancel_(Localized("Cancel")),
      schedule_(Localized("Start Later")),
      cancelScheduled_(Localized("Cancel Delayed Start")) {
    window_.set_title(Localized("Delayed Start"));
    window_.set_resizable(false);
    // Closed, it hides, and the modal run takes that as a cancel.
    window_.set_hide_on_close(true);
    window_.set_modal(true);
    if (Gtk::Window* main = ZRApplication::shared().mainWindow(); main && main->get_visible()) {
        window_.set_transient_for(*main);
    }

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_margin(18);
    auto* question = Gtk::make_managed<Gtk::Label>(Localized("Start at:"));
    question->set_xalign(0);
    question->add_css_class("heading");
    content->append(*question);

    auto* time = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    time->set_halign(Gtk::Align::CENTER);
    hour_.set_numeric(true);
    hour_.set_wrap(true);
    minute_.set_numeric(true);
    minute_.set_wrap(true);
    // Two digits, as a clock shows them.
    for (Gtk::SpinButton* spin : {&hour_, &minute_}) {
        spin->signal_output().connect(
            [spin] {
                char text[8];
                std::snprintf(text, sizeof text, "%02d", static_cast<int>(spin->get_value()));
                spin->set_text(text);
                // True tells the spin button that its text has been set, so it does not write its
                // own undecorated number.
                return true;
            },
            false);
        spin->signal_value_changed().connect([this] { updateWhenLabel(); });
    }
    hour_.set_tooltip_text(Localized("Hour"));
    minute_.set_tooltip_text(Localized("Minute"));
    time->append(hour_);
    time->append(*Gtk::make_managed<Gtk::Label>(":"));
    time->append(minute_);
    content->append(*time);

    when_.set_xalign(0);
    when_.add_css_class("dim-label");
    content->append(when_);

    if (pending && pending->isPending()) {
        auto* notice = Gtk::make_managed<Gtk::Label>(withArgument(
            Localized("A delayed start is already scheduled for %1. Starting later replaces it."),
            clockText(pending->fireDate())));
        notice->set_wrap(true);
        notice->set_max_width_chars(40);
        notice->set_xalign(0);
        content->append(*notice);
    }

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    buttons->set_halign(Gtk::Align::END);
    buttons->set_margin_top(6);
    cancelScheduled_.set_visible(pending && pending->isPending());
    cancelScheduled_.add_css_class("destructive-action");
    schedule_.add_css_class("suggested-action");
    buttons->append(cancelScheduled_);
    buttons->append(cancel_);
    buttons->append(schedule_);
    content->append(*buttons);
    window_.set_child(*content);
    window_.set_default_widget(schedule_);

    // Every way of answering inside the window goes through stopModal(), which ends the runModal()
    // call in run() with the given response.
    auto stop = [this](int response) { ZRApplication::shared().stopModal(window_, response); };
    cancel_.signal_clicked().connect([stop] { stop(ZRApplication::kModalResponseCancel); });
    schedule_.signal_clicked().connect([stop] { stop(kResponseSchedule); });
    cancelScheduled_.signal_clicked().connect([stop] { stop(kResponseCancelScheduled); });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [stop](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Escape) {
                stop(ZRApplication::kModalResponseCancel);
                return true;
            }
            return false;
        },
        false);
    window_.add_controller(keys);

    // An hour from now, on the hour, unless a pending start says otherwise.
    const auto now = VQDelayedStartController::Clock::now();
    const auto initial = pending && pending->isPending() ? pending->fireDate() : now + std::chrono::hours(1);
    const std::time_t seconds = VQDelayedStartController::Clock::to_time_t(initial);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    hour_.set_value(parts.tm_hour);
    // Without a pending task the minutes are dropped: opened at 14:20, the prompt starts at 15:00.
    // A pending start at 16:45 is shown as it is.
    minute_.set_value(pending && pending->isPending() ? parts.tm_min : 0);
    // Called explicitly because set_value() emits no change when the value is already the one
    // shown, as with minute 0.
    updateWhenLabel();
}

VQDelayedStartPrompt::Answer VQDelayedStartPrompt::run() {
    const int response = ZRApplication::shared().runModal(window_);
    // A button only ends the modal run, so the window is hidden here for every answer.
    window_.set_visible(false);
    if (response == kResponseSchedule) {
        return Answer::schedule;
    }
    if (response == kResponseCancelScheduled) {
        return Answer::cancelScheduled;
    }
    return Answer::cancel;
}

VQDelayedStartController::Clock::time_point VQDelayedStartPrompt::chosenDate() const {
    return VQDelayedStartController::nextOccurrence(hour_.get_value_as_int(), minute_.get_value_as_int());
}

// Refreshes the line that tells which day the chosen time falls on. nextOccurrence() looks no
// further than tomorrow, so a date that is not today is named as tomorrow.
void VQDelayedStartPrompt::updateWhenLabel() {
    const auto date = chosenDate();
    const bool today = isSameLocalDay(date, VQDelayedStartController::Clock::now());
    when_.set_text(
        withArgument(today ? Localized("Today at %1") : Localized("Tomorrow at %1"), clockText(date)));
}
