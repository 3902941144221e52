/*
 * Drives the file preferences pane and its download-folder button through live widgets and
 * compares them with the stored preferences. The first fixture opens the preferences window,
 * selects the pane and counts the notifications posted when the file name format changes. Its
 * tests put a template into the store, load it into the token field, edit it by typing, menu, drop
 * or clipboard, and look at the stored text and the count. The second fixture needs no window: it
 * builds the button directly and checks its items, its selection and the stored folder.
 */
#include <gtest/gtest.h>

#include <gtkmm/popovermenu.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRFilePreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace {

namespace core = ZRCorePreferences;
namespace fs = std::filesystem;
using Pane = ZRFilePreferencesViewController;
using Tokens = FileNameTokenizer::Tokens;

class DestinationPaneUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller->selectPane("ZRFilePreferencesViewController"));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
        // Lets the pane settle before the observer is added, so that nothing posted while it opens
        // is counted and posted starts from 0.
        testkit::runMainLoopUntilIdle();
        observer = NotificationCenter::defaultCenter().addObserver(
            Pane::fileNameFormatDidChangeNotification, nullptr, [this](const Notification&) { ++posted; });
    }
    void TearDown() override {
        // The observer goes first, because its callback captures this fixture and closing the pane
        // could still end an edit and post.
        observer = {};
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
    }

    static std::string storedFormat() { return ZRPreferences::shared().get(core::fileNameFormat); }
    // Writes to the store behind the pane's back and then loads, which is how a template saved
    // earlier reaches the field. This posts no notification, so posted counts just what the test
    // does afterwards.
    void setStoredFormat(const std::string& format) {
        ZRPreferences::shared().set(core::fileNameFormat, format);
        pane->loadPreferences();
    }
    FileNameTokenField& field() { return pane->fileNameFormatTextField(); }
    Glib::RefPtr<Gtk::TextBuffer> buffer() { return field().textView().get_buffer(); }
    // Editing begins with the keyboard focus, which takes effect through the main loop, hence the
    // run before the check.
    void startEditing() {
        field().textView().grab_focus();
        testkit::runMainLoopUntilIdle();
        ASSERT_TRUE(field().isEditing());
    }
    // The menu's items as the user sees them.
    std::vector<std::string> insertMenuTitles() {
        std::vector<std::string> titles;
        auto model = pane->insertPlaceholderPopUpButton().get_menu_model();
        // A button without a menu model gives an empty list, so the comparison in the test fails
        // instead of the loop reading through null.
        for (int i = 0; model && i < model->get_n_items(); ++i) {
            const auto label =
                model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
            titles.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
        }
        return titles;
    }
    // Activates the action by name with the token's raw value as its target, so no popover has to
    // be opened. The main loop runs afterwards so that an alert raised by the insertion is
    // answered before this returns.
    void activateInsert(Tokens token) {
        pane->insertPlaceholderPopUpButton().activate_action(
            "destination-pane.insert",
            Glib::Variant<Glib::ustring>::create(std::string(FileNameTokenizer::rawValue(token))));
        testkit::runMainLoopUntilIdle();
    }

    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
    NotificationCenter::ObserverToken observer;
    int posted = 0;
};

}  // namespace

