/*
 * Checks the postprocessing pane through its real controls: what it shows for stored values, what
 * a change stores, and what it refuses while the converter offers no presets. A test either stores
 * a value and then opens or reloads the pane, or changes a control and reads the shared
 * preferences back. Filling a pop-up with presets is checked apart, without a window, since the
 * pane does it in a static method. The script editor tests build on the same fixture and turn on
 * one rule: the text is stored when the popover closes, not while it is typed.
 */
#include <gtest/gtest.h>

#include <gdkmm/clipboard.h>
#include <gtkmm/stringobject.h>

#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRPostprocessor.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/preferences/PreferencePaneTest.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRCustomScriptEditorController.h"
#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

namespace {

namespace core = ZRCorePreferences;
using Pane = ZRPostprocessingPreferencesViewController;
using Choice = ZRPostprocessingPreference;

// Gives the rows from top to bottom, headings included, and an empty list when the pop-up has no
// model. The items have to be string objects, since the result of the cast is used as it is.
std::vector<std::string> titlesOf(Gtk::DropDown& popUp) {
    std::vector<std::string> titles;
    auto model = popUp.get_model();
    for (guint i = 0; model && i < model->get_n_items(); ++i) {
        titles.push_back(std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i))->get_string());
    }
    return titles;
}

class PostprocessingPane : public PreferencePaneTest<Pane> {
protected:
    PostprocessingPane()
        : PreferencePaneTest(
              {core::postprocessingPreference.key, core::audioFormatPreference.key, core::morvanePreset.key,
               core::stitchMultiPartDownloadsWithMorvane.key, core::stitchingMorvanePreset.key,
               core::morvaneShouldRemoveOriginalAfterConversion.key, core::addsFileToiTunesWhenDone.key,
               core::iTunesMediaKind.key, core::iTunesGenre.key, core::customPostprocssingShellScript.key}) {}
    void TearDown() override {
        // The notification centre is shared, so a banner left here could be taken by a later test
        // for its own.
        ZRSystemNotificationCenter::shared().clearHistory();
        PreferencePaneTest::TearDown();
    }

    // The dependent controls shown, in a fixed order.
    static std::vector<std::string> shownDependents(Pane& pane) {
        std::vector<std::string> shown;
        // The order is that of this table, not of the window, so the results can be compared with
        // plain lists: the converter gives "preset" and "remove original", a custom script gives
        // "edit script", and the other choices give nothing.
        const std::pair<const char*, Gtk::Widget*> controls[] = {
            {"preset", &pane.morvanePresetsPopUpButton()},
            {"remove original", &pane.morvaneRemoveOriginalFileButton()},
            {"edit script", &pane.editCustomPostprocessingScriptSourceButton()},
        };
        for (const auto& [name, control] : controls) {
            if (Pane::isShown(*control)) {
                shown.emplace_back(name);
            }
        }
        return shown;
    }
};

TEST_F(PostprocessingPane, LoadingShowsTheStoredChoiceAndItsControls) {
    struct Case {
        Choice choice;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {Choice::none, {}},
        {Choice::mp4, {}},
        {Choice::audioOnly, {}},
        // Only stored from elsewhere here: the pane never accepts it without presets.
        {Choice::morvane, {"preset", "remove original"}},
        {Choice::customScript, {"edit script"}},
    };
    auto& pane = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.choice));
        ZRPreferences::shared().set(core::postprocessingPreference, c.choice);
        // The pane was opened before this value was stored, so it is told to read the preferences
        // again in each round.
        pane.loadPreferences();
        // The value of the choice is also its row in the pop-up. A choice added or moved in one
        // place has to be added or moved in the other.
        EXPECT_EQ(pane.postprocessingPopUpButton().get_selected(), static_cast<guint>(c.choice));
        EXPECT_EQ(shownDependents(pane), c.shown);
    }
    // Five rows for the five choices in the cases above; a sixth choice needs a case there as well
    // as a new number here.
    EXPECT_EQ(titlesOf(pane.postprocessingPopUpButton()).size(), 5u);
    EXPECT_EQ(titlesOf(pane.audioFormatPreferencePopUpButton()).size(), 3u);
    EXPECT_EQ(titlesOf(pane.iTunesMediaKindPopUpButton()).size(), 6u);
}

