/*
 * Exercises the address field's completion list. Most tests attach the object under test to a
 * plain entry in a small window, feed it from a history of three pages and record what would be
 * loaded instead of loading it. Typing refills the list, keys and clicks choose from it, and the
 * choice comes back through the load callback. Keys are mostly emitted as GTK signals, but go
 * through the display server where it matters which window has the focus. The last fixture repeats
 * the basic case in the real extraction window.
 */
#include <gdk/gdkkeysyms.h>
#include <gdkmm/clipboard.h>
#include <giomm/menumodel.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEAddressField.h"

using apptest::url;
using Field = ZRUGEAddressField;
using History = ZRUGEHistoryController;

namespace {

// Taken once at start-up, so visits dated by an offset from it keep the same order in each test.
const History::Date kNow = std::chrono::system_clock::now();

// The field in a window of its own beside a button that can take the
// keyboard from it, over a history of a few pages.
class AddressFieldUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        history.visit(url("https://video.test/older"), "Older clip", kNow - std::chrono::hours(2));
        history.visit(url("https://video.test/newer"), "Newer clip", kNow - std::chrono::hours(1));
        // The empty title is deliberate: this page is the newest, and the list has to name it
        // Untitled.
        history.visit(url("https://video.test/"), "", kNow);
        box.append(field);
        box.append(elsewhere);
        window.set_child(box);
        window.set_default_size(480, 80);
        // The first callback supplies the matching pages. The second stores the entry's text at
        // the moment of the load, which shows whether a chosen address had been put into the entry
        // beforehand.
        address = std::make_unique<Field>(
            field, [this](const std::string& text, std::size_t count) { return history.search(text, count); },
            [this] { loads.push_back(field.get_text()); });
        window.present();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return window.get_mapped() && field.get_width() > 0; }));
    }

    void TearDown() override {
        // The object goes before the window is destroyed, while the entry it is attached to is
        // still in place.
        address.reset();
        window.destroy();
        UITestBase::TearDown();
    }

    // Types the text into the field while it has the keyboard.
    void type(const std::string& text) {
        // Focus has to come first, because text set while the field is not being edited shows no
        // list. Each call replaces the whole text.
        field.grab_focus();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return address->isEditing(); }));
        field.set_text(text);
        testkit::runMainLoopUntilIdle();
    }

    // A key as the field's own key handling receives it; true when taken.
    bool press(guint keyval, Gdk::ModifierType state = {}) {
        // Asks the key controllers attached to the entry itself, one after the other, and stops at
        // the first that takes the key. Nothing is typed by this: a key that none of them takes
        // just gives false.
        gboolean handled = false;
        for (auto* controller : controllersOf(field)) {
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
                g_signal_emit_by_name(controller, "key-pressed", keyval, 0u,
                                      static_cast<GdkModifierType>(state), &handled);
                if (handled) {
                    break;
                }
            }
        }
        testkit::runMainLoopUntilIdle();
        return handled;
    }

    static std::vector<GtkEventController*> controllersOf(Gtk::Widget& widget) {
        std::vector<GtkEventController*> found;
        GListModel* list = gtk_widget_observe_controllers(widget.gobj());
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            // The model returns a new reference, which is dropped right after the pointer is
            // stored. The widget keeps its controllers alive, so the result may be used only while
            // the widget still has them.
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(list, i));
            found.push_back(controller);
            g_object_unref(controller);
        }
        g_object_unref(list);
        return found;
    }

    // Equality and stream output let the tests compare whole lists and have gtest print the rows
    // when they differ. The entry for the typed text has an empty address.
    struct Row {
        std::string title, address;
        friend bool operator==(const Row&, const Row&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Row& row) {
            return out << "{" << row.title << ", " << row.address << "}";
        }
    };
    std::vector<Row> rows() {
        std::vector<Row> shown;
        for (const auto& item : address->itemsController().items()) {
            shown.push_back({item->pageTitle(), item->urlString()});
        }
        return shown;
    }
    std::string selectedTitle() {
        const auto item = address->itemsController().selectedItem();
        // With nothing selected the item is null; the marker lets a failed comparison say so.
        return item ? item->pageTitle() : "(none)";
    }
    bool listShown() { return address->itemsController().isShown(); }

    History history;
    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Entry field;
    Gtk::Button elsewhere{"Elsewhere"};
    std::vector<std::string> loads;
    // Declared last and so destroyed first, before the history, the entry and the recorded loads
    // that its callbacks use.
    std::unique_ptr<Field> address;
};

