/*
 * These tests run a ZRQueueManagerBase in a real window and check that its list of downloads, the
 * mirror, and the list model behind the view agree. Downloads enter through the shared engine, and
 * the mirror catches up when the main loop runs, so the helpers wait before they compare. The
 * sorting comes from two preferences and takes effect when a notification is posted. Other tests
 * call the observer methods directly to check the delayed re-sort, the statistics label and the
 * power assertions, with clocks and an inhibitor they control.
 */
#include <gtest/gtest.h>

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRViewTimer.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/ZRQueueManagerBase.h"

using apptest::ScriptedDownloader;
using Goal = ScriptedDownloader::Goal;

namespace {

// A queue manager in a window of its own, fed by the engine's shared queue
// through the progress manager; power assertions go to a counting inhibitor.
class QueueManagerBaseUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Downloads have to stay in the state a test gave them; an automatic start would move them
        // in the sorting by progress.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRProgressManager::shared().resetForTesting();
        ZRPowerAssertion::setInhibitorForTesting({[this](const std::string& reason) {
                                                      reasons.push_back(reason);
                                                      // Cookies start at 1, because 0 stands for a refused
                                                      // request. The first assertion gets 1, the next 2,
                                                      // and the released list can name them.
                                                      return ++lastCookie;
                                                  },
                                                  [this](unsigned cookie) { released.push_back(cookie); }});
        window.set_default_size(600, 400);
        scroll.set_child(*view);
        box.append(scroll);
        box.append(label);
        window.set_child(box);
        window.present();
        manager = std::make_unique<ZRQueueManagerBase>();
        // The outlets come before awakeFromNib, as with a loaded nib. Only the view and the label
        // are connected.
        manager->setOutlets({view, &label, nullptr, nullptr, nullptr});
        manager->awakeFromNib();
    }

    // The queue is emptied and the loop run while the manager still exists, so it can follow the
    // removals. The manager then goes before the window whose view it was given, and the inhibitor
    // is replaced only afterwards, since its callbacks write into this fixture.
    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        manager.reset();
        window.destroy();
        ZRPowerAssertion::setInhibitorForTesting({});
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    static std::shared_ptr<ScriptedDownloader> titled(const std::string& title, Goal goal = Goal::ready) {
        // Titles contain spaces, so they are encoded before they become part of the address.
        auto downloader = ScriptedDownloader::inState(
            "http://127.0.0.1:9/" + addingPercentEncoding(title, URLAllowedCharacters::pathSegment), goal);
        // This is a copy; the new title counts only once the metadata is set again.
        auto metadata = downloader->metadata();
        metadata.title = title;
        downloader->setMetadata(metadata);
        return downloader;
    }

    void enqueue(const std::vector<std::shared_ptr<ScriptedDownloader>>& downloaders) {
        std::vector<ZRDownloaderPointer> all(downloaders.begin(), downloaders.end());
        // The count is taken before the downloads are added, so that the wait below covers exactly
        // the new ones on top of it.
        const auto before = manager->announcedCount();
        ZRDownloadsController::shared().addDownloaders(all);
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(
            apptest::waitFor([&] { return manager->downloaders().size() >= before + downloaders.size(); }));
    }

    // The titles in the mirror; the model must hold the same downloads in the same order.
    std::vector<std::string> shown() const {
        std::vector<std::string> titles;
        const auto& model = manager->model();
        EXPECT_EQ(model->get_n_items(), manager->downloaders().size());
        for (std::size_t i = 0; i < manager->downloaders().size(); ++i) {
            const auto& downloader = manager->downloaders()[i];
            // A model that is too short has already failed the size check above; this keeps the
            // loop from asking for a missing row.
            if (i < model->get_n_items()) {
                EXPECT_EQ(model->get_item(static_cast<guint>(i))->downloader(), downloader) << "row " << i;
            }
            titles.push_back(downloader->metadata().title.value_or("?"));
        }
        return titles;
    }

    // Both settings are written before the one notification, so the manager never sorts by a new
    // key in an old direction. The order is in place on return, and callers compare without
    // running the loop.
    static void sortBy(int sorting, int direction) {
        ZRPreferences::shared().set(ZRPreferencesUI::queueSortingKey, sorting);
        ZRPreferences::shared().set(ZRPreferencesUI::queueSortingDirectionKey, direction);
        NotificationCenter::defaultCenter().post(std::string(QueueOrderingDidChange));
    }

    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::ScrolledWindow scroll;
    ZRCollectionView* view = Gtk::make_managed<ZRCollectionView>();
    Gtk::Label label;
    std::unique_ptr<ZRQueueManagerBase> manager;
    std::vector<std::string> reasons;
    std::vector<unsigned> released;
    unsigned lastCookie = 0;
};

