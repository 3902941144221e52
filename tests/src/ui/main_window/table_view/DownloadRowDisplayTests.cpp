// Binding, the status and details lines, the start button's look and what the
// row tells assistive technologies.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/listbox.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "RowTestSupport.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/util/ZRDownloadProgressView.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRThumbnailImageView.h"

using rowtest::quality;
using rowtest::RowDownloader;
using Goal = RowDownloader::Goal;
using Kind = ZRError::ErrorType;
using State = ZRDownloader::State;

namespace {

// Tests bind downloads in chosen states to one row and read its widgets back. The row is a member,
// so it is built before SetUp runs and destroyed after TearDown, outside the two preference
// resets. Code that needs a preference at construction would see the value from before the reset.
class DownloadRowDisplayUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // With automatic start on, a ready download reads "Waiting to start..." instead of the
        // "Click on the start button" text that the state table below expects.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        UITestBase::TearDown();
        // Tests change shared settings such as disableThumbnailsKey, so a second reset keeps those
        // values from reaching whichever test runs next.
        ZRPreferences::resetSharedForTesting();
    }
    ZRDownloadCollectionViewItem row;
};

// ---- Binding ----

TEST_F(DownloadRowDisplayUI, RegistrationFollowsTheBoundDownload) {
    auto& manager = ZRProgressManager::shared();
    auto paused = RowDownloader::inState(Goal::paused);
    auto downloading = RowDownloader::inState(Goal::downloading);
    row.setDownloader(paused);
    EXPECT_TRUE(manager.hasObserverList(*paused));
    row.setDownloader(downloading);
    // The row was the first download's sole observer, so rebinding has to remove the whole list,
    // not just add one for the new download.
    EXPECT_FALSE(manager.hasObserverList(*paused));
    EXPECT_TRUE(manager.hasObserverList(*downloading));

    // An event of the first download no longer reaches the row.
    paused->resume();
    manager.downloadsControllerDownloaderDidUpdateState(ZRDownloadsController::shared(), paused,
                                                        State::downloading);
    // pause() changes the download but not the row. The status text follows when the manager
    // delivers the state event, which is why the check before that event expects the old text.
    downloading->pause();
    EXPECT_NE(row.statusLabel().get_text().raw(), "Paused.");
    manager.downloadsControllerDownloaderDidUpdateState(ZRDownloadsController::shared(), downloading,
                                                        State::paused);
    EXPECT_EQ(row.statusLabel().get_text().raw(), "Paused.");
    EXPECT_EQ(row.startButton().title(), "Resume");
}

// The preview behind the texts has no size of its own: a row that measured
// only the preview would be given no height and show nothing.
TEST_F(DownloadRowDisplayUI, TheTextsAndControlsGiveTheRowItsHeight) {
    row.setDownloader(RowDownloader::inState(Goal::paused));
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    // For a vertical measurement GTK takes the available width, here 600, and returns the height
    // needed at that width.
    row.view().measure(Gtk::Orientation::VERTICAL, 600, minimum, natural, minimumBaseline, naturalBaseline);
    int titleMinimum = 0, titleNatural = 0;
    // The status label stands in for the height of one line of text. A row taller than two such
    // lines must be counting its labels, as the preview alone would add nothing. The baselines are
    // required output arguments and are not checked.
    row.statusLabel().measure(Gtk::Orientation::VERTICAL, 300, titleMinimum, titleNatural, minimumBaseline,
                              naturalBaseline);
    EXPECT_GT(minimum, 2 * titleMinimum) << "at least the title and the status line";
}