// Takes each check box with its preference key through both directions: a click has to reach the
// store at once, and loading has to bring the stored value back to the box.
TEST_F(DestinationPaneUI, EverySwitchIsStoredAtOnceAndLoadingShowsTheStoredValues) {
    const std::pair<Gtk::CheckButton& (Pane::*)(), const ZRPreferenceKey<bool>*> switches[] = {
        {&Pane::askForDestinationButton, &core::askForDestination},
        {&Pane::sortFilesByHostButton, &core::sortFilesByHost},
        {&Pane::sortFilesByPlaylistButton, &core::sortFilesByPlaylist},
        {&Pane::saveExternalMetadataFileButton, &core::writeMetadataIntoExternalFile},
        {&Pane::saveThumbnailsButton, &core::saveThumbnails},
    };
    for (const auto& [button, key] : switches) {
        SCOPED_TRACE(std::string(key->key));
        Gtk::CheckButton& box = (pane->*button)();
        EXPECT_FALSE(box.get_active());
        box.set_active(true);
        // Once against the preferences in memory; the check after it reads the file itself and
        // looks for the key's name.
        EXPECT_TRUE(ZRPreferences::shared().get(*key));
        // Written to the file, not only held: a new launch reads it.
        EXPECT_NE(testkit::readFile(ZRPreferences::shared().filePath()).find(std::string(key->key)),
                  std::string::npos);
        box.set_active(false);
        EXPECT_FALSE(ZRPreferences::shared().get(*key));

        // Makes the store and the box disagree before loading. The value is stored again after
        // set_active(false), since switching the box off could itself write false. Then the store
        // says true, the box shows off, and only loadPreferences() can switch it on.
        ZRPreferences::shared().set(*key, true);
        box.set_active(false);
        ZRPreferences::shared().set(*key, true);
        pane->loadPreferences();
        EXPECT_TRUE(box.get_active());
        // Puts the key back to off, so the remaining switches are tested with this one unset.
        ZRPreferences::shared().set(*key, false);
    }
}

TEST_F(DestinationPaneUI, StoredTemplatesLoadAsChipsAndSaveBackUnchanged) {
    struct Case {
        std::string stored;
        std::vector<Tokens> chips;
    };
    // The rows cover a repeated token, no tokens, an empty template, and characters that could
    // upset offsets. The emoji takes four bytes in UTF-8 but is one character. U+FFFC is the
    // character GTK's text buffer uses to stand for an embedded object, so one that is part of the
    // template must stay text and not be taken for a chip.
    const Case cases[] = {
        {"<__title__> - <__title__>", {Tokens::title, Tokens::title}},
        {"only text", {}},
        {"", {}},
        {"\xF0\x9F\x8E\xAC <__site__> \xF0\x9F\x8E\xAC<__title__>", {Tokens::site, Tokens::title}},
        {"bare \xEF\xBF\xBC kept <__original_name__>", {Tokens::originalName}},
        {"<__playlist_index__>. <__upload_date__> <__authors__><__title__>",
         {Tokens::playlistIndex, Tokens::uploadDate, Tokens::authors, Tokens::title}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        setStoredFormat(c.stored);
        EXPECT_EQ(field().tokens(), c.chips);
        // Replaces the stored value first, so a savePreferences() that wrote nothing would leave
        // "changed" behind and fail.
        ZRPreferences::shared().set(core::fileNameFormat, std::string("changed"));
        pane->savePreferences();
        EXPECT_EQ(storedFormat(), c.stored);
    }
    EXPECT_EQ(posted, 0) << "saving announces nothing";
}

// Goes through a refused edit, the correction made for the user, and an accepted edit. posted has
// to stay at 0 until the edit is accepted.
TEST_F(DestinationPaneUI, EditingEndsOnlyWithTheTitleOrTheOriginalName) {
    // Text that reads like a raw form is text until it was stored and loaded.
    setStoredFormat("<__site__>");
    startEditing();
    // Typed text stays text, so the field's only chip is still the site and the format is refused
    // although it reads as if it had a title.
    buffer()->insert_at_cursor(" <__title__>");
    apptest::AlertAnswerer answers({{"OK"}});
    EXPECT_FALSE(pane->validateEditing());
    EXPECT_EQ(storedFormat(), "<__site__>") << "nothing stored while refused";
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answers.answered() == 1; }, std::chrono::seconds(10)));
    // The answer has been given; this lets what follows from it run, so the inserted title can be
    // checked.
    testkit::runMainLoopUntilIdle();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message + " " + answers.seen()[0].informative,
              "The file name format must contain title. The information in the format is insufficient.");
    // The title went in at the caret, and editing goes on.
    EXPECT_EQ(field().format(), "<__site__> <__title__><__title__>");
    EXPECT_TRUE(field().isEditing());
    EXPECT_EQ(posted, 0);

    EXPECT_TRUE(pane->validateEditing());
    EXPECT_EQ(storedFormat(), "<__site__> <__title__><__title__>");
    EXPECT_EQ(posted, 1);
    // The same characters that were refused as typed text become a chip when they are loaded from
    // the store.
    setStoredFormat("<__site__> <__title__>");
    EXPECT_EQ(field().tokens(), (std::vector{Tokens::site, Tokens::title}));

    // The original name alone names files apart too; ending by Enter.
    setStoredFormat("<__original_name__> copy");
    startEditing();
    // Nothing was changed since editing began, yet ending it still announces the format, taking
    // the count from 1 to 2.
    field().endEditing();
    EXPECT_EQ(posted, 2);
    EXPECT_FALSE(field().isEditing());
    EXPECT_TRUE(pane->validateEditing()) << "not editing: nothing to refuse";
}

