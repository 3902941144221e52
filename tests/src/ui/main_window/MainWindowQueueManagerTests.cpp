/*
 * Drives the queue side of the main window with scripted downloads and checks what follows when
 * they arrive, finish, fail or leave. Downloads go in through the shared controller, the manager
 * hears of them on the main loop, and the tests wait there for the grid, badge, sounds, counters,
 * history, alerts or the final sleep and quit. Other tests pass failed links straight to the
 * manager and follow them to a banner, an alert or the extraction browser. The choice between
 * these is also tested from tables without windows. Each window test launches the application
 * before it acts.
 */
#include <gtest/gtest.h>

#include <gdkmm/clipboard.h>
#include <gio/gio.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/messagedialog.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineUI/VQMediaAppsAppleScriptSupport.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRDockTile.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRCoreUI/ZRViewTimer.h"
#include "ZRPreferences+UI.h"
#include "ZRTouchBarController.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/FakeLogind.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/AlertAudio.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/main_window/ZRDropZoneView.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRMainWindow.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "ui/main_window/ZROpenURLsController.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"
#include "ui/support/ZRURLReportingController.h"
#include "utils/ZRLogind.h"

using apptest::ScriptedDownloader;
using apptest::url;
using Goal = ScriptedDownloader::Goal;

namespace {

// A started download that finishes with the file, or fails, when the test says so.
std::shared_ptr<ScriptedDownloader> runningDownload(const std::string& title) {
    // The title doubles as the last part of the address. It is also the name that messages use, so
    // the failure alert can say that "Broken" was not downloaded.
    return ScriptedDownloader::running("http://127.0.0.1:9/" + title, title);
}

class MainWindowQueueManagerUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        ZRCompletedDownloadsController::resetSharedForTesting();  // the history of this test's profile
        AppDelegateUITest::SetUp();
        ZRSystemNotificationCenter::shared().clearHistory();
        // Records the request to quit in place of carrying it out, so that the tests about the end
        // of the queue can go on and look at the order of steps.
        manager().setTerminateHandler([this] { steps.push_back("quit"); });
        // The dock tile is shared as well, so a badge left by an earlier test is cleared before
        // this one counts.
        ZRDockTile::shared().setShowsApplicationBadge(false);
        ZRDockTile::shared().setBadgeLabel(std::nullopt);
    }

    // Both dereference what the delegate returns, so they can be used only while the fixture's
    // delegate exists.
    ZRMainWindowQueueManager& manager() { return *delegate->queueManager(); }
    ZRMainWindow& window() { return *delegate->mainWindowView(); }

    template <class T>
    void enqueue(const std::vector<std::shared_ptr<T>>& downloaders) {
        std::vector<ZRDownloaderPointer> all(downloaders.begin(), downloaders.end());
        // The manager's own list follows the controller by announcements. The helper therefore
        // returns once that list holds the count announced before plus the new downloads: with 2
        // known and 1 added it waits for 3. Tests can then read the manager's state without
        // waiting again for the arrival.
        const auto before = manager().announcedCount();
        ZRDownloadsController::shared().addDownloaders(all);
        ASSERT_TRUE(apptest::waitFor([&] { return manager().downloaders().size() == before + all.size(); }));
    }

    // Builds what the engine would deliver if it could use none of the links: each entry pairs its
    // address with an error, so the manager takes all of them as failed.
    static std::vector<ZRProcessedURL> failed(const std::vector<std::string>& links) {
        std::vector<ZRProcessedURL> list;
        for (const auto& link : links) {
            list.push_back({url(link), ZRError(ZRError::ErrorType::unsupportedContent, "no media")});
        }
        return list;
    }

    // Finds the alert by its type, as the first visible message dialog among the toplevel windows.
    // Null means that no alert is up, which the tests use both as a condition to wait for and as
    // an expected result.
    static Gtk::MessageDialog* visibleAlert() {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            if (dialog && dialog->get_visible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // Searches depth first and returns the first check button it meets. Null means that the dialog
    // has none, which is the expected result for an alert about several links.
    static Gtk::CheckButton* checkBoxIn(Gtk::Widget& widget) {
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* box = dynamic_cast<Gtk::CheckButton*>(child)) {
                return box;
            }
            if (auto* inner = checkBoxIn(*child)) {
                return inner;
            }
        }
        return nullptr;
    }

    // The row widgets the grid made, with the downloads they show.
    std::vector<std::string> rowsShown() {
        std::vector<std::string> shown;
        // The list works as a stack, so the rows do not come out in queue order. Callers with more
        // than one row compare the number or search for an address. A cell is not searched any
        // deeper, and a cell that shows no download at the moment is left out.
        std::vector<Gtk::Widget*> pending{&window().collectionView()};
        while (!pending.empty()) {
            Gtk::Widget* widget = pending.back();
            pending.pop_back();
            if (auto* cell = dynamic_cast<ZRQueueCell*>(widget)) {
                if (cell->item().downloader()) {
                    shown.push_back(cell->item().downloader()->url().absoluteString());
                }
                continue;
            }
            for (auto* child = widget->get_first_child(); child; child = child->get_next_sibling()) {
                pending.push_back(child);
            }
        }
        return shown;
    }

    // What the terminate handler recorded, in order. As long as it is empty, nothing has asked to
    // quit.
    std::vector<std::string> steps;
};

