#include <gtest/gtest.h>
#include <gtkmm/stringlist.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQPreferences.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "VarquineUI/VQSupportPanes.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/support/ZRURLReportingController.h"
#include "ui/support/ZRWebPage.h"

namespace {

using Result = ZRURLReportingController::UpdateCheckResult;
using testkit::FakeDownloader;

constexpr const char* kParticularVideo =
    "Please, enter a link that leads to a particular video. Many sites are in languages foreign to me, which "
    "makes it hard for me to find a video to test Lumora with.";
constexpr const char* kDRMMessage =
    "This website is known to encrypt their content using DRM protection that cannot be decrypted.";
constexpr const char* kDirectFileMessage =
    "This link leads directly to some download. Please make sure that you include a link to the original "
    "site "
    "and steps how did you retrieve this link in the message below.";
constexpr const char* kReviewMessage = "Send this report to Lumora's support?";

// The pane in the shared dialog, as the launch sets it up, with an update
// check that answers what the test says and web pages that are only noted.
class URLReportingUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        apptest::dismissAlerts();
        auto& dialog = VQSupportDialogWindowController::shared();
        savedPanes_ = dialog.supportControllers();
        pane_ = std::make_shared<ZRURLReportingController>();
        pane_->setUpdateChecker([this](ZRURLReportingController::UpdateCheckCompletion completion) {
            ++checks;
            completion(updateResult);
        });
        dialog.setSupportControllers({pane_, std::make_shared<VQGenericSupportViewController>()});
        ZRURLReportingController::hostsOfSentReports().clear();
        ZRWebPage::setOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
        ZRPreferences::shared().set(ZRURLReportingController::kReportAddressKey, server.url(kPath));
        server.serve(kPath, "OK");
    }

    void TearDown() override {
        auto& dialog = VQSupportDialogWindowController::shared();
        dialog.close();
        apptest::dismissAlerts();
        dialog.setSupportControllers(savedPanes_);
        pane_.reset();
        ZRURLReportingController::hostsOfSentReports().clear();
        ZRWebPage::setOpener({});
        UITestBase::TearDown();
    }

    ZRURLReportingController& pane() { return *pane_; }

    // The dialog on screen with the pane, a valid address, a message and an
    // answered account question.
    void prepare(const std::string& link, guint account = 1) {
        VQSupportDialogWindowController::shared().showSheetDialog(nullptr, pane_.get(), "");
        testkit::runMainLoopUntilIdle();
        pane().urlField().set_text(link);
        pane().emailField().set_text("someone@example.com");
        pane().messageView().get_buffer()->set_text("It does not download.");
        pane().accountRequiredPopUpButton().set_selected(account);
    }

    std::map<std::string, std::string> postedFields() {
        std::map<std::string, std::string> fields;
        const auto requests = server.requests(kPath);
        if (!requests.empty()) {
            for (const auto& [name, value] : requests.back().formFields()) {
                fields[name] = value;
            }
        }
        return fields;
    }

    static constexpr const char* kPath = "/support/report/lumora_url/";
    testkit::TestServer server;
    Result updateResult = Result::noUpdateAvailable;
    int checks = 0;
    std::vector<std::string> opened;

private:
    std::vector<VQSupportDialogWindowController::Pane> savedPanes_;
    std::shared_ptr<ZRURLReportingController> pane_;
};

