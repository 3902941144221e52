// The start and stop buttons, the context menu with its control commands and
// Retry, and the option menus.

#include <gtest/gtest.h>

#include <giomm/simpleaction.h>
#include <gtkmm/popovermenu.h>

#include <functional>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "RowTestSupport.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/util/ZRDownloadProgressView.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRFormatTextAttachment.h"
#include "ui/util/ZRThumbnailImageView.h"

using rowtest::quality;
using rowtest::RowDownloader;
using Goal = RowDownloader::Goal;
using Kind = ZRError::ErrorType;
using State = ZRDownloader::State;
using Option = ZRDownloader::PostProcessingOption;

namespace {

// Drives a single row without a window. Tests bind it to one download after another with
// setDownloader() and work its buttons and actions directly. Automatic starting is off, so a state
// changes only through what the test does.
class DownloadRowActionsUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // Reset first, then set: the value has to land in the new shared preferences and not in
        // those left by an earlier test.
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }
    // Goes through the row's action group by name, the same way a menu item does, so the action's
    // own checks are tested too.
    void activate(const std::string& name) { row.actionGroup()->activate_action(name); }
    template <class T>
    void activate(const std::string& name, T value) {
        // The value's type must match the action's parameter type. That is why the callers cast
        // enum values and indices to gint32.
        row.actionGroup()->activate_action(name, Glib::Variant<T>::create(value));
    }
    Glib::VariantBase state(const std::string& name) {
        return row.actionGroup()->get_action_state_variant(name);
    }
    // Reads the choice that a menu shows as checked. cast_dynamic throws std::bad_cast if the
    // state is not a 32-bit integer, which fails the test.
    int intState(const std::string& name) {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(state(name)).get();
    }
    // Built together with the fixture, before SetUp() runs, and destroyed after TearDown().
    ZRDownloadCollectionViewItem row;
};

// Makes a live stream that is ready, recording or paused. It becomes ready with the offer, is
// started for any goal but ready, and is paused after that start, since pausing needs a running
// download. A goal other than these three leaves it recording.
std::shared_ptr<RowDownloader> live(Goal goal) {
    auto downloader = RowDownloader::make();
    const auto stream = quality(ZRVideoQuality::Format::ts, 1280, 720, 0, true);
    downloader->offer({{stream}, {}, {}}, stream);
    if (goal != Goal::ready) {
        downloader->start();
    }
    if (goal == Goal::paused) {
        downloader->pause();
    }
    return downloader;
}

// ---- Start and stop buttons ----

TEST_F(DownloadRowActionsUI, StartButtonByState) {
    // Holds a download and the state expected after one press of the start button.
    struct Case {
        const char* name;
        std::shared_ptr<RowDownloader> downloader;
        State after;
    };
    // The live case is the odd one: a press finishes the recording, while an ordinary running
    // download is paused. While a link is processed the press must change nothing.
    std::vector<Case> cases{
        {"ready starts", RowDownloader::inState(Goal::ready), State::downloading},
        {"paused resumes", RowDownloader::inState(Goal::paused), State::downloading},
        {"downloading pauses", RowDownloader::inState(Goal::downloading), State::paused},
        {"post-processing pauses", RowDownloader::inState(Goal::postprocessing), State::paused},
        {"a live recording ends", live(Goal::downloading), State::finished},
        {"processing does nothing", RowDownloader::inState(Goal::processing), State::processing},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        row.setDownloader(c.downloader);
        row.startButtonAction();
        EXPECT_EQ(c.downloader->state(), c.after);
        // A row whose link is still processed shows a spinner in place of the start button, so its
        // title is not checked.
        if (c.after != State::processing) {
            // The button's tooltip must follow its title when the state changes, or one of them
            // would name the old action.
            EXPECT_EQ(row.startButton().title(), row.startButton().userTooltip());
        }
    }
}