TEST_F(DestinationPaneUI, TheInsertMenuListsEveryTokenOnceAndInsertsWhereTheUserIs) {
    // Loads twice more, so a menu that is added to and not rebuilt would list its tokens several
    // times.
    pane->loadPreferences();
    pane->loadPreferences();
    std::vector<std::string> expected;
    for (Tokens token : FileNameTokenizer::allCases()) {
        expected.push_back(FileNameTokenizer::localizedName(token));
    }
    EXPECT_EQ(insertMenuTitles(), expected);

    // Not editing: at the end, stored and announced.
    setStoredFormat("<__title__> ");
    activateInsert(Tokens::site);
    EXPECT_EQ(storedFormat(), "<__title__> <__site__>");
    EXPECT_EQ(posted, 1);

    // Editing: in place of the selection.
    setStoredFormat("<__title__> XX end");
    startEditing();
    // A chip takes one position in the buffer: the chip is at 0, the space at 1 and XX at 2 and 3.
    // The range from 2 to 4 is therefore exactly XX, and the spaces around it remain in the
    // result.
    auto start = buffer()->get_iter_at_offset(2);
    auto end = buffer()->get_iter_at_offset(4);
    buffer()->select_range(start, end);
    activateInsert(Tokens::showName);
    EXPECT_EQ(storedFormat(), "<__title__> <__show_name__> end");
    EXPECT_EQ(posted, 2);

    // The original name asks first; only Continue inserts.
    setStoredFormat("<__title__>");
    {
        // The block ends this answerer before the next one is made, so Cancel and Continue cannot
        // be mixed up.
        apptest::AlertAnswerer answers({{"Cancel"}});
        activateInsert(Tokens::originalName);
        ASSERT_EQ(answers.answered(), 1u);
        auto buttons = answers.seen()[0].buttons;
        // Sorted because the order of the buttons is not what is tested here.
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Continue"}));
    }
    // After Cancel the field, the store and the count must all be as they were.
    EXPECT_EQ(field().format(), "<__title__>");
    EXPECT_EQ(storedFormat(), "<__title__>");
    EXPECT_EQ(posted, 2);
    {
        apptest::AlertAnswerer answers({{"Continue"}});
        activateInsert(Tokens::originalName);
        ASSERT_EQ(answers.answered(), 1u);
    }
    EXPECT_EQ(storedFormat(), "<__title__><__original_name__>");
    EXPECT_EQ(posted, 3);
}

