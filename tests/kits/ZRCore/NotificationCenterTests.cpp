/*
 * Pins down how a NotificationCenter delivers posts: by name and sender, on the posting thread, in
 * the order of registration, and before post returns. Observers register in two ways, either with
 * a token whose lifetime is that of the observation, or with an object that the centre holds
 * weakly. Callbacks commonly append labels to a local vector, so comparing it after a post shows
 * who was called and in which order. Later tests change the observers during a post, throw from
 * them, post from several threads and destroy the centre before its token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRObject.h"

using ::testing::HasSubstr;

namespace {

constexpr std::string_view kQueueOrderingDidChange = "ZRQueueOrderingDidChange";
constexpr std::string_view kThumbnailsDisabledDidChange = "ZRThumbnailsDisabledDidChange";

struct Recorder {
    std::vector<std::string> calls;
    NotificationCenter::Callback as(std::string label) {
        // The callback holds a pointer to this recorder, so the recorder must outlive any post
        // that can reach it. The label is copied, as the argument is gone by then.
        return [this, label](const Notification&) { calls.push_back(label); };
    }
};

// Observes through the weak form of addObserver, where the object's own lifetime ends the
// observation.
struct Row : ZRObject {};

}  // namespace

TEST(NotificationCenterTest, DeliversByNameInTheOrderObserversWereAdded) {
    NotificationCenter center;
    Recorder recorder;
    // The tokens are kept in variables although nothing reads them: dropping one would end its
    // observation before the post.
    auto first = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("first"));
    auto other = center.addObserver(kThumbnailsDisabledDidChange, nullptr, recorder.as("other name"));
    // An empty name matches every post. The observer still keeps its place in the common order, so
    // its call comes between first and second.
    auto everything = center.addObserver("", nullptr, recorder.as("every name"));
    auto second = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("second"));

    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first", "every name", "second"}));
    recorder.calls.clear();
    center.post("ZRNothingListensToThis");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"every name"}));

    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(NotificationCenterTest, ObserversMayFilterOnTheSenderAndReadTheUserInfo) {
    NotificationCenter center;
    // Only the addresses of these two count, as senders; their values are not used.
    int downloadA = 0, downloadB = 0;
    std::vector<std::string> heard;
    auto onlyA =
        center.addObserver("ZRSearchResultDidLoadPreviewImage", &downloadA, [&](const Notification& n) {
            heard.push_back("only A");
            EXPECT_EQ(n.object, &downloadA);
        });
    auto anySender =
        center.addObserver("ZRSearchResultDidLoadPreviewImage", nullptr, [&](const Notification& n) {
            // The typed read gives a pointer, which is null when the key is absent or holds
            // another type, so it is tested before use.
            const int* width = n.value<int>("width");
            heard.push_back("any sender, width " + (width ? std::to_string(*width) : std::string("none")));
            EXPECT_EQ(n.value<std::string>("width"), nullptr) << "a value of another type reads as absent";
            EXPECT_EQ(n.value<int>("height"), nullptr);
        });

    // The first post comes from B and reaches only the observer without a sender filter. The
    // second comes from A and reaches both, but carries no user info, so the width reads as none.
    center.post("ZRSearchResultDidLoadPreviewImage", &downloadB, {{"width", 640}});
    center.post("ZRSearchResultDidLoadPreviewImage", &downloadA);
    EXPECT_EQ(heard, (std::vector<std::string>{"any sender, width 640", "only A", "any sender, width none"}));
}

TEST(NotificationCenterTest, TheTokenEndsTheObservation) {
    NotificationCenter center;
    Recorder recorder;
    {
        auto scoped = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("scoped"));
        EXPECT_TRUE(scoped.isActive());
    }
    auto removed = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("removed"));
    removed.remove();
    // A second removal must do nothing, since a token may be removed by hand and then once more by
    // its destructor.
    removed.remove();
    EXPECT_FALSE(removed.isActive());

    auto original = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("moved"));
    // The observation goes with the move. When the emptied original is destroyed, it must not end
    // what moved now owns.
    NotificationCenter::ObserverToken moved = std::move(original);
    auto replaced = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("replaced"));
    // Assigning over a token ends the observation it held, so "replaced" is not heard and only
    // "replacement" is.
    replaced = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("replacement"));

    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"moved", "replacement"}));
}

TEST(NotificationCenterTest, ChangesDuringAPostAffectOnlyWhatIsNotYetCalled) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Optionals let the callbacks name these tokens before the observers exist and end an
    // observation with reset.
    std::optional<NotificationCenter::ObserverToken> self, later, added;
    auto first = center.addObserver(kQueueOrderingDidChange, nullptr, [&](const Notification&) {
        calls.push_back("first");
        // At this point later is registered but its turn has not come, so dropping its token must
        // keep it out of the current post.
        later.reset();
        // Joins at the end of the order, but the running post must not reach it; it is first heard
        // in the next one.
        added = center.addObserver(kQueueOrderingDidChange, nullptr,
                                   [&](const Notification&) { calls.push_back("added"); });
    });
    // Removes itself from inside its own call, then goes on using its captures.
    self = center.addObserver(kQueueOrderingDidChange, nullptr,
                              [&, label = std::string("self")](const Notification&) {
                                  // This drops the registration whose callback is running. The
                                  // label read on the next line lives in that callback, so the
                                  // centre must keep it alive until the call returns.
                                  self.reset();
                                  calls.push_back(label);
                              });
    later = center.addObserver(kQueueOrderingDidChange, nullptr,
                               [&](const Notification&) { calls.push_back("later"); });
    auto last = center.addObserver(kQueueOrderingDidChange, nullptr,
                                   [&](const Notification&) { calls.push_back("last"); });

    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "last"}));

    calls.clear();
    // Otherwise first would run again and replace added during the second post. With self and
    // later gone too, last and then added remain.
    first.remove();
    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(calls, (std::vector<std::string>{"last", "added"}));
}

TEST(NotificationCenterTest, PostsFromInsideACallbackAreDeliveredAtOnce) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto outer = center.addObserver(kQueueOrderingDidChange, nullptr, [&](const Notification&) {
        calls.push_back("outer begins");
        // The inner post returns only after its observers have run, so "inner" lands between the
        // two outer labels. A centre that held a plain mutex while calling observers would lock up
        // here.
        center.post(kThumbnailsDisabledDidChange);
        calls.push_back("outer ends");
    });
    auto inner = center.addObserver(kThumbnailsDisabledDidChange, nullptr,
                                    [&](const Notification&) { calls.push_back("inner"); });
    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

TEST(NotificationCenterTest, WeaklyHeldObserversAreSkippedOnceGone) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto killer = std::make_unique<Row>();
    auto victim = std::make_unique<Row>();
    auto survivor = std::make_unique<Row>();
    center.addObserver(killer.get(), kQueueOrderingDidChange, nullptr, [&](const Notification&) {
        calls.push_back("killer");
        // The victim is next in line when it is destroyed, so the centre has to check each weak
        // observer just before its call, not once at the start of the post.
        victim.reset();
    });
    center.addObserver(victim.get(), kQueueOrderingDidChange, nullptr,
                       [&](const Notification&) { calls.push_back("victim"); });
    center.addObserver(survivor.get(), kQueueOrderingDidChange, nullptr,
                       [&](const Notification&) { calls.push_back("survivor"); });
    center.addObserver(survivor.get(), kThumbnailsDisabledDidChange, nullptr,
                       [&](const Notification&) { calls.push_back("survivor, thumbnails"); });
    // Registering a null observer has no effect: "nobody" is not heard in the post below.
    center.addObserver(nullptr, kQueueOrderingDidChange, nullptr,
                       [&](const Notification&) { calls.push_back("nobody"); });

    center.post(kQueueOrderingDidChange);
    EXPECT_EQ(calls, (std::vector<std::string>{"killer", "survivor"}));

    calls.clear();
    center.removeObserver(killer.get());
    // With a name given, only the registration for that name goes, so the survivor still hears
    // about thumbnails.
    center.removeObserver(survivor.get(), kQueueOrderingDidChange);
    center.post(kQueueOrderingDidChange);
    center.post(kThumbnailsDisabledDidChange);
    EXPECT_EQ(calls, (std::vector<std::string>{"survivor, thumbnails"}));
}

TEST(NotificationCenterTest, AThrowingObserverIsLoggedAndTheOthersAreCalled) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto failing = center.addObserver(kQueueOrderingDidChange, nullptr,
                                      [](const Notification&) { throw std::runtime_error("row is gone"); });
    // An int is no std::exception, so it takes the centre's other path and is logged without a
    // message text.
    auto odd = center.addObserver(kQueueOrderingDidChange, nullptr, [](const Notification&) { throw 3; });
    auto next = center.addObserver(kQueueOrderingDidChange, nullptr,
                                   [&](const Notification&) { calls.push_back("next"); });
    ::testing::internal::CaptureStderr();
    // Neither exception may leave post, or the test would end here and next would not be called.
    center.post(kQueueOrderingDidChange);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, (std::vector<std::string>{"next"}));
    EXPECT_THAT(log, HasSubstr("An observer of ZRQueueOrderingDidChange threw: row is gone"));
    EXPECT_THAT(log, HasSubstr("An observer of ZRQueueOrderingDidChange threw a non-standard exception"));
}

TEST(NotificationCenterTest, PostsFromManyThreadsReachEveryObserverOnThePostingThread) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    NotificationCenter center;
    // Atomic because the callback runs on four threads at once.
    std::atomic<int> delivered{0};
    std::atomic<int> onOtherThread{0};
    auto steady = center.addObserver(kQueueOrderingDidChange, nullptr, [&](const Notification& n) {
        ++delivered;
        // The value is read without a null test, which holds because the only posts to this centre
        // carry a "poster" entry.
        if (*n.value<std::thread::id>("poster") != std::this_thread::get_id()) {
            ++onOtherThread;
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                center.post(kQueueOrderingDidChange, nullptr, {{"poster", std::this_thread::get_id()}});
            }
        });
    }
    // Meanwhile observers come and go on this thread.
    Row row;
    // Each pass adds one observer of either kind and removes both again while the posters run.
    // None of this may make steady miss a post or hear one twice, so its count must be exactly 4 *
    // 500 = 2000.
    for (int i = 0; i < 200; ++i) {
        auto transient = center.addObserver(kQueueOrderingDidChange, nullptr, [](const Notification&) {});
        center.addObserver(&row, kQueueOrderingDidChange, nullptr, [](const Notification&) {});
        center.removeObserver(&row);
    }
    // The posters use this test's local variables by reference and must end before those go; only
    // then are the counts final.
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(delivered, kThreads * kPosts);
    EXPECT_EQ(onOtherThread, 0);
}

TEST(NotificationCenterTest, ATokenMayOutliveItsCentre) {
    Recorder recorder;
    NotificationCenter::ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver(kQueueOrderingDidChange, nullptr, recorder.as("gone"));
        EXPECT_TRUE(token.isActive());
    }
    // The token must notice by itself that its centre is gone. After that it reads as inactive,
    // and remove has nothing to do.
    EXPECT_FALSE(token.isActive());
    token.remove();
}
