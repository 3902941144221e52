/*
 * Drives the custom integrations preference pane, its script editor and its submission sheet
 * through live widgets, then checks what reached the registry, the disk and a local test server.
 * The pane tests share a fixture that opens the preferences window and selects the pane. What they
 * type goes through the pane into the shared registry, and a second registry opened on the same
 * folder shows what was really written. The editor tests need no pane and build the editor
 * themselves. The submission tests point the address preference at the test server before a sheet
 * is made, then pump the main loop until the reply has been handled.
 */
#include <gtest/gtest.h>

#include <gtkmm/settings.h>
#include <gtksourceview/gtksource.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/custom_integrations/CustomIntegrationSubmissionViewController.h"
#include "ui/preferences/custom_integrations/ZRCustomIntegrationImportSheet.h"
#include "ui/preferences/custom_integrations/ZRCustomIntegrationsConsoleViewController.h"
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

namespace fs = std::filesystem;

namespace {

using Pane = ZRCustomIntegrationsPreferencesViewController;

class CustomIntegrationsPaneUI : public UITestBase {
protected:
    // A fatal assertion in here makes GoogleTest skip the test body but still run TearDown, so the
    // bodies can use pane without checking it for null.
    void SetUp() override {
        UITestBase::SetUp();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        // The cast gives null both when no pane was selected and when the identifier leads to a
        // pane of another class, so the assertion below covers both.
        pane = dynamic_cast<Pane*>(controller->selectPane(Pane::kPaneIdentifier));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    // Undoes SetUp in reverse: open alerts go first, then the window they may belong to, then the
    // base. The console test has already destroyed the shared controller when it gets here, so
    // destroying it a second time has to be harmless.
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
    }

    // Imports the file through the confirmation, answered with Install.
    void importConfirmed(const fs::path& file) {
        // The assertions in this helper return from the helper, not from the calling test. A test
        // that goes on after a failed import therefore reports its own row counts as well.
        pane->importIntegration(URL::fileURL(file));
        ASSERT_NE(pane->importSheet(), nullptr);
        pane->importSheet()->installButton().activate();
        // The sheet need not be gone when activate() returns. Waiting until importSheet() is null
        // keeps the callers from counting rows while the import is still being answered.
        ASSERT_TRUE(apptest::waitFor([&] { return pane->importSheet() == nullptr; }));
    }

    // Both pointers are borrowed from the shared controller and dangle once
    // destroySharedController() has run. A test that destroys it early must use neither
    // afterwards.
    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
};

// The record as a new launch reads it from the store.
std::optional<CustomIntegration> stored(const std::string& identifier) {
    // A registry of its own, not shared(), so the answer comes from the folder and not from
    // records the pane holds in memory. An edit that was made but not written shows here as the
    // old value.
    CustomIntegrationRegistry registry(CustomIntegrationRegistry::defaultFolder());
    auto integration = registry.integration(identifier);
    // Copies the record out, because the registry that loaded it ends with this function. An
    // unknown identifier gives nullopt, which the removal test relies on.
    return integration ? std::optional<CustomIntegration>(*integration) : std::nullopt;
}

}  // namespace

