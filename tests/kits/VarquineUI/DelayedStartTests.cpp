/*
 * Covers delayed starts, from the scheduled task to the prompt that asks the user for a time. Each
 * identifier holds at most one pending task, which ends either by its fire action on the main loop
 * or by its cancel action. The Actions helper logs which of them ran, so a test schedules, turns
 * the loop and compares the log. The overload without a date shows the prompt and returns only
 * when it has been answered, so those tests plan their clicks beforehand.
 */
#include <gtest/gtest.h>

#include <glibmm/main.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "VarquineUI/VQDelayedStartController.h"
#include "ZRCore/Dispatch.h"
#include "testkit/TestEnvironment.h"

using namespace std::chrono_literals;
using Clock = VQDelayedStartController::Clock;

namespace {

// What the fire and cancel actions of tasks did.
struct Actions {
    std::vector<std::string> log;
    Clock::time_point firedAt{};
    bool firedOffMainThread = false;

    // The returned closure holds a pointer to this object, so the Actions must outlive every task
    // made with it.
    VQDelayedStartController::Action fire(std::string name) {
        return [this, name] {
            firedAt = Clock::now();
            // Once true it stays true, so a single firing on a wrong thread is not hidden by a
            // later correct one.
            firedOffMainThread = firedOffMainThread || !DispatchQueue::isMainThread();
            log.push_back(name + ".fire");
        };
    }
    VQDelayedStartController::Action cancel(std::string name) {
        return [this, name] { log.push_back(name + ".cancel"); };
    }
};

class VQDelayedStartControllerTest : public ::testing::Test {
protected:
    // Cancels under both identifiers used here while the log still exists, since a task left
    // pending would later write into a destroyed fixture.
    void TearDown() override {
        VQDelayedStartController::cancelDelayedStart();
        VQDelayedStartController::cancelDelayedStart("other");
        testkit::runMainLoopUntilIdle();
    }
    Actions actions;
};

TEST_F(VQDelayedStartControllerTest, TheStartFiresOnTheMainThreadOnceItsTimeHasCome) {
    const auto fireDate = Clock::now() + 300ms;
    auto task =
        VQDelayedStartController::scheduleDelayedStart(fireDate, actions.fire("a"), actions.cancel("a"));
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isPending());
    EXPECT_EQ(task->identifier(), VQDelayedStartController::defaultTaskIdentifier);
    EXPECT_EQ(task->fireDate(), fireDate);
    EXPECT_EQ(VQDelayedStartController::scheduledTask(), task);

    // 100 ms is well before the fire date at 300 ms, so anything logged by now came too early.
    testkit::runMainLoopFor(100ms);
    EXPECT_TRUE(actions.log.empty());
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !actions.log.empty(); }, 5s));
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.fire"});
    EXPECT_GE(actions.firedAt, fireDate);
    EXPECT_FALSE(actions.firedOffMainThread);
    EXPECT_FALSE(task->isPending());
    EXPECT_EQ(VQDelayedStartController::scheduledTask(), nullptr);

    // Once fired, cancelling does nothing.
    task->cancel();
    testkit::runMainLoopFor(100ms);
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.fire"});
}

TEST_F(VQDelayedStartControllerTest, ACancelledStartRunsItsCancelActionAndNeverFires) {
    auto task = VQDelayedStartController::scheduleDelayedStart(Clock::now() + 200ms, actions.fire("a"),
                                                               actions.cancel("a"));
    EXPECT_TRUE(VQDelayedStartController::cancelDelayedStart());
    EXPECT_FALSE(task->isPending());
    EXPECT_FALSE(VQDelayedStartController::cancelDelayedStart());
    task->cancel();
    // Runs well past the original fire date at 200 ms, so a timer that was left alive would show
    // up in the log.
    testkit::runMainLoopFor(500ms);
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.cancel"});
}