TEST_F(DownloadRowActionsUI, RetryRestartsOnceForTwoQuickClicks) {
    auto downloader = RowDownloader::inState(Goal::failed, Kind::cancelled);
    // The count is taken beforehand, so the final check does not depend on whether the helper
    // started the download on its way to the failed state.
    const int startsBefore = downloader->starts;
    row.setDownloader(downloader);
    row.startButtonAction();
    // Asked about the download and not about the row: the mark for a retry belongs to the
    // download, so it holds even if another row shows it.
    EXPECT_TRUE(ZRDownloadCollectionViewItem::isRetryUnderWay(*downloader));
    row.startButtonAction();  // while the first is under way
    ASSERT_TRUE(
        apptest::waitFor([&] { return !ZRDownloadCollectionViewItem::isRetryUnderWay(*downloader); }));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(downloader->state(), State::downloading);
    // Exactly one start was added. If the second press had begun its own retry, the count could
    // have gone up by two.
    EXPECT_EQ(downloader->starts, startsBefore + 1);
}

TEST_F(DownloadRowActionsUI, RetryOfGuidedExtractionKindOpensTheBrowserWindow) {
    auto downloader = RowDownloader::inState(Goal::failed, Kind::needsUserGuidedExtraction);
    row.setDownloader(downloader);
    // The button's title differs from the plain retry here, and pressing it opens a window where
    // the user can help with the page.
    EXPECT_EQ(row.startButton().title(), "Report Issue");
    row.startButtonAction();
    // Fetches the window's controller without asking for a new one, so a null pointer shows that
    // the press did not open it.
    auto* controller = ZRGuidedExtractionWindowController::existingShared();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->addressField().get_text().raw(), downloader->url().absoluteString());
    // A failed download is also in the state finished, with an error set. Remaining there means
    // that the press did not start it again.
    EXPECT_EQ(downloader->state(), State::finished) << "no restart";
    // The controller is shared, so it is closed here and its window does not stay open for later
    // tests.
    controller->close();
}

// The stop button does one of two things. A download that is ready or finished leaves the queue;
// one that is paused or running is cancelled and keeps its place, so that it can be retried.
TEST_F(DownloadRowActionsUI, StopButtonByState) {
    auto& queue = ZRDownloadsController::shared();
    auto ready = RowDownloader::inState(Goal::ready);
    auto finished = RowDownloader::inState(Goal::finished);
    auto paused = RowDownloader::inState(Goal::paused);
    auto downloading = RowDownloader::inState(Goal::downloading);
    queue.addDownloaders({ready, finished, paused, downloading});
    // The queue may report the new entries through the main loop, so these reports are worked off
    // before the first press.
    testkit::runMainLoopUntilIdle();

    for (const auto& removed : {ready, finished}) {
        row.setDownloader(removed);
        row.stopButtonAction();
        testkit::runMainLoopUntilIdle();
        EXPECT_FALSE(queue.index(removed).has_value());
    }
    for (const auto& stopped : {paused, downloading}) {
        row.setDownloader(stopped);
        row.stopButtonAction();
        testkit::runMainLoopUntilIdle();
        EXPECT_TRUE(queue.index(stopped).has_value());
        EXPECT_EQ(stopped->state(), State::finished);
        // The ASSERT protects the access to the error in the next line. A download that finished
        // normally is in the same state but has no error.
        ASSERT_TRUE(stopped->error());
        EXPECT_EQ(stopped->error()->type(), Kind::cancelled);
    }
    // The other two were already removed by the stop button.
    queue.removeDownloaders({paused, downloading});
}

// ---- Context menu ----

TEST_F(DownloadRowActionsUI, ContextMenuOfAReadyDownload) {
    auto downloader = RowDownloader::inState(Goal::ready);
    auto metadata = downloader->metadata();
    // With a preview image in place there is a thumbnail to save, and the expected list below
    // contains that entry.
    metadata.previewImage = rowtest::pngImage();
    downloader->setMetadata(metadata);
    row.setDownloader(downloader);
    // The whole menu in order. In these lines "---" is a separator and a trailing " >" marks a
    // submenu.
    const std::vector<std::string> expected{"Start",
                                            "Remove",
                                            "Priority >",
                                            "Postprocessing [Default] >",
                                            "---",
                                            "Open URL in Browser",
                                            "Copy URL",
                                            "---",
                                            "Rename...",
                                            "Select Destination Folder...",
                                            "---",
                                            "Save Thumbnail Image...",
                                            "Save Metadata JSON..."};
    auto lines = rowtest::menuLines(row.makeContextMenu());
    // Index 3 is read and changed next, so at least four lines must be there.
    ASSERT_GE(lines.size(), 4u);
    // The text in the brackets depends on the preferences, so any line beginning with the 15
    // characters "Postprocessing " is replaced by a fixed form. Other text is kept, and the
    // comparison then fails and shows it.
    lines[3] = lines[3].substr(0, 15) == "Postprocessing " ? "Postprocessing [Default] >" : lines[3];
    EXPECT_EQ(lines, expected);
}