TEST_F(MainWindowQueueManagerUI, TheDropZoneGivesWayToTheQueueAndReturnsAQuarterSecondAfterTheLast) {
    launch();
    auto& canvas = window().canvas();
    EXPECT_FALSE(manager().isQueueShown());
    EXPECT_EQ(canvas.mode(), VQDropZoneView::Mode::full);

    auto first = ScriptedDownloader::inState("http://127.0.0.1:9/first.mp4", Goal::ready);
    enqueue(std::vector{first});
    ASSERT_TRUE(apptest::waitFor([&] { return manager().isQueueShown(); }));
    EXPECT_EQ(canvas.mode(), VQDropZoneView::Mode::hidden);

    // A download added within the quarter second keeps the queue up.
    auto& queue = ZRDownloadsController::shared();
    queue.removeDownloaders({first});
    enqueue(std::vector{ScriptedDownloader::inState("http://127.0.0.1:9/second.mp4", Goal::ready)});
    // 600 ms is well past the quarter second, so a return of the drop zone that had not been
    // called off would have shown by now.
    testkit::runMainLoopFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(manager().isQueueShown());

    queue.removeDownloaders(queue.downloaders());
    // The manager reports the queue as not shown before the view has finished fading out, so the
    // visibility needs a condition of its own.
    ASSERT_TRUE(apptest::waitFor(
        [&] { return !manager().isQueueShown() && !manager().scrollView()->get_visible(); }));
    EXPECT_EQ(canvas.mode(), VQDropZoneView::Mode::full);
}

TEST_F(MainWindowQueueManagerUI, TheQueueFadesInAndOutInStepsOfTheViewClock) {
    launch();
    // From here on the view timers follow this clock and not real time, so a fade moves when the
    // test advances it.
    ZRManualTimerClock clock;
    auto* scroll = manager().scrollView();
    enqueue(std::vector{ScriptedDownloader::inState("http://127.0.0.1:9/first.mp4", Goal::ready)});
    ASSERT_TRUE(apptest::waitFor([&] { return scroll->get_visible(); }));
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(scroll->get_opacity(), 0.0) << "the fade waits for the view clock";
    EXPECT_FALSE(manager().isQueueShown());

    // Four ticks of 16 ms give an opacity of about 0.48, which is 0.12 a tick. The tolerance of
    // 0.01 leaves room for steps of 1/255, about 0.004.
    clock.advance(0.016 * 4);
    EXPECT_NEAR(scroll->get_opacity(), 0.48, 0.01);  // GTK keeps opacity in 255ths
    EXPECT_FALSE(manager().isQueueShown());
    // Far more than the fade needs: at 0.12 a tick it is complete after nine ticks, about 0.14
    // seconds.
    clock.advance(1);
    EXPECT_TRUE(manager().isQueueShown());

    auto& queue = ZRDownloadsController::shared();
    queue.removeDownloaders(queue.downloaders());
    // This turns false when the fade out begins, not when it ends. The view itself stays visible
    // until the clock moves again.
    ASSERT_TRUE(apptest::waitFor([&] { return !manager().isQueueShown(); }));
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(scroll->get_visible()) << "the fade out waits for the view clock too";
    clock.advance(1);
    EXPECT_FALSE(scroll->get_visible());
    EXPECT_EQ(scroll->get_opacity(), 1.0) << "ready for the next fade in";
}

TEST_F(MainWindowQueueManagerUI, ALinkDroppedOnTheDropZoneOrPastedReachesTheEngineAndItsRowAppears) {
    launch();
    // Emits the drop target's own signal with a string value, which runs the handler of a real
    // drop without a pointer device. The two numbers are the position of the drop, and "taken"
    // receives the handler's answer.
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, "http://127.0.0.1:9/dropped.mp4");
    gboolean taken = FALSE;
    g_signal_emit_by_name(window().canvas().dropTarget()->gobj(), "drop", &value, 20.0, 20.0, &taken);
    // g_value_set_string put a copy of the text into the value, and unsetting the value frees it.
    // That has to wait until the emission is over.
    g_value_unset(&value);
    EXPECT_TRUE(taken);
    ASSERT_TRUE(apptest::waitFor([&] { return rowsShown().size() == 1; }));
    EXPECT_EQ(rowsShown(), std::vector<std::string>{"http://127.0.0.1:9/dropped.mp4"});
    // The row can exist before the fade in has ended, so a queue that is not shown yet gets time
    // to appear.
    EXPECT_TRUE(manager().isQueueShown() || apptest::waitFor([&] { return manager().isQueueShown(); }));

    // The clipboard holds a sentence and not a bare address, so this also covers finding the link
    // inside pasted text.
    delegate->mainWindow().get_clipboard()->set_text("Have a look: http://127.0.0.1:9/pasted.mp4");
    window().paste();
    ASSERT_TRUE(apptest::waitFor([&] { return rowsShown().size() == 2; }));
    const auto rows = rowsShown();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "http://127.0.0.1:9/pasted.mp4"), rows.end());
    EXPECT_EQ(ZRDownloadsController::shared().numberOfDownloaders(), 2u);

    // A drop without links is refused by the grid as well.
    EXPECT_FALSE(window().collectionView().performDragOperation({std::string("no links here"), {}, {}}));
}

TEST_F(MainWindowQueueManagerUI, TheBadgeCountsFinishedDownloadsFailedOnesToo) {
    launch();
    // One succeeded, one failed, one waiting. The badge shows 2 because a failed download is in
    // the finished state too.
    enqueue(std::vector{ScriptedDownloader::inState("http://127.0.0.1:9/ok.mp4", Goal::finished),
                        ScriptedDownloader::inState("http://127.0.0.1:9/bad.mp4", Goal::failed),
                        ScriptedDownloader::inState("http://127.0.0.1:9/wait.mp4", Goal::ready)});
    auto& tile = ZRDockTile::shared();
    // Read without a further wait, since enqueue returned when the manager had all three in its
    // list.
    EXPECT_TRUE(tile.showsApplicationBadge());
    EXPECT_EQ(tile.badgeLabel(), "2");
    auto& queue = ZRDownloadsController::shared();
    std::vector<ZRDownloaderPointer> finished;
    for (const auto& d : queue.downloaders()) {
        // This state covers success and failure alike, so both are collected and the waiting
        // download stays. The count then falls to zero, and the badge disappears instead of
        // showing a 0.
        if (d->state() == ZRDownloader::State::finished) {
            finished.push_back(d);
        }
    }
    queue.removeDownloaders(finished);
    ASSERT_TRUE(apptest::waitFor([&] { return !tile.showsApplicationBadge(); }));
    EXPECT_EQ(tile.badgeLabel(), std::nullopt);
}