// A download the engine has not named (a failed link among them) still says
// which it is: the file name of its link, else the link's host.
TEST_F(DownloadRowDisplayUI, AnUntitledDownloadShowsTheNameFromItsLink) {
    // A title of nullopt and an empty title are separate cases, yet both must fall back to the
    // link.
    struct Case {
        const char* name;
        Goal goal;
        std::optional<std::string> title;
        std::string address;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"the engine's title", Goal::ready, "A Video", "http://127.0.0.1:9/video.mp4", "A Video"},
        {"a failed link", Goal::failed, std::nullopt, "http://127.0.0.1:9/missing.mp4", "missing.mp4"},
        {"an empty title", Goal::ready, "", "http://127.0.0.1:9/a/b/clip.webm", "clip.webm"},
        {"an escaped name", Goal::processing, std::nullopt, "http://127.0.0.1:9/my%20clip.mp4",
         "my clip.mp4"},
        {"no file name", Goal::failed, std::nullopt, "http://127.0.0.1:9/", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto downloader = RowDownloader::inState(c.goal, Kind::httpError, c.address);
        // The helper's downloads come with a title of their own ("A Video"), so the case's title
        // has to replace it. The metadata is a copy and takes effect when it is set back.
        auto metadata = downloader->metadata();
        metadata.title = c.title;
        downloader->setMetadata(metadata);
        // Binding comes last because it fills the title label, and no event follows here that
        // would refresh it.
        row.setDownloader(downloader);
        EXPECT_EQ(row.titleLabel().get_text().raw(), c.shown);
        EXPECT_EQ(row.titleLabel().get_tooltip_text().raw(), c.shown);
    }
}

TEST_F(DownloadRowDisplayUI, AReleasedRowIsUnregistered) {
    auto downloader = RowDownloader::inState(Goal::downloading);
    {
        // The inner scope destroys the row while the download lives on, so the registration can
        // disappear only through the row's own cleanup. A list left behind would hold an observer
        // that no longer exists.
        ZRDownloadCollectionViewItem shortLived;
        shortLived.setDownloader(downloader);
        EXPECT_TRUE(ZRProgressManager::shared().hasObserverList(*downloader));
    }
    EXPECT_FALSE(ZRProgressManager::shared().hasObserverList(*downloader));
    // Events for it go nowhere and harm nothing.
    ZRProgressManager::shared().downloadsControllerDownloaderDidUpdateState(ZRDownloadsController::shared(),
                                                                            downloader, State::downloading);
}

TEST_F(DownloadRowDisplayUI, ProgressBarIsHiddenOnlyBeforeTheDownloadBegins) {
    const std::vector<std::pair<Goal, bool>> cases{{Goal::processing, false}, {Goal::ready, false},
                                                   {Goal::paused, true},      {Goal::downloading, true},
                                                   {Goal::finished, true},    {Goal::failed, true}};
    // A failed download counts as begun, so its bar stays visible. Processing and ready are the
    // two states that hide it.
    for (const auto& [goal, visible] : cases) {
        row.setDownloader(RowDownloader::inState(goal));
        EXPECT_EQ(row.progressView().get_visible(), visible) << static_cast<int>(goal);
    }
    auto ready = RowDownloader::inState(Goal::ready);
    row.setDownloader(ready);
    // The download itself is not started here, so the begin event is enough to reveal the bar even
    // though the row was bound in the ready state.
    row.downloaderDidBegin(ready);
    EXPECT_TRUE(row.progressView().get_visible());
}

TEST_F(DownloadRowDisplayUI, ThumbnailsFollowTheSetting) {
    auto downloader = RowDownloader::inState(Goal::downloading);
    auto metadata = downloader->metadata();
    metadata.previewImage = rowtest::pngImage();
    downloader->setMetadata(metadata);
    row.setDownloader(downloader);
    EXPECT_TRUE(row.hasPreviewImage());

    // The setting is changed before the notification is posted, because the row looks at the
    // setting when the notification arrives. The checks follow with no main loop in between, so
    // the row must have reacted by the time post() returns.
    ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, true);
    NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
    EXPECT_FALSE(row.hasPreviewImage());
    // value_or accepts both a missing and an empty name as "no placeholder name".
    EXPECT_EQ(row.backgroundImageView().downloaderName().value_or(""), "");

    ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, false);
    NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
    // The picture returns without rebinding, so the row must be able to get it again from the
    // download it is bound to.
    EXPECT_TRUE(row.hasPreviewImage());
    EXPECT_EQ(row.backgroundImageView().downloaderName().value_or(""), "127.0.0.1");
}

