#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRAboutWindow/ZRAboutWindowController.h"
#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppDelegateFixture.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestServer.h"
#include "ui/ZRUIActionNames.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/support/ZRURLReportingController.h"

using apptest::ScriptedDownloader;
using Goal = ScriptedDownloader::Goal;

namespace {

class AppDelegateActionsUI : public apptest::AppDelegateUITest {
protected:
    void TearDown() override {
        VQSupportDialogWindowController::shared().close();
        // The report pane warns about direct links; those warnings end with the test.
        apptest::dismissAlerts();
        ZRDebugMenu::setLoggingEnabled(false);
        AppDelegateUITest::TearDown();
    }

    // Queues downloads in the given states, in order.
    std::vector<std::shared_ptr<ScriptedDownloader>> fillQueue(const std::vector<Goal>& goals) {
        std::vector<std::shared_ptr<ScriptedDownloader>> made;
        std::vector<std::shared_ptr<ZRDownloader>> downloaders;
        for (std::size_t i = 0; i < goals.size(); ++i) {
            made.push_back(
                ScriptedDownloader::inState("https://example.com/" + std::to_string(i) + ".mp4", goals[i]));
            downloaders.push_back(made.back());
        }
        ZRDownloadsController::shared().addDownloaders(downloaders);
        testkit::runMainLoopUntilIdle();
        for (std::size_t i = 0; i < goals.size(); ++i) {
            EXPECT_EQ(made[i]->state(), stateOf(goals[i])) << i;
        }
        return made;
    }

    static ZRDownloader::State stateOf(Goal goal) {
        switch (goal) {
            case Goal::processing:
                return ZRDownloader::State::processing;
            case Goal::ready:
                return ZRDownloader::State::ready;
            case Goal::paused:
                return ZRDownloader::State::paused;
            case Goal::downloading:
                return ZRDownloader::State::downloading;
            case Goal::finished:
            case Goal::failed:
                return ZRDownloader::State::finished;
        }
        return ZRDownloader::State::ready;
    }

    std::vector<std::string> remaining() {
        std::vector<std::string> names;
        for (const auto& downloader : queue()) {
            names.push_back(downloader->url().lastPathComponent());
        }
        return names;
    }
};

TEST_F(AppDelegateActionsUI, ClearFinishedRemovesOnlySuccessfulDownloadsAndRefreshesTheDock) {
    fillQueue({Goal::finished, Goal::failed, Goal::ready});
    auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
    dock.setProgressValue(0.7);
    delegate->clearFinishedDownloads();
    EXPECT_EQ(remaining(), (std::vector<std::string>{"1.mp4", "2.mp4"}));
    EXPECT_DOUBLE_EQ(dock.progressValue(), ZRDownloadsController::shared().progressValue());

    // Nothing to remove: the Dock is refreshed all the same.
    dock.setProgressValue(0.7);
    delegate->clearFinishedDownloads();
    EXPECT_EQ(remaining().size(), 2u);
    EXPECT_DOUBLE_EQ(dock.progressValue(), ZRDownloadsController::shared().progressValue());
}

TEST_F(AppDelegateActionsUI, ClearInactiveKeepsPausedAndRunningDownloads) {
    fillQueue({Goal::processing, Goal::ready, Goal::paused, Goal::downloading, Goal::finished, Goal::failed});
    delegate->clearInactiveDownloads();
    EXPECT_EQ(remaining(), (std::vector<std::string>{"2.mp4", "3.mp4"}));
}

TEST_F(AppDelegateActionsUI, PauseAllAsksTheEngineOnlyWhileSomethingRuns) {
    auto made = fillQueue({Goal::ready, Goal::downloading});
    delegate->pauseAllDownloaders();
    EXPECT_EQ(made[1]->state(), ZRDownloader::State::paused);
    engine.events.clear();
    delegate->pauseAllDownloaders();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(engine.events.empty());
}

TEST_F(AppDelegateActionsUI, QuitAsksOnlyWhileADownloadIsPausedOrRunning) {
    struct Case {
        std::vector<Goal> queue;
        bool asks;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{Goal::processing, Goal::ready, Goal::finished, Goal::failed}, false},
        {{Goal::ready, Goal::paused}, true},
        {{Goal::finished, Goal::downloading, Goal::paused}, true},
    };
    for (const auto& c : cases) {
        auto& engineQueue = ZRDownloadsController::shared();
        engineQueue.removeDownloaders(engineQueue.downloaders());
        fillQueue(c.queue);
        {
            apptest::AlertAnswerer answers({{"Cancel"}});
            EXPECT_EQ(delegate->applicationShouldTerminate(),
                      c.asks ? ZRApplication::TerminateReply::Cancel : ZRApplication::TerminateReply::Now);
            ASSERT_EQ(answers.seen().size(), c.asks ? 1u : 0u);
            if (c.asks) {
                const auto& alert = answers.seen()[0];
                EXPECT_EQ(alert.message,
                          "There are still some downloads in progress. Do you really want to quit?");
                EXPECT_EQ(alert.informative, "The downloads cannot be resumed and will hence be aborted.");
                EXPECT_EQ(alert.buttons.size(), 2u);
            }
        }
        if (c.asks) {
            apptest::AlertAnswerer answers({{"Quit"}});
            EXPECT_EQ(delegate->applicationShouldTerminate(), ZRApplication::TerminateReply::Now);
            EXPECT_EQ(answers.seen().size(), 1u);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(ZRDownloadsController::shared().configuration().queueFile));
}

TEST_F(AppDelegateActionsUI, AnUpdateCheckUnderWayIsASecondQuestion) {
    testkit::TestServer server;
    server.route("/feed", {.body = R"({"version": "0.0.1"})",
                           .contentType = "application/json",
                           .delay = std::chrono::milliseconds(20000)});
    ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey, server.url("/feed"));
    ASSERT_TRUE(PLUpdateProvider::shared().checkForUpdatesInBackground([](const auto&) {}));
    ASSERT_TRUE(PLUpdateProvider::shared().isCurrentlyDownloadingOrInstallingUpdate());
    fillQueue({Goal::paused});