TEST_F(MainWindowQueueManagerUI, AFinishedDownloadPlaysItsSoundCountsAndEntersTheHistory) {
    launch();
    auto ok = runningDownload("Good");
    auto bad = runningDownload("Bad");
    auto waiting = ScriptedDownloader::inState("http://127.0.0.1:9/wait", Goal::ready);
    enqueue(std::vector<ZRDownloaderPointer>{ok, bad, waiting});
    const auto historyBefore = ZRCompletedDownloadsController::shared().numberOfCompletedDownloads();
    std::vector<std::string> sounds;
    // The observer writes into a local vector by reference, so it has to be removed before the
    // test ends.
    AlertAudio::setRequestObserverForTesting([&](const std::string& name) { sounds.push_back(name); });

    // The downloads are ended one after the other, with a wait in between, so that the order of
    // the two sounds is fixed.
    ok->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return sounds == std::vector<std::string>{"Finished"}; }));
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::numberOfSuccessfulDownloads), 1);
    EXPECT_EQ(ZRCompletedDownloadsController::shared().numberOfCompletedDownloads(), historyBefore + 1);

    bad->finishWith(std::nullopt, ZRError(ZRError::ErrorType::httpError, "Not Found"));
    ASSERT_TRUE(apptest::waitFor([&] {
        return sounds == std::vector<std::string>{"Finished", "Finished_fail"};
    }));
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::numberOfSuccessfulDownloads), 1)
        << "failed downloads never count";
    EXPECT_EQ(ZRCompletedDownloadsController::shared().numberOfCompletedDownloads(), historyBefore + 1);

    ZRPreferences::shared().set(ZRCorePreferences::playsSoundWhenDone, false);
    auto quiet = runningDownload("Quiet");
    enqueue(std::vector{quiet});
    quiet->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return quiet->state() == ZRDownloader::State::finished; }));
    // The download can be in its finished state before the manager has dealt with it, so pending
    // work runs first. Otherwise a missing sound would prove nothing.
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(sounds.size(), 2u) << "no sound with the setting off";
    AlertAudio::setRequestObserverForTesting({});
}

// A batch of small files: each success counts, but the preferences file is
// written a moment after, not once per finished download.
TEST_F(MainWindowQueueManagerUI, TheCountOfSuccessesIsWrittenAMomentLaterNotPerDownload) {
    launch();
    std::vector<std::shared_ptr<ScriptedDownloader>> batch;
    for (int i = 0; i < 6; ++i) {
        batch.push_back(runningDownload("Small-" + std::to_string(i)));
    }
    enqueue(batch);
    auto& preferences = ZRPreferences::shared();
    // Writes out what the launch and the queueing left pending, so that the first version noted
    // below is a settled file and later changes come from the finishes.
    ASSERT_TRUE(preferences.synchronize());
    // Names one written state of the file by its inode and its modification time down to the
    // nanosecond. A save that replaces the file changes the first, and a save in place changes the
    // second, so either gives a new string. A file that stat cannot read counts as "none".
    const auto version = [file = preferences.filePath()] {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0
                   ? std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                         std::to_string(info.st_mtim.tv_nsec)
                   : std::string("none");
    };
    // The set keeps each distinct version once. A write for each of the six finishes could give
    // seven entries. Two are allowed: the one at the start and one delayed write that happens to
    // fall into the loop.
    std::set<std::string> versions{version()};
    for (const auto& downloader : batch) {
        downloader->finishWith(std::nullopt);
        ASSERT_TRUE(apptest::waitFor([&] { return downloader->state() == ZRDownloader::State::finished; }));
        versions.insert(version());
    }
    EXPECT_EQ(preferences.get(ZRCorePreferences::numberOfSuccessfulDownloads), 6);
    EXPECT_LE(versions.size(), 2u) << "the file was written for most finishes";
    // The limit above would also hold if nothing were ever saved, so the test goes on until the
    // file itself contains the count of six.
    ASSERT_TRUE(apptest::waitFor([&] {
        return testkit::readFile(preferences.filePath()).find("<integer>6</integer>") != std::string::npos;
    })) << "the count reaches the file";
}

TEST_F(MainWindowQueueManagerUI, TheTenthSuccessAsksForARatingOnce) {
    launch();
    // Starts at nine, so that the first success below is the tenth and the other one the eleventh.
    ZRPreferences::shared().set(ZRCorePreferences::numberOfSuccessfulDownloads, 9);
    // Two answers are scripted although one alert is expected. A second alert would then be
    // answered and show up in the count instead of holding up the test.
    apptest::AlertAnswerer answers({{"Cancel"}, {"Cancel"}});
    auto tenth = runningDownload("Tenth");
    auto eleventh = runningDownload("Eleventh");
    enqueue(std::vector{tenth, eleventh});
    tenth->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(answers.seen().front().message, "Thank you!");
    EXPECT_NE(answers.seen().front().informative.find("10th completed download"), std::string::npos);
    eleventh->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return eleventh->state() == ZRDownloader::State::finished; }));
    // Nothing announces that an alert will not come, so the test gives one 200 ms to appear.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::numberOfSuccessfulDownloads), 11);
}