TEST_F(DestinationPaneUI, ChipsTravelAsTheirRawFormsByDragAndClipboard) {
    // A drag offers the token type and text, both the raw form.
    auto content = FileNameTokenField::contentFor("<__title__>");
    EXPECT_TRUE(content->ref_formats()->contain_mime_type(FileNameTokenField::kTokenType));
    Glib::Value<Glib::ustring> text;
    // GValue needs its type set before the content can be asked for a value of that type.
    text.init(Glib::Value<Glib::ustring>::value_type());
    content->get_value(text);
    EXPECT_EQ(text.get(), "<__title__>");

    // A drop makes chips of raw forms, and keeps to one line.
    setStoredFormat("");
    field().dropText("<__site__>\n<__title__>", 0, 0);
    EXPECT_EQ(field().tokens(), (std::vector{Tokens::site, Tokens::title}));
    // The line break between the two raw forms has become a space, not vanished, so the tokens
    // stay apart.
    EXPECT_EQ(field().format(), "<__site__> <__title__>");

    // Copy and paste keep chips chips.
    setStoredFormat("a <__title__> b");
    startEditing();
    // With the chip at 2, offsets 1 to 4 hold the space, the chip and the space after it. Pasted
    // after b, they give " <__title__> ", which is why the expected text ends in a space.
    buffer()->select_range(buffer()->get_iter_at_offset(1), buffer()->get_iter_at_offset(4));
    // Emits the signals that the view's own copy and paste keys use, so the field's handling of
    // them is tested and not a shortcut around it.
    g_signal_emit_by_name(field().textView().gobj(), "copy-clipboard");
    buffer()->place_cursor(buffer()->end());
    g_signal_emit_by_name(field().textView().gobj(), "paste-clipboard");
    // Reading the clipboard is asynchronous, so the second chip arrives only after the main loop
    // has run.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return field().tokens().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(field().format(), "a <__title__> b <__title__> ");
}

TEST_F(DestinationPaneUI, TheExampleShowsTheNameTheTemplateGives) {
    setStoredFormat("<__playlist_index__> - <__title__>");
    // The index gives "03" and the title "Big Buck Bunny"; the text between them is kept as it is
    // and the extension is added at the end.
    EXPECT_EQ(pane->examplePreviewLabel().get_text(), "03 - Big Buck Bunny.mp4");
    // Changes the buffer without saving, so the label has to follow the text itself. A template
    // without title or original name gives a hint in place of an example.
    buffer()->set_text("no tokens");
    EXPECT_EQ(pane->examplePreviewLabel().get_text(), "Add the title or the original name.");
}

TEST_F(DestinationPaneUI, PicturesOfThePaneInBothThemes) {
    setStoredFormat("<__playlist_index__> - <__title__> (<__site__>)");
    controller->window().set_default_size(760, 720);
    for (const bool dark : {false, true}) {
        // Lasts for one round of the loop; the main loop then runs so that the window is drawn in
        // this theme before the picture is taken.
        apptest::ThemeVariant theme(dark);
        testkit::runMainLoopUntilIdle();
        const auto picture = apptest::savePicture(controller->window(),
                                                  dark ? "destination-pane-dark" : "destination-pane-light");
        ASSERT_TRUE(picture);
        // Ties brightness to the theme both ways: the dark picture must lie below 0.5 and the
        // light one at or above it, so a theme that did not take effect fails one of the rounds.
        EXPECT_EQ(picture->meanBrightness < 0.5, dark) << picture->meanBrightness;
    }
}

// The download-folder pop-up.

namespace {

class DownloadFolderPopUpUI : public UITestBase {
protected:
    // Clears the chosen folder, which is stored as a preference and not held by the button, so the
    // next test starts from the default.
    void TearDown() override {
        ZRCorePreferences::setDownloadFolderURL(std::nullopt);
        UITestBase::TearDown();
    }
    static fs::path makeFolder(const std::string& name) {
        const fs::path folder = testkit::TemporaryHome::root() / name;
        fs::create_directories(folder);
        return folder;
    }
    static fs::path stored() { return ZRCorePreferences::downloadFolderURL().fileSystemPath(); }
    // The separator is an item with an empty title, so it counts in the indexes: Downloads is 0,
    // the separator 1 and the first chosen folder 2.
    static std::vector<std::string> titles(const ZRDownloadDestinationPopUpButton& button) {
        std::vector<std::string> result;
        for (const auto& item : button.items()) {
            result.push_back(item.title);
        }
        return result;
    }
    // Compares the folders on disk and not their spelling, so a path through a link or with a
    // trailing dot still matches. Both folders have to exist.
    static bool isStored(const fs::path& folder) { return fs::equivalent(stored(), folder); }
};

}  // namespace