    {
        apptest::AlertAnswerer answers({{"Quit"}, {"Cancel"}});
        EXPECT_EQ(delegate->applicationShouldTerminate(), ZRApplication::TerminateReply::Cancel);
        ASSERT_EQ(answers.seen().size(), 2u);
        EXPECT_EQ(answers.seen()[1].message, "There is an update in progress. Do you really want to quit?");
    }
    {
        apptest::AlertAnswerer answers({{"Quit"}, {"Quit"}});
        EXPECT_EQ(delegate->applicationShouldTerminate(), ZRApplication::TerminateReply::Now);
        EXPECT_EQ(answers.seen().size(), 2u);
    }
    server.stop();
    apptest::waitFor([] { return !PLUpdateProvider::shared().isCurrentlyDownloadingOrInstallingUpdate(); },
                     30);
}

// ---- Failure routing ----

struct FailureCase {
    std::string name;
    std::optional<ZRError::ErrorType> kind;
    bool proxy;
    // The alert's message, or empty for the support dialog's report pane.
    std::string message;
    std::vector<std::string> buttons;
};

TEST_F(AppDelegateActionsUI, EachFailureGetsItsAdviceOrGoesToTheReport) {
    // Where the Support button is in this window: its header bar, in this desktop's words.
    const std::string supportHint =
        "You can open the support dialog with the Support button, the question mark at the right end of "
        "this window's header bar.";
    const std::vector<FailureCase> cases = {
        {"drm",
         ZRError::ErrorType::drmProtected,
         true,
         "This video is DRM protected and cannot be downloaded.",
         {"More Information...", "OK"}},
        {"retry advised",
         ZRError::ErrorType::retryAdvised,
         true,
         "Please try the download again. If the error persists, please report this issue using the support "
         "dialog.",
         {"OK", "Try Again"}},
        {"network with a proxy",
         ZRError::ErrorType::network,
         true,
         "You have a proxy server set up in Preferences and this error simply means that Lumora was not able "
         "to "
         "download content for this website. This usually points to a misconfigured proxy server - please "
         "verify "
         "your proxy settings in Preferences.",
         {"OK", "Open Preferences"}},
        {"network",
         ZRError::ErrorType::network,
         false,
         "Please check your Internet connection and try the download again. If you use Little Snitch or "
         "Hands Off!, "
         "make sure you don't block any Internet access for Lumora with it. Ensure that there isn't a "
         "firewall on "
         "the network that may block certain sites. If the error persists, please report this issue using "
         "the "
         "support dialog.",
         {"Enable Logging and Try Again", "OK"}},
        {"cancelled", ZRError::ErrorType::cancelled, false, "", {}},
        {"http error", ZRError::ErrorType::httpError, true, "", {}},
        {"retryable", ZRError::ErrorType::retryable, false, "", {}},
        {"no error", std::nullopt, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxy) {
            ZRPreferences::shared().set(
                ZRCorePreferences::proxy,
                ZRDownloadCenter::ProxyConfiguration{
                    "proxy.example", 3128, ZRDownloadCenter::ProxyConfiguration::ProxyType::http, {}});
        } else {
            ZRPreferences::shared().set(ZRCorePreferences::proxy, std::nullopt);
        }
        std::shared_ptr<ScriptedDownloader> downloader;
        if (c.kind) {
            downloader = ScriptedDownloader::make("https://example.com/f.mp4", ZRError(*c.kind, "it failed"));
            downloader->start();
        } else {
            downloader = ScriptedDownloader::inState("https://example.com/f.mp4", Goal::finished);
        }
        auto& dialog = VQSupportDialogWindowController::shared();
        dialog.close();
        apptest::AlertAnswerer answers({{"OK"}});
        delegate->reportDownloaderFailure(downloader);
        if (c.message.empty()) {
            EXPECT_TRUE(dialog.isShown());
            auto* pane = dynamic_cast<ZRURLReportingController*>(dialog.selectedController());
            ASSERT_NE(pane, nullptr);
            EXPECT_EQ(pane->reportedURL(), std::optional<std::string>("https://example.com/f.mp4"));
            // The pane asks for the page the direct link came from.
            ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
            EXPECT_TRUE(answers.seen()[0].message.starts_with("This link leads directly to some download."))
                << answers.seen()[0].message;
            continue;
        }
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        const auto& alert = answers.seen()[0];
        // Long advice shows its first sentence as the heading, the rest in the body.
        const auto shown = ZRAlert::presentation(c.message, "");
        EXPECT_EQ(alert.message, shown.heading);
        EXPECT_TRUE(alert.informative.starts_with(shown.body)) << alert.informative;
        if (c.kind == ZRError::ErrorType::retryAdvised) {
            EXPECT_TRUE(alert.informative.ends_with(supportHint)) << alert.informative;
        }
        auto buttons = alert.buttons;
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_FALSE(dialog.isShown());
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(downloader->starts, 1) << "OK changes nothing";
    }
}