TEST_F(MainWindowQueueManagerUI, TheFirstRealFailureExplainsTheSupportButtonOnce) {
    launch();
    // A true value here marks the explanation as already given. With false it is still due.
    ZRPreferences::shared().set(ZRMainWindowQueueManager::didShowSupportButtonHelpPopoverKey, false);
    apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
    auto cancelled = runningDownload("Cancelled");
    auto broken = runningDownload("Broken");
    auto later = runningDownload("Later");
    enqueue(std::vector{cancelled, broken, later});

    // The cancelled download ends first, while the explanation is still due. If it counted as a
    // failure, it would bring up the alert here.
    cancelled->finishWith(std::nullopt, ZRError(ZRError::ErrorType::cancelled, "Cancelled"));
    ASSERT_TRUE(apptest::waitFor([&] { return cancelled->state() == ZRDownloader::State::finished; }));
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(answers.seen().empty()) << "a cancelled download is no failure to explain";

    broken->finishWith(std::nullopt, ZRError(ZRError::ErrorType::httpError, "Not Found"));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    // A short heading, the ":(" kept on its line; the rest below it.
    EXPECT_EQ(answers.seen().front().message, "Oops, seems like we've hit a bump\u00A0:(");
    EXPECT_TRUE(answers.seen().front().informative.starts_with("Lumora failed to download Broken."))
        << answers.seen().front().informative;
    EXPECT_TRUE(answers.seen().front().informative.ends_with("\n\nThis message will only be displayed once."))
        << answers.seen().front().informative;
    ASSERT_NE(manager().supportButtonHelpPopover(), nullptr);
    EXPECT_TRUE(manager().supportButtonHelpPopover()->get_visible());

    // Fails with another kind of error than the one before, so the silence follows from the
    // explanation having been given and not from one particular error.
    later->finishWith(std::nullopt, ZRError(ZRError::ErrorType::network, "Offline"));
    ASSERT_TRUE(apptest::waitFor([&] { return later->state() == ZRDownloader::State::finished; }));
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST_F(MainWindowQueueManagerUI, ADownloadFinishingWhileAnAlertIsUpLetsTheNextOneStart) {
    launch();
    auto& preferences = ZRPreferences::shared();
    preferences.set(ZRMainWindowQueueManager::didShowSupportButtonHelpPopoverKey, false);
    // With a single slot the running download blocks the waiting one, which can start only when
    // "broken" has given the slot up.
    preferences.set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{1});
    preferences.set(ZRCorePreferences::automaticallyStartsDownloads, true);
    auto broken = runningDownload("Broken");
    auto next = ScriptedDownloader::inState("http://127.0.0.1:9/next.mp4", Goal::ready);
    enqueue(std::vector<ZRDownloaderPointer>{broken, next});
    ASSERT_EQ(next->starts, 0) << "one at a time";

    // Looks on from inside the alert's loop: the next download and a link
    // handed over meanwhile must get on while the alert waits.
    bool alertSeen = false;
    bool handedOver = false;
    bool wentOnDuringAlert = false;
    bool answered = false;
    // These 20 seconds are shorter than the 40 seconds of the outer wait. If the queue gets stuck,
    // the alert is still answered and its loop ends before the test gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The timer runs on the main loop, which keeps turning while the alert is up, so it can look
    // at the queue from within. Returning true asks for another call in 50 ms, and false ends the
    // timer.
    auto watch = Glib::signal_timeout().connect(
        [&] {
            Gtk::MessageDialog* alert = visibleAlert();
            if (!alert) {
                return !answered;
            }
            alertSeen = true;
            // The timer fires again and again, but the extra link may go in just once. A second
            // one would raise the count above the three expected below.
            if (!handedOver) {
                handedOver = true;
                ZRDragOperationProcessor().processURLs({url("http://127.0.0.1:9/meanwhile.mp4")});
            }
            auto& queue = ZRDownloadsController::shared();
            // All of it has to hold in the same tick: the waiting download was started once, the
            // queue holds "broken", "next" and the new link, which makes 3, and no link is still
            // being processed.
            wentOnDuringAlert =
                next->starts == 1 && queue.numberOfDownloaders() == 3 && !queue.isProcessingLinks();
            // The alert is answered in both cases. After the deadline the flag stays false, and
            // the expectation at the end reports it.
            if (wentOnDuringAlert || std::chrono::steady_clock::now() > deadline) {
                answered = true;
                alert->response(ZRAlert::kFirstButtonReturn);
                return false;
            }
            return true;
        },
        50);
    // As a transfer reports its end: from the main queue.
    DispatchQueue::main().async(
        [broken] { broken->finishWith(std::nullopt, ZRError(ZRError::ErrorType::httpError, "Not Found")); });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return answered; }, std::chrono::seconds(40)));
    // The handler refers to local variables of this test, so it has to be gone before they are,
    // even when the outer wait ran out.
    watch.disconnect();
    EXPECT_TRUE(alertSeen) << "the first failure explains the support button";
    EXPECT_TRUE(wentOnDuringAlert) << "started: " << next->starts
                                   << ", queued: " << ZRDownloadsController::shared().numberOfDownloaders();
}

TEST_F(MainWindowQueueManagerUI, OnlyFinishedMP4AndM4AFilesGoToTheMediaLibrary) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::addsFileToiTunesWhenDone, true);
    const auto downloads = testkit::TemporaryHome::root() / "Downloads";
    std::filesystem::create_directories(downloads);
    struct Case {
        std::string file;
        bool fails;
        std::optional<std::filesystem::path> library;
    };
    const std::vector<Case> cases = {
        {"Clip.MP4", false, std::nullopt},
        {"Film.webm", false, std::nullopt},
        {"Broken.mp4", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = downloads / c.file;
        testkit::writeFile(path, "data");
        auto downloader = runningDownload(c.file);
        enqueue(std::vector{downloader});
        // The file is passed along with the failure too. Broken.mp4 is therefore on the disk with
        // a fitting extension, and the error is what keeps it out of the library.
        downloader->finishWith(
            path, c.fails ? std::optional(ZRError(ZRError::ErrorType::httpError, "x")) : std::nullopt);
        ASSERT_TRUE(apptest::waitFor([&] { return downloader->state() == ZRDownloader::State::finished; }));
        // Lets the work that follows a finish run to its end before the next file comes.
        testkit::runMainLoopUntilIdle();
    }
    // The upper-case extension is a video; the WebM file and the failed download stay put.
    EXPECT_FALSE(std::filesystem::exists(downloads / "Clip.MP4"));
    // "x.mp4" is just a sample name to ask for the folder with. No such file is written in this
    // test.
    const auto folder = VQMediaAppsAppleScriptSupport::libraryFolder("x.mp4");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(std::filesystem::exists(*folder / "Clip.MP4"));
    EXPECT_TRUE(std::filesystem::exists(downloads / "Film.webm"));
    EXPECT_TRUE(std::filesystem::exists(downloads / "Broken.mp4"));
}

