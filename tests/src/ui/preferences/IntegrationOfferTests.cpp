/*
 * Follows one link from failure to download: the application cannot handle a page, offers a custom
 * integration from the online registry, opens the registry browser on the matching entry, installs
 * it and takes the link again. The fixture puts a loopback server behind the registry, the
 * integration file and the clip, and replaces the integration runner with one that answers
 * directly. The registry is loaded before a test begins, so the offer has entries to match the
 * link against. Most steps finish in the main loop, which is why the test waits on conditions
 * between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationDownloader.h"
#include "LumoraCore/CustomIntegrationRegistry.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/TestServer.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationOnlineRegistryBrowserViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

namespace {

using Registry = CustomIntegrationsOnlineRegistry;
using Pane = ZRCustomIntegrationsPreferencesViewController;

// The application as launched, with a registry on the loopback server that
// lists an integration for the server's /clips/ pages, and a runner that
// finds one clip on such a page instead of loading it in a web view.
class IntegrationOfferUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        AppDelegateUITest::SetUp();
        // Done before launching, so that the application does not start with a registry left by an
        // earlier test.
        Registry::resetSharedForTesting();
        launch();
        ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
        // The runner ignores the integration and the page and calls done at once with the clip's
        // address. It captures this for the server, so it has to be uninstalled before the fixture
        // goes.
        CustomIntegrationDownloader::install(
            [this](const CustomIntegration&, const URL&,
                   std::function<void(CustomIntegrationDownloader::RunResult)> done) {
                done({{apptest::url(server.url("/media/clip.mp4"))}, {}});
            });
        // The port is left open because it is part of the server's address. A page such as
        // /clips/7 matches, while /media/clip.mp4 does not, so the clip found is not itself a page
        // for the integration.
        const std::string pattern = "^http://127\\.0\\.0\\.1:[0-9]+/clips/";
        PropertyList::Array listed;
        // Clips comes second on purpose: its row is 1, which tells a selection made for the offer
        // from a default one on the first row.
        for (const std::string name : {"Elsewhere", "Clips"}) {
            const Registry::Entry entry{name,
                                        "127.0.0.1",
                                        "",
                                        "",
                                        name + ".lci",
                                        "UUID-" + name,
                                        "2024-01-01",
                                        name == "Clips" ? pattern : "^https://elsewhere\\.example/",
                                        "1.0.0"};
            listed.emplace_back(entry.dictionaryRepresentation());
        }
        server.serve("/main/registry.plist", PropertyList(std::move(listed)).toXML());
        CustomIntegration integration;
        // The identifier, name and pattern repeat those of the registry entry. The test looks the
        // installed integration up by this identifier.
        integration.identifier = "UUID-Clips";
        integration.name = "Clips";
        integration.setUrlRegex(pattern);
        // Served under the name given in the entry, next to the registry list. Elsewhere has no
        // such file, as it is only listed and not installed.
        server.serve("/main/Clips.lci", PropertyList(integration.dictionaryRepresentation()).toXML());
        server.serve("/media/clip.mp4", std::string(4096, 'c'), "video/mp4");
        // Has to be set before the reload, which fetches the list from this address.
        ZRPreferences::shared().set(Registry::kBaseAddressKey, server.url("/main/"));
        bool reloaded = false;
        Registry::shared().reload([&](const auto&) { reloaded = true; });
        // The callback sets a local variable, and the wait holds SetUp here until the list has
        // arrived.
        ASSERT_TRUE(apptest::waitFor([&] { return reloaded; }, 20));
    }
    void TearDown() override {
        apptest::dismissAlerts();
        // Ends the runner's use of this fixture while the server is still there.
        CustomIntegrationDownloader::uninstall();
        Registry::resetSharedForTesting();
        AppDelegateUITest::TearDown();
    }

    // Copies the addresses out of the queue at the moment of the call, so a waiting condition has
    // to call it again to see new downloads.
    static std::vector<std::string> queuedLinks() {
        std::vector<std::string> links;
        for (const auto& download : queue()) {
            links.push_back(download->url().absoluteString());
        }
        return links;
    }

    // As a member it is up before SetUp runs and is destroyed only after TearDown.
    testkit::TestServer server;
};

TEST_F(IntegrationOfferUI, TheOfferOpensTheBrowserOnTheEntryAndInstallingItDownloadsTheLink) {
    const std::string page = server.url("/clips/7");
    // The answer is queued before the failure is reported, so that the offer finds it whenever it
    // appears.
    apptest::AlertAnswerer answers({{"Install Custom Integration..."}});
    // Reports the page as finished with unsupported content, the outcome that leads to the offer.
    // Its address matches only the pattern of Clips.
    delegate->queueManager()->linkProcessingDidEnd(
        {{apptest::url(page), ZRError(ZRError::ErrorType::unsupportedContent, "no media")}});
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));

    auto* preferences = ZRPreferencePanesWindowController::shared();
    ASSERT_NE(preferences, nullptr);
    auto* pane = dynamic_cast<Pane*>(preferences->pane(Pane::kPaneIdentifier));
    ASSERT_NE(pane, nullptr);
    // The browser appears after the answer and then loads its list. Both have to be over before
    // its rows and selection mean anything.
    ASSERT_TRUE(apptest::waitFor(
        [&] { return pane->registryBrowser() && !pane->registryBrowser()->isLoading(); }, 20));
    auto& browser = *pane->registryBrowser();
    EXPECT_TRUE(browser.window().get_visible());
    EXPECT_EQ(browser.window().get_transient_for(), &preferences->window()) << "a sheet on the pane";
    ASSERT_EQ(browser.rows().size(), 2u);
    EXPECT_EQ(browser.selectedRow(), 1u) << "the offered entry, not the first";
    // Accepting the offer only opens the browser; nothing is queued before the integration is
    // installed.
    EXPECT_TRUE(queuedLinks().empty());

    // Starts a chain that ends later: the integration file is fetched and registered, the page is
    // taken again, and the runner supplies the clip. The clip's address in the queue shows that
    // the whole chain has run, so the wait looks for that and not for the page.
    browser.install();
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            const auto links = queuedLinks();
            return std::find(links.begin(), links.end(), server.url("/media/clip.mp4")) != links.end();
        },
        20))
        << "the link is taken again once its integration is in";
    EXPECT_NE(CustomIntegrationRegistry::shared().integration("UUID-Clips"), nullptr);
    EXPECT_TRUE(browser.rows()[1].isInstalled);
}

}  // namespace