TEST_F(PostprocessingPane, TheConverterRowsSayItIsNotThere) {
    // Stored before the pane opens, so that there is something switched on which the pane could
    // wrongly clear.
    ZRPreferences::shared().set(core::stitchMultiPartDownloadsWithMorvane, true);
    auto& pane = open();
    EXPECT_EQ(pane.morvaneInstalledLabel().get_text().raw(),
              ZRMorvaneIntegration::shared().availabilityText());
    EXPECT_FALSE(pane.learnAboutMorvaneButton().get_sensitive());
    EXPECT_FALSE(Pane::isShown(pane.morvaneInstallationTypesPopUpButton()));
    EXPECT_FALSE(pane.stitchMultiPartDownloadsWithMorvaneButton().get_sensitive());
    EXPECT_FALSE(pane.stitchMultiPartDownloadsPresetsPopUpButton().get_sensitive());
    // Shown as stored, never turned off by looking.
    EXPECT_TRUE(pane.stitchMultiPartDownloadsWithMorvaneButton().get_active());
    // The switch is disabled yet still on: a missing converter limits what can be changed, not
    // what is stored.
    EXPECT_TRUE(ZRPreferences::shared().get(core::stitchMultiPartDownloadsWithMorvane));
    // Without presets only the two headings are left.
    EXPECT_EQ(titlesOf(pane.morvanePresetsPopUpButton()), (std::vector<std::string>{"Video", "Audio"}));
}

TEST_F(PostprocessingPane, ChoicesAreStoredAndTheConverterIsRefusedWithoutPresets) {
    auto& pane = open();
    auto& preferences = ZRPreferences::shared();
    // No choice follows itself. Setting a drop-down to the row it already has signals no change,
    // and the pane would then have nothing to store.
    for (const Choice choice : {Choice::customScript, Choice::audioOnly, Choice::mp4, Choice::none}) {
        SCOPED_TRACE(static_cast<int>(choice));
        pane.postprocessingPopUpButton().set_selected(static_cast<guint>(choice));
        EXPECT_EQ(preferences.get(core::postprocessingPreference), choice);
        EXPECT_EQ(shownDependents(pane), choice == Choice::customScript
                                             ? std::vector<std::string>{"edit script"}
                                             : std::vector<std::string>{});
    }

    // Gives the refusal below a choice to fall back to that differs from the last one of the loop,
    // so going back to the previous choice can be told from going to none.
    preferences.set(core::postprocessingPreference, Choice::customScript);
    pane.loadPreferences();
    // Has to exist before the choice is made, since that choice brings up the alert it answers.
    apptest::AlertAnswerer answers({{"OK"}});
    pane.postprocessingPopUpButton().set_selected(static_cast<guint>(Choice::morvane));
    // The answer arrives through the main loop, so the pop-up and the preference are looked at
    // only once it has been given.
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "There are no available presets.");
    EXPECT_EQ(answers.seen()[0].informative,
              "If you have Morvane installed, open it for the presets to get updated and relaunch Lumora.");
    EXPECT_EQ(answers.seen()[0].buttons, std::vector<std::string>{"OK"});
    // After the refusal the pop-up, the stored value and the dependent controls must all agree on
    // the custom script again.
    EXPECT_EQ(pane.postprocessingPopUpButton().get_selected(), static_cast<guint>(Choice::customScript));
    EXPECT_EQ(preferences.get(core::postprocessingPreference), Choice::customScript);
    EXPECT_EQ(shownDependents(pane), std::vector<std::string>{"edit script"});
}

TEST_F(PostprocessingPane, JoiningIsRefusedWithoutPresetsAndItsPresetHidesWhenOff) {
    auto& pane = open();
    auto& join = pane.stitchMultiPartDownloadsWithMorvaneButton();
    apptest::AlertAnswerer answers({{"OK"}});
    join.set_sensitive(true);  // as a copy of the converter would leave it
    join.set_active(true);
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(answers.seen()[0].message, "There are no available presets.");
    EXPECT_FALSE(join.get_active());
    // Asks by key whether a value is stored at all; get() could not tell a stored false from a
    // default.
    EXPECT_FALSE(ZRPreferences::shared().value(core::stitchMultiPartDownloadsWithMorvane.key))
        << "nothing stored";

    ZRPreferences::shared().set(core::stitchMultiPartDownloadsWithMorvane, true);
    pane.loadPreferences();
    // Loading disables the switch again while there are no presets, so it is enabled by hand a
    // second time.
    join.set_sensitive(true);
    // Only switching on needs presets. Switching off is accepted without them and stored at once.
    join.set_active(false);
    EXPECT_FALSE(ZRPreferences::shared().get(core::stitchMultiPartDownloadsWithMorvane));
    EXPECT_FALSE(Pane::isShown(pane.stitchMultiPartDownloadsPresetsPopUpButton()));
}

