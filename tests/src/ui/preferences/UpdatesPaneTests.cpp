/*
 * Checks the updates preferences pane against the shared update provider that holds its settings.
 * The tests either write the provider and reload the pane, or switch a button in the pane and read
 * the provider back, so both directions are covered. The feed test points the stored feed address
 * at a loopback server and answers the alert that follows. The last test saves pictures and
 * compares nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "Updating/PLUpdateProvider.h"
#include "ZRCore/ZRPreferences.h"
#include "src/ui/preferences/PaneTestBase.h"
#include "testkit/TestServer.h"
#include "ui/preferences/ZRUpdatesViewController.h"

namespace {

using Pane = ZRUpdatesViewController;

PLUpdateProvider& provider() {
    return PLUpdateProvider::shared();
}

class UpdatesPaneUI : public PaneTestBase<Pane> {};

TEST_F(UpdatesPaneUI, LoadingShowsWhatTheProviderHolds) {
    // The four pairs are the full set of combinations. A pane that swapped its two buttons would
    // pass on equal values and fail on {true, false}.
    const struct {
        bool checks, downloads;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.checks) + "/" + std::to_string(c.downloads));
        // Set elsewhere, as the introduction does.
        provider().setAutomaticallyChecksForUpdates(c.checks);
        provider().setAutomaticallyDownloadsUpdates(c.downloads);
        pane->loadPreferences();
        EXPECT_EQ(pane->checkForUpdatesButton().get_active(), c.checks);
        EXPECT_EQ(pane->automaticallyDownloadUpdatesButton().get_active(), c.downloads);
        EXPECT_EQ(provider().automaticallyChecksForUpdates(), c.checks) << "loading stores nothing";
        EXPECT_EQ(provider().automaticallyDownloadsUpdates(), c.downloads);
    }
}

TEST_F(UpdatesPaneUI, AutomaticChecksSwitchAloneAndDownloadingCannotBeSwitched) {
    provider().setAutomaticallyChecksForUpdates(true);
    provider().setAutomaticallyDownloadsUpdates(true);
    pane->loadPreferences();
    auto& downloads = pane->automaticallyDownloadUpdatesButton();
    EXPECT_FALSE(downloads.get_sensitive());
    EXPECT_NE(downloads.get_tooltip_text().raw().find("Lumora never downloads or installs updates"),
              std::string::npos);

    // The provider must hold the new value as soon as set_active returns, since no main loop turn
    // lies between this call and the check.
    pane->checkForUpdatesButton().set_active(false);
    EXPECT_FALSE(provider().automaticallyChecksForUpdates());
    EXPECT_TRUE(downloads.get_active()) << "neither changed";
    EXPECT_FALSE(downloads.get_sensitive()) << "nor freed";
    pane->checkForUpdatesButton().set_active(true);
    EXPECT_TRUE(provider().automaticallyChecksForUpdates());
    EXPECT_TRUE(provider().automaticallyDownloadsUpdates());
}

TEST_F(UpdatesPaneUI, CheckNowAsksTheFeedAndTellsTheAnswer) {
    testkit::TestServer server;
    server.serve("/release.json", R"({"version": "999.0"})", "application/json");
    // The address has to be stored before the click, which starts the check. The alert expected
    // below needs 999.0 to count as newer than the running version.
    ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey, server.url("/release.json"));
    apptest::AlertAnswerer answers({{"OK"}});
    g_signal_emit_by_name(pane->checkNowButton().gobj(), "clicked");
    // The test stops here when no alert was answered, because seen()[0] needs at least one entry.
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }, 20));
    EXPECT_EQ(answers.seen()[0].message, "A new version of Lumora is available!");
    EXPECT_EQ(server.requests("/release.json").size(), 1u);
}

TEST_F(UpdatesPaneUI, ThePaneIsDrawnWhole) {
    pane->loadPreferences();
    savePictures("preferences-updates");
}

}  // namespace