TEST_F(MainWindowQueueManagerUI, TheDownloadAndItsHistoryFollowTheFileIntoTheMediaLibrary) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::addsFileToiTunesWhenDone, true);
    const auto downloads = testkit::TemporaryHome::root() / "Downloads";
    std::filesystem::create_directories(downloads);
    const auto folder = VQMediaAppsAppleScriptSupport::libraryFolder("x.m4a");
    ASSERT_TRUE(folder);
    // A song of that name is in the library already: the new one gets a free name.
    std::filesystem::create_directories(*folder);
    testkit::writeFile(*folder / "Song.m4a", "older");
    // The two files share a name and differ in content, so the test can tell that "Song 2.m4a" is
    // the new one.
    testkit::writeFile(downloads / "Song.m4a", "newer");
    auto downloader = runningDownload("Song");
    enqueue(std::vector{downloader});
    downloader->finishWith(downloads / "Song.m4a");
    ASSERT_TRUE(apptest::waitFor([&] { return downloader->state() == ZRDownloader::State::finished; }));
    testkit::runMainLoopUntilIdle();

    const auto moved = *folder / "Song 2.m4a";
    ASSERT_TRUE(std::filesystem::exists(moved));
    EXPECT_EQ(testkit::readFile(moved), "newer");
    EXPECT_EQ(downloader->fileURL(), URL::fileURL(moved)) << "the row's file actions reach the file";
    // The fixture reset the history and this test finishes one download, so the front entry
    // belongs to it.
    const auto history = ZRCompletedDownloadsController::shared().fetchAllCompletedDownloads();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().firstFileURL(), URL::fileURL(moved)) << "and so does the history";
}

TEST_F(MainWindowQueueManagerUI, TheEndOfTheQueueQuitsOnlyWhenEveryDownloadSucceeded) {
    launch();
    EXPECT_TRUE(ZRMainWindowQueueManager::isEveryDownloadDone()) << "an empty queue is done";
    ZRPreferences::shared().set(ZRCorePreferences::quitWhenDone, true);

    // This download has failed before it enters the queue. The success of the other one is
    // therefore what ends the queue, with the failure still listed.
    auto failedOne = ScriptedDownloader::inState("http://127.0.0.1:9/failed", Goal::failed);
    auto last = runningDownload("Last");
    enqueue(std::vector<ZRDownloaderPointer>{failedOne, last});
    last->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return last->state() == ZRDownloader::State::finished; }));
    // Quitting may come with a delay, so 1.4 seconds pass before the empty list of steps is taken
    // as proof.
    testkit::runMainLoopFor(std::chrono::milliseconds(1400));
    EXPECT_TRUE(steps.empty()) << "a failed download left in the queue keeps Lumora running";
    EXPECT_FALSE(ZRMainWindowQueueManager::isEveryDownloadDone());

    auto paused = ScriptedDownloader::inState("http://127.0.0.1:9/paused", Goal::paused);
    auto& queue = ZRDownloadsController::shared();
    queue.removeDownloaders({failedOne});
    enqueue(std::vector{paused});
    EXPECT_FALSE(ZRMainWindowQueueManager::isEveryDownloadDone()) << "a paused download is not done";
    queue.removeDownloaders({paused});
    // Waits until the removals have gone through and one download is left. It succeeded, so it
    // does not stand in the way of quitting after the next one.
    ASSERT_TRUE(apptest::waitFor([&] { return queue.numberOfDownloaders() == 1; }));

    auto final = runningDownload("Final");
    enqueue(std::vector{final});
    final->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return !steps.empty(); }));
    EXPECT_EQ(steps, std::vector<std::string>{"quit"});
    EXPECT_LE(ZRLumoraDockProgress::lumoraDockIconProgress().progressValue(), 0.0)
        << "nothing left to show on the launcher";
}

TEST_F(MainWindowQueueManagerUI, SleepComesBeforeQuitting) {
    launch();
    // A private message bus with a fake service on it receives the sleep request, so the machine
    // running the test stays awake. The bus is declared before the service and is therefore
    // destroyed after it.
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Not through the environment: GDBus's threads read it meanwhile.
    ZRLogind::setBusAddress(bus.address());
    testkit::FakeLogind logind(bus);
    // Replaces the fixture's handler. The calls received so far are copied at the moment of
    // quitting, so a sleep request that came later would be missing from the steps and the
    // comparison would fail.
    manager().setTerminateHandler([&] {
        steps.insert(steps.end(), logind.calls.begin(), logind.calls.end());
        steps.push_back("quit");
    });
    ZRPreferencesUI::setPutComputerToSleepWhenDone(true);
    ZRPreferences::shared().set(ZRCorePreferences::quitWhenDone, true);

    auto last = runningDownload("Last");
    enqueue(std::vector{last});
    last->finishWith(std::nullopt);
    ASSERT_TRUE(apptest::waitFor([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"Suspend", "quit"}));
    // The address is not part of the fixture, so it is taken back while the private bus still
    // exists.
    ZRLogind::setBusAddress(std::nullopt);
}

TEST_F(MainWindowQueueManagerUI, ProcessingShowsTheSpinnerAndAnEmptyResultTheDropZone) {
    launch();
    // The test calls the begin and end notifications itself, without the engine. The empty list at
    // the end leaves nothing to queue and nothing to report.
    manager().linkProcessingDidBegin();
    EXPECT_TRUE(manager().isLoadingIndicatorShown());
    manager().linkProcessingDidEnd({});
    EXPECT_FALSE(manager().isLoadingIndicatorShown());
    // The manager reports the indicator as gone at once, while the widget may still be on its way
    // out, so its visibility is waited for.
    ASSERT_TRUE(apptest::waitFor([&] { return !manager().loadingIndicator()->get_visible(); }));
    EXPECT_EQ(window().canvas().mode(), VQDropZoneView::Mode::full);
    EXPECT_FALSE(manager().scrollView()->get_visible());
}