// A sorting of 1 is by name and 2 by progress; other numbers fall back to the queue's order, and
// only a direction of 1 is descending.
TEST_F(QueueManagerBaseUI, TheMirrorFollowsTheChosenOrderAndTheModelFollowsTheMirror) {
    enqueue({titled("b"), titled("A"), titled("c")});
    struct Case {
        const char* name;
        int sorting;
        int direction;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"queue order", 0, 0, {"b", "A", "c"}},
        {"name, ignoring case", 1, 0, {"A", "b", "c"}},
        {"name, descending", 1, 1, {"c", "b", "A"}},
        {"a direction other than 0 and 1 is ascending", 1, 7, {"A", "b", "c"}},
        {"a sorting of 3 or more is the queue's order", 5, 0, {"b", "A", "c"}},
    };
    for (const auto& c : cases) {
        sortBy(c.sorting, c.direction);
        EXPECT_EQ(shown(), c.expected) << c.name;
    }

    // A new download goes where its place in the chosen order is.
    sortBy(1, 0);
    enqueue({titled("B2")});
    EXPECT_EQ(shown(), (std::vector<std::string>{"A", "b", "B2", "c"}));
    sortBy(0, 0);
    // In the queue's order the new download is last, because it was added last, although by name
    // it stood third.
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "A", "c", "B2"}));
}