// Follows one record through its life and compares the pane with the store after each step. The
// order matters: the typed fields are looked up in the store before savePreferences() to show that
// typing alone does not write them, and again after it.
TEST_F(CustomIntegrationsPaneUI, CreateEditAndRemoveReachTheStore) {
    EXPECT_FALSE(pane->removeButton().get_sensitive()) << "nothing to remove yet";
    pane->createIntegration();
    ASSERT_EQ(pane->integrations().size(), 1u);
    // Kept as a copy, since it is still needed to query the store after the record has been
    // removed.
    const std::string identifier = pane->integrations().front()->identifier;
    EXPECT_EQ(pane->selectedIntegration(), pane->integrations().front());
    EXPECT_TRUE(pane->removeButton().get_sensitive());

    // The script is stored as it is typed; the other fields when the pane saves.
    pane->editor().textView().get_buffer()->set_text("return [];");
    // Nothing has called savePreferences() yet, so the record and its code can be in the store
    // only because the buffer change itself wrote them.
    ASSERT_TRUE(stored(identifier));
    EXPECT_EQ(stored(identifier)->code, "return [];");
    pane->nameField().set_text("Site");
    pane->patternField().set_text("^https://site\\.example/");
    pane->delayField().set_value(4);
    // The pattern has been typed but not saved, so the store still holds the empty one. If this
    // field were written on typing like the script, the check would fail here.
    EXPECT_EQ(stored(identifier)->urlRegex(), "");
    pane->savePreferences();
    const auto saved = stored(identifier);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Site");
    EXPECT_EQ(saved->urlRegex(), "^https://site\\.example/");
    EXPECT_EQ(saved->postLoadDelay, 4);

    // Leaving the pane saves it too.
    pane->nameField().set_text("Site 2");
    ASSERT_NE(controller->selectPane("ZRGeneralPreferencesViewController"), nullptr);
    EXPECT_EQ(stored(identifier)->name, "Site 2");
    // Coming back must give the same pane object, because the pointer taken in SetUp is used again
    // below without a new cast.
    ASSERT_NE(controller->selectPane(Pane::kPaneIdentifier), nullptr);
    EXPECT_EQ(pane->nameField().get_text(), "Site 2") << "loading again shows the stored record";

    ASSERT_NE(pane->selectedIntegration(), nullptr);
    ASSERT_TRUE(pane->removeButton().get_sensitive());
    // A mapped button answers activation once its press has shown.
    ASSERT_TRUE(pane->removeButton().activate());
    ASSERT_TRUE(apptest::waitFor([&] { return pane->integrations().empty(); }))
        << "removed at once, without a question";
    // Removal has to reach both copies: the shared registry in memory and, on the next line, the
    // folder that a new registry reads.
    EXPECT_TRUE(CustomIntegrationRegistry::shared().integrations().empty());
    EXPECT_EQ(stored(identifier), std::nullopt);
}

// One set of fields serves all the rows, so a change of selection must first put the typed values
// into the old record and then load the new one. Creating a second record changes the selection
// too, which is why "First" has to survive the second createIntegration().
TEST_F(CustomIntegrationsPaneUI, TheSelectionPicksTheRecordTheFieldsEdit) {
    pane->createIntegration();
    pane->nameField().set_text("First");
    pane->createIntegration();
    pane->nameField().set_text("Second");
    pane->selectRow(0);
    EXPECT_EQ(pane->nameField().get_text(), "First");
    pane->editor().textView().get_buffer()->set_text("// first");
    pane->selectRow(1);
    EXPECT_EQ(pane->nameField().get_text(), "Second");
    // Loading the second record empties the editor, and that is a buffer change just like typing.
    // Taken for typing, it could write the empty text over "// first" in record 0, or the old text
    // into record 1. The two checks below rule out both.
    EXPECT_EQ(pane->editor().text(), "");
    EXPECT_EQ(pane->integrations()[0]->code, "// first");
    EXPECT_EQ(pane->integrations()[1]->code, "") << "showing a record writes nothing into it";
}

// The pattern field carries one of two classes, valid or invalid, and the "error" style class goes
// along with invalid. The classes are read right after set_text(), with no main loop in between,
// so they must be updated within the change itself.
TEST_F(CustomIntegrationsPaneUI, ThePatternShowsWhetherItCompilesAsItIsTyped) {
    pane->createIntegration();
    struct Case {
        const char* pattern;
        bool valid;
    };
    // The order takes the field from valid to invalid, through two more invalid texts, and back to
    // valid, so a class that is added but not taken off again is caught. The empty pattern counts
    // as invalid although it has no syntax error, and "site" shows that no anchor or scheme is
    // required.
    for (const Case& test : {Case{"^https://site\\.example/", true}, Case{"(unclosed", false},
                             Case{"[a-", false}, Case{"", false}, Case{"site", true}}) {
        SCOPED_TRACE(test.pattern);
        pane->patternField().set_text(test.pattern);
        EXPECT_EQ(pane->patternField().has_css_class(Pane::kValidPatternClass), test.valid);
        EXPECT_EQ(pane->patternField().has_css_class(Pane::kInvalidPatternClass), !test.valid);
        EXPECT_EQ(pane->patternField().has_css_class("error"), !test.valid);
    }
}