TEST_F(MainWindowQueueManagerUI, InAutomatedModeFailedLinksOnlyLeaveABanner) {
    launch();
    // Automated mode is not set here because the fixture has it on. The tests that want an alert
    // switch it off first.
    manager().linkProcessingDidEnd(
        failed({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"}));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(visibleAlert(), nullptr);
    const auto& banners = ZRSystemNotificationCenter::shared().history();
    // Three failed links give one banner, not three.
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners.front().message, "Link ignored");
    EXPECT_EQ(banners.front().subtitle, "Automated mode enabled");
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, which makes 36 characters.
    EXPECT_EQ(banners.front().identifier.size(), 36u) << "a fresh UUID";
}

TEST_F(MainWindowQueueManagerUI, TheBoxTickedOnOneLinkOpensTheNextOneWithoutAsking) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    manager().linkProcessingDidEnd(failed({"https://127.0.0.1:9/first-page"}));
    Gtk::MessageDialog* alert = nullptr;
    // The alert comes up after the call above has returned, so it is waited for. The assignment
    // inside the condition keeps the pointer for the steps below.
    ASSERT_TRUE(apptest::waitFor([&] { return (alert = visibleAlert()) != nullptr; }));
    EXPECT_EQ(alert->get_transient_for(), &delegate->mainWindow()) << "a sheet on the visible main window";
    auto* box = checkBoxIn(*alert);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_label(), "Always Open Unsupported Links in User-Guided Extraction");
    // The tick has to be set before the response ends the alert. It is stored even though the
    // answer is "Ignore": it takes effect with the next link, while the present one still opens
    // nothing.
    box->set_active(true);
    alert->response(ZRAlert::kThirdButtonReturn);  // "Ignore"
    ASSERT_TRUE(apptest::waitFor([&] { return visibleAlert() == nullptr; }));
    EXPECT_TRUE(
        ZRPreferences::shared().get(ZRMainWindowQueueManager::automaticallyOpenUnsupportedLinksInUGEKey));
    EXPECT_EQ(ZRGuidedExtractionWindowController::existingShared(), nullptr) << "Ignore opens nothing";

    manager().linkProcessingDidEnd(failed({"https://127.0.0.1:9/second-page"}));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(visibleAlert(), nullptr);
    // existingShared() can be null and so tells whether a window was opened. shared() is used
    // after that check, to read the address.
    ASSERT_NE(ZRGuidedExtractionWindowController::existingShared(), nullptr);
    EXPECT_EQ(ZRGuidedExtractionWindowController::shared().addressField().get_text(),
              "https://127.0.0.1:9/second-page");
    // The window is shared between tests, and some of them expect existingShared() to be null, so
    // it is closed again.
    ZRGuidedExtractionWindowController::shared().close();
}

TEST_F(MainWindowQueueManagerUI, WithSeveralLinksTheAlertHasNoBoxAndOpensOnlyTheFirst) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    // Opening at once is switched on, and two links still bring up the alert. The setting applies
    // to a single failed link, which is also why the box for it is left out here.
    ZRPreferences::shared().set(ZRMainWindowQueueManager::automaticallyOpenUnsupportedLinksInUGEKey, true);
    manager().linkProcessingDidEnd(failed({"https://127.0.0.1:9/one", "https://127.0.0.1:9/two"}));
    Gtk::MessageDialog* alert = nullptr;
    ASSERT_TRUE(apptest::waitFor([&] { return (alert = visibleAlert()) != nullptr; }));
    EXPECT_EQ(checkBoxIn(*alert), nullptr);
    alert->response(ZRAlert::kFirstButtonReturn);  // "Try User-Guided Extraction"
    ASSERT_TRUE(
        apptest::waitFor([&] { return ZRGuidedExtractionWindowController::existingShared() != nullptr; }));
    EXPECT_EQ(ZRGuidedExtractionWindowController::shared().addressField().get_text(),
              "https://127.0.0.1:9/one");
    ZRGuidedExtractionWindowController::shared().close();
}

TEST_F(MainWindowQueueManagerUI, RequestingSupportReportsTheFirstLinkAndListsTheOthers) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    delegate->mainWindow().set_visible(false);  // menu-bar mode: a standalone alert
    apptest::AlertAnswerer answers({{"Request Support..."}});
    manager().linkProcessingDidEnd(
        failed({"https://127.0.0.1:9/a", "https://127.0.0.1:9/b", "https://127.0.0.1:9/c?x=1"}));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_FALSE(answers.seen().front().modalToMainWindow);
    // The buttons are listed as they stand on screen from left to right, the reverse of the
    // response codes: "Try User-Guided Extraction" is the first button and stands last here, and
    // "Ignore" is the third and stands first.
    EXPECT_EQ(answers.seen().front().buttons,
              (std::vector<std::string>{"Ignore", "Request Support...", "Try User-Guided Extraction"}));
    testkit::runMainLoopUntilIdle();
    auto& reporting = ZRSupportDialog::reportingController(VQSupportDialogWindowController::shared());
    // The first failed link fills the address of the report. The text then lists b and c, one to a
    // line, and does not repeat a.
    EXPECT_EQ(reporting.reportedURL().value_or(""), "https://127.0.0.1:9/a");
    // Naming the base class calls its version of the method directly, even if a derived class
    // overrides it.
    EXPECT_EQ(reporting.VQReportSendingViewController::reportMessage(),
              "Hello,\n\nthis link and a few others don't seem to be supported by Lumora:\n\n"
              "https://127.0.0.1:9/b\nhttps://127.0.0.1:9/c?x=1\n\n Please, add support for this site.\n\n"
              "Best regards,\n\n");
}