TEST_F(URLReportingUI, TheLinkChecksRefuseWhatCannotBeReportedAndPassTheRest) {
    struct Case {
        std::string link;
        // The popover's text for a refused link; else the alerts, in order, and their answers.
        std::string popover;
        std::vector<std::string> alerts;
        std::vector<std::string> answers;
    };
    const std::string supported =
        "This link is supported by Lumora - it failed for you due to some error. Please select that error on "
        "the "
        "list if applicable.";
    const std::vector<Case> cases = {
        {"no link at all", "The entered link isn't valid.", {}, {}},
        {"https://", "The entered link isn't valid.", {}, {}},
        {"https://example.com", kParticularVideo, {}, {}},
        {"https://example.com/", kParticularVideo, {}, {}},
        {"https://example.com/?v=1", kParticularVideo, {}, {}},
        {"https://example.com/#clip", "", {kReviewMessage}, {"Cancel"}},
        {"https://example.com/watch/1", "", {kReviewMessage}, {"Cancel"}},
        // On the edit, and again on Send: nothing more.
        {"https://www.netflix.com/title/1", "", {kDRMMessage, kDRMMessage}, {"OK", "OK"}},
        // A plain suffix: no dot boundary is needed.
        {"https://notnetflix.com/title/1", "", {kDRMMessage, kDRMMessage}, {"OK", "OK"}},
        // Warned once, then asked for the error of a supported link.
        {"https://video.example.org/a.mp4", "", {kDirectFileMessage, supported}, {"OK", "OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // The last case's alerts are gone before this case's answers start.
        apptest::dismissAlerts();
        pane().clear();
        std::vector<apptest::AlertAnswerer::Answer> answerList;
        for (const auto& answer : c.answers) {
            answerList.push_back({answer});
        }
        apptest::AlertAnswerer answers(answerList);
        prepare(c.link);
        if (!c.alerts.empty()) {
            ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() >= c.alerts.size() - 1; }));
        }
        pane().send();
        if (!c.alerts.empty()) {
            ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == c.alerts.size(); }));
        }
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(pane().helpPopoverText(), c.popover);
        EXPECT_EQ(pane().urlField().has_css_class("error"), !c.popover.empty());
        ASSERT_EQ(answers.seen().size(), c.alerts.size());
        for (std::size_t i = 0; i < c.alerts.size(); ++i) {
            EXPECT_TRUE(c.alerts[i].starts_with(answers.seen()[i].message)) << answers.seen()[i].message;
        }
    }
    EXPECT_TRUE(server.requests(kPath).empty());
}

TEST_F(URLReportingUI, ALinkFilledFromADownloadNeedsNoPathAndPostsTheFormWithItsError) {
    auto downloader =
        FakeDownloader::make("https://example.com", ZRError(ZRError::ErrorType::httpError, "404"));
    downloader->start();
    ASSERT_TRUE(downloader->error());
    pane().fill(*downloader);
    EXPECT_FALSE(pane().urlField().get_sensitive());
    EXPECT_FALSE(pane().errorTypePopUpButton().get_sensitive());
    EXPECT_EQ(pane().selectedErrorType(), ZRError::ErrorType::httpError);
    EXPECT_EQ(
        pane().messageView().get_buffer()->get_text(),
        "Hello,\n\nthis link seems to have failed. Lumora reports that 'httpError - 404'. Please, try to fix "
        "it.\n\nBest regards,\n\n");

    apptest::AlertAnswerer answers({{"Send Report"}});
    VQSupportDialogWindowController::shared().showSheetDialog(nullptr, &pane(), "");
    pane().emailField().set_text("someone@example.com");
    pane().accountRequiredPopUpButton().set_selected(2);
    testkit::runMainLoopUntilIdle();
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return !server.requests(kPath).empty(); }));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, kReviewMessage);
    const auto fields = postedFields();
    EXPECT_EQ(server.requests(kPath).back().method, "POST");
    EXPECT_EQ(fields.at("url"), "https://example.com");
    EXPECT_EQ(fields.at("error"),
              "httpError - 404 [" + std::string(FakeDownloader::classDescriptor().name) + "]");
    EXPECT_EQ(fields.at("type"), "URL Request");
    EXPECT_EQ(fields.at("app_name"), "Lumora 4");
    EXPECT_EQ(fields.at("email"), "someone@example.com");
    EXPECT_FALSE(fields.at("app_version").empty());
    EXPECT_FALSE(fields.at("os_version").empty());
    EXPECT_TRUE(fields.at("message").ends_with("\n\n====================\nLogin Required: true\n" +
                                               ZRPreferencesUI::shortenedLogString()))
        << fields.at("message");
    EXPECT_FALSE(fields.contains("attachment"));
    EXPECT_FALSE(fields.contains("attachment_name"));
    EXPECT_EQ(fields.size(), 8u);
    // What the user saw names every field, the settings summary and the address included.
    ASSERT_TRUE(apptest::waitFor([&] { return !ZRURLReportingController::hostsOfSentReports().empty(); }));
    EXPECT_EQ(ZRURLReportingController::hostsOfSentReports(), std::vector<std::string>{"example.com"});
    EXPECT_EQ(ZRPreferences::shared().get(VQPreferences::lastEmailAddressUsedKey),
              std::optional<std::string>("someone@example.com"));
}

