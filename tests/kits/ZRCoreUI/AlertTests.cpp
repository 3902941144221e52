/*
 * Drives ZRAlert through live GTK dialogs and checks which answer comes back, what the dialog
 * displays and which window it belongs to. Many tests build an alert with makeAlert and pass it to
 * answerOf, which shows it, lets the main loop settle, runs the test's action and waits for the
 * answer. Input is simulated by emitting the signals that a click, Escape or Return would cause.
 * Checks inside the action see the open dialog; checks after answerOf see what the answer left
 * behind. The runModal tests queue their action beforehand, because that call blocks until the
 * alert is answered.
 */
#include <gtest/gtest.h>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/passwordentry.h>

#include <optional>
#include <string>
#include <vector>

#include "ZRCore/Dispatch.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplication.h"
#include "testkit/TestEnvironment.h"

namespace {

// What a mouse click does, without the button's press animation.
void click(Gtk::Button* button) {
    // Emission is synchronous: the button's handlers have run when this returns. Callers still
    // turn the main loop before they look at the answer.
    g_signal_emit_by_name(button->gobj(), "clicked");
}

// What Escape does in a dialog.
void pressEscape(Gtk::Window& dialog) {
    // "close" is the key-binding signal of GtkDialog, so the window passed in has to be a dialog,
    // although the parameter type accepts any window.
    g_signal_emit_by_name(dialog.gobj(), "close");
}

// What Return does when no widget takes it first.
void pressReturn(Gtk::Window& dialog) {
    gboolean handled = FALSE;
    // GtkWindow responds by activating its default widget, so no button is named here. Activating
    // a button plays its press animation first, so unlike with click() the answer needs the loop
    // to run for a moment.
    g_signal_emit_by_name(dialog.gobj(), "activate-default", &handled);
}

// An entry passes its focus on to the text inside it.
bool hasFocusWithin(Gtk::Window& window, Gtk::Widget& widget) {
    Gtk::Widget* focus = window.get_focus();
    // is_ancestor looks upwards from the focus through its parents. Without a focus, the null
    // check gives false before anything is dereferenced.
    return focus && (focus == &widget || focus->is_ancestor(widget));
}

// Adds the buttons in the order of the titles, which also decides their answers. "<OK>" and
// "<Cancel>" are markers for the alert's own buttons; other strings become the label as they
// stand, so a plain "Cancel" takes the addButton path and not addCancelButton.
ZRAlert makeAlert(const std::vector<std::string>& titles) {
    ZRAlert alert;
    alert.setMessageText("Something happened");
    alert.setInformativeText("And this is what it means.");
    for (const auto& title : titles) {
        if (title == "<OK>") {
            alert.addOKButton();
        } else if (title == "<Cancel>") {
            alert.addCancelButton();
        } else {
            alert.addButton(title);
        }
    }
    return alert;
}

// Keeps the answer as a member instead of a local of answerOf, because an alert that ignored the
// action can still be answered after answerOf has returned.
class ZRAlertUI : public UITestBase {
protected:
    void TearDown() override {
        // The main window is kept in the shared application, which outlives the test, so it is
        // cleared before the next test shows an alert.
        ZRApplication::shared().setMainWindow(nullptr);
        UITestBase::TearDown();
    }

    // Shows the alert and returns its answer once it has one.
    std::optional<int> answerOf(ZRAlert& alert, const std::function<void()>& act) {
        // Tests call this in loops; an answer left from the previous round would end the wait
        // below at once.
        answer.reset();
        alert.show([this](int response) { answer = response; });
        // Lets the dialog appear and settle its focus before the action inspects or operates it.
        testkit::runMainLoopUntilIdle();
        act();
        // Gives up after two seconds and then returns an empty optional. The "Yes"/"No" case of
        // the Escape test counts on this: no answer is the expected result there.
        testkit::runMainLoopUntil([&] { return answer.has_value(); }, std::chrono::seconds(2));
        return answer;
    }

