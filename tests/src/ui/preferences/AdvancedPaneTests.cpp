/*
 * Drives the advanced preferences pane through its real widgets and compares the controls, the
 * shared in-memory preferences and the file as a second reader sees it. A table of check buttons
 * and their keys feeds the storing, loading and reset tests, so a new checkbox is covered by
 * adding a row. The file chooser is replaced by a function that answers at once, which lets a test
 * follow a picked path from the click through the check to the stored setting. The filter for
 * selectable files is tested on its own, without a window.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/preferences/PaneTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRAdvancedPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace fs = std::filesystem;

namespace {

using Pane = ZRAdvancedPreferencesViewController;
using panetest::click;

// Creates the parent folders, writes a tiny script that exits with 0 and sets exactly the given
// mode. It returns the path so that a file can be made inside a table's initialiser.
fs::path makeFile(const fs::path& path, fs::perms permissions) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before its mode changes or a test uses it.
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, permissions);
    return path;
}

// This adds up to mode 0750, while kPlain is 0600: still readable, but with no execute bit for
// anyone.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write;

// What another launch would read from the file now.
template <class T>
T onDisk(const ZRPreferenceKey<T>& key) {
    // A separate reader over the same path has none of the shared object's memory, so a value that
    // was set but not yet written does not show up here.
    ZRPreferences reader([] { return ZRPreferences::shared().filePath(); });
    return reader.get(key);
}

// Adds a place for fake programs and a scripted file chooser to the pane fixture. The pane and its
// window controller come from the base class.
class AdvancedPaneUI : public panetest::PaneUITest<Pane> {
protected:
    AdvancedPaneUI() : PaneUITest(Pane::kPaneIdentifier) {}

    void SetUp() override {
        PaneUITest::SetUp();
        // Just the path is set here; makeFile creates the directories below it when a test needs
        // them.
        folder = testkit::TemporaryHome::root() / "tools";
    }
    void TearDown() override {
        // The runner is static, so one left in place would go on answering the chooser in later
        // tests.
        Pane::setOpenPanelRunner({});
        PaneUITest::TearDown();
    }

    // The chooser answers with this file, as if the user had picked it.
    void choose(std::optional<fs::path> file) {
        // The answer is captured by value because the runner stays installed after this function
        // returns. An empty optional plays a cancelled chooser.
        Pane::setOpenPanelRunner([file](Gtk::Window*) { return file; });
        click(pane->chooseFFmpegButton());
    }

    fs::path folder;
};

// Buttons are held as member function pointers, so the table needs no pane and each test applies
// it to its own. With writtenAtOnce the file must have the value right after the change; false
// means the file is not checked, not that it must lag behind.
struct SwitchCase {
    const char* name;
    Gtk::CheckButton& (Pane::*button)();
    const ZRPreferenceKey<bool>* key;
    bool writtenAtOnce;
};

const SwitchCase kSwitches[] = {
    {"automated mode", &Pane::automatedModeButton, &ZRCorePreferences::runInAutomatedMode, true},
    {"chunked downloads", &Pane::chunkedDownloadsEnabledButton,
     &ZRCorePreferences::areChunkedDownloadsEnabled, false},
    {"adult sites", &Pane::disableAdultSitesButton, &ZRCorePreferences::disableAdultSites, false},
    {"failed files", &Pane::keepFilesOfFailedDownloadsButton, &ZRCorePreferences::keepsFilesOfFailedDownloads,
     false},
    {"original files", &Pane::keepOriginalDownloadFilesButton, &ZRCorePreferences::keepOriginalDownloadFiles,
     false},
    {"native HLS", &Pane::useNativeHLSDownloadEngineButton, &ZRCorePreferences::usesNativeM3U8Downloads,
     false},
    {"TS container", &Pane::useTSContainerForLiveStreamsButton, &ZRCorePreferences::usesTSForLiveStreams,
     false},
    {"low disk space", &Pane::interruptLiveStreamsOnLowDiskSpaceButton,
     &ZRCorePreferences::interruptLiveStreamsOnLowDiskSpace, false},
};

}  // namespace

// Each box is flipped away from its loaded value and back, so both directions run whatever the
// default is: a box loaded as on goes on, off, on.
TEST_F(AdvancedPaneUI, EachCheckboxStoresItsSettingAsItChanges) {
    for (const auto& c : kSwitches) {
        SCOPED_TRACE(c.name);
        Gtk::CheckButton& button = (pane->*c.button)();
        const bool before = ZRPreferences::shared().get(*c.key);
        // Checked first because setting a check button to the state it already has emits no
        // signal. A wrongly loaded box would then store nothing in the next step, and the failure
        // would be misleading.
        EXPECT_EQ(button.get_active(), before) << "loaded";
        button.set_active(!before);
        EXPECT_EQ(ZRPreferences::shared().get(*c.key), !before);
        if (c.writtenAtOnce) {
            EXPECT_EQ(onDisk(*c.key), !before);
        }
        button.set_active(before);
        EXPECT_EQ(ZRPreferences::shared().get(*c.key), before);
    }
}

TEST_F(AdvancedPaneUI, LoadingShowsEveryStoredValue) {
    struct Case {
        bool disablePostprocessing, reencode;
        unsigned item;
    };
    // Two stored flags map to one item: neither gives 0, no postprocessing gives 1, re-encoding
    // gives 2. When both are set the first flag wins and item 1 is shown, yet the second must stay
    // stored as true.
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disablePostprocessing << "/" << c.reencode);
        ZRPreferences::shared().set(ZRCorePreferences::disableHLSAndDASHPostprocessing,
                                    c.disablePostprocessing);
        ZRPreferences::shared().set(ZRCorePreferences::forceHLSAndDASHReencode, c.reencode);
        pane->loadPreferences();
        EXPECT_EQ(pane->forcedPostprocessingPopUpButton().get_selected(), c.item);
        // Loading writes nothing back.
        EXPECT_EQ(ZRPreferences::shared().get(ZRCorePreferences::forceHLSAndDASHReencode), c.reencode);
    }

    // Each switch is stored as the opposite of its default, so a control that ignored the store
    // and showed its default would be caught.
    for (const auto& c : kSwitches) {
        ZRPreferences::shared().set(*c.key, !c.key->defaultValue);
    }
    // The test makes no file at this path: loading is expected to show the stored text as it is,
    // without first checking that the program can run.
    ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, std::string("/opt/ffmpeg/bin/ffmpeg"));
    pane->loadPreferences();
    for (const auto& c : kSwitches) {
        EXPECT_EQ((pane->*c.button)().get_active(), !c.key->defaultValue) << c.name;
    }
    EXPECT_EQ(pane->customFFmpegToolPath(), fs::path("/opt/ffmpeg/bin/ffmpeg"));
    EXPECT_EQ(std::string(pane->customFFmpegToolPathControl().get_text()), "/opt/ffmpeg/bin/ffmpeg");
    EXPECT_TRUE(pane->resetFFmpegButton().get_sensitive());
}

TEST_F(AdvancedPaneUI, ThePopUpStoresItsPairWithTheFile) {
    struct Case {
        unsigned item;
        bool disablePostprocessing, reencode;
    };
    // Starts with 2 because selecting the item already shown would signal no change. The moves 2
    // to 0 and 1 to 2 prove that the flag of the previous item is cleared as well as the new one
    // set.
    const Case cases[] = {{2, false, true}, {0, false, false}, {1, true, false}, {2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        pane->forcedPostprocessingPopUpButton().set_selected(c.item);
        EXPECT_EQ(onDisk(ZRCorePreferences::disableHLSAndDASHPostprocessing), c.disablePostprocessing);
        EXPECT_EQ(onDisk(ZRCorePreferences::forceHLSAndDASHReencode), c.reencode);
    }
}

TEST_F(AdvancedPaneUI, ResetRestoresSevenSettingsKeepsThreeAndShowsThem) {
    const auto setEverything = [] {
        for (const auto& c : kSwitches) {
            ZRPreferences::shared().set(*c.key, !c.key->defaultValue);
        }
        // Set explicitly so that it starts as true whatever its default is. The reset must leave
        // it false, and a start at false would prove nothing.
        ZRPreferences::shared().set(ZRCorePreferences::keepOriginalDownloadFiles, true);
        ZRPreferences::shared().set(ZRCorePreferences::disableHLSAndDASHPostprocessing, true);
        ZRPreferences::shared().set(ZRCorePreferences::forceHLSAndDASHReencode, true);
        ZRPreferences::shared().set(ZRFFmpeg::customFFmpegPath, std::string("/usr/local/bin/ffmpeg"));
    };
    // The pane's own reset and the window's reset button.
    for (const bool fromTheWindow : {false, true}) {
        SCOPED_TRACE(fromTheWindow ? "window" : "pane");
        // Repeated in both rounds, because the first round's reset has already put most values
        // back.
        setEverything();
        pane->loadPreferences();
        // Makes sure the controls really show the changed values before the reset; otherwise the
        // comparison at the end could pass on controls that never moved.
        ASSERT_TRUE(pane->automatedModeButton().get_active());
        if (fromTheWindow) {
            ASSERT_TRUE(controller->isResetOffered());
            controller->resetSelectedPane();
        } else {
            pane->resetPreferences();
        }
        const auto& stored = ZRPreferences::shared();
        // The automated mode and the FFmpeg path are read from the file, so their reset must be
        // written through at once. The settings between them are checked in memory.
        EXPECT_FALSE(onDisk(ZRCorePreferences::runInAutomatedMode));
        EXPECT_TRUE(stored.get(ZRCorePreferences::areChunkedDownloadsEnabled));
        EXPECT_FALSE(stored.get(ZRCorePreferences::keepsFilesOfFailedDownloads));
        EXPECT_FALSE(stored.get(ZRCorePreferences::keepOriginalDownloadFiles));
        EXPECT_TRUE(stored.get(ZRCorePreferences::usesNativeM3U8Downloads));
        EXPECT_FALSE(stored.get(ZRCorePreferences::disableHLSAndDASHPostprocessing));
        EXPECT_FALSE(stored.get(ZRCorePreferences::forceHLSAndDASHReencode));
        EXPECT_FALSE(onDisk(ZRFFmpeg::customFFmpegPath));
        // Left as they were.
        EXPECT_TRUE(stored.get(ZRCorePreferences::disableAdultSites));
        // These three were moved off their defaults too, so a reset that reached them would turn
        // up here as a changed value.
        EXPECT_FALSE(stored.get(ZRCorePreferences::usesTSForLiveStreams));
        EXPECT_TRUE(stored.get(ZRCorePreferences::interruptLiveStreamsOnLowDiskSpace));

        // The controls show what is stored now, not what was.
        for (const auto& c : kSwitches) {
            EXPECT_EQ((pane->*c.button)().get_active(), stored.get(*c.key)) << c.name;
        }
        // Item 0 is the pair with both flags false, which is what the reset has just stored.
        EXPECT_EQ(pane->forcedPostprocessingPopUpButton().get_selected(), 0u);
        EXPECT_FALSE(pane->customFFmpegToolPath());
    }
}

// The filter takes a path and needs no pane. A folder is enabled under any name so that the user
// can walk into it; a file needs the exact lower-case name and execute permission, judged through
// links.
TEST(FFmpegChooser, EnablesFoldersAndOnlyExecutableFilesNamedFFmpeg) {
    const fs::path root = testkit::TemporaryHome::root() / "chooser";
    const fs::path executable = makeFile(root / "bin" / "ffmpeg", kExecutable);
    makeFile(root / "plain" / "ffmpeg", kPlain);
    makeFile(root / "FFmpeg", kExecutable);
    makeFile(root / "ffmpeg.sh", kExecutable);
    makeFile(root / "ffmpeg6", kExecutable);
    fs::create_directories(root / "folder" / "ffmpeg");
    fs::create_directories(root / "links");
    fs::create_symlink(executable, root / "links" / "ffmpeg");
    fs::create_symlink(root / "plain" / "ffmpeg", root / "links" / "plain");
    fs::create_directories(root / "plainlink");
    // The link has the right name, and what decides is the mode of its target. A check of the link
    // itself would pass it, since links carry full permissions on Linux.
    fs::create_symlink(root / "plain" / "ffmpeg", root / "plainlink" / "ffmpeg");

    // The wrong-name rows are executable and the plain file has the right name, so each refusal
    // rests on a single reason. A folder named like the program still counts as a folder.
    const std::pair<fs::path, bool> cases[] = {
        {root / "bin" / "ffmpeg", true},
        {root / "plain" / "ffmpeg", false},  // not executable: fetched and never allowed to run
        {root / "FFmpeg", false},
        {root / "ffmpeg.sh", false},
        {root / "ffmpeg6", false},
        {root / "bin", true},
        {root / "folder" / "ffmpeg", true},
        {root / "links" / "ffmpeg", true},
        {root / "plainlink" / "ffmpeg", false},
        {root / "missing" / "ffmpeg", false},
    };
    for (const auto& [path, enabled] : cases) {
        EXPECT_EQ(Pane::panelShouldEnable(path), enabled) << path.lexically_relative(root);
    }
}

// A good program is stored first, so that the refusals and the cancelled chooser after it have
// something to leave untouched.
TEST_F(AdvancedPaneUI, ChoosingFFmpegStoresOnlyARunnableProgram) {
    const fs::path good = makeFile(folder / "good" / "ffmpeg", kExecutable);
    choose(good);
    EXPECT_EQ(onDisk(ZRFFmpeg::customFFmpegPath), good.string());
    EXPECT_EQ(pane->customFFmpegToolPath(), good);
    EXPECT_TRUE(pane->resetFFmpegButton().get_sensitive());
    // The engine runs it from now on.
    const auto located = ZRFFmpeg::locate();
    // Stops here if the result holds the other alternative, because std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<fs::path>(located));
    EXPECT_EQ(std::get<fs::path>(located), good);

    struct Refusal {
        const char* name;
        fs::path file;
        std::string message;
    };
    // The first two files are created while this table is built; the third path is never made. A
    // file that exists but cannot run and a file that is missing get different messages.
    const Refusal refusals[] = {
        {"not executable", makeFile(folder / "fetched" / "ffmpeg", kPlain),
         "This FFmpeg binary cannot be run."},
        {"wrong name", makeFile(folder / "other" / "avconv", kExecutable),
         "This FFmpeg binary cannot be run."},
        {"gone before the check", folder / "gone" / "ffmpeg",
         "The file “" + (folder / "gone" / "ffmpeg").string() + "” cannot be read."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // A new answerer for each round starts its count at zero, and it is in place before the
        // click so that the alert finds its answer.
        apptest::AlertAnswerer answers({{"OK"}});
        choose(c.file);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_EQ(answers.seen()[0].message, c.message);
        EXPECT_EQ(onDisk(ZRFFmpeg::customFFmpegPath), good.string());
        EXPECT_EQ(pane->customFFmpegToolPath(), good);
    }

    {
        // It has no answers to give and merely records. Running the main loop until idle gives a
        // late alert the chance to appear before its absence is asserted.
        apptest::AlertAnswerer none;
        choose(std::nullopt);  // cancelled
        testkit::runMainLoopUntilIdle();
        EXPECT_TRUE(none.seen().empty());
        EXPECT_EQ(onDisk(ZRFFmpeg::customFFmpegPath), good.string());
    }

    // Clearing the path also turns the button itself off, as nothing is left to reset.
    click(pane->resetFFmpegButton());
    EXPECT_FALSE(onDisk(ZRFFmpeg::customFFmpegPath));
    EXPECT_FALSE(pane->customFFmpegToolPath());
    EXPECT_FALSE(pane->resetFFmpegButton().get_sensitive());
}