TEST_F(CustomIntegrationsPaneUI, AnExportedIntegrationImportsAgainThroughTheConfirmation) {
    pane->createIntegration();
    pane->nameField().set_text("Site");
    pane->patternField().set_text("^https://site\\.example/");
    pane->editor().textView().get_buffer()->set_text("return [\"https://cdn.site.example/a.mp4\"];");
    // A copy by value, so that importing over the record later cannot change what the results are
    // compared with.
    const auto original = *pane->selectedIntegration();
    const fs::path file = testkit::TemporaryHome::root() / "Site.lci";
    ASSERT_TRUE(pane->exportSelected(file));
    // The temporary string from readFile() lives until the end of this statement, long enough for
    // the view that decode() reads from.
    EXPECT_EQ(CustomIntegration::decode(std::string_view(testkit::readFile(file))), original);

    // The same integration imported over itself takes its row, not a second one.
    importConfirmed(file);
    ASSERT_EQ(pane->integrations().size(), 1u);
    EXPECT_EQ(*pane->integrations().front(), original);

    // Another machine's copy is a new row.
    PropertyList::Dictionary other = original.dictionaryRepresentation();
    // Written over the same file with a new identifier and a new name. The identical file before
    // it left one row; this one is appended as a second, becomes the selection and comes last in
    // the registry's order.
    other.set("identifier", "other");
    other.set("name", "Other");
    PropertyList(other).writeFile(file);
    importConfirmed(file);
    ASSERT_EQ(pane->integrations().size(), 2u);
    EXPECT_EQ(pane->selectedIntegration()->name, "Other");
    EXPECT_EQ(CustomIntegrationRegistry::shared().identifiers().back(), "other");
}

// The text breaks off before the closing plist tag, so it cannot be parsed. The answerer is set up
// before the import because the alert is expected to have been seen by the time
// importIntegration() returns: the count is checked without waiting.
TEST_F(CustomIntegrationsPaneUI, ADamagedFileIsRefusedWithTheImportAlert) {
    apptest::AlertAnswerer answers({{"OK"}});
    const fs::path file = testkit::TemporaryHome::root() / "bad.lci";
    testkit::writeFile(file, "<plist><dict><key>name</key><string>x</string></dict>");
    pane->importIntegration(URL::fileURL(file));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Could not import integration.");
    // The refusal comes before the confirmation, so no sheet is left open and no row is added.
    EXPECT_EQ(pane->importSheet(), nullptr);
    EXPECT_TRUE(pane->integrations().empty());
}

// A fresh pane has no rows and hence no selection. Removing and submitting must simply return,
// while exporting reports false and must not leave an empty file behind.
TEST_F(CustomIntegrationsPaneUI, CommandsWithoutASelectionDoNothing) {
    pane->removeSelected();
    pane->submitSelected();
    EXPECT_FALSE(pane->exportSelected(testkit::TemporaryHome::root() / "none.lci"));
    EXPECT_FALSE(fs::exists(testkit::TemporaryHome::root() / "none.lci"));
    EXPECT_EQ(pane->submission(), nullptr);
}

TEST_F(CustomIntegrationsPaneUI, TheConsoleIsOneWindowFedByTheLogOnTheMainThread) {
    pane->showConsole();
    auto* console = pane->console();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->window().get_title(), "Console");
    EXPECT_TRUE(console->window().get_visible());
    pane->showConsole();
    EXPECT_EQ(pane->console(), console) << "asking twice shows the same window";

    // As if opened a second and a half ago.
    console->setInitialDateForTesting(ZRCustomIntegrationsConsoleViewController::Clock::now() -
                                      std::chrono::milliseconds(1500));
    // Logs from a second thread, as the text view may be touched only on the main one. After
    // join() the log call has returned, but the text may appear only once the main loop has run,
    // hence the wait that follows.
    std::thread([] { CustomIntegration::Log::shared().log("found 2 links"); }).join();
    ASSERT_TRUE(apptest::waitFor([&] { return !console->text().empty(); }));
    const std::string text = console->text();
    // rfind with position 0 tests for a prefix. The second decimal is left open: a message handled
    // 40 ms after the date was set reads 1.54 and still passes, so the test allows for a little
    // delay.
    EXPECT_EQ(text.rfind("1.5", 0), 0u) << text;
    EXPECT_NE(text.find(" - found 2 links\n"), std::string::npos) << text;

    struct Case {
        double seconds;
        const char* line;
    };
    // The time is in seconds with two decimals, rounded and not cut off (61.256 gives 61.26), and
    // it is not split into minutes.
    for (const Case& test : {Case{1.5, "1.50 - m\n"}, Case{0, "0.00 - m\n"}, Case{61.256, "61.26 - m\n"}}) {
        EXPECT_EQ(ZRCustomIntegrationsConsoleViewController::line(test.seconds, "m"), test.line);
    }

    // Once the console is gone, messages are dropped (a handler left pointing
    // at it would write into freed memory here).
    ZRPreferencePanesWindowController::destroySharedController();
    // The controller is gone, so its pointer is cleared; pane dangles from here on and is not used
    // again. No expectation follows: the test passes by getting through the log call and the main
    // loop, where a message still queued for the console would be delivered.
    controller = nullptr;
    CustomIntegration::Log::shared().log("after the console");
    testkit::runMainLoopUntilIdle();
}