TEST_F(DownloadRowActionsUI, ContextMenuByState) {
    // Lists the lines that must be in a menu and those that must not. Lines in neither list are
    // not checked, so a new menu entry does not break these cases.
    struct Case {
        const char* name;
        std::shared_ptr<RowDownloader> downloader;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Two rules are easy to miss here. "Report..." appears for the http error but not for
    // cancelled, network, retryable or guided failures, which offer "Retry" alone. "Set Stop
    // Date..." appears for a live stream that is ready or recording, but not for a paused one.
    std::vector<Case> cases{
        {"finished",
         RowDownloader::inState(Goal::finished),
         {"Remove", "Open URL in Browser", "Copy URL", "Rename...", "Show in Files",
          "Open in External Application", "Save Metadata JSON...", "Move to Trash"},
         {"Retry", "Report...", "Priority >", "Send to Morvane >", "Select Destination Folder..."}},
        {"cancelled",
         RowDownloader::inState(Goal::failed, Kind::cancelled),
         {"Retry", "Remove", "Open in User-Guided Extraction", "Show in Files"},
         {"Report...", "Move to Trash", "Open With >"}},
        {"network", RowDownloader::inState(Goal::failed, Kind::network), {"Retry"}, {"Report..."}},
        {"retryable", RowDownloader::inState(Goal::failed, Kind::retryable), {"Retry"}, {"Report..."}},
        {"guided",
         RowDownloader::inState(Goal::failed, Kind::needsUserGuidedExtraction),
         {"Retry"},
         {"Report..."}},
        {"http error", RowDownloader::inState(Goal::failed, Kind::httpError), {"Retry", "Report..."}, {}},
        {"paused live", live(Goal::paused), {"Resume", "Stop", "Priority >"}, {"Set Stop Date..."}},
        {"ready live", live(Goal::ready), {"Start", "Set Stop Date..."}, {}},
        {"recording", live(Goal::downloading), {"Pause", "Stop", "Set Stop Date..."}, {}},
        {"post-processing",
         RowDownloader::inState(Goal::postprocessing),
         {"Pause", "Stop", "Priority >"},
         {"Set Stop Date...", "Select Destination Folder...", "Show in Files"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        row.setDownloader(c.downloader);
        const auto lines = rowtest::menuLines(row.makeContextMenu());
        for (const auto& line : c.present) {
            EXPECT_TRUE(rowtest::contains(lines, line)) << line;
        }
        for (const auto& line : c.absent) {
            EXPECT_FALSE(rowtest::contains(lines, line)) << line;
        }
        for (const auto& line : lines) {
            // Fails just when both parts are true: a line starting with the 14 characters
            // "Postprocessing" in the menu of a download that is being post-processed. In other
            // states the line may be there.
            EXPECT_FALSE(line.substr(0, 14) == "Postprocessing" &&
                         c.downloader->state() == State::postprocessing);
        }
    }
    // Report comes right before the extraction item.
    row.setDownloader(RowDownloader::inState(Goal::failed, Kind::httpError));
    const auto lines = rowtest::menuLines(row.makeContextMenu());
    const auto report = std::find(lines.begin(), lines.end(), "Report...");
    ASSERT_NE(report, lines.end());
    // Looks at the line directly after the found one, so a separator or another entry between the
    // two would fail the test.
    EXPECT_EQ(*(report + 1), "Open in User-Guided Extraction");
}

TEST_F(DownloadRowActionsUI, ContextMenuWhileProcessing) {
    row.setDownloader(RowDownloader::inState(Goal::processing));
    const auto lines = rowtest::menuLines(row.makeContextMenu());
    // The three lines read next must exist. They show that a link in processing offers "Stop" and
    // the priority, and neither "Start" nor "Pause".
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Stop");
    EXPECT_EQ(lines[1], "Priority >");
    EXPECT_EQ(lines[2], "---");
    const auto rename = std::find(lines.begin(), lines.end(), "Rename...");
    ASSERT_NE(rename, lines.end());
    // A download in processing can still get another folder, whereas the finished and
    // post-processing cases above do not offer that.
    EXPECT_EQ(*(rename + 1), "Select Destination Folder...");
}

TEST_F(DownloadRowActionsUI, CopyDownloadURLOnlyWhenThePageDiffers) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    EXPECT_FALSE(rowtest::contains(rowtest::menuLines(row.makeContextMenu()), "Copy Download URL"));
    // A referer equal to the download's own URL counts as no difference: "Copy URL" already gives
    // that address, so a second entry would copy the same text.
    downloader->setRefererURL(downloader->url());
    EXPECT_FALSE(rowtest::contains(rowtest::menuLines(row.makeContextMenu()), "Copy Download URL"));
    downloader->setRefererURL(apptest::url("https://example.org/page"));
    EXPECT_TRUE(rowtest::contains(rowtest::menuLines(row.makeContextMenu()), "Copy Download URL"));
}

TEST_F(DownloadRowActionsUI, CommandsRecheckTheStateWhenChosen) {
    auto downloader = RowDownloader::inState(Goal::downloading);
    row.setDownloader(downloader);
    // The menu is built while the download runs and then becomes outdated, as happens when a
    // download ends while its menu is open.
    const auto menu = row.makeContextMenu();
    EXPECT_EQ(rowtest::actionOf(menu, "Stop"), "row.stop");
    downloader->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "v.mp4"));
    ASSERT_EQ(downloader->state(), State::finished);
    // All three commands come too late. Each has to look at the present state, so none may change
    // the finished download.
    activate("stop");
    activate("pause");
    activate("start");
    EXPECT_EQ(downloader->state(), State::finished);
    // Stopping a running download would have set the error "cancelled", so its absence shows that
    // the late stop had no effect.
    EXPECT_FALSE(downloader->error());

    auto paused = RowDownloader::inState(Goal::paused);
    row.setDownloader(paused);
    // "start" and "resume" are separate commands: the first is for a ready download, the second
    // for a paused one.
    activate("start");  // not ready: nothing
    EXPECT_EQ(paused->state(), State::paused);
    activate("resume");
    EXPECT_EQ(paused->state(), State::downloading);
    activate("pause");
    EXPECT_EQ(paused->state(), State::paused);
}

