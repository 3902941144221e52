/*
 * Checks work queued for a receiver that the queue refers to weakly. The work runs if the receiver
 * is still alive when its turn comes and is dropped otherwise, and a receiver whose work is
 * running stays alive until the call is over. The order is read from a list that the work and the
 * receiver's destructor both write to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZRCore/Dispatch.h"
#include "testkit/TestEnvironment.h"

using namespace std::chrono_literals;

namespace {

// A receiver that writes down when it goes away.
struct Receiver {
    // Holds the list by reference, so the list must outlive the receiver.
    explicit Receiver(std::vector<std::string>& events) : events(events) {}
    ~Receiver() { events.push_back("receiver gone"); }
    std::vector<std::string>& events;
};

}  // namespace

TEST(DispatchReceiverTest, WorkRunsOnlyWhileItsReceiverLives) {
    struct Case {
        std::string name;
        bool keepReceiver;
        bool delayed;
    };
    const Case cases[] = {
        {"alive, at once", true, false},
        {"alive, after a deadline", true, true},
        {"gone, at once", false, false},
        {"gone, after a deadline", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        auto receiver = std::make_shared<Receiver>(events);
        // What the work holds goes when the work is dropped, not at exit.
        auto capture = std::make_shared<int>(7);
        std::weak_ptr<int> captured = capture;
        // The capture is moved in, so the closure is the only owner of the number. The weak
        // pointer above then expires exactly when the queue destroys the work, whether it ran or
        // not.
        auto work = [capture = std::move(capture)](Receiver& self) {
            self.events.push_back("ran with " + std::to_string(*capture));
        };
        if (c.delayed) {
            DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.05, std::weak_ptr(receiver),
                                             std::move(work));
        } else {
            DispatchQueue::main().async(std::weak_ptr(receiver), std::move(work));
        }
        if (!c.keepReceiver) {
            receiver.reset();
        }
        // Waits for the work to be destroyed, not to run, which suits the cases where it must not
        // run as well.
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return captured.expired(); }, 20s));
        // Ends the surviving receiver here, so that its event follows the run; it does nothing
        // where the receiver has already gone.
        receiver.reset();
        const std::vector<std::string> expected =
            c.keepReceiver ? std::vector<std::string>{"ran with 7", "receiver gone"}
                           : std::vector<std::string>{"receiver gone"};
        EXPECT_EQ(events, expected);
    }
}

TEST(DispatchReceiverTest, TheReceiverOutlivesTheCallThatDropsItsLastOwner) {
    std::vector<std::string> events;
    // A shared box around the only owning pointer, so that the work can reach in and drop it from
    // inside.
    auto owner = std::make_shared<std::shared_ptr<Receiver>>(std::make_shared<Receiver>(events));
    std::shared_ptr<Receiver> seen;
    // The work may take the shared pointer instead of a reference.
    DispatchQueue::main().async(std::weak_ptr(*owner), [owner](const std::shared_ptr<Receiver>& self) {
        // Nobody but the queue holds the receiver from here on. Without its reference the next
        // line would use a destroyed object.
        owner->reset();
        self->events.push_back("still here");
    });
    // Leaves the box to the closure alone.
    owner.reset();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"still here", "receiver gone"}));
}