TEST_F(AddressFieldUI, TheListOffersTheTypedTextFirstThenMatchingPagesNewestFirst) {
    type("video");
    EXPECT_TRUE(listShown());
    EXPECT_EQ(rows(), (std::vector<Row>{{"Open \"video\"...", ""},
                                        {"Untitled", "https://video.test/"},
                                        {"Newer clip", "https://video.test/newer"},
                                        {"Older clip", "https://video.test/older"}}))
        << "the host matches all three, the newest first; no title is Untitled";
    // This one has to stop the test, since the rows are indexed below and the comparison above
    // lets it go on after a mismatch.
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(selectedTitle(), "Open \"video\"...");
    EXPECT_EQ(Field::HistoryItemsController::heightOfRow(*address->itemsController().items()[0]), 24);
    EXPECT_EQ(Field::HistoryItemsController::heightOfRow(*address->itemsController().items()[1]), 40);

    type("  newer clip\n");
    EXPECT_EQ(rows(), (std::vector<Row>{{"Open \"newer clip\"...", ""}}))
        << "the typed entry is trimmed; the search takes the text as it stands";
    type("nothing like it");
    EXPECT_EQ(rows(), (std::vector<Row>{{"Open \"nothing like it\"...", ""}}));
    // Trimming leaves nothing here, so there is not even an entry for the typed text.
    type(" \t ");
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(listShown()) << "blanks alone hide the list";
    EXPECT_TRUE(loads.empty()) << "typing loads nothing";
}

TEST_F(AddressFieldUI, ArrowsMoveThroughTheListAndReturnOpensTheSelectedEntry) {
    type("clip");
    // The typed entry and the two pages with "clip" in their titles; the untitled page has it in
    // neither title nor address.
    ASSERT_EQ(rows().size(), 3u);
    struct Step {
        guint key;
        std::string selected;
    };
    // Each step goes on from the one before, starting at row 0: the selection runs 0, 1, 2, 2, 1,
    // 2. It ends on "Older clip", which Return opens further down.
    const std::vector<Step> steps = {
        {GDK_KEY_Up, "Open \"clip\"..."},  // row 0 stays
        {GDK_KEY_Down, "Newer clip"},     {GDK_KEY_Down, "Older clip"},
        {GDK_KEY_Down, "Older clip"},  // the last stays
        {GDK_KEY_Up, "Newer clip"},       {GDK_KEY_KP_Down, "Older clip"},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(press(step.key)) << gdk_keyval_name(step.key);
        EXPECT_EQ(selectedTitle(), step.selected) << "after " << gdk_keyval_name(step.key);
    }
    EXPECT_FALSE(press(GDK_KEY_Down, Gdk::ModifierType::CONTROL_MASK)) << "shortcuts are not the list's";
    EXPECT_FALSE(press(GDK_KEY_a)) << "letters go to the text";

    EXPECT_TRUE(press(GDK_KEY_Return));
    EXPECT_EQ(loads, std::vector<std::string>{"https://video.test/older"})
        << "the address replaces the text first";
    EXPECT_FALSE(listShown());

    // The typed entry opens the text as it stands.
    type("vid");
    // Row 0 is selected after typing, so "vid" is opened unchanged although it matches all three
    // pages.
    EXPECT_TRUE(press(GDK_KEY_KP_Enter));
    EXPECT_EQ(loads.back(), "vid");
}