TEST_F(VQDelayedStartControllerTest, ANewStartUnderTheSameIdentifierReplacesTheOldOne) {
    VQDelayedStartController::scheduleDelayedStart(Clock::now() + 100ms, actions.fire("a"),
                                                   actions.cancel("a"));
    VQDelayedStartController::scheduleDelayedStart(Clock::now() + 150ms, actions.fire("b"),
                                                   actions.cancel("b"));
    VQDelayedStartController::scheduleDelayedStart(Clock::now() + 50ms, actions.fire("c"),
                                                   actions.cancel("c"), "other");
    // Read before the loop turns: replacing "a" runs its cancel action inside the scheduling call.
    // "c" has another identifier and replaces nothing.
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.cancel"});
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return actions.log.size() == 3; }, 5s));
    // Gives a leftover timer of "a" time to fire. The final order follows the delays, "c" at 50 ms
    // before "b" at 150 ms, not the order of the calls.
    testkit::runMainLoopFor(200ms);
    EXPECT_EQ(actions.log, (std::vector<std::string>{"a.cancel", "c.fire", "b.fire"}));
}

TEST_F(VQDelayedStartControllerTest, AStartInThePastFiresOnTheNextTurnOfTheLoop) {
    VQDelayedStartController::scheduleDelayedStart(Clock::now() - 1h, actions.fire("a"), actions.cancel("a"));
    // Even when overdue, the action is not run inside the scheduling call, so a caller can finish
    // its own work first.
    EXPECT_TRUE(actions.log.empty());
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.fire"});
}

TEST_F(VQDelayedStartControllerTest, AFireActionMayScheduleTheNextStart) {
    int fired = 0;
    // The function passes itself on, and the slot must be free before the action runs. If it were
    // cleared afterwards, the start just scheduled would be lost and the count would stop at 1.
    // The empty cancel action shows that none is needed.
    std::function<void()> again = [&] {
        if (++fired < 3) {
            VQDelayedStartController::scheduleDelayedStart(Clock::now() + 10ms, again, {});
        }
    };
    VQDelayedStartController::scheduleDelayedStart(Clock::now() + 10ms, again, {});
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return fired == 3; }, 5s));
    EXPECT_EQ(VQDelayedStartController::scheduledTask(), nullptr);
}

TEST(VQDelayedStartNextOccurrenceTest, TheNextMomentTheClockShowsTheTime) {
    std::tm base{};
    base.tm_year = 2024 - 1900;
    base.tm_mon = 5;  // June: no change of daylight saving time nearby
    base.tm_mday = 12;
    base.tm_hour = 10;
    base.tm_min = 30;
    base.tm_sec = 15;
    // A negative value lets mktime work out whether daylight saving time applies. Both mktime and
    // localtime_r use the local zone, so the result holds in any zone.
    base.tm_isdst = -1;
    const auto now = Clock::from_time_t(std::mktime(&base));
    // Now is 10:30:15. At 10:31 the time is still ahead and stays on the 12th, but 10:30:00 passed
    // 15 seconds ago and moves to the 13th, as does midnight.
    const struct {
        int hour, minute;
        int day;  // of June
    } cases[] = {
        {11, 0, 12}, {10, 31, 12}, {23, 59, 12}, {10, 30, 13}, {10, 0, 13}, {0, 0, 13},
    };
    for (const auto& c : cases) {
        const std::time_t at =
            Clock::to_time_t(VQDelayedStartController::nextOccurrence(c.hour, c.minute, now));
        std::tm parts{};
        localtime_r(&at, &parts);
        EXPECT_EQ(parts.tm_mday, c.day) << c.hour << ":" << c.minute;
        EXPECT_EQ(parts.tm_hour, c.hour);
        EXPECT_EQ(parts.tm_min, c.minute);
        EXPECT_EQ(parts.tm_sec, 0);
    }
}

// The user's side: the prompt that asks for the time.
class VQDelayedStartPromptUI : public UITestBase {
protected:
    void TearDown() override {
        VQDelayedStartController::cancelDelayedStart();
        UITestBase::TearDown();
    }