TEST_F(PostprocessingPane, TheLibraryControlsStoreTheirValues) {
    auto& preferences = ZRPreferences::shared();
    preferences.set(core::addsFileToiTunesWhenDone, true);
    // The kind is stored as the number of its row, so 3 selects the fourth title.
    preferences.set(core::iTunesMediaKind, 3);
    preferences.set(core::iTunesGenre, std::optional<std::string>("Jazz"));
    auto& pane = open();
    EXPECT_TRUE(pane.addsToiTunesButton().get_active());
    EXPECT_EQ(pane.iTunesMediaKindPopUpButton().get_selected(), 3u);
    EXPECT_EQ(pane.iTunesGenreTextField().get_text(), "Jazz");
    EXPECT_TRUE(pane.iTunesGenreTextField().get_sensitive());

    // Off disables the kind and the genre but keeps them.
    pane.addsToiTunesButton().set_active(false);
    EXPECT_FALSE(preferences.get(core::addsFileToiTunesWhenDone));
    EXPECT_FALSE(pane.iTunesMediaKindPopUpButton().get_sensitive());
    EXPECT_FALSE(pane.iTunesGenreTextField().get_sensitive());
    EXPECT_EQ(preferences.get(core::iTunesGenre), "Jazz");
    EXPECT_EQ(preferences.get(core::iTunesMediaKind), 3);

    pane.addsToiTunesButton().set_active(true);
    // The last of the six rows, which are counted from 0.
    pane.iTunesMediaKindPopUpButton().set_selected(5);
    EXPECT_EQ(preferences.get(core::iTunesMediaKind), 5);
    pane.iTunesGenreTextField().set_text("");
    // The genre is optional: an emptied field stores an empty text, while no value means that no
    // genre was ever stored.
    EXPECT_EQ(preferences.get(core::iTunesGenre), std::optional<std::string>(""))
        << "an empty text, not none";

    // No genre stored shows an empty field.
    preferences.set(core::iTunesGenre, std::nullopt);
    pane.loadPreferences();
    EXPECT_EQ(pane.iTunesGenreTextField().get_text(), "");
    EXPECT_FALSE(preferences.get(core::iTunesGenre)) << "loading stores nothing";

    // As with the choices above, each format is also its row and differs from the one before it,
    // so every step is a real change.
    for (const auto format :
         {AudioFormatPreference::mp3, AudioFormatPreference::original, AudioFormatPreference::m4a}) {
        pane.audioFormatPreferencePopUpButton().set_selected(static_cast<guint>(format));
        EXPECT_EQ(preferences.get(core::audioFormatPreference), format);
    }
}