TEST_F(DownloadRowActionsUI, StopDateIsSetOnlyWithOK) {
    auto downloader = live(Goal::downloading);
    row.setDownloader(downloader);
    {
        // The inner block ends this answerer before the next one is created, so each alert meets
        // one answer and the count begins at zero again.
        apptest::AlertAnswerer answerer({{"Cancel", std::nullopt}});
        activate("set-stop-date");
        // Checked right after the action, with no loop run in between: the command does not return
        // until the alert has been answered.
        EXPECT_EQ(answerer.answered(), 1u);
        EXPECT_FALSE(downloader->automaticStopDate());
    }
    apptest::AlertAnswerer answerer({{"OK", std::nullopt}});
    // Taken just before the dialog opens, because the suggested date is counted from the present
    // moment.
    const auto before = std::chrono::system_clock::now();
    activate("set-stop-date");
    ASSERT_EQ(answerer.answered(), 1u);
    EXPECT_EQ(answerer.seen().front().message, "Select date when to stop live stream recording:");
    // The optional must hold a date before it is dereferenced in the next line.
    ASSERT_TRUE(downloader->automaticStopDate());
    const auto seconds = std::chrono::duration<double>(*downloader->automaticStopDate() - before).count();
    // The date accepted unchanged lies 1800 seconds, half an hour, ahead. The tolerance of 5
    // seconds covers the time that the dialog takes.
    EXPECT_NEAR(seconds, 1800, 5);
}