TEST_F(DownloadRowDisplayUI, RebindingHidesOptionsWhenThePointerIsElsewhere) {
    auto first = RowDownloader::inState(Goal::ready);
    row.setDownloader(first);
    // The handler is called directly and no real pointer is over the row. When the row is rebound
    // it therefore finds the pointer elsewhere and has to drop the options it was showing.
    row.mouseEntered();
    ASSERT_TRUE(row.isShowingMouseOverOptions());
    row.setDownloader(RowDownloader::inState(Goal::downloading));
    EXPECT_FALSE(row.isShowingMouseOverOptions());
    EXPECT_TRUE(row.statusLabel().get_visible());
}

// ---- Status, bar and start button ----

struct LookCase {
    const char* name;
    Goal goal;
    Kind kind;
    std::string status;
    std::string button;
    std::string icon;
    std::string barStyle;
};

TEST_F(DownloadRowDisplayUI, StatusAndStartButtonByState) {
    // Cancelled, network and retryable failures offer Retry, whereas guided extraction and HTTP
    // errors offer Report Issue. Cancelling also has its own text and bar style and does not read
    // as an error.
    const std::vector<LookCase> cases{
        {"ready", Goal::ready, Kind::unknown, "Click on the start button to start the download...", "Start",
         "media-playback-start-symbolic", ""},
        {"paused", Goal::paused, Kind::unknown, "Paused.", "Resume", "media-playback-start-symbolic", ""},
        {"postprocessing", Goal::postprocessing, Kind::unknown, "", "Pause", "media-playback-pause-symbolic",
         ""},
        {"finished", Goal::finished, Kind::unknown, "Finished.", "Show in Files", "system-search-symbolic",
         "finished"},
        {"cancelled", Goal::failed, Kind::cancelled, "Cancelled.", "Retry", "view-refresh-symbolic",
         "cancelled"},
        {"network", Goal::failed, Kind::network, "Error: It broke", "Retry", "view-refresh-symbolic",
         "error"},
        {"retryable", Goal::failed, Kind::retryable, "Error: It broke", "Retry", "view-refresh-symbolic",
         "error"},
        {"guided", Goal::failed, Kind::needsUserGuidedExtraction, "Error: It broke", "Report Issue",
         "dialog-warning-symbolic", "error"},
        {"http", Goal::failed, Kind::httpError, "Error: It broke", "Report Issue", "dialog-warning-symbolic",
         "error"},
    };
    // The same row goes through the cases in order, so each binding must also clear what the one
    // before left behind. Going from finished to cancelled, for example, has to replace the
    // "finished" bar style.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto downloader = RowDownloader::inState(c.goal, c.kind);
        row.setDownloader(downloader);
        if (!c.status.empty()) {
            EXPECT_EQ(row.statusLabel().get_text().raw(), c.status);
        }
        EXPECT_EQ(row.startButton().title(), c.button);
        EXPECT_EQ(row.startButton().userTooltip(), c.button);
        EXPECT_EQ(row.startButton().imageName(), c.icon);
        EXPECT_TRUE(row.startButton().get_visible());
        EXPECT_FALSE(row.activityIndicator().get_visible());
        EXPECT_EQ(row.progressViewStyle(), c.barStyle);
        // A download that has ended fills the bar whatever the outcome, so a failure at any point
        // still shows its style over the full width.
        if (c.goal == Goal::finished || c.goal == Goal::failed) {
            EXPECT_DOUBLE_EQ(row.progressView().progressValue(), 1.0);
        }
    }
}