TEST_F(URLReportingUI, ATypedReportCarriesItsAttachmentAndTheSameSiteCannotBeReportedTwice) {
    const auto file = testkit::TemporaryHome::root() / "shot.png";
    testkit::writeFile(file, "PNG");
    {
        apptest::AlertAnswerer answers({{"Send Report"}});
        prepare("https://user:secret@www.example.com/watch?v=1&token=abc");
        ASSERT_TRUE(pane().attachFile(file));
        testkit::runMainLoopUntilIdle();
        EXPECT_TRUE(pane().messageScroller().get_visible()) << "an answer shows the message area";
        pane().send();
        ASSERT_TRUE(
            apptest::waitFor([&] { return !ZRURLReportingController::hostsOfSentReports().empty(); }));
    }
    const auto fields = postedFields();
    EXPECT_EQ(fields.at("attachment"), "UE5H");
    EXPECT_EQ(fields.at("attachment_name"), "shot.png");
    EXPECT_EQ(fields.at("error"), "unknown");
    EXPECT_TRUE(
        fields.at("message").starts_with("It does not download.\n\n====================\nLogin Required: "
                                         "false\n"));
    // The link's password and token never leave.
    EXPECT_EQ(fields.at("url").find("secret"), std::string::npos) << fields.at("url");
    EXPECT_EQ(fields.at("url").find("abc"), std::string::npos) << fields.at("url");

    // Another link of the same host text is refused; another subdomain is not.
    apptest::AlertAnswerer answers({{"Cancel"}});
    prepare("https://www.example.com/other");
    pane().send();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(pane().helpPopoverText().starts_with("You have already sent a report for this site."));
    EXPECT_TRUE(answers.seen().empty());
    prepare("https://media.example.com/other");
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(answers.seen()[0].message, kReviewMessage);
    EXPECT_EQ(server.requests(kPath).size(), 1u) << "a cancelled review sends nothing";
}

TEST_F(URLReportingUI, NothingIsSentWhenTheUserCancelsTheReview) {
    apptest::AlertAnswerer answers({{"Cancel"}});
    prepare("https://example.com/watch/1");
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(server.requests(kPath).empty());
    EXPECT_TRUE(ZRURLReportingController::hostsOfSentReports().empty());
}