// The order holds when many downloads come in one turn, when they move
// (begin, finish, fail) and when some leave as others come, in every
// sorting and direction; the model shows the mirror throughout.
TEST_F(QueueManagerBaseUI, BulkAdditionsAndMovesKeepTheChosenOrder) {
    using State = ZRDownloader::State;
    const auto folded = [](const ZRDownloaderPointer& d) {
        // The folded text is newly allocated and has to be freed with g_free once it is copied.
        gchar* text = g_utf8_casefold(d->metadata().title.value_or("").c_str(), -1);
        std::string result = text;
        g_free(text);
        return result;
    };
    // Ready first, then the other unfinished ones, then failed, then successful.
    const auto rank = [](const ZRDownloaderPointer& d) {
        // Failed and successful downloads share the finished state; only the error tells them
        // apart.
        if (d->state() == State::finished) {
            return d->error() ? 2 : 3;
        }
        return d->state() == State::ready ? 0 : 1;
    };
    struct Case {
        const char* name;
        int sorting;
        int direction;
    };
    const std::vector<Case> cases = {
        {"queue order", 0, 0}, {"queue order, descending", 0, 1}, {"name", 1, 0}, {"name, descending", 1, 1},
        {"progress", 2, 0},    {"progress, descending", 2, 1},
    };
    auto& queue = ZRDownloadsController::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sortBy(c.sorting, c.direction);
        // Whether a may stand before b; pairs of equal rank and fraction may stand either way.
        const auto allowed = [&](const ZRDownloaderPointer& a, const ZRDownloaderPointer& b) {
            // Swapping the two arguments turns the ascending comparison into the descending one,
            // so each sorting is written once.
            const auto& first = c.direction == 1 ? b : a;
            const auto& second = c.direction == 1 ? a : b;
            switch (c.sorting) {
                case 0:
                    return queue.index(first).value() < queue.index(second).value();
                case 1:
                    // A strict comparison is enough, because no two titles in this test are equal
                    // once folded.
                    return folded(first) < folded(second);
                default:
                    if (rank(first) != rank(second)) {
                        return rank(first) < rank(second);
                    }
                    // Among those under way the order depends on their fractions, so any order is
                    // accepted there. In the other groups the title decides.
                    return rank(first) == 1 || folded(first) < folded(second);
            }
        };
        const auto expectInOrder = [&](const char* step) {
            const auto titles = shown();  // the model row by row against the mirror
            const auto& mirror = manager->downloaders();
            ASSERT_EQ(mirror.size(), queue.numberOfDownloaders()) << step;
            // Neighbours are enough: if every adjacent pair is in order by queue position or by
            // name, the whole list is.
            for (std::size_t i = 1; i < mirror.size(); ++i) {
                ASSERT_TRUE(allowed(mirror[i - 1], mirror[i]))
                    << step << ": " << titles[i - 1] << " before " << titles[i] << " at row " << i;
            }
        };

        // Titles out of queue order and of mixed case, two batches that interleave.
        std::vector<std::shared_ptr<ScriptedDownloader>> first, second;
        for (int i = 0; i < 120; ++i) {
            // 37 and 240 have no common factor, so n is different for each i but jumps around: 0,
            // 37, 74 and so on, with i = 7 giving 259 % 240 = 19.
            const int n = (i * 37) % 240;
            first.push_back(titled((n % 3 ? "clip " : "Clip ") + std::to_string(1000 + 2 * n)));
            // Odd numbers here and even ones above: n = 0 gives 1000 and 1001, so the second batch
            // has to be merged between the rows of the first.
            second.push_back(titled((n % 2 ? "CLIP " : "clip ") + std::to_string(1000 + 2 * n + 1)));
        }
        enqueue(first);
        expectInOrder("first batch");
        enqueue(second);
        expectInOrder("second batch");

        // Moves: some begin, some finish, some fail, all in one turn.
        for (int i = 0; i < 30; ++i) {
            first[static_cast<std::size_t>(i * 4)]->start();
        }
        for (int i = 0; i < 10; ++i) {
            // Every multiple of 8 is also a multiple of 4, so these ten were started in the loop
            // above.
            first[static_cast<std::size_t>(i * 8)]->finishNow();
            // The failure is set before start(), so that the start already meets it.
            second[static_cast<std::size_t>(i * 5)]->failure = ZRError(ZRError::ErrorType::httpError, "Gone");
            second[static_cast<std::size_t>(i * 5)]->start();
        }
        testkit::runMainLoopUntilIdle();
        expectInOrder("after moves");

        // Leaving and coming in the same turn.
        std::vector<ZRDownloaderPointer> leaving(second.begin() + 40, second.begin() + 70);
        queue.removeDownloaders(leaving);
        // By name these belong at the front, behind both batches, whose numbers stay below 1480,
        // and at the very end.
        queue.addDownloaders({titled("clip 0500"), titled("Clip 1500"), titled("clip 9999")});
        // 240 - 30 + 3 = 213. It is read before the loop runs, so the count has to follow the
        // announcements at once and not wait for the mirror.
        EXPECT_EQ(manager->announcedCount(), 213u);
        testkit::runMainLoopUntilIdle();
        expectInOrder("after removals and additions");

        // The next case needs an empty queue, since it adds the same titles again.
        queue.removeDownloaders(queue.downloaders());
        ASSERT_TRUE(apptest::waitFor([&] { return manager->downloaders().empty(); }));
    }
}

TEST_F(QueueManagerBaseUI, ByProgressWaitingComeFirstThenRunningThenFailedThenFinished) {
    sortBy(2, 0);
    // Added out of order on purpose. The paused download belongs with those under way, and within
    // a group the title decides, so "wait-a" comes before "wait-z".
    enqueue({titled("done-b", Goal::finished), titled("wait-z"), titled("failed", Goal::failed),
             titled("paused", Goal::paused), titled("done-a", Goal::finished), titled("wait-a")});
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"wait-a", "wait-z", "paused", "failed", "done-a", "done-b"}));
}