TEST_F(DownloadFolderPopUpUI, TheMenuHoldsDownloadsTheChosenFoldersAndChoose) {
    {
        ZRDownloadDestinationPopUpButton button;
        EXPECT_EQ(titles(button), (std::vector<std::string>{"Downloads", "", "Choose folder..."}));
        EXPECT_EQ(button.selectedIndex(), 0u);
    }
    const fs::path music = makeFolder("Music");
    const fs::path films = makeFolder("Films");
    // Stored before the button is built, since the button takes its first items and selection from
    // the preference.
    ZRCorePreferences::setDownloadFolderURL(URL::fileURL(music, true));
    ZRDownloadDestinationPopUpButton button;
    EXPECT_EQ(titles(button), (std::vector<std::string>{"Downloads", "", "Music", "Choose folder..."}));
    EXPECT_EQ(button.selectedIndex(), 2u);

    // Downloads, then the custom folder again.
    button.clearPath();
    EXPECT_EQ(button.selectedIndex(), 0u);
    EXPECT_EQ(stored(), ZRFileUtilities::downloadsDirectory());
    EXPECT_FALSE(ZRPreferences::shared().get(core::downloadFolderPath)) << "the default is stored as none";
    // Index 2 is still Music: going back to Downloads moved the selection but left the folder in
    // the menu.
    button.folderHasBeenSelected(2);
    EXPECT_TRUE(isStored(music));
    EXPECT_EQ(button.selectedIndex(), 2u);

    // Chosen folders gather, the latest first; one already there is not added twice.
    button.folderChooserDidEnd(films);
    EXPECT_EQ(titles(button),
              (std::vector<std::string>{"Downloads", "", "Films", "Music", "Choose folder..."}));
    EXPECT_EQ(button.selectedIndex(), 2u);
    EXPECT_TRUE(isStored(films));
    // The added dot spells the same folder differently, so the comparison must not be by text
    // alone. The menu keeps its five items and the selection moves to Music at 3.
    button.folderChooserDidEnd(music / ".");
    EXPECT_EQ(button.items().size(), 5u);
    EXPECT_EQ(button.selectedIndex(), 3u);
    EXPECT_TRUE(isStored(music));

    // Cancelled: nothing changes.
    button.folderChooserDidEnd(std::nullopt);
    EXPECT_EQ(button.selectedIndex(), 3u);
    EXPECT_TRUE(isStored(music));

    // The stored folder again: nothing is written.
    ZRPreferences::shared().set(core::downloadFolderPath, std::string("/elsewhere"));
    button.folderChooserDidEnd(music);
    EXPECT_EQ(ZRPreferences::shared().get(core::downloadFolderPath),
              std::optional<std::string>("/elsewhere"));
}

// The chooser returns the link, but the store and the menu must both show its target: the title is
// "Real", not "Link".
TEST_F(DownloadFolderPopUpUI, AFolderReachedThroughALinkIsStoredUnderItsRealPath) {
    const fs::path real = makeFolder("Real");
    const fs::path link = testkit::TemporaryHome::root() / "Link";
    fs::create_directory_symlink(real, link);
    ZRDownloadDestinationPopUpButton button;
    button.folderChooserDidEnd(link);
    // The expected path is made canonical too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(stored(), fs::canonical(real));
    EXPECT_EQ(titles(button)[2], "Real");
}