TEST_F(AppDelegateActionsUI, TheFailureAlertsButtonsDoWhatTheySay) {
    {
        auto downloader = ScriptedDownloader::make("https://example.com/d.mp4",
                                                   ZRError(ZRError::ErrorType::drmProtected, "encrypted"));
        downloader->start();
        apptest::AlertAnswerer answers({{"More Information..."}});
        delegate->reportDownloaderFailure(downloader);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_FALSE(answers.seen()[0].modalToMainWindow) << "the main window is hidden: a modal alert";
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(opened, std::vector<std::string>{
                              ZRPreferences::shared().get(ZRAppDelegate::kDRMArticleAddressKey)});
    }
    delegate->showMainWindow();
    testkit::runMainLoopUntilIdle();
    {
        auto downloader = ScriptedDownloader::make("https://example.com/r.mp4",
                                                   ZRError(ZRError::ErrorType::retryAdvised, "again"));
        downloader->start();
        apptest::AlertAnswerer answers({{"Try Again"}});
        delegate->reportDownloaderFailure(downloader);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_TRUE(answers.seen()[0].modalToMainWindow) << "a sheet on the visible main window";
        EXPECT_TRUE(apptest::waitFor([&] { return downloader->starts == 2; }));
    }
    {
        ZRDebugMenu::setLoggingEnabled(false);
        auto downloader = ScriptedDownloader::make("https://example.com/n.mp4",
                                                   ZRError(ZRError::ErrorType::network, "offline"));
        downloader->start();
        apptest::AlertAnswerer answers({{"Enable Logging and Try Again"}});
        delegate->reportDownloaderFailure(downloader);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_TRUE(apptest::waitFor([&] { return downloader->starts == 2; }));
        EXPECT_TRUE(ZRDebugLogging::enabled.load());
    }
    {
        delegate->setupPreferences();
        ZRPreferences::shared().set(
            ZRCorePreferences::proxy,
            ZRDownloadCenter::ProxyConfiguration{
                "proxy.example", 3128, ZRDownloadCenter::ProxyConfiguration::ProxyType::http, {}});
        auto downloader = ScriptedDownloader::make("https://example.com/p.mp4",
                                                   ZRError(ZRError::ErrorType::network, "offline"));
        downloader->start();
        apptest::AlertAnswerer answers({{"Open Preferences"}});
        delegate->reportDownloaderFailure(downloader);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_TRUE(apptest::waitFor(
            [] { return ZRPreferencePanesWindowController::shared()->window().get_visible(); }));
        EXPECT_EQ(downloader->starts, 1);
        ZRPreferencePanesWindowController::shared()->close();
    }
}