    // The latest answer; a late one lands here too.
    std::optional<int> answer;
};

// Answers count up from 1000 in the order of adding, whatever kind of button it is: of "Playlist",
// "Individually" and "<Cancel>", the third has index 2 and answers 1002.
TEST_F(ZRAlertUI, ButtonsAnswerInTheOrderTheyWereAdded) {
    struct Case {
        std::vector<std::string> titles;
        size_t clicked;
        int expected;
    };
    const Case cases[] = {
        {{"<OK>"}, 0, ZRAlert::kFirstButtonReturn},
        {{"<OK>", "<Cancel>"}, 1, ZRAlert::kSecondButtonReturn},
        {{"Playlist", "Individually", "<Cancel>"}, 0, 1000},
        {{"Playlist", "Individually", "<Cancel>"}, 1, 1001},
        {{"Playlist", "Individually", "<Cancel>"}, 2, 1002},
    };
    for (const auto& c : cases) {
        ZRAlert alert = makeAlert(c.titles);
        // The pointers are taken before the alert is shown and clicked afterwards, so showing it
        // must keep these same button objects.
        auto buttons = alert.buttons();
        ASSERT_EQ(buttons.size(), c.titles.size());
        auto answer = answerOf(alert, [&] { click(buttons[c.clicked]); });
        EXPECT_EQ(answer, c.expected) << "clicked button " << c.clicked << " of " << c.titles.size();
        // Once the answer has arrived the dialog must already be hidden and the alert must no
        // longer count as shown.
        EXPECT_FALSE(alert.window().get_visible());
        EXPECT_FALSE(alert.isShown());
    }
}

TEST_F(ZRAlertUI, KitButtonsAreLocalisedOKAndCancel) {
    ZRAlert alert = makeAlert({"<OK>", "<Cancel>"});
    // The alert is never shown here: its buttons and their labels have to exist as soon as they
    // are added.
    EXPECT_EQ(alert.buttons()[0]->get_label(), "OK");
    EXPECT_EQ(alert.buttons()[1]->get_label(), "Cancel");
}

// The box holds the buttons in reverse: added as "Quit", "<Cancel>", "Later", they stand from
// first to last child as "Later", "<Cancel>", "Quit". Screen position and answer are therefore
// independent, and "Quit" still answers 1000.
TEST_F(ZRAlertUI, FirstButtonIsTheDefaultStandsRightmostAndAnswersReturn) {
    ZRAlert alert = makeAlert({"Quit", "<Cancel>", "Later"});
    auto buttons = alert.buttons();
    auto* box = dynamic_cast<Gtk::Box*>(buttons[0]->get_parent());
    // The box is dereferenced next, so a button with some other kind of parent has to end the test
    // here.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_last_child(), buttons[0]);
    EXPECT_EQ(box->get_first_child(), buttons[2]);

    auto answer = answerOf(alert, [&] {
        // Default and focus are two separate settings of a window, and both must point to the
        // first button: pressReturn below goes by the default widget.
        EXPECT_EQ(alert.window().get_default_widget(), buttons[0]);
        EXPECT_EQ(alert.window().get_focus(), buttons[0]);
        EXPECT_TRUE(buttons[0]->has_css_class("suggested-action"));
        EXPECT_FALSE(buttons[1]->has_css_class("suggested-action"));
        pressReturn(alert.window());
    });
    EXPECT_EQ(answer, ZRAlert::kFirstButtonReturn);
}

TEST_F(ZRAlertUI, EscapeAnswersWithTheCancelButtonOrTheOnlyButton) {
    struct Case {
        std::vector<std::string> titles;
        // Empty means that Escape must leave the alert open and unanswered, because no button
        // stands for backing out.
        std::optional<int> expected;
    };
    const Case cases[] = {
        {{"<OK>", "<Cancel>"}, 1001},
        // A button merely titled "Cancel" counts too: the quit questions put it first.
        {{"Cancel", "Quit"}, 1000},
        {{"<OK>"}, 1000},
        {{"Yes", "No"}, std::nullopt},
    };
    for (const auto& c : cases) {
        ZRAlert alert = makeAlert(c.titles);
        // The local is not called `answer`, so that name still means the fixture's member, which
        // the last check in this loop reads.
        auto escaped = answerOf(alert, [&] {
            // A default that only backs out does not stand out.
            EXPECT_EQ(alert.buttons()[0]->has_css_class("suggested-action"), c.titles.front() != "Cancel");
            pressEscape(alert.window());
        });
        EXPECT_EQ(escaped, c.expected) << c.titles.front() << "...";
        if (!c.expected) {
            // Neither answered nor gone: the user has to choose.
            EXPECT_TRUE(alert.window().get_visible());
            EXPECT_TRUE(alert.isShown());
            // The callback that answerOf installed is still in place and writes to the fixture's
            // member. Clicking "No", the second button, must therefore bring 1001 even though
            // Escape did nothing before.
            click(alert.buttons()[1]);
            testkit::runMainLoopUntilIdle();
            EXPECT_FALSE(alert.isShown());
            EXPECT_EQ(answer, 1001);
        }
    }
}

// The OK button is looked up while the alert is open, since the test itself adds none. It must
// behave like an added first button and answer kFirstButtonReturn.
TEST_F(ZRAlertUI, AnAlertWithoutButtonsGetsOK) {
    ZRAlert alert;
    alert.setMessageText("Done");
    auto answer = answerOf(alert, [&] {
        // A failed ASSERT inside a lambda leaves only the lambda. The click is then skipped and
        // answerOf returns empty after its two seconds, so the test ends instead of hanging.
        ASSERT_EQ(alert.buttons().size(), 1u);
        EXPECT_EQ(alert.buttons()[0]->get_label(), "OK");
        click(alert.buttons()[0]);
    });
    EXPECT_EQ(answer, ZRAlert::kFirstButtonReturn);
}

TEST_F(ZRAlertUI, TextsAndStyleReachTheDialog) {
    const std::pair<ZRAlert::Style, Gtk::MessageType> styles[] = {
        {ZRAlert::Style::Informational, Gtk::MessageType::INFO},
        {ZRAlert::Style::Warning, Gtk::MessageType::WARNING},
        {ZRAlert::Style::Critical, Gtk::MessageType::ERROR},
    };
    for (const auto& [style, type] : styles) {
        ZRAlert alert = makeAlert({"<OK>"});
        alert.setAlertStyle(style);
        auto answer = answerOf(alert, [&] {
            EXPECT_EQ(alert.window().property_message_type().get_value(), type);
            // The message is short, so it reaches the heading unchanged; the splitting of long
            // ones has its own test.
            EXPECT_EQ(alert.window().property_text().get_value(), "Something happened");
            EXPECT_EQ(alert.window().property_secondary_text().get_value(), "And this is what it means.");
            click(alert.buttons()[0]);
        });
        EXPECT_EQ(answer, 1000);
    }
}

// Only long messages are split. The update question has 59 characters and stays whole despite its
// two sentences; the German message has 99 and gives "Ärger überall." to the heading. The
// remainder opens the body, followed by a blank line and the informative text, or by nothing if
// that is empty. Where the cut falls inside a sentence, the dash goes and the remainder gets a
// capital: "- while fine" becomes "While fine".
TEST_F(ZRAlertUI, ALongMessageGivesItsFirstSentenceToTheHeadingAndTheRestToTheBody) {
    const struct {
        std::string message;
        std::string informative;
        // The heading that ends in a smiley expects a no-break space before it, although the
        // message has an ordinary one. This keeps the smiley from wrapping onto a line of its own.
        std::string heading;
        std::string body;
    } cases[] = {
        {"Something happened", "And this is what it means.", "Something happened",
         "And this is what it means."},
        // Short enough to stand as one heading.
        {"There is an update in progress. Do you really want to quit?", "If you quit, it is discarded.",
         "There is an update in progress. Do you really want to quit?", "If you quit, it is discarded."},
        {"Oops, seems like we've hit a bump :( Lumora failed to download Clip. But do not give up, it's "
         "super "
         "easy to report this.",
         "This message will only be displayed once.", "Oops, seems like we've hit a bump\u00A0:(",
         "Lumora failed to download Clip. But do not give up, it's super easy to report this.\n\n"
         "This message will only be displayed once."},
        {"You are about to download from Bilibili. Please note that HD videos on Bilibili require you to be "
         "logged into Bilibili.",
         "", "You are about to download from Bilibili.",
         "Please note that HD videos on Bilibili require you to be logged into Bilibili."},
        {"Thank you! This is your 10th completed download - we hope that you enjoy Lumora! Would you like "
         "to tell others?",
         "", "Thank you!",
         "This is your 10th completed download - we hope that you enjoy Lumora! Would you like to tell "
         "others?"},
        // No sentence ends where a small letter follows, as after "e.g." or "Off! -"; a sentence long
        // by itself gives its first clause.
        {"Running Little Snitch or Hands Off! - while fine - may block things, e.g. the downloads of Lumora "
         "and its updates",
         "", "Running Little Snitch or Hands Off!",
         "While fine - may block things, e.g. the downloads of Lumora and its updates"},
        {"Lumora has found that you are running Little Snitch or Hands Off! - while running such tools is "
         "totally fine, make sure that you haven't denied Internet access to Lumora. It needs it.",
         "This message will be shown only once.",
         "Lumora has found that you are running Little Snitch or Hands Off!",
         "While running such tools is totally fine, make sure that you haven't denied Internet access to "
         "Lumora. It needs it.\n\nThis message will be shown only once."},
        // Nothing to split at: the heading stays whole.
        {"A single sentence that goes on and on without any break at all until it is well past the limit",
         "Body.",
         "A single sentence that goes on and on without any break at all until it is well past the limit",
         "Body."},
        {"Ärger überall. Über diese Meldung hinaus gibt es leider nichts mehr, was Lumora für Sie tun "
         "könnte.",
         "", "Ärger überall.",
         "Über diese Meldung hinaus gibt es leider nichts mehr, was Lumora für Sie tun könnte."},
    };
    for (const auto& c : cases) {
        ZRAlert alert;
        alert.setMessageText(c.message);
        alert.setInformativeText(c.informative);
        alert.addOKButton();
        auto answer = answerOf(alert, [&] {
            // Converted to std::string so that the bytes are compared. Glib::ustring compares by
            // the collation rules of the locale, which may treat different characters as equal.
            EXPECT_EQ(std::string(alert.window().property_text().get_value()), c.heading) << c.message;
            EXPECT_EQ(std::string(alert.window().property_secondary_text().get_value()), c.body) << c.message;
            click(alert.buttons()[0]);
        });
        EXPECT_EQ(answer, ZRAlert::kFirstButtonReturn);
        // Splitting affects only what the dialog displays: messageText() has to return the whole
        // message, even when the heading holds just its first sentence.
        EXPECT_EQ(alert.messageText(), c.message) << "the texts as given stay readable";
    }
}

// A main window that is set but hidden counts like none at all: the alert then gets no parent, yet
// it is still visible, modal and answers as usual.
TEST_F(ZRAlertUI, ShowsAsASheetOnlyOnAVisibleMainWindow) {
    Gtk::Window mainWindow;
    mainWindow.set_title("Main");

    enum class Setup { NoMainWindow, HiddenMainWindow, VisibleMainWindow };
    const std::pair<Setup, bool> cases[] = {
        {Setup::NoMainWindow, false},
        {Setup::HiddenMainWindow, false},
        {Setup::VisibleMainWindow, true},
    };
    for (const auto& [setup, expectSheet] : cases) {
        ZRApplication::shared().setMainWindow(setup == Setup::NoMainWindow ? nullptr : &mainWindow);
        // One window serves all three rounds, so its visibility is set anew each time, and the
        // loop then runs so that the change has taken effect before the alert is shown.
        mainWindow.set_visible(setup == Setup::VisibleMainWindow);
        testkit::runMainLoopUntilIdle();

        ZRAlert alert = makeAlert({"<OK>"});
        auto answer = answerOf(alert, [&] {
            EXPECT_TRUE(alert.window().get_visible());
            EXPECT_TRUE(alert.window().get_modal());
            EXPECT_EQ(alert.window().get_transient_for(), expectSheet ? &mainWindow : nullptr);
            click(alert.buttons()[0]);
        });
        EXPECT_EQ(answer, 1000) << "same answer either way";
    }
    mainWindow.set_visible(false);
}

// Takes the parent from the argument and not from the shared application, where this test sets no
// main window. With a hidden parent the alert stands alone but stays modal.
TEST_F(ZRAlertUI, BeginSheetModalUsesTheGivenWindowWhenVisible) {
    Gtk::Window sheetParent;
    for (bool visible : {true, false}) {
        sheetParent.set_visible(visible);
        testkit::runMainLoopUntilIdle();
        ZRAlert alert = makeAlert({"<OK>", "<Cancel>"});
        std::optional<int> answer;
        alert.beginSheetModal(&sheetParent, [&](int response) { answer = response; });
        // Checked without running the loop in between: parent and modality must be in place when
        // beginSheetModal returns.
        EXPECT_EQ(alert.window().get_transient_for(), visible ? &sheetParent : nullptr);
        EXPECT_TRUE(alert.window().get_modal());
        click(alert.buttons()[1]);
        testkit::runMainLoopUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer, 1001);
    }
    sheetParent.set_visible(false);
}