TEST_F(URLReportingUI, TheUpdateGateLetsAReportGoOnlyWhenLumoraIsUpToDate) {
    struct Case {
        Result result;
        std::string alert;
        bool sendEnabled;
    };
    const std::vector<Case> cases = {
        {Result::updateAvailable,
         "An update is available. Please update your copy of Lumora and try the download again before "
         "submitting a report.",
         false},
        {Result::checkFailed, "Lumora cannot check if there are updates available.", true},
        {Result::noUpdateAvailable, kReviewMessage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        apptest::dismissAlerts();
        VQSupportDialogWindowController::shared().close();
        pane().clear();
        updateResult = c.result;
        checks = 0;
        apptest::AlertAnswerer answers({{c.result == Result::noUpdateAvailable ? "Cancel" : "OK"}});
        prepare("https://example.com/watch/1");
        EXPECT_EQ(checks, 1) << "each appearance checks";
        // A failed check on appearance says nothing; an update found says so at once.
        if (c.result == Result::updateAvailable) {
            ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        } else {
            testkit::runMainLoopFor(std::chrono::milliseconds(100));
            EXPECT_TRUE(answers.seen().empty());
            pane().send();
            ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        }
        EXPECT_TRUE(c.alert.starts_with(answers.seen().back().message)) << answers.seen().back().message;
        EXPECT_EQ(checks, c.result == Result::checkFailed ? 2 : 1) << "a failed check is asked again by Send";
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(pane().didFindUpdates(), c.result == Result::updateAvailable);
        EXPECT_EQ(pane().didCheckForUpdates(), c.result != Result::checkFailed);
    }
    EXPECT_TRUE(server.requests(kPath).empty());
}

TEST_F(URLReportingUI, AnUnansweredAccountQuestionOnlyShakesAndASupportedLinkAsksForItsError) {
    apptest::AlertAnswerer answers({{"OK"}});
    prepare("https://example.com/watch/1", 0);
    pane().send();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_FALSE(pane().messageScroller().get_visible());

    // A direct file is supported: an error must be chosen, or declared absent.
    pane().urlField().set_text("https://example.com/clip.mp4");
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_TRUE(std::string(kDirectFileMessage).starts_with(answers.seen()[0].message))
        << "the link's edit warns at once";
    EXPECT_TRUE(pane().errorTypeContainerView().get_visible());
    ASSERT_NE(pane().downloaderClass(), nullptr);
    answers.add({"No Error is Displayed"});
    answers.add({"Cancel"});
    pane().accountRequiredPopUpButton().set_selected(1);
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 3; }));
    EXPECT_TRUE(answers.seen()[1].message.starts_with("This link is supported by Lumora"));
    EXPECT_EQ(answers.seen()[2].message, kReviewMessage);
    EXPECT_EQ(pane().errorText(), "unknown [" + std::string(pane().downloaderClass()->name) + "]");
}

TEST_F(URLReportingUI, TheDRMWarningCountsPerReportAndTheThirdIsPlain) {
    apptest::AlertAnswerer answers({{"OK"}, {"OK"}, {"More Information..."}});
    prepare("https://www.hulu.com/watch/1");
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 2; }));
    pane().send();
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 3; }));
    EXPECT_EQ(answers.seen()[0].message, kDRMMessage);
    EXPECT_EQ(answers.seen()[1].message, kDRMMessage);
    EXPECT_EQ(answers.seen()[2].message,
              "Oh, come on! What's the point of reporting something that is known not to work?!");
    EXPECT_EQ(pane().drmWarningCount(), 3);
    ASSERT_TRUE(apptest::waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.quenbright.com/lumora/help/drm"});
    pane().clear();
    EXPECT_EQ(pane().drmWarningCount(), 0);
    EXPECT_TRUE(server.requests(kPath).empty());
}

TEST_F(URLReportingUI, ClearResetsEverythingAFillSet) {
    auto downloader =
        FakeDownloader::make("https://example.com/a.mp4", ZRError(ZRError::ErrorType::network, "offline"));
    downloader->start();
    {
        apptest::AlertAnswerer answers({{"OK"}});
        pane().fill(*downloader);
        pane().accountRequiredPopUpButton().set_selected(1);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; })) << "a direct file warns";
    }
    const auto file = testkit::TemporaryHome::root() / "log.txt";
    testkit::writeFile(file, "log");
    ASSERT_TRUE(pane().attachFile(file));
    ASSERT_TRUE(pane().error());
    ASSERT_NE(pane().downloaderClass(), nullptr);
    EXPECT_TRUE(pane().didWarnAboutDirectFile());

    pane().clear();
    EXPECT_TRUE(pane().urlField().get_sensitive());
    EXPECT_EQ(pane().urlField().get_text(), "");
    EXPECT_EQ(pane().messageView().get_buffer()->get_text(), "");
    EXPECT_EQ(pane().userMessage(), "");
    EXPECT_TRUE(pane().errorTypePopUpButton().get_sensitive());
    EXPECT_EQ(pane().selectedErrorType(), std::nullopt);
    EXPECT_EQ(pane().accountRequiredPopUpButton().get_selected(), 0u);
    EXPECT_FALSE(pane().attachment());
    EXPECT_FALSE(pane().messageLabel().get_visible());
    EXPECT_FALSE(pane().messageScroller().get_visible());
    EXPECT_FALSE(pane().attachmentLabel().get_visible());
    EXPECT_FALSE(pane().attachmentEnclosingView().get_visible());
    EXPECT_FALSE(pane().didWarnAboutDirectFile());
    // An earlier download's error and class never reach a later report.
    EXPECT_FALSE(pane().error());
    EXPECT_EQ(pane().downloaderClass(), nullptr);
    EXPECT_FALSE(pane().errorTypeContainerView().get_visible());
    EXPECT_EQ(pane().errorText(), "unknown");
}