TEST_F(DownloadRowActionsUI, RetryFromTheMenuPreparesAndStarts) {
    auto downloader = RowDownloader::inState(Goal::failed, Kind::network);
    // The offered quality gives the new attempt something to download.
    downloader->offer({{quality(ZRVideoQuality::Format::mp4, 640, 360)}, {}, {}},
                      quality(ZRVideoQuality::Format::mp4, 640, 360));
    row.setDownloader(downloader);
    activate("retry");
    // The spinner shows at once, before the preparation is done. When the download runs, it gives
    // way to the start button, as the checks after the wait show.
    EXPECT_TRUE(row.activityIndicator().get_visible());
    ASSERT_TRUE(apptest::waitFor([&] { return downloader->state() == State::downloading; }));
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(row.activityIndicator().get_visible());
    EXPECT_TRUE(row.startButton().get_visible());
    EXPECT_EQ(row.startButton().title(), "Pause");
}

TEST_F(DownloadRowActionsUI, RetryLeavesARowReboundMeanwhileAlone) {
    auto failed = RowDownloader::inState(Goal::failed, Kind::network);
    auto other = RowDownloader::inState(Goal::paused);
    row.setDownloader(failed);
    activate("retry");
    // The row is bound to another download while the retry is still under way, as happens when a
    // list reuses its rows. The end of the retry must neither start the old download nor repaint
    // the row with its state.
    row.setDownloader(other);
    ASSERT_TRUE(apptest::waitFor([&] { return !ZRDownloadCollectionViewItem::isRetryUnderWay(*failed); }));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(failed->state(), State::ready) << "prepared, but started by no row";
    // The row still shows the paused download it was given last.
    EXPECT_EQ(row.startButton().title(), "Resume");
}

// ---- Option menus ----

TEST_F(DownloadRowActionsUI, PriorityAndPostprocessingSubmenus) {
    struct Case {
        Goal goal;
        bool priority;
        bool postprocessing;
    };
    // Priority can be changed until a download is finished. Postprocessing has a narrower range:
    // the link must be processed already, and postprocessing must not have begun.
    for (const auto& c : {Case{Goal::processing, true, false}, Case{Goal::ready, true, true},
                          Case{Goal::paused, true, true}, Case{Goal::downloading, true, true},
                          Case{Goal::postprocessing, true, false}, Case{Goal::finished, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.goal));
        row.setDownloader(RowDownloader::inState(c.goal));
        // A new menu for each case, since both calls append to it. Their return value says whether
        // an item was added.
        auto menu = Gio::Menu::create();
        EXPECT_EQ(row.addPriorityMenuItem(*menu), c.priority);
        EXPECT_EQ(row.addPostprocessingMenuItem(*menu), c.postprocessing);
    }
}

TEST_F(DownloadRowActionsUI, ChoicesAreCheckedAfterAChange) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    // Called for its side effect: building the menu brings the states of the actions up to date,
    // and these decide which entry is checked.
    row.makeContextMenu();
    EXPECT_EQ(intState("priority"), static_cast<int>(ZRDownloader::Priority::normal));
    activate("priority", static_cast<gint32>(ZRDownloader::Priority::high));
    EXPECT_EQ(downloader->priority(), ZRDownloader::Priority::high);
    // The change was made through the action. Building the menu once more shows that the state
    // read afterwards agrees with the download.
    row.makeContextMenu();
    EXPECT_EQ(intState("priority"), static_cast<int>(ZRDownloader::Priority::high));

    activate("postprocessing", static_cast<gint32>(Option::mp4));
    EXPECT_EQ(downloader->postprocessingOption(), Option::mp4);
    const auto menu = row.makeContextMenu();
    EXPECT_EQ(intState("postprocessing"), static_cast<int>(Option::mp4));
    EXPECT_TRUE(rowtest::contains(rowtest::menuLines(menu),
                                  "Postprocessing [" + ZRDownloader::localizedName(Option::mp4) + "] >"));
    // The converter is not there: its item is disabled.
    EXPECT_FALSE(row.actionGroup()->get_action_enabled("postprocessing-morvane"));
}

