/*
 * Covers the support dialog from the check of a filled-in report to the HTTP request that carries
 * it. The dialog is one shared object, so the tests set the providers, panes and dates they need
 * on it and mostly take them away again. Reports are checked for an address and a message before
 * anything is sent, and the place they are sent to must itself be acceptable. The network tests
 * post to a local test server and wait on the main loop for the result.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VarquineUI/VQSupportDialogWindowController.h"
#include "VarquineUI/VQSupportPanes.h"
#include "VarquineUI/VQUpdateProvider.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

namespace {

using Report = VQSupportDialogWindowController::Report;

TEST(SupportDialogTest, AReportNeedsAnAddressToAnswerAndAMessage) {
    const struct {
        const char* email;
        const char* message;
        bool accepted;
    } cases[] = {
        {"user@example.com", "It fails.", true},
        {"  user@example.com\n", "It fails.", true},
        {"", "It fails.", false},
        {"user", "It fails.", false},
        {"@example.com", "It fails.", false},
        {"user@localhost", "It fails.", false},
        {"us er@example.com", "It fails.", false},
        {"a@b@example.com", "It fails.", false},
        {"user@example.com", " \n ", false},
    };
    for (const auto& c : cases) {
        // problemWithReport returns a problem or nothing, so an accepted report is one for which
        // the result is empty.
        EXPECT_EQ(!VQSupportDialogWindowController::problemWithReport(Report{"p", c.email, c.message}),
                  c.accepted)
            << "'" << c.email << "' / '" << c.message << "'";
    }
    // One character over the limit is enough to be refused.
    const std::string huge(VQSupportDialogWindowController::kMaximumMessageLength + 1, 'x');
    EXPECT_TRUE(VQSupportDialogWindowController::problemWithReport(Report{"p", "user@example.com", huge}));
}

TEST(SupportDialogTest, ReportsGoOnlyToSecureAddresses) {
    EXPECT_TRUE(VQSupportDialogWindowController::isAcceptableReportAddress("https://support.example.com/r"));
    // Plain HTTP is accepted for the loopback address, where the report does not leave the
    // machine; the local test server relies on that.
    EXPECT_TRUE(VQSupportDialogWindowController::isAcceptableReportAddress("http://127.0.0.1:8080/r"));
    EXPECT_FALSE(VQSupportDialogWindowController::isAcceptableReportAddress("http://support.example.com/r"));
    EXPECT_FALSE(VQSupportDialogWindowController::isAcceptableReportAddress("ftp://support.example.com/r"));
    EXPECT_FALSE(VQSupportDialogWindowController::isAcceptableReportAddress("not an address"));
}

TEST(SupportDialogTest, TheVacationNoticeShowsOnlyInsideTheHalfOpenRange) {
    auto& dialog = VQSupportDialogWindowController::shared();
    // The arguments are day, month and year, so the range runs from 3 to 16 February 2023. An
    // impossible day gives an empty result instead of rolling over into March.
    const auto start = VQDateRange::date(3, 2, 2023);
    const auto end = VQDateRange::date(16, 2, 2023);
    ASSERT_TRUE(start && end);
    EXPECT_FALSE(VQDateRange::date(30, 2, 2023)) << "no such day";
    dialog.setKnownVacationDateRange(VQDateRange{*start, *end});
    EXPECT_TRUE(dialog.makeVacationWarning(*start));
    // The start belongs to the range and the end does not: one second before the end still shows
    // the notice, the end itself no longer does.
    EXPECT_TRUE(dialog.makeVacationWarning(*end - std::chrono::seconds(1)));
    EXPECT_FALSE(dialog.makeVacationWarning(*end));
    EXPECT_FALSE(dialog.makeVacationWarning(*start - std::chrono::seconds(1)));

    struct Custom : VQDefaultVacationWarningViewController {
        using VQDefaultVacationWarningViewController::VQDefaultVacationWarningViewController;
        std::string message() const override { return "custom"; }
    };
    // A factory replaces the notice's class. It receives the range that the dialog knows, which is
    // how the custom notice comes to report the same start date below.
    dialog.setCustomVacationWarningViewControllerClass(
        [](const VQDateRange& range) { return std::make_unique<Custom>(range, "CustomNib"); });
    auto notice = dialog.makeVacationWarning(*start + std::chrono::hours(48));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message(), "custom");
    EXPECT_EQ(notice->nibName(), "CustomNib");
    EXPECT_EQ(notice->dateRange().start, *start);
    // Without a known range there is no notice for any date, and the shared dialog does not carry
    // this one into other tests.
    dialog.setKnownVacationDateRange(std::nullopt);
    EXPECT_FALSE(dialog.makeVacationWarning(*start));
}

class Warnings : public VQSettingsWarningProvider {
public:
    std::vector<VQSettingsWarning> potentiallyMisconfiguredSettings() const override {
        ++asked;
        return {{"Proxy Server", "Check it.", "ZRNetworkPreferencesViewController"}};
    }
    // Mutable because the method that counts is const in the interface.
    mutable int asked = 0;
};

class Updates : public VQUpdateProvider {
public:
    void checkForUpdates(const void*) override { ++checks; }
    int checks = 0;
};

class SupportDialogUI : public UITestBase {};

TEST_F(SupportDialogUI, TheDialogAsksForTheWarningsAndOffersTheUpdateCheck) {
    auto& dialog = VQSupportDialogWindowController::shared();
    Warnings warnings;
    Updates updates;
    // The dialog is given plain pointers to these locals, so it does not own them.
    dialog.setSettingsWarningsProvider(&warnings);
    dialog.setUpdateProvider(&updates);
    dialog.setSupportControllers({std::make_shared<VQGenericSupportViewController>(),
                                  std::make_shared<VQShowHelpSupportViewController>()});
    dialog.showSheetDialog(nullptr, nullptr, "");
    EXPECT_TRUE(dialog.isShown());
    // Only a lower bound is checked, so the dialog is free to ask more than once.
    EXPECT_GE(warnings.asked, 1);
    EXPECT_EQ(dialog.settingsWarnings().size(), 1u);
    EXPECT_EQ(dialog.updateProvider(), &updates);

    // A form that is not filled in is not sent.
    dialog.sendFromDialog("", "Help!");
    EXPECT_EQ(dialog.statusText(), "Please enter your e-mail address, so that support can answer you.");
    dialog.close();
    // The dialog outlives this test, so it lets go of both providers before they are destroyed.
    dialog.setSettingsWarningsProvider(nullptr);
    dialog.setUpdateProvider(nullptr);
}

TEST_F(SupportDialogUI, ProvidersThatAreGoneAreNeitherAskedNorOffered) {
    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.setSupportControllers({std::make_shared<VQGenericSupportViewController>()});
    {
        Warnings warnings;
        Updates updates;
        dialog.setSettingsWarningsProvider(&warnings);
        dialog.setUpdateProvider(&updates);
        dialog.showSheetDialog(nullptr, nullptr, "");
        ASSERT_EQ(dialog.settingsWarnings().size(), 1u);
        // The dialog is closed while its providers are still alive. They are deliberately not
        // unset: leaving this block destroys them, and the dialog has to notice by itself.
        dialog.close();
    }
    // As when the application that set them up has gone and a later one shows the dialog.
    EXPECT_EQ(dialog.settingsWarningsProvider(), nullptr);
    EXPECT_EQ(dialog.updateProvider(), nullptr);
    // The list is empty as well, so the one warning collected earlier is not kept after its
    // provider has gone.
    EXPECT_TRUE(dialog.settingsWarnings().empty());
    dialog.showSheetDialog(nullptr, nullptr, "");
    EXPECT_TRUE(dialog.isShown());
    dialog.close();
    dialog.setSupportControllers({});
}

TEST(SupportPanesTest, TheGenericPaneAppendsTheApplicationsTextWhenTheReportIsComposed) {
    VQGenericSupportViewController pane;
    pane.setReportMessage("It does not start.");
    EXPECT_EQ(pane.reportMessage(), "It does not start.");
    std::string summary = "first";
    // The provider is a single slot for the whole class, returned by reference, so it can be
    // assigned. The lambda captures summary by reference, and since summary changes before the
    // message is composed, a text fetched too early would show up as "first".
    VQGenericSupportViewController::additionalReportStringProvider() = [&] { return summary; };
    summary = "read when composed";
    EXPECT_EQ(pane.reportMessage(), "It does not start.\n\nread when composed");
    // The lambda refers to a local variable, so it has to be removed before the test ends. Without
    // a provider the message is the user's text alone.
    VQGenericSupportViewController::additionalReportStringProvider() = nullptr;
    EXPECT_FALSE(VQShowHelpSupportViewController().sendsReports());
}

// The state the report carries, from the application's provider.
class FixedState : public ZRApplicationStateProvider {
public:
    // The report's state text lists this item as "Queue: empty", which the posting test looks for.
    std::vector<ZRApplicationStateItem> stateItems() const override { return {{"Queue", false, "empty"}}; }
};

class SupportReportNet : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        ZRApplicationSetup::shared().setApplicationStateProvider(std::make_shared<FixedState>());
    }
    void TearDown() override {
        // The setup object is shared by the process, so the provider is removed again.
        ZRApplicationSetup::shared().setApplicationStateProvider(nullptr);
        ZRPreferences::resetSharedForTesting();
    }

    // Turns the asynchronous sending into a plain call. The result is empty on success and holds
    // the failure text otherwise, so callers expect false for a report that went out.
    std::optional<std::string> send(const Report& report) {
        bool done = false;
        std::optional<std::string> failure;
        VQSupportDialogWindowController::shared().sendReport(report, [&](std::optional<std::string> result) {
            failure = result;
            done = true;
        });
        // The callback writes to locals of this function, so the function has to keep running the
        // main loop until the callback has been called.
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return done; }));
        return failure;
    }

    testkit::TestServer server;
};

TEST_F(SupportReportNet, AReportIsPostedAsAFormWithTheApplicationsState) {
    server.respond("/report", 200, "thanks");
    // The address is read from the preferences, which is how a test points the dialog at its own
    // server.
    ZRPreferences::shared().set(VQSupportDialogWindowController::kReportAddressKey, server.url("/report"));
    EXPECT_FALSE(send(Report{"ZRURLReportingController", "user@example.com", "It fails & stops."}));
    const auto requests = server.requests("/report");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
    std::map<std::string, std::string> fields;
    // Collecting the fields in a map makes their order in the form irrelevant.
    for (const auto& [name, value] : requests[0].formFields()) {
        fields[name] = value;
    }
    EXPECT_EQ(fields["application"], "com.quenbright.Lumora");
    EXPECT_EQ(fields["pane"], "ZRURLReportingController");
    EXPECT_EQ(fields["email"], "user@example.com");
    // An ampersand separates the fields of a form, so it has to be encoded in the request;
    // otherwise the message would be cut off after "It fails ".
    EXPECT_EQ(fields["message"], "It fails & stops.");
    EXPECT_NE(fields["state"].find("Queue: empty"), std::string::npos) << fields["state"];
    // These two depend on the build and on the stored settings, so only their presence is checked.
    EXPECT_TRUE(fields.contains("version"));
    EXPECT_TRUE(fields.contains("preferences"));
}

TEST_F(SupportReportNet, ARefusedOrUnsafeSendingIsToldAndNothingGoesOutInTheClear) {
    server.respond("/report", 500, "broken");
    ZRPreferences::shared().set(VQSupportDialogWindowController::kReportAddressKey, server.url("/report"));
    auto refused = send(Report{"p", "user@example.com", "text"});
    ASSERT_TRUE(refused);
    // The failure text has to name the HTTP status, so that an answer with an error does not pass
    // for a sent report.
    EXPECT_NE(refused->find("500"), std::string::npos) << *refused;

    // Forgets the refused request above, so that the count at the end covers only the two sends
    // that follow.
    server.clearRequests();
    ZRPreferences::shared().set(VQSupportDialogWindowController::kReportAddressKey,
                                std::string("http://support.example.com/report"));
    // A plain HTTP address on another host fails the address check, and the caller still gets its
    // callback with a reason. The next report also has an unusable e-mail address.
    EXPECT_TRUE(send(Report{"p", "user@example.com", "text"}));
    EXPECT_TRUE(send(Report{"p", "not-an-address", "text"}));
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