TEST_F(URLReportingUI, TypingALinkTrimsItAndPicksTheErrorOfItsQueuedDownload) {
    auto downloader =
        FakeDownloader::make("https://example.com/b.mp4", ZRError(ZRError::ErrorType::diskFull, "full"));
    ZRDownloadsController::shared().addDownloaders({downloader});
    downloader->start();
    testkit::runMainLoopUntilIdle();
    ASSERT_TRUE(downloader->error());
    apptest::AlertAnswerer answers({{"OK"}});
    prepare("  https://example.com/b.mp4\n");
    EXPECT_EQ(pane().urlField().get_text(), "https://example.com/b.mp4");
    EXPECT_EQ(pane().selectedErrorType(), ZRError::ErrorType::diskFull);
    EXPECT_TRUE(pane().errorTypePopUpButton().get_sensitive());
    EXPECT_FALSE(pane().error()) << "only a fill from the download takes its error";
    ZRDownloadsController::shared().removeDownloaders({downloader});
}

TEST_F(URLReportingUI, TheDialogOpensOnTheFilledPaneAndShowURLReportingOnlySelectsIt) {
    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.selectController(dialog.supportControllers()[1].get());
    ZRSupportDialog::showURLReporting(dialog);
    EXPECT_FALSE(dialog.isShown());
    EXPECT_EQ(dialog.selectedController(), &pane());

    dialog.selectController(dialog.supportControllers()[1].get());
    auto downloader =
        FakeDownloader::make("https://example.com/watch", ZRError(ZRError::ErrorType::unknown, "x"));
    downloader->start();
    ZRSupportDialog::reportDownloader(dialog, downloader);
    EXPECT_TRUE(dialog.isShown());
    EXPECT_EQ(dialog.selectedController(), &pane());
    EXPECT_EQ(pane().reportedURL(), std::optional<std::string>("https://example.com/watch"));
    EXPECT_EQ(pane().paneView()->get_parent() != nullptr, true);
    dialog.close();

    ZRSupportDialog::showDialogReportingURL(dialog, apptest::url("https://example.com/page"),
                                            "Please add it.");
    EXPECT_TRUE(dialog.isShown());
    EXPECT_TRUE(pane().urlField().get_sensitive());
    EXPECT_EQ(pane().messageView().get_buffer()->get_text(), "Please add it.");
    EXPECT_FALSE(pane().error()) << "a fill from a link forgets the download's error";
}

}  // namespace

namespace {

class ReportLinkMenuUI : public apptest::AppDelegateUITest {
protected:
    void TearDown() override {
        VQSupportDialogWindowController::shared().close();
        apptest::dismissAlerts();
        AppDelegateUITest::TearDown();
    }
};

TEST_F(ReportLinkMenuUI, HelpReportALinkShowsTheDialogOnTheReportPane) {
    delegate->setupSupport();
    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.close();
    dialog.selectController(dialog.supportControllers()[1].get());
    ASSERT_TRUE(ZRApplicationActions::activate("report-link"));
    EXPECT_TRUE(dialog.isShown());
    EXPECT_NE(dynamic_cast<ZRURLReportingController*>(dialog.selectedController()), nullptr);
}

}  // namespace