TEST_F(AppDelegateActionsUI, TheReportCarriesNoCredentialsOfTheDownload) {
    auto downloader = ScriptedDownloader::make("https://alice:hunter2@example.com/v.mp4?token=abc123&id=7",
                                               ZRError(ZRError::ErrorType::httpError, "Forbidden"));
    downloader->setCookies("session=cookie-value-42");
    downloader->start();
    ZRDownloadCenter::ProxyConfiguration proxy{
        "proxy.example", 3128, ZRDownloadCenter::ProxyConfiguration::ProxyType::http,
        ZRDownloadCenter::ProxyConfiguration::Credentials{"bob", "proxy-pass-9"}};
    ZRPreferences::shared().set(ZRCorePreferences::proxy, proxy);
    ZRCorePreferences::setProxyPassword("proxy-pass-9");
    delegate->reportDownloaderFailure(downloader);
    const std::string report = VQSupportDialogWindowController::shared().shownMessage();
    EXPECT_NE(report.find("example.com/v.mp4"), std::string::npos) << report;
    EXPECT_NE(report.find("-----"), std::string::npos) << "the settings summary comes along";
    for (const char* secret : {"hunter2", "abc123", "cookie-value-42", "proxy-pass-9"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in\n" << report;
    }
    ZRCorePreferences::setProxyPassword("");
}

// ---- Login, search, quick start, about, pages ----

TEST_F(AppDelegateActionsUI, TheLoginPromptOpensTheLoginBrowserOnAFixedUpAddress) {
    std::mutex mutex;
    std::vector<std::string> logins;
    delegate->setLoginRunner([&](const URL& url) {
        std::lock_guard lock(mutex);
        logins.push_back(url.absoluteString());
    });
    const auto loginCount = [&] {
        std::lock_guard lock(mutex);
        return logins.size();
    };
    {
        apptest::AlertAnswerer answers({{"Go", std::string("httpbin.org/cookies")}});
        delegate->showLoginDialogForURL();
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        EXPECT_EQ(answers.seen()[0].message, "Enter URL to load:");
        ASSERT_TRUE(apptest::waitFor([&] { return loginCount() == 1; }));
        EXPECT_EQ(logins[0], "http://httpbin.org/cookies");
    }
    {
        apptest::AlertAnswerer answers({{"Go", std::string("[")}, {"OK"}});
        delegate->showLoginDialogForURL();
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 2; }));
        EXPECT_EQ(answers.seen()[1].message, "This URL seems to be invalid.");
        EXPECT_EQ(answers.seen()[1].informative, "Please, enter the full URL including the http:// prefix.");
    }
    {
        apptest::AlertAnswerer answers({{"Cancel", std::string("example.com")}});
        delegate->showLoginDialogForURL();
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(loginCount(), 1u) << "no login browser after Cancel";
    }
}

TEST_F(AppDelegateActionsUI, SearchOpensAndClosesOnePopoverUnderItsButton) {
    delegate->showMainWindow();
    testkit::runMainLoopUntilIdle();
    delegate->search();
    testkit::runMainLoopUntilIdle();
    auto* content = delegate->searchController();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(delegate->searchPopover().get_visible());
    EXPECT_EQ(delegate->searchPopover().get_parent(), delegate->searchButton());
    delegate->search();
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(delegate->searchPopover().get_visible());
    delegate->search();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(delegate->searchPopover().get_visible());
    EXPECT_EQ(delegate->searchController(), content) << "made once";
    delegate->searchPopover().popdown();
}

TEST_F(AppDelegateActionsUI, TheQuickStartRunsModallyWithoutTheAgreement) {
    auto& intro = ZRIntroWindowController::shared();
    bool ranModally = false;
    Glib::signal_timeout().connect_once(
        [&] {
            ranModally = ZRApplication::shared().isRunningModal() && intro.window().get_visible();
            g_signal_emit_by_name(intro.skipButton().gobj(), "clicked");
        },
        100);
    delegate->showQuickStart();
    EXPECT_TRUE(ranModally);
    EXPECT_FALSE(intro.showsAgreement());
    EXPECT_FALSE(intro.window().get_visible());
}