TEST_F(DownloadRowActionsUI, AudioOnlyPicksTheBestAudioQualityOfAReadyDownload) {
    using F = ZRVideoQuality::Format;
    const auto video = quality(F::mp4, 1920, 1080);
    // The last number is the audio bitrate, so high (256) should be preferred to low (64). It is
    // offered second, so merely taking the first audio quality would fail.
    const auto low = quality(F::m4a, 0, 0, 64);
    const auto high = quality(F::m4a, 0, 0, 256);
    auto ready = RowDownloader::inState(Goal::ready);
    ready->offer({{video}, {low, high}, {}}, video);
    row.setDownloader(ready);
    // Choosing audio only also changes the selected quality, from the video to the best audio,
    // because the download has not started yet.
    row.changePostprocessingOption(static_cast<int>(Option::audioOnly));
    EXPECT_EQ(ready->selectedQuality(), high);

    // Made by hand in this order: the qualities must be offered before the start, and pausing
    // needs a download that was started.
    auto paused = RowDownloader::make();
    paused->offer({{video}, {low, high}, {}}, video);
    paused->start();
    paused->pause();
    row.setDownloader(paused);
    row.changePostprocessingOption(static_cast<int>(Option::audioOnly));
    // Once a download has started, its quality is fixed. The option may change, but the selected
    // video must stay.
    EXPECT_EQ(paused->selectedQuality(), video);
}

TEST_F(DownloadRowActionsUI, QualityPopUp) {
    using F = ZRVideoQuality::Format;
    // While the link is processed its qualities may still come.
    auto processing = RowDownloader::inState(Goal::processing);
    row.setDownloader(processing);
    row.reloadQualitiesPopUpButton();
    EXPECT_TRUE(row.qualitiesPopUpButton().get_visible());
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "Loading...");
    // The pop-up is shown but cannot be used, so the user sees that a choice may follow.
    EXPECT_FALSE(row.qualitiesPopUpButton().get_sensitive());

    // A direct file, ready with no qualities, has nothing to choose: no pop-up.
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    row.reloadQualitiesPopUpButton();
    EXPECT_FALSE(row.qualitiesPopUpButton().get_visible());
    // Entering with the pointer shows the other options, but it must not bring back the pop-up
    // that was hidden for want of qualities.
    row.mouseEntered();
    EXPECT_TRUE(row.isShowingMouseOverOptions());
    EXPECT_FALSE(row.qualitiesPopUpButton().get_visible());
    row.mouseExited();

    // One quality and none chosen: the pop-up names it.
    downloader->offer({{quality(F::webm, 854, 480)}, {}, {}}, std::nullopt);
    row.reloadQualitiesPopUpButton();
    EXPECT_TRUE(row.qualitiesPopUpButton().get_visible());
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "WebM - 854x480");

    const auto audio = quality(F::m4a, 0, 0, 128);
    const auto hd = quality(F::mp4, 1280, 720);
    const auto full = quality(F::mp4, 1920, 1080);
    // Three qualities with the audio one selected. They are offered in another order than the
    // menu's, so the sorting is tested too.
    downloader->offer({{hd, full}, {audio}, {}}, audio);
    row.reloadQualitiesPopUpButton();
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "M4A - 128kbit");
    EXPECT_TRUE(row.qualitiesPopUpButton().get_sensitive());
    const auto sorted = row.sortedQualities();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted.front(), full) << "highest first";
    // The state is an index into sortedQualities(): 1920x1080 is 0, 1280x720 is 1 and the selected
    // audio is 2.
    EXPECT_EQ(intState("quality"), 2);

    // Choosing index 0 selects the largest video. The label and the state follow without another
    // reload by the test.
    activate("quality", static_cast<gint32>(0));
    EXPECT_EQ(downloader->selectedQuality(), full);
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "MP4 - 1920x1080");
    EXPECT_EQ(intState("quality"), 0);

    // A quality without a width and height is named by its format alone, not as "0x0".
    downloader->offer({{quality(F::mp4, 0, 0)}, {}, {}}, quality(F::mp4, 0, 0));
    row.reloadQualitiesPopUpButton();
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "MP4");

    downloader->start();
    row.reloadQualitiesPopUpButton();
    EXPECT_FALSE(row.qualitiesPopUpButton().get_sensitive()) << "only a ready download changes quality";
}

