/*
 * Runs the custom integrations pane against a local test server and checks the notice that names
 * integrations updated from the online registry. The fixture installs two records at 1.0.0 and
 * serves a registry list and one file for each at 2.1.0; launch() then starts the registry's look
 * and waits until the expected updates are recorded. Window, integrations, preferences and
 * recorded updates live in shared objects that carry over from step to step, so a repeated case
 * has to close the pane and install again before it begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/preferences/ThemePictures.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

namespace {

using Pane = ZRCustomIntegrationsPreferencesViewController;
using Registry = CustomIntegrationsOnlineRegistry;
using Entry = Registry::Entry;

// Two integrations installed from the registry at 1.0.0; the registry now
// lists both at 2.1.0 under new names.
class IntegrationUpdatesNoticeUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        Registry::resetSharedForTesting();
        // Has to be set before launch() initializes the registry, and ends in /main/ because the
        // registry list and the .lci files are served under that path.
        ZRPreferences::shared().set(Registry::kBaseAddressKey, server.url("/main/"));
        install();
    }
    void TearDown() override {
        closePane();
        Registry::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // As at a new launch.
    void install() {
        // Starts again without the updates of an earlier round; launch() waits for an exact
        // number, which leftovers would upset.
        Registry::resetSharedForTesting();
        PropertyList::Array array;
        // A std::string rather than a const char*, so that the + below joins text: "Clips" gives
        // "UUID-Clips" and the pattern Clips\.example, with a literal dot.
        for (const std::string name : {"Clips", "Radio"}) {
            CustomIntegration installed;
            installed.identifier = "UUID-" + name;
            installed.name = name + " (old)";
            installed.setUrlRegex(name + "\\.example");
            installed.version = {1, 0, 0};
            installed.isFromOnlineRegistry = true;
            // In the second round of the first test Clips is already there at 2.1.0; the import
            // has to bring 1.0.0 back, or there would be nothing to update.
            CustomIntegrationRegistry::shared().importIntegration(installed);

            // Only the name and the version change. The identifier stays, so the renamed record
            // still counts as the installed one.
            CustomIntegration listed = installed;
            listed.name = name;
            listed.version = {2, 1, 0};
            server.serve("/main/" + name + ".lci", PropertyList(listed.dictionaryRepresentation()).toXML());
            // The version is given here as text and in the served file as numbers; the two must
            // agree.
            array.emplace_back(Entry{name, name + ".example", "https://" + name + ".example/1", "",
                                     name + ".lci", installed.identifier, "2024-03-15", name + "\\.example",
                                     "2.1.0"}
                                   .dictionaryRepresentation());
        }
        server.serve("/main/registry.plist", PropertyList(std::move(array)).toXML());
    }

    // Makes a new window each time, so callers close an earlier one first. The main loop runs
    // until idle to let the pane settle before a test reads it.
    Pane& openPane() {
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller->selectPane(Pane::kPaneIdentifier));
        EXPECT_NE(pane, nullptr);
        controller->showWindow();
        testkit::runMainLoopUntilIdle();
        return *pane;
    }
    // The pane goes with the controller, so both pointers are cleared. Calling this with nothing
    // open is fine, as the first round of the test below does.
    void closePane() {
        ZRPreferencePanesWindowController::destroySharedController();
        controller = nullptr;
        pane = nullptr;
    }

    // Edits an integration as the user would, in the pane.
    void editInPane(const std::string& identifier) {
        // The pane stays open afterwards; a caller that wants it closed does that itself.
        auto& shown = openPane();
        const auto& rows = shown.integrations();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index]->identifier == identifier) {
                // The row is selected first, since the name field edits the selected integration.
                shown.selectRow(index);
                shown.nameField().set_text("My own");
            }
        }
        shown.savePreferences();
    }

    // The launch's look at the registry, until the updates it makes are in.
    void launch(std::size_t expectedUpdates) {
        Registry::initialize();
        // The number is 2 when both records are as installed, and 1 once Radio has been edited by
        // hand.
        ASSERT_TRUE(
            apptest::waitFor([&] { return Registry::shared().updates().size() == expectedUpdates; }, 20));
        // Nothing else is on its way.
        testkit::runMainLoopUntilIdle();
    }

    testkit::TestServer server;
    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
};

TEST_F(IntegrationUpdatesNoticeUI, ThePaneNamesEachUpdateWhetherOpenBeforeOrAfterItArrives) {
    struct Case {
        const char* name;
        bool openDuringTheUpdate;
    };
    for (const Case c : {Case{"open before", true}, Case{"opened after", false}}) {
        SCOPED_TRACE(c.name);
        closePane();
        install();
        editInPane("UUID-Radio");
        if (!c.openDuringTheUpdate) {
            closePane();
        } else {
            // This is the pane editInPane() left open, so the notice has to appear in a window
            // already on screen.
            EXPECT_FALSE(pane->updateNotice().get_visible()) << "no notice before an update";
        }
        launch(1);
        if (!c.openDuringTheUpdate) {
            openPane();
        }
        EXPECT_TRUE(pane->updateNotice().get_visible());
        // The new name stands with the old version: "Clips (old)" at 1.0.0 has become "Clips" at
        // 2.1.0.
        EXPECT_EQ(pane->updateNoticeLines(), std::vector<std::string>{"“Clips” from version 1.0.0 to 2.1.0"});

        const auto edited = CustomIntegrationRegistry::shared().integration("UUID-Radio");
        EXPECT_EQ(edited->name, "My own");
        EXPECT_EQ(edited->version.text(), "1.0.0");
        EXPECT_TRUE(server.requests("/main/Radio.lci").empty()) << "an edited integration is not fetched";

        // The rows hold what is installed now: an edit of the updated one is not lost.
        const auto updated = CustomIntegrationRegistry::shared().integration("UUID-Clips");
        ASSERT_EQ(updated->version.text(), "2.1.0");
        const auto& rows = pane->integrations();
        // Compares the rows with what the registry returns now, not by identifier, so a row kept
        // from before the update would not match.
        const auto row = std::find(rows.begin(), rows.end(), updated);
        ASSERT_NE(row, rows.end()) << "the pane shows the updated record";
        pane->selectRow(static_cast<std::size_t>(row - rows.begin()));
        EXPECT_EQ(pane->nameField().get_text(), "Clips");
        pane->nameField().set_text("Clips, mine");
        // Read without savePreferences(): typing alone must reach the installed record.
        EXPECT_EQ(CustomIntegrationRegistry::shared().integration("UUID-Clips")->name, "Clips, mine");
    }
}

TEST_F(IntegrationUpdatesNoticeUI, TheNoticeStaysUntilClosedAndReturnsForALaterUpdate) {
    launch(2);
    openPane();
    EXPECT_EQ(pane->updateNoticeLines(), (std::vector<std::string>{"“Clips” from version 1.0.0 to 2.1.0",
                                                                   "“Radio” from version 1.0.0 to 2.1.0"}));
    // Another visit still shows it.
    closePane();
    openPane();
    EXPECT_EQ(pane->updateNoticeLines().size(), 2u);

    pane->closeUpdateNotice();
    EXPECT_FALSE(pane->updateNotice().get_visible());
    // Closing the notice also empties the registry's list of updates, which is why a new pane has
    // nothing to show.
    EXPECT_TRUE(Registry::shared().updates().empty());
    closePane();
    openPane();
    EXPECT_FALSE(pane->updateNotice().get_visible()) << "a closed notice stays closed";

    // A later update opens a new notice with that update only.
    CustomIntegration older = *CustomIntegrationRegistry::shared().integration("UUID-Clips");
    // 2.0.5 is below the listed 2.1.0, so Clips is due again, while Radio is already at 2.1.0.
    older.version = {2, 0, 5};
    CustomIntegrationRegistry::shared().replaceIntegration(older);
    Registry::shared().update(nullptr);
    ASSERT_TRUE(apptest::waitFor([&] { return pane->updateNotice().get_visible(); }, 20));
    EXPECT_EQ(pane->updateNoticeLines(), std::vector<std::string>{"“Clips” from version 2.0.5 to 2.1.0"});
}

TEST_F(IntegrationUpdatesNoticeUI, TheNoticeReadsInBothThemes) {
    launch(2);
    openPane();
    preferencestest::expectReadableInBothThemes(controller->window(), "integration-updates");
}

}  // namespace