// The field's text comes back only through the first button, clicked or reached by Return. Cancel
// and Escape give nullopt even though something was typed, so callers can tell backing out from an
// empty text.
TEST_F(ZRAlertUI, TextFieldAlertsHandTheTextOnlyToTheFirstButton) {
    struct Case {
        bool secure;
        std::string typed;
        enum { First, Cancel, Return, Escape } action;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {false, "https://example.com/watch", Case::First, "https://example.com/watch"},
        {false, "ignored", Case::Cancel, std::nullopt},
        {false, "typed then Return", Case::Return, "typed then Return"},
        {true, "s3cret", Case::First, "s3cret"},
        {true, "s3cret", Case::Escape, std::nullopt},
    };
    for (const auto& c : cases) {
        ZRAlert alert = makeAlert({"Go", "<Cancel>"});
        // The outer optional says whether the callback has run, the inner one whether it brought a
        // text. With a single optional, a cancelled alert would look the same as one not yet
        // answered.
        std::optional<std::optional<std::string>> result;
        alert.show("start", c.secure, [&](std::optional<std::string> text) { result = std::move(text); });
        testkit::runMainLoopUntilIdle();

        Gtk::Editable* field = alert.textField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->get_text(), "start");
        // A secure alert must use a Gtk::PasswordEntry and a plain one must not, so the cast has
        // to succeed exactly when `secure` is set.
        EXPECT_EQ(dynamic_cast<Gtk::PasswordEntry*>(field) != nullptr, c.secure);
        EXPECT_TRUE(hasFocusWithin(alert.window(), *dynamic_cast<Gtk::Widget*>(field)))
            << "the field has the focus";
        // Replaces the initial "start", so the expected text also proves that the field is read
        // when the alert is answered and not when it is shown.
        field->set_text(c.typed);
        switch (c.action) {
            case Case::First:
                click(alert.buttons()[0]);
                break;
            case Case::Cancel:
                click(alert.buttons()[1]);
                break;
            case Case::Return:
                // Return in the field's text passes on to the default button.
                g_signal_emit_by_name(alert.window().get_focus()->gobj(), "activate");
                break;
            case Case::Escape:
                pressEscape(alert.window());
                break;
        }
        testkit::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(2));
        // Has to stop the test here, because the next line dereferences the outer optional.
        ASSERT_TRUE(result.has_value()) << "typed " << c.typed;
        EXPECT_EQ(*result, c.expected) << "typed " << c.typed;
    }
}