TEST_F(AddressFieldUI, EscapeAndLeavingTheFieldHideTheListAndLoadNothing) {
    type("clip");
    ASSERT_TRUE(listShown());
    EXPECT_TRUE(press(GDK_KEY_Escape));
    EXPECT_FALSE(listShown());
    EXPECT_FALSE(press(GDK_KEY_Escape)) << "with the list hidden, Escape is not the field's";
    // Return without a list still opens what was typed.
    EXPECT_TRUE(press(GDK_KEY_Return));
    EXPECT_EQ(loads, std::vector<std::string>{"clip"});

    type("newer");
    ASSERT_TRUE(listShown());
    elsewhere.grab_focus();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !address->isEditing(); }));
    EXPECT_FALSE(listShown());
    EXPECT_EQ(loads.size(), 1u) << "leaving loads nothing";
    field.set_text("clip");
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(listShown()) << "text set from outside, as a page load does, shows no list";

    type("newer");
    ASSERT_TRUE(listShown());
    window.set_visible(false);
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(listShown()) << "the list goes with its window";
}

TEST_F(AddressFieldUI, AClickOpensTheClickedEntryAndTheListKeepsTheKeyboardInTheField) {
    type("clip");
    ASSERT_TRUE(listShown());
    // Gives the list time to take the focus if it were going to; a check made at once could pass
    // too early.
    testkit::runMainLoopFor(std::chrono::milliseconds(200));
    ASSERT_NE(window.get_focus(), nullptr);
    // The focus sits on the text widget inside the entry, so the test asks for a descendant of the
    // field and not for the field itself.
    EXPECT_TRUE(window.get_focus()->is_ancestor(field)) << "the shown list leaves the keyboard in the field";
    EXPECT_TRUE(address->isEditing());
    EXPECT_FALSE(address->itemsController().tableView().get_focusable());
    // The list's activation is what a click (single-click activation) sends.
    address->itemsController().tableView().activate_action("list.activate-item",
                                                           Glib::Variant<guint>::create(2));
    testkit::runMainLoopUntilIdle();
    // Position 2 is the third row, after the typed entry and "Newer clip".
    EXPECT_EQ(loads, std::vector<std::string>{"https://video.test/older"});
    EXPECT_FALSE(listShown());
}

TEST_F(AddressFieldUI, PasteAndGoInTheContextMenuPastesAtTheCursorThenOpens) {
    auto menu = field.get_extra_menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->get_n_items(), 1);
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(
                  menu->get_item_attribute(0, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING))
                  .get(),
              "Paste and Go");

    type("https://video.test/");
    field.set_position(-1);
    field.get_clipboard()->set_text("newer");
    field.activate_action("address.paste-and-go");
    // GTK reads the clipboard asynchronously, so the load arrives in a later turn of the main
    // loop.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !loads.empty(); }));
    EXPECT_EQ(loads, std::vector<std::string>{"https://video.test/newer"});
    EXPECT_FALSE(listShown());
}