TEST_F(MainWindowQueueManagerUI, OnlyWebPagesOpenInTheExtractionBrowser) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    ZRPreferences::shared().set(ZRMainWindowQueueManager::automaticallyOpenUnsupportedLinksInUGEKey, true);
    // With opening at once switched on, an accepted link would go to the browser without a
    // question. A file address must not get there, and so no extraction window exists afterwards.
    manager().linkProcessingDidEnd(failed({"file:///etc/passwd"}));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(ZRGuidedExtractionWindowController::existingShared(), nullptr);
    // The outer scheme is not a web scheme either, but the link carries an https address. It is
    // judged by that inner address and opens it.
    manager().linkProcessingDidEnd(failed({"lumora://ZROpenURL?url=https%3A%2F%2F127.0.0.1%3A9%2Fpage"}));
    testkit::runMainLoopUntilIdle();
    ASSERT_NE(ZRGuidedExtractionWindowController::existingShared(), nullptr);
    EXPECT_EQ(ZRGuidedExtractionWindowController::shared().addressField().get_text(),
              "https://127.0.0.1:9/page");
    ZRGuidedExtractionWindowController::shared().close();
}

TEST_F(MainWindowQueueManagerUI, AnEnvelopedLinkOpensInTheExtractionBrowserAsTheEngineReadsIt) {
    // The engine trims the enveloped link and escapes its non-ASCII letters;
    // the page that opens for the failed link is that same address.
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    ZRPreferences::shared().set(ZRMainWindowQueueManager::automaticallyOpenUnsupportedLinksInUGEKey, true);
    // %20 at the front and %0A at the end are the space and the line feed that get trimmed. %C3%A9
    // is the UTF-8 form of one accented letter, which is decoded with the envelope and escaped
    // again to the same text. The postprocessing parameter does not become part of the page
    // address.
    manager().linkProcessingDidEnd(failed(
        {"lumora://ZROpenLink?url=%20https%3A%2F%2F127.0.0.1%3A9%2Fvid%C3%A9o%0A&postprocessing=mp4"}));
    testkit::runMainLoopUntilIdle();
    ASSERT_NE(ZRGuidedExtractionWindowController::existingShared(), nullptr);
    EXPECT_EQ(ZRGuidedExtractionWindowController::shared().addressField().get_text(),
              "https://127.0.0.1:9/vid%C3%A9o");
    ZRGuidedExtractionWindowController::shared().close();
}

TEST_F(MainWindowQueueManagerUI, AnUnsupportedLinkThatTheFetchedRegistryServesIsOfferedItsIntegration) {
    launch();
    ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    testkit::TestServer server;
    PropertyList::Array registry;
    for (const auto& [name, pattern] : std::vector<std::pair<std::string, std::string>>{
             {"Elsewhere", "^https://elsewhere\\.example/"}, {"Clips", "127\\.0\\.0\\.1:9/clips/"}}) {
        registry.emplace_back(CustomIntegrationsOnlineRegistry::Entry{
            name, "example", "", "", name + ".lci", "UUID-" + name, "2024-01-01", pattern, "1.0.0"}
                                  .dictionaryRepresentation());
    }
    server.serve("/main/registry.plist", PropertyList(std::move(registry)).toXML());
    // The registry is looked up below this address, so it has to name the folder from which the
    // test server serves registry.plist.
    ZRPreferences::shared().set(CustomIntegrationsOnlineRegistry::kBaseAddressKey, server.url("/main/"));
    bool reloaded = false;
    CustomIntegrationsOnlineRegistry::shared().reload([&](const auto&) { reloaded = true; });
    // The callback comes later and tells just that the reload has ended. The count of two after it
    // shows that both entries were read.
    ASSERT_TRUE(apptest::waitFor([&] { return reloaded; }));
    ASSERT_EQ(CustomIntegrationsOnlineRegistry::shared().entries().size(), 2u);

    apptest::AlertAnswerer answers({{"Ignore"}, {"Ignore"}});
    manager().linkProcessingDidEnd(failed({"https://127.0.0.1:9/clips/7"}));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    // Compared with the usual alert, "Request Support..." is gone, and the install button takes
    // the rightmost place, that of the first button.
    EXPECT_EQ(
        answers.seen().front().buttons,
        (std::vector<std::string>{"Ignore", "Try User-Guided Extraction", "Install Custom Integration..."}));
    EXPECT_NE(answers.seen().front().informative.find("community-provided custom integration"),
              std::string::npos);

    // A link that no entry serves gets the usual alert.
    manager().linkProcessingDidEnd(failed({"https://127.0.0.1:9/other/7"}));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 2; }));
    EXPECT_EQ(answers.seen().back().informative.find("community-provided"), std::string::npos);
}

// ---- The decision, without windows ----

class FailedLinksDecisionTest : public ::testing::Test {
protected:
    // The decision is a static function of the links, the patterns and two preferences, so
    // resetting the preferences is all the setup it needs.
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }
};