// The quality menu's items draw their format badges and their own check
// mark, on the selected quality only; choosing one selects it.
TEST_F(DownloadRowActionsUI, QualityMenuItemsShowBadgesAndACheckMark) {
    using F = ZRVideoQuality::Format;
    auto downloader = RowDownloader::inState(Goal::ready);
    const auto audio = quality(F::m4a, 0, 0, 128);
    const auto hd = quality(F::webm, 1280, 720);
    const auto full = quality(F::mp4, 1920, 1080);
    // The selected quality is hd, which is not the first in the sorted order, so a check mark that
    // simply sat on the first item would be noticed.
    downloader->offer({{hd, full}, {audio}, {}}, hd);
    row.setDownloader(downloader);
    row.reloadQualitiesPopUpButton();
    // The cast gives null for another kind of popover, and the ASSERT then stops the test before
    // the search begins.
    auto* popover = dynamic_cast<Gtk::PopoverMenu*>(row.qualitiesPopUpButton().get_popover());
    ASSERT_NE(popover, nullptr);
    std::vector<ZRBadgedMenuItem*> items;
    // Walks the widget tree depth first, so the items come out in the order in which the menu
    // shows them. It does not descend into an item once found. It is a std::function because the
    // lambda has to call itself.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* item = dynamic_cast<ZRBadgedMenuItem*>(child)) {
                items.push_back(item);
            } else {
                collect(*child);
            }
        }
    };
    collect(*popover);
    const auto sorted = row.sortedQualities();
    // Items and qualities are compared by index below, so both lists must have the same length.
    ASSERT_EQ(items.size(), sorted.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(items[index]->badges(),
                  std::vector<std::string>{ZRVideoQuality::stringValue(sorted[index].format)});
        EXPECT_EQ(items[index]->plainTitle(), ZRDownloadCollectionViewItem::qualityMenuTitle(sorted[index]));
        EXPECT_EQ(items[index]->isChecked(), sorted[index] == hd);
    }

    // If full were missing, find() would return the end and chosen would equal the size of the
    // list; the ASSERT after it then stops the test before the access.
    const auto chosen =
        static_cast<std::size_t>(std::find(sorted.begin(), sorted.end(), full) - sorted.begin());
    ASSERT_LT(chosen, items.size());
    // The click is sent to the item itself, so the path from the item through the quality action
    // to the download is tested.
    g_signal_emit_by_name(items[chosen]->gobj(), "clicked");
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(downloader->selectedQuality(), full);
    EXPECT_EQ(row.qualitiesPopUpButton().get_label().raw(), "MP4 - 1920x1080");
}

TEST_F(DownloadRowActionsUI, SubtitlesMenu) {
    auto downloader = RowDownloader::inState(Goal::ready);
    const ZRSubtitleQuality german{apptest::url("http://127.0.0.1:9/de.vtt"), "German",
                                   ZRSubtitleFormat::webVTT};
    const ZRSubtitleQuality english{apptest::url("http://127.0.0.1:9/en.srt"), "English",
                                    ZRSubtitleFormat::srt};
    const ZRSubtitleQuality untitled{apptest::url("http://127.0.0.1:9/x.ass"), std::nullopt,
                                     ZRSubtitleFormat::ass};
    // The order offered is German, English, and one without a title. No video is offered or
    // selected, so the subtitles button depends on the subtitles alone.
    downloader->offer({{}, {}, {german, english, untitled}}, std::nullopt);
    row.setDownloader(downloader);
    EXPECT_TRUE(row.subtitlesButton().get_visible());

    const auto menu = row.makeSubtitlesMenu();
    const auto lines = rowtest::menuLines(menu);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "No Subtitles");
    EXPECT_EQ(lines[1], "---");
    // The entries to select are sorted by name: English stands before German although it was
    // offered after it.
    EXPECT_EQ(lines[3], "English");
    EXPECT_EQ(lines[4], "German");
    EXPECT_EQ(lines.back(), "Download Subtitles >");
    // The download submenu keeps the order in which the subtitles were offered. The one without a
    // title is named by its format, "ASS".
    EXPECT_EQ(rowtest::menuLines(rowtest::submenuOf(menu, "Download Subtitles")),
              (std::vector<std::string>{"German", "English", "ASS"}));
    // The value -1 means that no subtitles are selected, and it belongs to the "No Subtitles"
    // entry.
    EXPECT_EQ(intState("subtitles"), -1);

    activate("subtitles", static_cast<gint32>(1));
    EXPECT_EQ(downloader->selectedSubtitleQuality(), english);
    // Builds the menu again so that the action's state is worked out from the download's present
    // selection.
    row.makeSubtitlesMenu();
    EXPECT_EQ(intState("subtitles"), 1);
    activate("subtitles", static_cast<gint32>(-1));
    EXPECT_FALSE(downloader->selectedSubtitleQuality());

    // Binding the row to a download without subtitles must hide the button that the earlier
    // download had shown.
    row.setDownloader(RowDownloader::inState(Goal::ready));
    EXPECT_FALSE(row.subtitlesButton().get_visible());
}