// Real key presses through the display server, as a user types them, into
// the window given (focused first, in the same call, as other tests may show
// windows meanwhile).
bool typeOnDisplay(Gtk::Window& target, const std::vector<std::string>& keys) {
    // A title no other window of any test has finds it on the display.
    const std::string title = "address-field-test-" + std::to_string(getpid()) + "-" +
                              std::to_string(reinterpret_cast<std::uintptr_t>(target.gobj()));
    target.set_title(title);
    testkit::runMainLoopFor(std::chrono::milliseconds(100));  // the title reaches the display
    // Each --sync makes xdotool wait, first for a window with exactly this title and then for its
    // focus, so that no key is sent too early. The keys follow 50 ms apart.
    std::vector<std::string> argv = {"xdotool",     "search", "--sync", "--name",  "^" + title + "$",
                                     "windowfocus", "--sync", "key",    "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    int status = 0;
    try {
        // This blocks the main loop until xdotool ends, so the presses are handled only when the
        // caller spins the loop afterwards. A tool that cannot be started throws, and is reported
        // as a failure below.
        Glib::spawn_sync("", argv, Glib::SpawnFlags::SEARCH_PATH, {}, nullptr, nullptr, &status);
    } catch (const Glib::Error& error) {
        ADD_FAILURE() << error.what();
        return false;
    }
    return status == 0;
}

TEST_F(AddressFieldUI, KeysOfAnotherWindowAreNotTheFieldsWhileItEdits) {
    type("clip");
    ASSERT_TRUE(listShown());
    // A control step: without it, a selection that stays put later on could simply mean that no
    // real key ever arrives.
    ASSERT_TRUE(typeOnDisplay(window, {"Down"}));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return selectedTitle() == "Newer clip"; }))
        << "the field's own keys reach it";

    Gtk::Window other;
    Gtk::Entry otherField;
    other.set_child(otherField);
    int activations = 0;
    otherField.signal_activate().connect([&] { ++activations; });
    other.present();
    otherField.grab_focus();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return other.is_active(); }));
    ASSERT_TRUE(typeOnDisplay(other, {"a", "b", "Down", "Up", "Return"}));
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return activations == 1; }))
        << "Return reached the other field";
    // Return was sent last, so once it has activated the entry the letters before it have been
    // handled too.
    EXPECT_EQ(std::string(otherField.get_text()), "ab");
    EXPECT_EQ(selectedTitle(), "Newer clip") << "the list did not move";
    EXPECT_TRUE(loads.empty()) << "the other window's Return opened nothing here";
    other.destroy();
}

// What people see: the list under the field, in both themes.
TEST_F(AddressFieldUI, TheListDrawsInTheLightAndTheDarkTheme) {
    for (bool dark : {false, true}) {
        // Lives for one pass, so the former settings are back before the other variant is set.
        apptest::ThemeVariant theme(dark);
        type("clip");
        ASSERT_TRUE(listShown());
        const auto picture =
            apptest::savePicture(address->itemsController().window(),
                                 dark ? "address-completion-dark" : "address-completion-light");
        ASSERT_TRUE(picture);
        // The limits leave a gap from 0.4 to 0.6, so a mid-grey picture passes in neither theme.
        if (dark) {
            EXPECT_LT(picture->meanBrightness, 0.4) << picture->file;
        } else {
            EXPECT_GT(picture->meanBrightness, 0.6) << picture->file;
        }
        // Closes the list, so that the next pass opens it anew under the other theme.
        press(GDK_KEY_Escape);
    }
}

// The extraction window's own field: what was visited is offered next time.
class AddressFieldWindowUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Set after the reset, so that it lands in the preferences the window will read.
        ZRPreferences::shared().set(ZRGuidedExtractionWindowController::kFirstRunKey, PropertyList(true));
    }
    void TearDown() override {
        // The pointer is null when no window was opened. Closing finishes through the main loop,
        // so the preferences are reset only once the controller is gone or 10 seconds have passed.
        if (auto* shown = ZRGuidedExtractionWindowController::existingShared()) {
            shown->close();
            testkit::runMainLoopUntil(
                [] { return ZRGuidedExtractionWindowController::existingShared() == nullptr; },
                std::chrono::seconds(10));
        }
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }
};

TEST_F(AddressFieldWindowUI, PagesVisitedBeforeAreOfferedWhenTheFieldIsEdited) {
    // The temporary history is gone before the window is made, so the offer below shows that
    // visits outlast the object that recorded them.
    History().visit(url("https://lecture.test/talk"), "A Lecture", kNow);
    auto& controller = ZRGuidedExtractionWindowController::shared();
    controller.showWindow();
    auto& completion = controller.addressFieldCompletion();
    controller.addressField().grab_focus();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return completion.isEditing(); }));
    // Upper case on purpose: "LECT" has to find "A Lecture" at lecture.test.
    controller.addressField().set_text("LECT");
    testkit::runMainLoopUntilIdle();
    // The typed entry comes first and the visited page second, at index 1.
    ASSERT_EQ(completion.itemsController().items().size(), 2u);
    EXPECT_EQ(completion.itemsController().items()[1]->urlString(), "https://lecture.test/talk");
    EXPECT_TRUE(completion.itemsController().isShown());
}

}  // namespace