    // Acts on the prompt once it is on screen.
    void whenPrompted(std::function<void(VQDelayedStartPrompt&)> act) {
        Glib::signal_timeout().connect_once(
            [this, act] {
                VQDelayedStartPrompt* prompt = VQDelayedStartController::activePrompt();
                // Tells a test that the prompt was really there; without it, an action that never
                // ran would go unnoticed.
                prompted = prompt != nullptr;
                if (prompt) {
                    act(*prompt);
                }
            },
            50);
    }
    static void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

    bool prompted = false;
    Actions actions;
};

TEST_F(VQDelayedStartPromptUI, TheChosenTimeIsScheduled) {
    // Starts with the opposite of the expected value, so the check below fails if the prompt never
    // came up.
    bool offersToCancel = true;
    whenPrompted([&](VQDelayedStartPrompt& prompt) {
        offersToCancel = prompt.cancelScheduledButton().get_visible();
        prompt.hourButton().set_value(7);
        prompt.minuteButton().set_value(45);
        // The label has to follow the spin buttons at once and pad the hour to two digits.
        EXPECT_NE(std::string(prompt.whenLabel().get_text()).find("07:45"), std::string::npos);
        click(prompt.scheduleButton());
    });
    auto task = VQDelayedStartController::scheduleDelayedStart(actions.fire("a"), actions.cancel("a"));
    EXPECT_TRUE(prompted);
    EXPECT_FALSE(offersToCancel);
    ASSERT_TRUE(task);
    // Computed again after the fact; the two agree because seconds are dropped and both land on
    // the same 07:45.
    EXPECT_EQ(task->fireDate(), VQDelayedStartController::nextOccurrence(7, 45));
    EXPECT_EQ(VQDelayedStartController::scheduledTask(), task);
    EXPECT_EQ(VQDelayedStartController::activePrompt(), nullptr);
    EXPECT_TRUE(actions.log.empty());
}

TEST_F(VQDelayedStartPromptUI, CancellingThePromptSchedulesNothing) {
    // The first round presses the cancel button, the second closes the window. Both must end the
    // nested loop, or the call below would never return.
    for (int way = 0; way < 2; ++way) {
        whenPrompted([&](VQDelayedStartPrompt& prompt) {
            if (way == 0) {
                click(prompt.cancelButton());
            } else {
                prompt.window().close();
            }
        });
        EXPECT_EQ(VQDelayedStartController::scheduleDelayedStart(actions.fire("a"), actions.cancel("a")),
                  nullptr);
        EXPECT_TRUE(prompted);
        EXPECT_EQ(VQDelayedStartController::scheduledTask(), nullptr);
    }
    EXPECT_TRUE(actions.log.empty());
}

TEST_F(VQDelayedStartPromptUI, APendingStartCanBeCancelledFromThePrompt) {
    auto pending = VQDelayedStartController::scheduleDelayedStart(Clock::now() + 1h, actions.fire("a"),
                                                                  actions.cancel("a"));
    bool offersToCancel = false;
    whenPrompted([&](VQDelayedStartPrompt& prompt) {
        offersToCancel = prompt.cancelScheduledButton().get_visible();
        click(prompt.cancelScheduledButton());
    });
    // With a start pending, the prompt offers to cancel it. Doing so ends "a" through its cancel
    // action and schedules nothing for "b", whose own cancel action must not run as it was never
    // pending.
    EXPECT_EQ(VQDelayedStartController::scheduleDelayedStart(actions.fire("b"), actions.cancel("b")),
              nullptr);
    EXPECT_TRUE(offersToCancel);
    EXPECT_FALSE(pending->isPending());
    EXPECT_EQ(actions.log, std::vector<std::string>{"a.cancel"});
    EXPECT_EQ(VQDelayedStartController::scheduledTask(), nullptr);
}

}  // namespace