TEST_F(DownloadRowDisplayUI, ProcessingShowsTheSpinner) {
    row.setDownloader(RowDownloader::inState(Goal::processing));
    EXPECT_FALSE(row.startButton().get_visible());
    // Visible and spinning are separate properties of a GTK spinner, so a row that set just one
    // would show a still spinner or none.
    EXPECT_TRUE(row.activityIndicator().get_visible());
    EXPECT_TRUE(row.activityIndicator().get_spinning());
    EXPECT_EQ(row.statusLabel().get_text().raw(), "Preparing...");
    EXPECT_FALSE(row.progressView().get_visible());
    EXPECT_DOUBLE_EQ(row.progressView().progressValue(), 0.0);
}

TEST_F(DownloadRowDisplayUI, WaitingTextDependsOnAutomaticStartAndPriority) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    // The row is not rebound and gets no event after this, so progress() must read the preference
    // and the priority at the time of the call. Manual priority wins over automatic start and
    // brings back the request to click.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    EXPECT_EQ(row.progress().text, "Waiting to start...");
    downloader->setPriority(ZRDownloader::Priority::manual);
    EXPECT_EQ(row.progress().text, "Click on the start button to start the download...");
}

TEST_F(DownloadRowDisplayUI, ProgressTextWithAndWithoutAKnownTotal) {
    auto downloader = RowDownloader::inState(Goal::downloading);
    row.setDownloader(downloader);

    // Without a total no percentage can be worked out, so the text is the download's own, with no
    // prefix.
    downloader->progressTo(5000, std::nullopt);
    auto progress = row.progress();
    EXPECT_EQ(progress.text, downloader->progress().text);
    EXPECT_LE(progress.fraction, 0.0) << "an unknown total draws the minimal bar";

    // 250 of 1000 bytes gives the fraction 0.25 and the prefix "25% - " in front of the download's
    // own text.
    downloader->progressTo(250, 1000);
    progress = row.progress();
    EXPECT_EQ(progress.text, "25% - " + downloader->progress().text);
    EXPECT_DOUBLE_EQ(progress.fraction, 0.25);

    // More bytes than announced: 1700 of 1000 would be 170%, so both the text and the fraction are
    // capped at 100% and 1.0.
    downloader->progressTo(1700, 1000);
    progress = row.progress();
    EXPECT_EQ(progress.text.substr(0, 6), "100% -");
    EXPECT_DOUBLE_EQ(progress.fraction, 1.0);
}

TEST_F(DownloadRowDisplayUI, LiveRecordingShowsStripesAndACountdown) {
    auto downloader = RowDownloader::make();
    // The offer comes first and names the selected quality as its second argument, so start() has
    // something to record. The quality's final true sets it apart from the ones in other tests and
    // leads to the live texts.
    downloader->offer({{quality(ZRVideoQuality::Format::mp4, 1280, 720, 0, true)}, {}, {}},
                      quality(ZRVideoQuality::Format::mp4, 1280, 720, 0, true));
    downloader->start();
    downloader->setAutomaticStopDate(std::chrono::system_clock::now() + std::chrono::seconds(600));
    row.setDownloader(downloader);
    EXPECT_EQ(row.statusLabel().get_text().raw(), "Recording live stream...");
    // A live stream has no end to measure against, so the fraction is a fixed half and the
    // indeterminate style carries the meaning.
    EXPECT_DOUBLE_EQ(row.progress().fraction, 0.5);
    EXPECT_TRUE(row.isProgressViewIndeterminate());
    EXPECT_EQ(row.startButton().title(), "Stop Recording");
    const std::string details = row.detailsLabel().get_text().raw();
    // A little time passes between setting the date and building the text, so 600 seconds shows as
    // 9:59 or slightly less. Matching "9:5" accepts 9:50 to 9:59 and leaves about ten seconds for
    // a slow run.
    EXPECT_NE(details.find("will stop recording in 9:5"), std::string::npos) << details;

    downloader->setAutomaticStopDate(std::chrono::system_clock::now() + std::chrono::seconds(120));
    // The row learns of the new stop date through a progress event, which has to rebuild the
    // details line too. 120 seconds then reads as 1:59 or just below.
    row.downloaderDidUpdateProgress(downloader, downloader->progress());
    EXPECT_NE(row.detailsLabel().get_text().raw().find("will stop recording in 1:5"), std::string::npos);
}