TEST_F(ZRAlertUI, RunModalReturnsTheAnswerGivenDuringTheNestedLoop) {
    ZRAlert alert = makeAlert({"Playlist", "Individually", "<Cancel>"});
    bool answeredInside = false;
    // Queued before runModal, since that call does not return until there is an answer; the nested
    // loop picks the item up. Capturing locals by reference works because runModal is still on the
    // stack when the item runs.
    DispatchQueue::main().async([&] {
        EXPECT_TRUE(alert.isShown());
        EXPECT_TRUE(ZRApplication::shared().isRunningModal());
        answeredInside = true;
        click(alert.buttons()[1]);
    });
    EXPECT_EQ(alert.runModal(), ZRAlert::kSecondButtonReturn);
    EXPECT_TRUE(answeredInside);
    EXPECT_FALSE(alert.window().get_visible());
    EXPECT_FALSE(ZRApplication::shared().isRunningModal());
}

TEST_F(ZRAlertUI, RunModalWithATextFieldReturnsTheTextOrNothing) {
    for (bool cancel : {false, true}) {
        ZRAlert alert = makeAlert({"Continue", "<Cancel>"});
        DispatchQueue::main().async([&] {
            // The text is set in the cancelled round too, so nullopt there comes from the button
            // and not from an empty field.
            alert.textField()->set_text("My playlist");
            click(alert.buttons()[cancel ? 1 : 0]);
        });
        auto text = alert.runModal("", false);
        if (cancel) {
            EXPECT_EQ(text, std::nullopt);
        } else {
            EXPECT_EQ(text, "My playlist");
        }
    }
}

// The only handle goes out of scope while the alert is open. The shown alert must keep its dialog,
// buttons and callback alive by itself, or the click on `ok` would reach a destroyed widget.
TEST_F(ZRAlertUI, AShownAlertOutlivesItsHandles) {
    std::optional<int> answer;
    Gtk::Button* ok = nullptr;
    {
        ZRAlert alert = makeAlert({"<OK>", "<Cancel>"});
        ok = alert.buttons()[0];
        alert.show([&](int response) { answer = response; });
    }
    testkit::runMainLoopUntilIdle();
    click(ok);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(answer, 1000);
}

// Nobody presses a button here, yet the caller must still get an answer. It is that of the Cancel
// button, 1001, the same as for Escape.
TEST_F(ZRAlertUI, HidingTheDialogFromOutsideCountsAsClosing) {
    ZRAlert alert = makeAlert({"<OK>", "<Cancel>"});
    auto answer = answerOf(alert, [&] { alert.window().set_visible(false); });
    EXPECT_EQ(answer, 1001);
}

}  // namespace