TEST_F(DownloadRowActionsUI, MouseOverOptions) {
    // A finished or failed download has no options left to change, so the pointer over its row
    // must leave the status text in place.
    row.setDownloader(RowDownloader::inState(Goal::finished));
    row.mouseEntered();
    EXPECT_FALSE(row.isShowingMouseOverOptions());
    EXPECT_TRUE(row.statusLabel().get_visible());

    row.setDownloader(RowDownloader::inState(Goal::failed));
    row.mouseEntered();
    EXPECT_FALSE(row.isShowingMouseOverOptions());

    // Set before the row is bound and entered, so that the title of the pull-down is made from
    // this preference.
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference,
                                ZRPostprocessingPreference::morvane);
    auto downloading = RowDownloader::inState(Goal::downloading);
    row.setDownloader(downloading);
    row.mouseEntered();
    EXPECT_TRUE(row.isShowingMouseOverOptions());
    // The options take the place of the status text, so the two are not visible together.
    EXPECT_FALSE(row.statusLabel().get_visible());
    EXPECT_EQ(row.postprocessingPopUpButton().get_label().raw(), "Send to Morvane");
    const auto lines = rowtest::menuLines(row.makePostprocessingPullDownMenu());
    ASSERT_GE(lines.size(), 2u);
    // The preset submenu stands last, set apart by a separator. Both lines are found from the end,
    // because the number of entries before them is not fixed here.
    EXPECT_EQ(lines[lines.size() - 2], "---");
    EXPECT_EQ(lines.back(), "Preset [None] >");
    // The download has no choice of its own: the state stays at the default, though the title
    // above already names what the preference leads to.
    EXPECT_EQ(intState("postprocessing"), static_cast<int>(Option::defaultPreference));
    EXPECT_FALSE(row.actionGroup()->get_action_enabled("postprocessing-morvane"));

    // Finishing hides them.
    downloading->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "v.mp4"));
    // The download is not in the queue, so the test tells the row about the end itself.
    row.downloaderDidFinish(downloading);
    EXPECT_FALSE(row.isShowingMouseOverOptions());
    EXPECT_TRUE(row.statusLabel().get_visible());
}

TEST_F(DownloadRowActionsUI, PullDownTitles) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    auto& preferences = ZRPreferences::shared();
    // While the download has no option of its own, the title follows the preferences. With audio
    // only it names the audio format: "MP3" for mp3, and the general "Audio" when the original
    // format is kept.
    preferences.set(ZRCorePreferences::postprocessingPreference, ZRPostprocessingPreference::audioOnly);
    preferences.set(ZRCorePreferences::audioFormatPreference, AudioFormatPreference::mp3);
    EXPECT_EQ(row.postprocessingPullDownTitle(), "MP3");
    preferences.set(ZRCorePreferences::audioFormatPreference, AudioFormatPreference::original);
    EXPECT_EQ(row.postprocessingPullDownTitle(), "Audio");
    // From here on the download has its own option, which takes precedence: the preference is
    // still audio only, yet the title no longer says so.
    downloader->setPostprocessingOption(Option::none);
    EXPECT_EQ(row.postprocessingPullDownTitle(), "No Postprocessing");
    downloader->setPostprocessingOption(Option::customScript);
    EXPECT_EQ(row.postprocessingPullDownTitle(), "Custom");
    downloader->setPostprocessingOption(Option::mp4);
    EXPECT_EQ(row.postprocessingPullDownTitle(), "MP4");
}

}  // namespace