// ---- Details line ----

struct DetailsCase {
    const char* name;
    ZRDownloader::PostProcessingOption option;
    ZRPostprocessingPreference preference;
    AudioFormatPreference audio;
    ZRVideoQuality::Format format;
    std::string expected;
};

TEST_F(DownloadRowDisplayUI, DetailsLineNamesHostFormatTargetAndSize) {
    using Option = ZRDownloader::PostProcessingOption;
    using F = ZRVideoQuality::Format;
    // The arrow appears when the target differs from the source: WebM to MP4 has one, MP4 to MP4
    // does not, nor does audio kept in its original format. For HLS both the format and the target
    // are left out, even with MP4 chosen.
    const std::vector<DetailsCase> cases{
        {"no post-processing", Option::none, ZRPostprocessingPreference::none, AudioFormatPreference::m4a,
         F::webm, "example.org - WebM - 1920x1080"},
        {"MP4", Option::mp4, ZRPostprocessingPreference::none, AudioFormatPreference::m4a, F::webm,
         "example.org - WebM \u2192 MP4 - 1920x1080"},
        {"MP4 already", Option::mp4, ZRPostprocessingPreference::none, AudioFormatPreference::m4a, F::mp4,
         "example.org - MP4 - 1920x1080"},
        {"audio as M4A", Option::audioOnly, ZRPostprocessingPreference::none, AudioFormatPreference::m4a,
         F::webm, "example.org - WebM \u2192 M4A - 1920x1080"},
        {"audio kept", Option::audioOnly, ZRPostprocessingPreference::none, AudioFormatPreference::original,
         F::webm, "example.org - WebM - 1920x1080"},
        {"default is MP3", Option::defaultPreference, ZRPostprocessingPreference::audioOnly,
         AudioFormatPreference::mp3, F::webm, "example.org - WebM \u2192 MP3 - 1920x1080"},
        {"converter", Option::morvane, ZRPostprocessingPreference::none, AudioFormatPreference::m4a, F::webm,
         "example.org - WebM \u2192 No Preset Selected - 1920x1080"},
        {"unknown format", Option::mp4, ZRPostprocessingPreference::none, AudioFormatPreference::m4a, F::hls,
         "example.org - 1920x1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& preferences = ZRPreferences::shared();
        // Both settings are written for every case, since values from the previous case would
        // otherwise persist. They have to be in place before binding, which builds the line.
        preferences.set(ZRCorePreferences::postprocessingPreference, c.preference);
        preferences.set(ZRCorePreferences::audioFormatPreference, c.audio);
        auto downloader = RowDownloader::make();
        // The host in the line comes from this page address, not from the media link. Without a
        // page, as in the size test below, the media link's host is used.
        downloader->setRefererURL(apptest::url("https://example.org/watch?v=1"));
        downloader->offer({{quality(c.format, 1920, 1080)}, {}, {}}, quality(c.format, 1920, 1080));
        downloader->setPostprocessingOption(c.option);
        row.setDownloader(downloader);
        EXPECT_EQ(row.detailsLabel().get_text().raw(), c.expected);
    }
}

TEST_F(DownloadRowDisplayUI, DetailsLineSizes) {
    auto downloader = RowDownloader::inState(Goal::downloading);
    // The line shows the total and not the 1000 bytes received. Units are decimal: 45,600,000
    // bytes is 45.6 MB.
    downloader->progressTo(1000, 45600000);
    row.setDownloader(downloader);
    EXPECT_EQ(row.detailsLabel().get_text().raw(), "127.0.0.1 - MP4 - 45.6 MB");

    auto finished = RowDownloader::inState(Goal::downloading);
    // With no total known, the size of a finished download is the number of bytes received.
    // Nothing here writes v.mp4, so the size cannot come from the disk.
    finished->progressTo(2500000, std::nullopt);
    finished->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "v.mp4"));
    row.setDownloader(finished);
    ASSERT_EQ(finished->state(), State::finished);
    EXPECT_EQ(row.detailsLabel().get_text().raw(),
              "127.0.0.1 - MP4 - " + ZRDownloader::Progress::formattedByteCount(2500000));

    // No quality has been offered and no bytes received, so the host must stand alone without
    // trailing separators.
    auto noHost = RowDownloader::make("http://127.0.0.1:9/clip");
    row.setDownloader(noHost);
    EXPECT_EQ(row.detailsLabel().get_text().raw(), "127.0.0.1");
}