TEST_F(QueueManagerBaseUI, ReSortingRebindsOnlyTheRowsThatMoved) {
    sortBy(1, 0);
    enqueue({titled("a"), titled("b"), titled("c")});
    const auto before = manager->reloadedRowCount();
    manager->_sortDownloaders(true);
    EXPECT_EQ(manager->reloadedRowCount(), before) << "nothing moved, nothing reloaded";
    // The middle row keeps its download, so only the first and the last are bound again.
    sortBy(1, 1);  // a b c -> c b a: two rows change
    EXPECT_EQ(manager->reloadedRowCount(), before + 2);
    EXPECT_EQ(shown(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(QueueManagerBaseUI, ProgressEventsReSortOnceAQuarterSecondAndOnlyByProgress) {
    enqueue({titled("a", Goal::downloading)});
    const auto downloader = manager->downloaders().front();
    sortBy(1, 0);
    // The observer method is called directly, so no real progress is needed to arm the timer.
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_FALSE(manager->isResortPending()) << "by name, progress changes no order";

    sortBy(2, 0);
    manager->downloaderDidUpdateProgress(downloader, {});
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_TRUE(manager->isResortPending());
    ASSERT_TRUE(apptest::waitFor([&] { return !manager->isResortPending(); }));
    // The timer has fired by now, so a new report must be able to arm it again; otherwise the
    // order would be refreshed only once.
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_TRUE(manager->isResortPending()) << "the next burst arms the timer again";
}

TEST_F(QueueManagerBaseUI, TheProgressReSortWaitsAQuarterSecondOfTheViewClock) {
    // In place before the first report, so the timer that report arms runs on this clock.
    ZRManualTimerClock clock;
    enqueue({titled("a", Goal::downloading)});
    const auto downloader = manager->downloaders().front();
    sortBy(2, 0);
    manager->downloaderDidUpdateProgress(downloader, {});
    ASSERT_TRUE(manager->isResortPending());
    // 400 ms of real time is well past the quarter second, so a timer on the system clock would
    // have fired here.
    testkit::runMainLoopFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(manager->isResortPending()) << "only the view clock moves the timer";
    clock.advance(0.24);
    EXPECT_TRUE(manager->isResortPending());
    // 0.24 + 0.01 reaches the quarter second, and the re-sort runs inside this call without a turn
    // of the loop.
    clock.advance(0.01);
    EXPECT_FALSE(manager->isResortPending());
}

TEST_F(QueueManagerBaseUI, RemovalsLeaveTheMirrorAndTheStatisticsFollow) {
    auto first = titled("first");
    auto second = titled("second");
    enqueue({first, second});
    auto& queue = ZRDownloadsController::shared();
    // Compared with the engine's own text, so the test does not depend on how the statistics are
    // worded.
    EXPECT_EQ(std::string(label.get_text()), queue.downloaderStatistics(false));
    queue.removeDownloaders({first});
    ASSERT_TRUE(apptest::waitFor([&] { return manager->downloaders().size() == 1; }));
    EXPECT_EQ(shown(), std::vector<std::string>{"second"});
    EXPECT_EQ(std::string(label.get_text()), queue.downloaderStatistics(false));

    // A removal the mirror never heard of changes nothing.
    manager->queueDidRemoveDownloader(titled("stranger"));
    EXPECT_EQ(shown(), std::vector<std::string>{"second"});

    // Statistics from state events at most twice a second.
    auto now = std::chrono::steady_clock::now();
    manager->setClockForTesting([&] { return now; });
    // Marks the time of the last update, from which the half second is measured.
    manager->updateStatisticsLabel();
    // A text the manager would never write shows whether the label was updated or left alone.
    label.set_text("stale");
    manager->downloaderDidUpdateState(second, ZRDownloader::State::ready);
    EXPECT_EQ(std::string(label.get_text()), "stale");
    // Exactly half a second is enough for the next update.
    now += std::chrono::milliseconds(500);
    manager->downloaderDidUpdateState(second, ZRDownloader::State::ready);
    EXPECT_EQ(std::string(label.get_text()), queue.downloaderStatistics(false));
    // The test clock refers to a local variable, and the manager still works during TearDown, so
    // the real clock has to come back before this function ends.
    manager->setClockForTesting([] { return std::chrono::steady_clock::now(); });
}

TEST_F(QueueManagerBaseUI, EachBeginHoldsTheComputerAwakeUntilItsFinish) {
    auto running = titled("Running Title", Goal::downloading);
    auto other = titled("other", Goal::downloading);
    enqueue({running, other});

    manager->downloaderDidBegin(running);
    // A second begin for the same download takes an assertion of its own, so there are three for
    // two downloads.
    manager->downloaderDidBegin(running);
    manager->downloaderDidBegin(other);
    ASSERT_EQ(manager->powerAssertions().size(), 3u);
    EXPECT_EQ(manager->powerAssertions().front()->name(), "ZRDownloadInProgress: " + running->description());
    EXPECT_EQ(reasons.front(), "Downloading Running Title");

    manager->downloaderDidFinish(running);
    EXPECT_EQ(manager->powerAssertions().size(), 2u) << "a finish releases one assertion";
    // The earliest assertion of that download goes first; its second one, cookie 2, is still held.
    EXPECT_EQ(released, std::vector<unsigned>{1});

    // Leaving the queue while running lets the computer sleep again.
    ZRDownloadsController::shared().removeDownloaders({running});
    // Removal has to release what is left for the download, since no second finish is sent for it.
    ASSERT_TRUE(apptest::waitFor([&] { return manager->powerAssertions().size() == 1; }));
    EXPECT_EQ(released, (std::vector<unsigned>{1, 2}));

    // Quitting stops the rest; the list itself stays.
    manager->_cancelPowerAssertions();
    EXPECT_EQ(released, (std::vector<unsigned>{1, 2, 3}));
    // The assertion stays in the list but is no longer active, so the size alone does not tell
    // whether the computer is held awake.
    EXPECT_EQ(manager->powerAssertions().size(), 1u);
    EXPECT_FALSE(manager->powerAssertions().front()->isActive());
}

TEST_F(QueueManagerBaseUI, WithoutAnAssertionTheDownloadStillRuns) {
    // A cookie of 0 means that the system refused the request.
    ZRPowerAssertion::setInhibitorForTesting({[](const std::string&) { return 0u; }, [](unsigned) {}});
    auto running = titled("r", Goal::downloading);
    enqueue({running});
    manager->downloaderDidBegin(running);
    EXPECT_TRUE(manager->powerAssertions().empty());
    // The finish finds no assertion to release and has to cope with that.
    manager->downloaderDidFinish(running);
    EXPECT_TRUE(manager->powerAssertions().empty());
}

TEST_F(QueueManagerBaseUI, TheGridTakesItsColumnsFromTheLayout) {
    window.set_default_size(1000, 400);
    enqueue({titled("a"), titled("b"), titled("c")});
    // The new size arrives through the main loop, so both the width and the columns are awaited.
    // Three items at about 1000 points give two columns.
    ASSERT_TRUE(apptest::waitFor([&] { return view->get_width() > 900 && view->get_max_columns() == 2; }))
        << "width " << view->get_width() << ", columns " << view->get_max_columns();
    ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, true);
    ZRPreferences::shared().set(ZRPreferencesUI::disableGridKey, true);
    // Two settings changed but only one notification is posted: sizing again reads both, so the
    // column count drops to one along with the row height.
    NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
    EXPECT_EQ(view->get_max_columns(), 1u);
    EXPECT_EQ(view->itemHeight(), 68);
}

}  // namespace
