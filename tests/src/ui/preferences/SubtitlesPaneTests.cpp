/*
 * Checks how the subtitles pane moves values between its widgets and the preferences. Loading
 * copies the stored values into the widgets unchanged. From there two paths differ: the switches
 * and the download mode are stored at once, while edits to the two language lists stay in their
 * rows until the pane is left or the window closes. A load before that point drops the edits. The
 * last test compares the window's brightness in the two themes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/preferences/PreferencePaneTest.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/ZRSubtitlesPreferencesViewController.h"

namespace {

namespace core = ZRCorePreferences;
using Pane = ZRSubtitlesPreferencesViewController;
using Texts = std::vector<std::string>;

// The base is given the keys of the five preferences that the tests below read and write.
class SubtitlesPane : public PreferencePaneTest<Pane> {
protected:
    SubtitlesPane()
        : PreferencePaneTest({core::downloadsSubtitles.key, core::keepOriginalSubtitlesFormat.key,
                              core::subtitleDownloadMode.key, core::automaticSubtitleSelectionTitles.key,
                              core::automaticAudioSelectionTitles.key}) {}

    // Takes the rows in order and keeps empty ones, so the result can be compared with a stored
    // list entry by entry.
    static Texts shownTexts(ZRSubtitleLanguageListEditor& editor) {
        Texts texts;
        for (std::size_t i = 0; i < editor.count(); ++i) {
            texts.push_back(editor.entry(i).get_text());
        }
        return texts;
    }
};

TEST_F(SubtitlesPane, LoadingShowsWhatIsStored) {
    struct Case {
        std::string name;
        bool downloads, keepsFormat;
        ZRSubtitleDownloadMode mode;
        Texts subtitles, audio;
    };
    // The last case has empty, repeated and padded titles, which a pane that tidied its input
    // would change.
    const Case cases[] = {
        {"defaults", true, false, ZRSubtitleDownloadMode::single, {}, {}},
        {"everything turned", false, true, ZRSubtitleDownloadMode::multiple, {"en", "Deutsch"}, {"fr"}},
        {"kept as stored",
         true,
         false,
         ZRSubtitleDownloadMode::multiple,
         {"", "en", "en", " pt-BR "},
         {"", ""}},
    };
    // One pane serves all the cases, so each load also has to clear the rows of the case before:
    // the subtitle list goes from none to two to four.
    auto& pane = open();
    auto& preferences = ZRPreferences::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.set(core::downloadsSubtitles, c.downloads);
        preferences.set(core::keepOriginalSubtitlesFormat, c.keepsFormat);
        preferences.set(core::subtitleDownloadMode, c.mode);
        preferences.set(core::automaticSubtitleSelectionTitles, c.subtitles);
        preferences.set(core::automaticAudioSelectionTitles, c.audio);
        pane.loadPreferences();
        EXPECT_EQ(pane.downloadsSubtitlesButton().get_active(), c.downloads);
        EXPECT_EQ(pane.keepSubtitlesFormatButton().get_active(), c.keepsFormat);
        EXPECT_EQ(pane.singleModeButton().get_active(), c.mode == ZRSubtitleDownloadMode::single);
        EXPECT_EQ(pane.multipleModeButton().get_active(), c.mode == ZRSubtitleDownloadMode::multiple);
        EXPECT_EQ(shownTexts(pane.subtitleTitles()), c.subtitles);
        EXPECT_EQ(shownTexts(pane.audioTitles()), c.audio);
        // Loading stores nothing.
        EXPECT_EQ(preferences.get(core::downloadsSubtitles), c.downloads);
        EXPECT_EQ(preferences.get(core::subtitleDownloadMode), c.mode);
    }
}

TEST_F(SubtitlesPane, SwitchesAndTheModeAreStoredAsTheyChange) {
    auto& pane = open();
    auto& preferences = ZRPreferences::shared();
    pane.downloadsSubtitlesButton().set_active(false);
    EXPECT_FALSE(preferences.get(core::downloadsSubtitles));
    pane.keepSubtitlesFormatButton().set_active(true);
    EXPECT_TRUE(preferences.get(core::keepOriginalSubtitlesFormat));

    // Ends on multiple, which the check with the unknown sender below expects to find unchanged.
    const std::pair<Gtk::CheckButton*, ZRSubtitleDownloadMode> clicks[] = {
        {&pane.multipleModeButton(), ZRSubtitleDownloadMode::multiple},
        {&pane.singleModeButton(), ZRSubtitleDownloadMode::single},
        {&pane.multipleModeButton(), ZRSubtitleDownloadMode::multiple},
    };
    for (const auto& [button, mode] : clicks) {
        SCOPED_TRACE(static_cast<int>(mode));
        // After each activation the preference and both buttons must agree, with exactly one of
        // the two buttons on.
        button->activate();
        EXPECT_EQ(preferences.get(core::subtitleDownloadMode), mode);
        EXPECT_EQ(pane.singleModeButton().get_active(), mode == ZRSubtitleDownloadMode::single);
        EXPECT_EQ(pane.multipleModeButton().get_active(), mode == ZRSubtitleDownloadMode::multiple);
    }
    // Any other sender changes nothing.
    Gtk::CheckButton stranger;
    // The handler is called directly with a button that is neither of the pane's two, so it has no
    // mode to store.
    pane.toggleSubtitleDownloadMode(&stranger);
    EXPECT_EQ(preferences.get(core::subtitleDownloadMode), ZRSubtitleDownloadMode::multiple);
    EXPECT_TRUE(pane.multipleModeButton().get_active());
}

TEST_F(SubtitlesPane, ListsReachThePreferencesOnlyWhenThePaneSaves) {
    auto& preferences = ZRPreferences::shared();
    // Stored before the pane opens, so that it starts with one subtitle row and two audio rows.
    preferences.set(core::automaticSubtitleSelectionTitles, Texts{"en"});
    preferences.set(core::automaticAudioSelectionTitles, Texts{"English", "Original"});
    auto& pane = open();
    auto& subtitles = pane.subtitleTitles();
    auto& audio = pane.audioTitles();

    // A new row starts with the user's language and is edited in place.
    // A button answers activation a moment later, as it shows itself pressed.
    subtitles.addButton().activate();
    // The wait must succeed before entry(1) is touched, since that row exists only once the
    // activation has been handled.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return subtitles.count() == 2; }));
    EXPECT_EQ(subtitles.entry(1).get_text().raw(), ZRSubtitleLanguage::currentLocalizationIdentifier());
    // Without this an empty identifier would let a blank new row pass the check above.
    EXPECT_FALSE(ZRSubtitleLanguage::currentLocalizationIdentifier().empty());
    subtitles.entry(1).set_text("de");
    subtitles.addButton().activate();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return subtitles.count() == 3; }));
    subtitles.entry(2).set_text("");  // kept: nothing is trimmed or merged
    audio.removeButton(0).activate();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return audio.count() == 1; }));
    EXPECT_EQ(shownTexts(audio), Texts{"Original"});
    // By now the rows read "en", "de", "" and "Original", yet the preferences still hold the lists
    // set at the start.
    EXPECT_EQ(preferences.get(core::automaticSubtitleSelectionTitles), Texts{"en"}) << "nothing yet";
    EXPECT_EQ(preferences.get(core::automaticAudioSelectionTitles), (Texts{"English", "Original"}));

    // Leaving the pane saves it.
    controller->selectPane("ZRNetworkPreferencesViewController");
    // Row order and the empty row survive the save.
    EXPECT_EQ(preferences.get(core::automaticSubtitleSelectionTitles), (Texts{"en", "de", ""}));
    EXPECT_EQ(preferences.get(core::automaticAudioSelectionTitles), Texts{"Original"});

    // Removing the only row leaves an empty list, stored as one.
    open();
    // `audio` was taken before the pane was left, so this relies on the second open() showing the
    // same pane object. Unlike the button, removeRow() acts at once and needs no wait.
    audio.removeRow(0);
    EXPECT_EQ(audio.count(), 0u);
    controller->close();
    EXPECT_TRUE(preferences.get(core::automaticAudioSelectionTitles).empty());
    // Asks for the raw value of the key, to show that an empty list was written and the key was
    // not simply removed.
    ASSERT_TRUE(preferences.value(core::automaticAudioSelectionTitles.key));
}

TEST_F(SubtitlesPane, ALoadReplacesEditsThatWereNotSaved) {
    ZRPreferences::shared().set(core::automaticSubtitleSelectionTitles, Texts{"en"});
    auto& pane = open();
    // One changed row and one added row: the load has to restore the text of the first and remove
    // the second, leaving just "en".
    pane.subtitleTitles().entry(0).set_text("fr");
    pane.subtitleTitles().addRow();
    pane.loadPreferences();
    EXPECT_EQ(shownTexts(pane.subtitleTitles()), Texts{"en"});
}

TEST_F(SubtitlesPane, LooksRightInBothThemes) {
    ZRPreferences::shared().set(core::automaticSubtitleSelectionTitles, Texts{"en", "Deutsch"});
    ZRPreferences::shared().set(core::automaticAudioSelectionTitles, Texts{"English"});
    open();
    for (const bool dark : {false, true}) {
        // The variant lasts for one pass of the loop. The main loop then runs until idle, so that
        // the window has taken on the theme before its picture is saved.
        apptest::ThemeVariant theme(dark);
        testkit::runMainLoopUntilIdle();
        const auto picture =
            apptest::savePicture(controller->window(), dark ? "subtitles-pane-dark" : "subtitles-pane-light");
        ASSERT_TRUE(picture);
        // Mean brightness is split at 0.5: the dark picture must fall below it and the light one
        // above. A failure prints the picture's file.
        if (dark) {
            EXPECT_LT(picture->meanBrightness, 0.5) << picture->file;
        } else {
            EXPECT_GT(picture->meanBrightness, 0.5) << picture->file;
        }
    }
}

}  // namespace