// ---- Accessibility ----

TEST_F(DownloadRowDisplayUI, AccessibleLabelAndDescription) {
    // The test context keeps the properties to read back (this process made none before).
    g_setenv("GTK_A11Y", "test", TRUE);
    auto downloader = RowDownloader::inState(Goal::paused);
    row.setDownloader(downloader);
    EXPECT_EQ(row.accessibilityLabel(), "Download A Video. Paused.");
    // GTK returns NULL when the property matches and otherwise a newly allocated string with the
    // actual value. That string is streamed just when the check fails, when it is not NULL, and
    // g_free accepts NULL.
    char* failure = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(row.view().gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Download A Video. Paused.");
    EXPECT_EQ(failure, nullptr) << failure;
    g_free(failure);
    failure = gtk_test_accessible_check_property(GTK_ACCESSIBLE(row.view().gobj()),
                                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                 row.detailsLabel().get_text().raw().c_str());
    EXPECT_EQ(failure, nullptr) << failure;
    g_free(failure);

    auto untitled = RowDownloader::inState(Goal::paused);
    auto metadata = untitled->metadata();
    metadata.title.reset();
    untitled->setMetadata(metadata);
    row.setDownloader(untitled);
    // The spoken label says "Untitled" here and does not use the file name from the link.
    EXPECT_EQ(row.accessibilityLabel(), "Download Untitled. Paused.");
}

TEST_F(DownloadRowDisplayUI, OnlyASelectedRowOfTheFocusedListSpeaks) {
    Gtk::Window window;
    Gtk::ListBox list;
    auto downloader = RowDownloader::inState(Goal::downloading);
    row.setDownloader(downloader);
    list.append(row.view());
    window.set_child(list);
    window.present();
    // The window has to be shown and its pending events handled before focus can mean anything.
    testkit::runMainLoopUntilIdle();
    // Clears a selection the list may have made on its own, so that the first part really tests an
    // unselected row.
    list.unselect_all();

    downloader->pause();
    // The download changes state before the event is sent, because the row builds its text from
    // the download.
    row.downloaderDidUpdateState(downloader, State::paused);
    EXPECT_FALSE(row.lastAnnouncement()) << "not selected";

    list.select_row(*list.get_row_at_index(0));
    // Selection and focus are separate in GTK, and the row needs both before it speaks. The main
    // loop then lets the focus change settle.
    list.get_row_at_index(0)->grab_focus();
    testkit::runMainLoopUntilIdle();
    downloader->resume();
    row.downloaderDidUpdateState(downloader, State::downloading);
    ASSERT_TRUE(row.lastAnnouncement());
    EXPECT_EQ(*row.lastAnnouncement(), row.accessibilityLabel());

    // Progress does not force: within ten seconds of the last one it stays quiet.
    const auto spoken = *row.lastAnnouncement();
    // The row's text now starts with "10%", so a new announcement would differ from the stored
    // copy.
    downloader->progressTo(10, 100);
    row.downloaderDidUpdateProgress(downloader, downloader->progress());
    EXPECT_EQ(*row.lastAnnouncement(), spoken);
    // A state change does.
    downloader->pause();
    row.downloaderDidUpdateState(downloader, State::paused);
    EXPECT_EQ(*row.lastAnnouncement(), "Download A Video. Paused.");
    // The row outlives this test's local list and window, so its view is taken out before they are
    // destroyed.
    list.remove(*list.get_row_at_index(0));
}

}  // namespace