TEST_F(AppDelegateActionsUI, TheAboutWindowCarriesTheAcknowledgementsAndTheSupportLink) {
    delegate->showAboutWindow();
    auto& about = ZRAboutWindowController::shared();
    EXPECT_EQ(about.acknowledgmentText(),
              "This software uses libraries from the FFmpeg project under the LGPLv2.1.\n\n"
              "This software uses code of LAME licensed under LGPL.\n\n"
              "This software uses code of Vorbis licensed under BSD.\n\n"
              "This software uses code of OpenH264 licensed under BSD.");
    EXPECT_EQ(about.delegate(), delegate.get());
    EXPECT_TRUE(about.window().get_visible());
    about.close();
}

TEST_F(AppDelegateActionsUI, ThePagesOpenTheirSettingsAndOnlyWebAddresses) {
    delegate->openEULA();
    delegate->showReleaseNotes();
    delegate->openFBSite();
    delegate->openMUSite();
    EXPECT_EQ(opened,
              (std::vector<std::string>{
                  "https://www.quenbright.com/lumora/license", "https://www.quenbright.com/lumora/releases",
                  "https://www.facebook.com/quenbright", "https://www.quenbright.com/"}));
    opened.clear();
    ZRPreferences::shared().set(ZRAppDelegate::kReleaseNotesAddressKey, std::string("file:///etc/passwd"));
    delegate->showReleaseNotes();
    EXPECT_TRUE(opened.empty());
}

TEST_F(AppDelegateActionsUI, TheRatingsPromptOffersTheSocialNetworkPage) {
    {
        apptest::AlertAnswerer answers({{"Cancel"}});
        delegate->askForRatings();
        EXPECT_TRUE(opened.empty());
    }
    apptest::AlertAnswerer answers({{"Open Facebook Page"}});
    delegate->askForRatings();
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.facebook.com/quenbright"});
}

TEST_F(AppDelegateActionsUI, ViewsReachTheDelegateThroughItsApplicationActions) {
    auto made = fillQueue({Goal::failed, Goal::downloading});
    auto& dock = ZRLumoraDockProgress::lumoraDockIconProgress();
    dock.setProgressValue(0.7);
    EXPECT_TRUE(ZRApplicationActions::activate(ZRUIActionNames::kUpdateDockProgress));
    EXPECT_DOUBLE_EQ(dock.progressValue(), ZRDownloadsController::shared().progressValue());

    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.close();
    EXPECT_TRUE(ZRApplicationActions::activate(ZRUIActionNames::kReportDownloadFailure, made[0]->uuid()));
    EXPECT_TRUE(dialog.isShown());
    auto* pane = dynamic_cast<ZRURLReportingController*>(dialog.selectedController());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->reportedURL(), std::optional<std::string>("https://example.com/0.mp4"));
    dialog.close();
    // A download that left the queue meanwhile is no report.
    EXPECT_TRUE(ZRApplicationActions::activate(ZRUIActionNames::kReportDownloadFailure, "no-such-download"));
    EXPECT_FALSE(dialog.isShown());

    apptest::AlertAnswerer answers({{"Open Facebook Page"}});
    EXPECT_TRUE(ZRApplicationActions::activate(ZRUIActionNames::kAskForRatings));
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.facebook.com/quenbright"});

    // Every action a view or the status item triggers is one the delegate serves.
    for (const char* name :
         {"about", "check-for-updates", "clear-finished", "clear-inactive", "delayed-start", "help",
          "import-from-file", "login", "preferences", "release-notes", "show-history", "support",
          ZRUIActionNames::kScheduleNotification}) {
        EXPECT_TRUE(ZRApplicationActions::lookup(name)) << name;
    }

    // None outlives the delegate: a view then reaches nothing, as with no delegate at all.
    delegate.reset();
    EXPECT_FALSE(ZRApplicationActions::lookup(ZRUIActionNames::kAskForRatings));
    EXPECT_FALSE(ZRApplicationActions::activate("clear-finished"));
}

// ---- Units ----

TEST(AppDelegateLoginTest, TypedAddressesGetAWebSchemeWhereTheyLackOne) {
    struct Case {
        std::string typed, expected;
    };
    const Case cases[] = {
        {"//example.com/login", "http://example.com/login"},
        {"httpbin.org", "http://httpbin.org"},
        {"https-proxy.example", "http://https-proxy.example"},
        {"http://example.com", "http://example.com"},
        {"https://example.com/a", "https://example.com/a"},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"ftp://example.com", "http://ftp://example.com"},
        {"  example.com/\xC3\xA4  ", "http://example.com/%C3%A4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRAppDelegate::fixedUpLoginURLString(c.typed), c.expected) << c.typed;
    }
}

}  // namespace
