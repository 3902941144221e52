#include <gtest/gtest.h>

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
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
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRProgressManager::shared().resetForTesting();
        ZRPowerAssertion::setInhibitorForTesting({[this](const std::string& reason) {
                                                      reasons.push_back(reason);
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
        manager->setOutlets({view, &label, nullptr, nullptr, nullptr});
        manager->awakeFromNib();
    }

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
        auto downloader = ScriptedDownloader::inState(
            "http://127.0.0.1:9/" + addingPercentEncoding(title, URLAllowedCharacters::pathSegment), goal);
        auto metadata = downloader->metadata();
        metadata.title = title;
        downloader->setMetadata(metadata);
        return downloader;
    }

    void enqueue(const std::vector<std::shared_ptr<ScriptedDownloader>>& downloaders) {
        std::vector<ZRDownloaderPointer> all(downloaders.begin(), downloaders.end());
        ZRDownloadsController::shared().addDownloaders(all);
        ASSERT_TRUE(apptest::waitFor([&] { return manager->downloaders().size() >= downloaders.size(); }));
    }

    // The titles in the mirror; the model must hold the same downloads in the same order.
    std::vector<std::string> shown() const {
        std::vector<std::string> titles;
        const auto& model = manager->model();
        EXPECT_EQ(model->get_n_items(), manager->downloaders().size());
        for (std::size_t i = 0; i < manager->downloaders().size(); ++i) {
            const auto& downloader = manager->downloaders()[i];
            if (i < model->get_n_items()) {
                EXPECT_EQ(model->get_item(static_cast<guint>(i))->downloader(), downloader) << "row " << i;
            }
            titles.push_back(downloader->metadata().title.value_or("?"));
        }
        return titles;
    }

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
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "A", "c", "B2"}));
}

TEST_F(QueueManagerBaseUI, ByProgressWaitingComeFirstThenRunningThenFailedThenFinished) {
    sortBy(2, 0);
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
    sortBy(1, 1);  // a b c -> c b a: two rows change
    EXPECT_EQ(manager->reloadedRowCount(), before + 2);
    EXPECT_EQ(shown(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(QueueManagerBaseUI, ProgressEventsReSortOnceAQuarterSecondAndOnlyByProgress) {
    enqueue({titled("a", Goal::downloading)});
    const auto downloader = manager->downloaders().front();
    sortBy(1, 0);
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_FALSE(manager->isResortPending()) << "by name, progress changes no order";

    sortBy(2, 0);
    manager->downloaderDidUpdateProgress(downloader, {});
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_TRUE(manager->isResortPending());
    ASSERT_TRUE(apptest::waitFor([&] { return !manager->isResortPending(); }));
    manager->downloaderDidUpdateProgress(downloader, {});
    EXPECT_TRUE(manager->isResortPending()) << "the next burst arms the timer again";
}

TEST_F(QueueManagerBaseUI, RemovalsLeaveTheMirrorAndTheStatisticsFollow) {
    auto first = titled("first");
    auto second = titled("second");
    enqueue({first, second});
    auto& queue = ZRDownloadsController::shared();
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
    manager->updateStatisticsLabel();
    label.set_text("stale");
    manager->downloaderDidUpdateState(second, ZRDownloader::State::ready);
    EXPECT_EQ(std::string(label.get_text()), "stale");
    now += std::chrono::milliseconds(500);
    manager->downloaderDidUpdateState(second, ZRDownloader::State::ready);
    EXPECT_EQ(std::string(label.get_text()), queue.downloaderStatistics(false));
    manager->setClockForTesting([] { return std::chrono::steady_clock::now(); });
}

TEST_F(QueueManagerBaseUI, EachBeginHoldsTheComputerAwakeUntilItsFinish) {
    auto running = titled("Running Title", Goal::downloading);
    auto other = titled("other", Goal::downloading);
    enqueue({running, other});

    manager->downloaderDidBegin(running);
    manager->downloaderDidBegin(running);
    manager->downloaderDidBegin(other);
    ASSERT_EQ(manager->powerAssertions().size(), 3u);
    EXPECT_EQ(manager->powerAssertions().front()->name(), "ZRDownloadInProgress: " + running->description());
    EXPECT_EQ(reasons.front(), "Downloading Running Title");

    manager->downloaderDidFinish(running);
    EXPECT_EQ(manager->powerAssertions().size(), 2u) << "a finish releases one assertion";
    EXPECT_EQ(released, std::vector<unsigned>{1});

    // Leaving the queue while running lets the computer sleep again.
    ZRDownloadsController::shared().removeDownloaders({running});
    ASSERT_TRUE(apptest::waitFor([&] { return manager->powerAssertions().size() == 1; }));
    EXPECT_EQ(released, (std::vector<unsigned>{1, 2}));

    // Quitting stops the rest; the list itself stays.
    manager->_cancelPowerAssertions();
    EXPECT_EQ(released, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(manager->powerAssertions().size(), 1u);
    EXPECT_FALSE(manager->powerAssertions().front()->isActive());
}

TEST_F(QueueManagerBaseUI, WithoutAnAssertionTheDownloadStillRuns) {
    ZRPowerAssertion::setInhibitorForTesting({[](const std::string&) { return 0u; }, [](unsigned) {}});
    auto running = titled("r", Goal::downloading);
    enqueue({running});
    manager->downloaderDidBegin(running);
    EXPECT_TRUE(manager->powerAssertions().empty());
    manager->downloaderDidFinish(running);
    EXPECT_TRUE(manager->powerAssertions().empty());
}

TEST_F(QueueManagerBaseUI, TheGridTakesItsColumnsFromTheLayout) {
    window.set_default_size(1000, 400);
    enqueue({titled("a"), titled("b"), titled("c")});
    ASSERT_TRUE(apptest::waitFor([&] { return view->get_width() > 900 && view->get_max_columns() == 2; }))
        << "width " << view->get_width() << ", columns " << view->get_max_columns();
    ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, true);
    ZRPreferences::shared().set(ZRPreferencesUI::disableGridKey, true);
    NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
    EXPECT_EQ(view->get_max_columns(), 1u);
    EXPECT_EQ(view->itemHeight(), 68);
}

}  // namespace