TEST_F(FailedLinksDecisionTest, EachCaseGetsItsAnswer) {
    using Kind = ZRMainWindowQueueManager::FailedLinksDecision::Kind;
    auto links = [](std::size_t count) {
        std::vector<ZRProcessedURL> list;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back({url("https://videos.example/watch/" + std::to_string(i)), ZRError()});
        }
        return list;
    };
    struct Case {
        const char* name;
        bool automated;
        bool autoOpen;
        std::size_t links;
        std::vector<std::string> patterns;
        Kind kind;
        // The index of the pattern that matched. It is compared only when an integration is
        // offered, so the 0 in the other rows has no meaning.
        std::size_t entry;
    };
    // Read together, the rows give the order of the checks. Automated mode comes first, even when
    // a pattern would match. For a single link a matching pattern comes next, then opening at
    // once, then the alert. Two links get the alert although "videos" matches and opening is on. A
    // pattern that does not compile is passed over but keeps its place, so "([" before a match
    // gives entry 1.
    const std::vector<Case> cases = {
        {"automated mode, three links", true, false, 3, {"videos"}, Kind::banner, 0},
        {"two matching entries: the first",
         false,
         false,
         1,
         {"VIDEOS\\.example", "watch"},
         Kind::offerIntegration,
         0},
        {"a bad pattern is skipped", false, false, 1, {"([", "example/watch"}, Kind::offerIntegration, 1},
        {"a match wins over opening at once", false, true, 1, {"videos"}, Kind::offerIntegration, 0},
        {"no match, opening at once", false, true, 1, {"other\\.site"}, Kind::openInUserGuidedExtraction, 0},
        {"no match", false, false, 1, {}, Kind::unprocessableLinkAlert, 0},
        {"two links never open at once", false, true, 2, {"videos"}, Kind::unprocessableLinkAlert, 0},
    };
    for (const auto& c : cases) {
        // Both settings are written for each row, so no row depends on the one before it.
        auto& preferences = ZRPreferences::shared();
        preferences.set(ZRCorePreferences::runInAutomatedMode, c.automated);
        preferences.set(ZRMainWindowQueueManager::automaticallyOpenUnsupportedLinksInUGEKey, c.autoOpen);
        const auto decision = ZRMainWindowQueueManager::decisionForFailedLinks(links(c.links), c.patterns);
        EXPECT_EQ(decision.kind, c.kind) << c.name;
        if (c.kind == Kind::offerIntegration) {
            EXPECT_EQ(decision.entry, c.entry) << c.name;
        }
    }
}

TEST_F(FailedLinksDecisionTest, RegistryPatternsArePlainAndBounded) {
    // The long run of the letter a ends in an exclamation mark, so v=(a+)+$ can never reach the
    // end of the address. The nested repeats can split the run in a number of ways that doubles
    // with each letter, and a limit on the effort has to end the search.
    const URL link = url("https://videos.example/watch?v=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!");
    struct Case {
        const char* name;
        std::string pattern;
        bool matches;
    };
    // Three rows would match if the pattern were simply run or trimmed. An empty pattern fits
    // anywhere and would claim all links. The (*...) prefix can change the matcher's own settings,
    // so it is refused although the rest, "videos", occurs in the link. Broken and runaway
    // patterns count as no match and raise no error.
    const std::vector<Case> cases = {
        {"a plain pattern", "videos\\.example/watch", true},
        {"letter case does not matter", "VIDEOS\\.EXAMPLE", true},
        {"no match", "^https://other\\.example/", false},
        {"a pattern that does not compile", "(unclosed", false},
        {"an empty pattern", "", false},
        {"start-of-pattern settings are refused", "(*LIMIT_MATCH=100000000)videos", false},
        {"runaway backtracking gives up as no match", "v=(a+)+$", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRMainWindowQueueManager::registryPatternMatches(c.pattern, link), c.matches) << c.name;
    }
}

}  // namespace

namespace {

// Clear, and the start/pause control's two segments, as the queue's states give them.
TEST_F(MainWindowQueueManagerUI, TheTouchBarControlsFollowTheQueue) {
    launch();
    auto& bar = ZRTouchBarController::shared().touchBar();
    auto* clear = bar.item<TouchBarButtonItem>(TouchBarItemIdentifier::clear);
    auto* control = bar.item<TouchBarSegmentedItem>(TouchBarItemIdentifier::startPauseStop);
    // Both pointers are checked before the lambda below dereferences them.
    ASSERT_TRUE(clear && control);
    // Packs the state of the controls into one string, so that a failed comparison shows all of
    // it. "clear " appears when clearing is possible, "0:" or "0-:" tells whether the first
    // segment is enabled, its image follows, and "1" or "1-" stands for the second.
    // "0:PlayTouchBar 1-" thus means that something can be started and the second segment is off.
    auto state = [&] {
        return std::string(clear->isEnabled() ? "clear " : "") + (control->isEnabled(0) ? "0:" : "0-:") +
               control->segment(0)->image + (control->isEnabled(1) ? " 1" : " 1-");
    };

    auto paused = ScriptedDownloader::inState("http://127.0.0.1:9/paused", Goal::paused);
    enqueue(std::vector{paused});
    EXPECT_EQ(state(), "0-:PlayTouchBar 1-") << "a paused download alone";

    auto waiting = ScriptedDownloader::inState("http://127.0.0.1:9/waiting", Goal::ready);
    enqueue(std::vector{waiting});
    EXPECT_EQ(state(), "0:PlayTouchBar 1-") << "a waiting one can be started";

    auto running = runningDownload("Running");
    enqueue(std::vector{running});
    // A running download turns the first segment from play to pause and enables the second.
    ASSERT_TRUE(apptest::waitFor([&] { return state() == "0:PauseTouchBar 1"; })) << state();

    running->finishWith(std::nullopt);
    // The finished download makes clearing possible. The waiting one is still there, so the first
    // segment returns to play and stays enabled.
    ASSERT_TRUE(apptest::waitFor([&] { return state() == "clear 0:PlayTouchBar 1-"; })) << state();
}

}  // namespace

namespace {

TEST_F(MainWindowQueueManagerUI, PasteWithNothingUsableOpensTheSheetAsTheMenuItemDoes) {
    launch();
    Gdk::Display::get_default()->get_clipboard()->set_text("no link in here");
    // Gives the clipboard change a chance to settle before the manager reads it.
    testkit::runMainLoopUntilIdle();
    // The controller exists before its sheet is shown, so the test can watch the same object
    // through both ways of opening it.
    auto* sheet = delegate->openURLsController();
    ASSERT_NE(sheet, nullptr);
    manager().loadFromPasteboard();
    ASSERT_TRUE(apptest::waitFor([&] { return sheet->isShown(); }));
    EXPECT_EQ(sheet->textView().get_buffer()->get_text(), "") << "the sheet starts empty";
    sheet->cancel();
    EXPECT_FALSE(sheet->isShown());

    // Opens the sheet a second time by the other route, which also shows that cancelling does not
    // use the controller up.
    delegate->openURLs();
    EXPECT_TRUE(apptest::waitFor([&] { return sheet->isShown(); }));
    sheet->cancel();
}

}  // namespace