TEST(PostprocessingPresets, PopUpsListVideoThenAudioAndSelectByName) {
    // Identifier, name and kind. Kind 2 is listed under Video and kind 1 under Audio; another
    // kind, such as the 7 below, is listed nowhere.
    const ZRMorvanePreset hd{"hd", "HD", 2};
    const ZRMorvanePreset phone{"phone", "Phone", 2};
    const ZRMorvanePreset aac{"aac", "AAC", 1};
    const ZRMorvanePreset sharedAudio{"same-a", "Same", 1};
    const ZRMorvanePreset sharedVideo{"same-v", "Same", 2};
    const ZRMorvanePreset odd{"odd", "Odd", 7};
    struct Case {
        std::string name;
        std::vector<ZRMorvanePreset> presets;
        std::optional<ZRMorvanePreset> selected;
        std::vector<std::string> titles;
        // Counts the headings as rows; GTK_INVALID_LIST_POSITION stands for no row selected.
        guint selection;
        bool hasPresets;
    };
    // In the case about order, the presets AAC, Phone and HD give Video 0, Phone 1, HD 2, Audio 3
    // and AAC 4, so HD is row 2. In the case of the shared name, the rows are Video 0, Same 1,
    // Audio 2 and Same 3; the video preset is asked for, but only the name is compared and the
    // later row, 3, is selected.
    const Case cases[] = {
        {"none", {}, hd, {"Video", "Audio"}, GTK_INVALID_LIST_POSITION, false},
        {"one audio preset", {aac}, aac, {"Video", "Audio", "AAC"}, 2, true},
        {"order kept within a kind", {aac, phone, hd}, hd, {"Video", "Phone", "HD", "Audio", "AAC"}, 2, true},
        {"unknown kinds are left out",
         {odd, hd},
         odd,
         {"Video", "HD", "Audio"},
         GTK_INVALID_LIST_POSITION,
         true},
        {"matched by name only",
         {hd},
         ZRMorvanePreset{"other-id", "HD", 1},
         {"Video", "HD", "Audio"},
         1,
         true},
        {"no match selects nothing",
         {hd},
         ZRMorvanePreset{"x", "4K", 2},
         {"Video", "HD", "Audio"},
         GTK_INVALID_LIST_POSITION,
         true},
        {"a shared name selects the audio one",
         {sharedAudio, sharedVideo},
         sharedVideo,
         {"Video", "Same", "Audio", "Same"},
         3,
         true},
        {"nothing given", {hd}, std::nullopt, {"Video", "HD", "Audio"}, GTK_INVALID_LIST_POSITION, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gtk::DropDown popUp;
        // The result runs parallel to the rows, with an empty item for each heading, so a selected
        // row number leads straight to its preset.
        const auto items = Pane::populatePopUpButtonWithMorvanePresets(popUp, c.selected, c.presets);
        EXPECT_EQ(titlesOf(popUp), c.titles);
        EXPECT_EQ(popUp.get_selected(), c.selection);
        // The headings do not count: a pop-up with nothing but Video and Audio has no presets.
        EXPECT_EQ(Pane::hasPresets(items), c.hasPresets);
        ASSERT_EQ(items.size(), c.titles.size());
        EXPECT_FALSE(items.front()) << "the headers carry no preset";
    }
}

TEST_F(PostprocessingPane, DiagnosticsAreCopiedWithABanner) {
    // The report for a machine without the converter: nil for the version and for each allowed
    // identifier, in the order the integration lists them, and nothing after the last heading.
    std::string expected = "Integrable version: nil\n\nApplication bundles:";
    for (const auto& identifier : ZRMorvaneIntegration::allowedMorvaneBundleIdentifiers()) {
        expected += "\n\t" + identifier + ": nil";
    }
    expected += "\n\nAvailable installations:";
    EXPECT_EQ(Pane::morvaneInformation(), expected);

    auto& pane = open();
    pane.copyMorvaneInformation();
    std::optional<std::string> text;
    auto clipboard = pane.morvaneInstalledImageView().get_clipboard();
    // The read finishes from the main loop and writes to a local by reference, so the test stays
    // here and runs the loop until the text is in.
    clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        text = clipboard->read_text_finish(result).raw();
    });
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, expected);
    const auto& banners = ZRSystemNotificationCenter::shared().history();
    ASSERT_FALSE(banners.empty());
    // The newest banner is the last one in the history.
    EXPECT_EQ(banners.back().message, "Copied");
}

TEST_F(PostprocessingPane, AChangeMadeElsewhereOnlyMovesTheChoice) {
    auto& pane = open();
    ZRPreferences::shared().set(core::postprocessingPreference, Choice::mp4);
    // Stands for other code changing the option. The main loop is not run before the checks, so
    // the pane has to follow during the post itself.
    NotificationCenter::defaultCenter().post(PostprocessingOptionsDidChange);
    EXPECT_EQ(pane.postprocessingPopUpButton().get_selected(), static_cast<guint>(Choice::mp4));
    // Moving the pop-up from code can set off the same handling as a user's choice; the stored
    // value must come through that unchanged.
    EXPECT_EQ(ZRPreferences::shared().get(core::postprocessingPreference), Choice::mp4);
}

// ---- The script editor ----

class ScriptPopover : public PostprocessingPane {
protected:
    Pane& openEditor(Pane& pane) {
        // Transient, as it comes; kept open here, since tests running beside
        // this one on the same display take the focus away, which closes it.
        auto& popover = pane.customPostprocessingScriptSourcePopover();
        if (popover.get_autohide()) {
            popover.set_autohide(false);
        }
        pane.editCustomPostprocessingShellScript();
        // Returning only once the popover is on screen lets the tests use the editor and take
        // pictures right away.
        EXPECT_TRUE(testkit::runMainLoopUntil(
            [&] { return pane.customPostprocessingScriptSourcePopover().get_mapped(); }));
        EXPECT_NE(pane.customScriptEditor(), nullptr);
        return pane;
    }
    static void close(Pane& pane) {
        // Closing is what stores the script. The loop runs until idle so that whatever the closing
        // sets off is done before a test reads the preference.
        pane.customPostprocessingScriptSourcePopover().popdown();
        testkit::runMainLoopUntilIdle();
    }
};