// ---- The script editor ----

class ScriptEditorUI : public UITestBase {};

// Each case sets a text, colours it and asks for the style at chosen offsets. They cover where
// strings and comments begin and end, which of the two wins when one contains the other's opening
// marks, and what counts as a whole keyword.
TEST_F(ScriptEditorUI, ColoursFollowTheLanguageRules) {
    ZRScriptEditor editor;
    struct Case {
        const char* name;
        std::string text;
        // Character offsets and the style each must have ("" for plain code).
        std::vector<std::pair<int, std::string>> styles;
    };
    const std::string string = "lumora-integration:string";
    const std::string comment = "lumora-integration:comment";
    const std::string keyword = "lumora-integration:keyword";
    // Offsets count characters of the text after C++ has read the literal. In the first case the
    // opening quote is at 4, the backslash at 6 and the escaped quote at 7, so y at 8 and the
    // closing quote at 9 are still string, and b at 12 is plain. In the second the backslashes at
    // 6 and 7 pair up, so the quote at 8 closes the string and "if" at 11 is a keyword.
    const std::vector<Case> cases = {
        {"an escaped quote stays in the string",
         R"(a = "x\"y"; b)",
         {{5, string}, {8, string}, {9, string}, {12, ""}}},
        {"two backslashes end at the quote", R"(a = "x\\"; if)", {{8, string}, {11, keyword}}},
        {"an unterminated string runs to the end", "a = \"open\nstill", {{12, string}}},
        {"an unterminated comment runs to the end", "a /* open\nstill", {{12, comment}}},
        {"slashes in a string start no comment", R"("http://x" var)", {{6, string}, {12, keyword}}},
        {"a quote in a comment starts no string", "// say \"hi\nvar", {{8, comment}, {12, keyword}}},
        {"keywords in strings and comments keep their colour",
         "\"return\" /* if */",
         {{2, string}, {12, comment}}},
        {"single and back quotes are ordinary", "'var' `if`", {{1, keyword}, {7, keyword}}},
        {"a keyword before a parenthesis", "function(x)", {{0, keyword}}},
        {"capitals, suffixes and a dollar sign",
         "Return returned $if @if _if",
         {{0, ""}, {7, ""}, {17, ""}, {21, ""}, {25, ""}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The same editor takes one text after another, so colours left over from the previous
        // case would show up as well.
        editor.setText(test.text);
        // Colours the text now, so the styles can be read without running the main loop.
        editor.highlightNow();
        for (const auto& [offset, style] : test.styles) {
            EXPECT_EQ(editor.styleAt(offset), style) << "at " << offset << " of " << test.text;
        }
    }
}

// The editor is created before the theme preference changes, so it has to follow the change while
// it is open and not just read the preference once. The scheme is checked straight after each
// assignment, with no main loop in between.
TEST_F(ScriptEditorUI, LineNumbersAndTheSchemeFollowTheTheme) {
    auto settings = Gtk::Settings::get_default();
    ASSERT_TRUE(settings);
    // GTK's default settings object is shared by the whole process, so the value is kept and put
    // back below. Otherwise later tests would run in the dark theme.
    const bool wasDark = settings->property_gtk_application_prefer_dark_theme().get_value();
    ZRScriptEditor editor;
    EXPECT_TRUE(gtk_source_view_get_show_line_numbers(GTK_SOURCE_VIEW(editor.textView().gobj())));
    settings->property_gtk_application_prefer_dark_theme() = false;
    EXPECT_EQ(editor.schemeIdentifier(), ZRScriptEditor::kLightSchemeIdentifier);
    settings->property_gtk_application_prefer_dark_theme() = true;
    EXPECT_EQ(editor.schemeIdentifier(), ZRScriptEditor::kDarkSchemeIdentifier);
    settings->property_gtk_application_prefer_dark_theme() = wasDark;

    // The colours are the view's: the text holds no markup.
    editor.setText("var a = \"b\";");
    editor.highlightNow();
    EXPECT_EQ(editor.text(), "var a = \"b\";");
}

// ---- The submission ----

class SubmissionUI : public UITestBase {
protected:
    // Prepares a complete record and the address, so that a test need only fill in the form.
    // GoogleTest builds a new fixture for each test, so the server, the record and the status
    // start afresh.
    void SetUp() override {
        UITestBase::SetUp();
        integration->name = "Site";
        integration->code = "return [];";
        integration->setUrlRegex("^https://site\\.example/");
        // The handler reads status when a request arrives, not when it is registered. A test can
        // therefore still set 500 after SetUp and have the server fail.
        server.handle("/report", [this](const testkit::TestServer::Request&) {
            testkit::TestServer::Response response;
            response.status = status;
            response.body = "ok";
            return response;
        });
        ZRPreferences::shared().set(CustomIntegrationSubmissionViewController::kSubmissionAddressKey,
                                    server.url("/report"));
    }
    void TearDown() override {
        apptest::dismissAlerts();
        UITestBase::TearDown();
    }

    // Puts the form into a state in which it can be sent, if link and email are good. The
    // agreement is ticked here because the submission button stays insensitive without it.
    void fill(CustomIntegrationSubmissionViewController& sheet, const std::string& link,
              const std::string& email) {
        sheet.window().present();
        sheet.linkField().set_text(link);
        sheet.emailField().set_text(email);
        sheet.agreementCheckbox().set_active(true);
    }

    std::shared_ptr<CustomIntegration> integration = std::make_shared<CustomIntegration>();
    testkit::TestServer server;
    int status = 200;
};

// Follows a submission that succeeds: the buttons, the thank-you alert, the dismissal, the fields
// the server received and the address kept for next time.
TEST_F(SubmissionUI, TheFormReachesTheEndpointAndTheAddressIsRememberedAfterSuccess) {
    apptest::AlertAnswerer answers({{"OK"}});
    CustomIntegrationSubmissionViewController sheet(integration);
    bool dismissed = false;
    sheet.setDismissHandler([&] { dismissed = true; });
    EXPECT_FALSE(sheet.submissionButton().get_sensitive()) << "only with the agreement";
    fill(sheet, "https://site.example/watch/1", "someone@example.com");
    EXPECT_TRUE(sheet.submissionButton().get_sensitive());
    sheet.submit();
    // No main loop has run since submit(), so the buttons must be off before it returns. Otherwise
    // a second click could send the form twice or cancel it halfway.
    EXPECT_FALSE(sheet.submissionButton().get_sensitive()) << "neither button while it is sent";
    EXPECT_FALSE(sheet.cancelButton().get_sensitive());
    ASSERT_TRUE(apptest::waitFor([&] { return dismissed; }));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Thank you for the submission!");

    const auto requests = server.requests("/report");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    std::map<std::string, std::string> fields;
    // Gathers the form fields by name. Looking up a missing name in the map gives an empty string,
    // so a field expected to be empty needs a count() as well, as "error" has below.
    for (const auto& [name, value] : requests[0].formFields()) {
        fields[name] = value;
    }
    EXPECT_EQ(fields["message"], "Sample link: https://site.example/watch/1\nComment:\n")
        << "an empty comment";
    EXPECT_EQ(fields["url"], "https://site.example/watch/1");
    EXPECT_EQ(fields["type"], "Custom Integration Submission");
    EXPECT_EQ(fields["app_name"], "Lumora 4");
    EXPECT_EQ(fields["email"], "someone@example.com");
    EXPECT_EQ(fields["attachment_name"], "Site.lci");
    EXPECT_TRUE(fields.count("error") && fields["error"].empty());
    gsize length = 0;
    guchar* decoded = g_base64_decode(fields["attachment"].c_str(), &length);
    // Built with the decoded length, so a zero byte in the attachment would not cut it short. The
    // string owns its copy, which lets the GLib buffer be freed before the text is decoded.
    const std::string attachment(reinterpret_cast<char*>(decoded), length);
    g_free(decoded);
    EXPECT_EQ(CustomIntegration::decode(std::string_view(attachment)), *integration);
    EXPECT_EQ(ZRPreferences::shared().get(VQPreferences::lastEmailAddressUsedKey),
              std::optional<std::string>("someone@example.com"));
}

// The reply is a 500, so the sheet has to stay open with its text and a working button. The
// address must not be remembered either, since that happens only after success.
TEST_F(SubmissionUI, AFailedPostKeepsTheSheetAndForgetsNothing) {
    status = 500;
    apptest::AlertAnswerer answers({{"OK"}});
    CustomIntegrationSubmissionViewController sheet(integration);
    bool dismissed = false;
    sheet.setDismissHandler([&] { dismissed = true; });
    fill(sheet, "https://site.example/watch/1", "someone@example.com");
    sheet.submit();
    // The alert marks the end of the failed request; the checks below would mean nothing while it
    // is still on its way.
    ASSERT_TRUE(apptest::waitFor([&] { return answers.seen().size() == 1; }));
    EXPECT_EQ(answers.seen()[0].message, "Could not post your submission.");
    EXPECT_FALSE(dismissed);
    EXPECT_EQ(sheet.linkField().get_text(), "https://site.example/watch/1");
    EXPECT_TRUE(sheet.submissionButton().get_sensitive()) << "the user can try again";
    EXPECT_EQ(ZRPreferences::shared().get(VQPreferences::lastEmailAddressUsedKey), std::nullopt);
}

TEST_F(SubmissionUI, BadFieldsAndAnInsecureEndpointSendNothing) {
    struct Case {
        const char* name;
        std::string link;
        std::string email;
        std::string endpoint;
        // True when the refusal is shown as an alert, false when it is shown on the field and no
        // alert may appear.
        bool alert;
    };
    const std::vector<Case> cases = {
        {"an empty link", "", "someone@example.com", "", false},
        {"a link with spaces", "not a link", "someone@example.com", "", false},
        {"an empty address", "https://site.example/", "", "", false},
        {"an address without a domain", "https://site.example/", "someone@", "", false},
        {"plain http to a far server", "https://site.example/", "someone@example.com",
         "http://support.example.com/support/report/lumora_url/", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // An empty endpoint keeps the address in use, which is the test server's from SetUp. The
        // far address is not put back, so its case must stay last: after it, a form sent by
        // mistake would no longer reach the server whose requests are counted.
        if (!test.endpoint.empty()) {
            ZRPreferences::shared().set(CustomIntegrationSubmissionViewController::kSubmissionAddressKey,
                                        test.endpoint);
        }
        apptest::AlertAnswerer answers({{"OK"}});
        CustomIntegrationSubmissionViewController sheet(integration);
        fill(sheet, test.link, test.email);
        sheet.submit();
        // Checked right after submit(): the form must be refused before sending starts, not
        // stopped later.
        EXPECT_FALSE(sheet.isSending());
        if (test.alert) {
            ASSERT_TRUE(apptest::waitFor([&] { return answers.seen().size() == 1; }));
            EXPECT_EQ(answers.seen()[0].message, "Could not post your submission.");
        } else {
            EXPECT_TRUE(answers.seen().empty()) << "a bad field is shown on the field";
        }
        // Gives a request that was queued by mistake the chance to go out before the server's list
        // is checked. The list spans the whole loop, so it must still be empty after each case.
        testkit::runMainLoopUntilIdle();
        EXPECT_TRUE(server.requests("/report").empty());
    }
    EXPECT_EQ(CustomIntegrationSubmissionViewController::linkText("site.example/watch/1"),
              std::optional<std::string>("site.example/watch/1"))
        << "a link without a scheme still names the site";
}