TEST_F(ScriptPopover, TheScriptIsStoredExactlyAsTypedWhenThePopoverCloses) {
    auto& preferences = ZRPreferences::shared();
    ZRPreferences::shared().set(core::postprocessingPreference, Choice::customScript);
    auto& pane = open();
    EXPECT_TRUE(Pane::isShown(pane.editCustomPostprocessingScriptSourceButton()));
    // Looked at before the first openEditor(), which turns autohide off for the rest of the test.
    EXPECT_TRUE(pane.customPostprocessingScriptSourcePopover().get_autohide()) << "transient";

    // Opening shows the stored script (the engine's default at first); closing unchanged stores it again.
    openEditor(pane);
    EXPECT_EQ(pane.customScriptEditor()->textView().text(),
              core::customPostprocssingShellScript.defaultValue);
    close(pane);
    EXPECT_EQ(preferences.get(core::customPostprocssingShellScript),
              core::customPostprocssingShellScript.defaultValue);
    // The default was expected above whether or not it had been written; only a value under the
    // key shows that closing stored it.
    ASSERT_TRUE(preferences.value(core::customPostprocssingShellScript.key));

    // The first text has straight quotes and double hyphens, which typographic substitution would
    // change. The second is not valid shell and must be stored without complaint. The third is
    // empty and must stay empty rather than turn back into the default.
    const std::string texts[] = {
        "#!/bin/bash\n# \"straight\" 'quotes' -- and --long options stay\ncp -- \"$1\" ~/Backup/\n",
        "not a script at all ((",
        "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        openEditor(pane);
        pane.customScriptEditor()->textView().textView().get_buffer()->set_text(text);
        // Means something only because each text differs from the one stored before it; two equal
        // texts in a row would fail here.
        EXPECT_NE(preferences.get(core::customPostprocssingShellScript), text) << "typing stores nothing";
        close(pane);
        EXPECT_EQ(preferences.get(core::customPostprocssingShellScript), text);
        // The next opening shows what the last close stored.
        openEditor(pane);
        EXPECT_EQ(pane.customScriptEditor()->textView().text(), text);
        close(pane);
    }
}

TEST_F(ScriptPopover, TheScriptIsColouredAsShellInBothThemes) {
    ZRPreferences::shared().set(core::postprocessingPreference, Choice::customScript);
    // Holds one comment, one quoted argument and plain commands, so that each of the three styles
    // checked below has a place.
    ZRPreferences::shared().set(
        core::customPostprocssingShellScript,
        std::string("#!/bin/sh\n# keep a copy\nif [ -n \"$1\" ]; then cp -- \"$1\" ~/Backup/; fi\n"));
    auto& pane = open();
    openEditor(pane);
    auto& editor = pane.customScriptEditor()->textView();
    // Colours the text at once, so the styles can be read without waiting.
    editor.highlightNow();
    const std::string script = editor.text();
    // find() counts bytes, which are also characters here because the script is plain ASCII. The
    // first line takes 0 to 9 with its line break and the # is at 10, so "keep" starts at 12,
    // inside the comment.
    EXPECT_EQ(editor.styleAt(static_cast<int>(script.find("keep"))), "sh:comment");
    // One further than the opening quote, so the position lies within the string and not on its
    // edge.
    EXPECT_EQ(editor.styleAt(static_cast<int>(script.find("\"$1\"") + 1)), "sh:string");
    EXPECT_EQ(editor.styleAt(static_cast<int>(script.find("cp"))), "") << "plain code";

    for (const bool dark : {false, true}) {
        // The popover is already open when the theme changes, so the editor has to change its
        // colour scheme while it is shown.
        apptest::ThemeVariant theme(dark);
        EXPECT_EQ(editor.schemeIdentifier(),
                  dark ? ZRScriptEditor::kDarkSchemeIdentifier : ZRScriptEditor::kLightSchemeIdentifier);
        const auto popover = apptest::savePicture(pane.customPostprocessingScriptSourcePopover(),
                                                  dark ? "script-popover-dark" : "script-popover-light");
        ASSERT_TRUE(popover);
        // One comparison serves both themes: below 0.5 has to be true for dark and false for
        // light.
        EXPECT_EQ(popover->meanBrightness < 0.5, dark) << popover->file;
    }
    // Closed first, so that the pictures below show the pane without the popover.
    close(pane);
    for (const bool dark : {false, true}) {
        apptest::ThemeVariant theme(dark);
        const auto picture = apptest::savePicture(
            controller->window(), dark ? "postprocessing-pane-dark" : "postprocessing-pane-light");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->meanBrightness < 0.5, dark) << picture->file;
    }
}

}  // namespace
