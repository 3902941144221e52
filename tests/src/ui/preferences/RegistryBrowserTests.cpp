/*
 * Tests the sheet that lists integrations from the online registry and installs or removes them. A
 * loopback server plays the registry: the fixture stores its address under the base-address key,
 * serves a listing of three entries with a file for each, and then selects the pane. open()
 * presents the browser and waits for the listing; the tests work on its rows, search field and
 * install button, and read the outcome from CustomIntegrationRegistry, the pane and the server's
 * request counts.
 */
#include <gtest/gtest.h>

#include <optional>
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
#include "ui/preferences/custom_integrations/CustomIntegrationOnlineRegistryBrowserViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

namespace {

using Pane = ZRCustomIntegrationsPreferencesViewController;
using Browser = CustomIntegrationOnlineRegistryBrowserViewController;
using Registry = CustomIntegrationsOnlineRegistry;
using Entry = Registry::Entry;

Entry entry(const std::string& name, const std::string& host, const std::string& comment) {
    // The identifier and file name derive from the name: Clips gives UUID-Clips and Clips.lci. The
    // words sample-link and the version 7.7.7 occur in no other field, so the search test can tell
    // whether those fields are searched.
    return Entry{name,         host,          "https://" + host + "/sample-link",
                 comment,      name + ".lci", "UUID-" + name,
                 "2024-03-15", host,          "7.7.7"};
}

std::string integrationFile(const Entry& listed) {
    // Takes the identifier from the entry, so the file matches the listing that offers it. The
    // failed-install test serves a file made from another entry to break that match.
    CustomIntegration integration;
    integration.identifier = listed.integrationUUID;
    integration.name = listed.name;
    integration.code = "done([]);";
    integration.setUrlRegex(listed.supportedURLRegex);
    return PropertyList(integration.dictionaryRepresentation()).toXML();
}

class RegistryBrowserUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        Registry::resetSharedForTesting();
        // Stored before the pane exists, so that the browser asks the test server. The address
        // ends in a slash; registry.plist and the integration file names follow it.
        ZRPreferences::shared().set(Registry::kBaseAddressKey, server.url("/main/"));
        // Rows keep this order, and the tests refer to them by index: Clips 0, Lectures 1, Radio
        // 2. Radio has CLIPS in its comment, which the search test needs.
        entries = {entry("Clips", "clips.example", "Short videos"),
                   entry("Lectures", "learn.example", "Talks"),
                   entry("Radio", "radio.example", "Music from the CLIPS archive")};
        serveRegistry();
        for (const auto& listed : entries) {
            server.serve("/main/" + listed.integrationFileName, integrationFile(listed));
        }
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller->selectPane(Pane::kPaneIdentifier));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        Registry::resetSharedForTesting();
        UITestBase::TearDown();
    }

    void serveRegistry() {
        PropertyList::Array array;
        for (const auto& listed : entries) {
            array.emplace_back(listed.dictionaryRepresentation());
        }
        server.serve("/main/registry.plist", PropertyList(std::move(array)).toXML());
    }

    // The browser, shown and with the registry listed.
    Browser& open(std::optional<Entry> select = std::nullopt) {
        auto& browser = pane->showRegistryBrowser();
        // Nothing has run the main loop since the sheet was presented, so it is still loading and
        // the entry is in place before the refresh ends.
        browser._selectEntryAfterRefresh = select;
        EXPECT_TRUE(apptest::waitFor([&] { return !browser.isLoading(); }, 20));
        testkit::runMainLoopUntilIdle();
        return browser;
    }

    static std::vector<std::string> listedNames(const Browser& browser) {
        std::vector<std::string> names;
        // listedRows() holds indices into rows(), which keeps the full list whatever the search
        // hides.
        for (auto index : browser.listedRows()) {
            names.push_back(browser.rows()[index].name());
        }
        return names;
    }

    void installSelected(Browser& browser) {
        browser.install();
        // Returns once the attempt has ended, whether or not it succeeded; the callers check the
        // result.
        ASSERT_TRUE(apptest::waitFor([&] { return !browser.isInstalling(); }, 20));
    }

    testkit::TestServer server;
    std::vector<Entry> entries;
    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
};

TEST_F(RegistryBrowserUI, OpeningFetchesTheRegistryAndSelectsTheOfferedEntry) {
    CustomIntegration local;
    // Same identifier as the second entry, so that row has to appear as installed without any
    // download.
    local.identifier = "UUID-Lectures";
    local.name = "Lectures";
    CustomIntegrationRegistry::shared().importIntegration(local);

    auto& browser = pane->showRegistryBrowser();
    browser._selectEntryAfterRefresh = entries[2];
    // While the list loads only the progress shows.
    EXPECT_TRUE(browser.isLoading());
    EXPECT_TRUE(browser.mainProgressIndicator().get_visible());
    for (Gtk::Widget* hidden : std::initializer_list<Gtk::Widget*>{
             &browser.searchField(), &browser.tableScrollView(), &browser.doneButton(),
             &browser.agreementLabel(), &browser.helpButton(), &browser.installButton()}) {
        EXPECT_FALSE(hidden->get_visible()) << hidden->get_name();
    }
    ASSERT_TRUE(apptest::waitFor([&] { return !browser.isLoading(); }, 20));
    EXPECT_TRUE(browser.window().get_visible());
    EXPECT_EQ(browser.window().get_transient_for(), &controller->window()) << "a sheet on the preferences";
    EXPECT_TRUE(browser.searchField().get_visible());
    EXPECT_TRUE(browser.tableScrollView().get_visible());
    EXPECT_FALSE(browser.mainProgressIndicator().get_visible());

    ASSERT_EQ(browser.rows().size(), 3u);
    EXPECT_EQ(listedNames(browser), (std::vector<std::string>{"Clips", "Lectures", "Radio"}));
    EXPECT_FALSE(browser.rows()[0].isInstalled);
    EXPECT_TRUE(browser.rows()[1].isInstalled) << "the engine holds its identifier";
    EXPECT_EQ(browser.rows()[0].lastUpdate(), "Mar 15, 2024");
    // Index 2 is Radio, the entry offered above. The refresh uses the offer up, so it cannot
    // select again later.
    EXPECT_EQ(browser.selectedRow(), 2u);
    EXPECT_EQ(browser._selectEntryAfterRefresh, std::nullopt);
    EXPECT_EQ(browser.installButton().get_label(), "Install...");
    // The label follows the selected row: Lectures is installed, so the same button now removes.
    browser.selectRow(1);
    EXPECT_EQ(browser.installButton().get_label(), "Uninstall...");

    // Another presentation asks the server again; an entry it no longer lists selects nothing.
    browser.done();
    // Waits until the pane has let go of the sheet; take the old browser reference as dead from
    // here on.
    ASSERT_TRUE(apptest::waitFor([&] { return pane->registryBrowser() == nullptr; }));
    auto gone = entry("Gone", "gone.example", "");
    auto& again = open(gone);
    EXPECT_EQ(server.requests("/main/registry.plist").size(), 2u);
    EXPECT_EQ(again.selectedRow(), std::nullopt);
    EXPECT_EQ(again._selectEntryAfterRefresh, std::nullopt);
    EXPECT_FALSE(again.installButton().get_sensitive()) << "nothing chosen, nothing to install";
}

TEST_F(RegistryBrowserUI, TheSearchLooksAtNameHostAndCommentOnly) {
    auto& browser = open();
    // Matching ignores case and looks for the text as one piece, trailing blank included.
    const struct {
        const char* text;
        std::vector<std::string> listed;
    } cases[] = {
        {"clips", {"Clips", "Radio"}},  // a name, and a comment in capitals
        {"LEARN.EX", {"Lectures"}},     // a host
        {"talk", {"Lectures"}},         // a comment
        {"sample-link", {}},            // only in the sample link
        {"7.7.7", {}},                  // only in the version
        {"videos ", {}},                // as typed: "Short videos" has no space after it
    };
    for (const auto& c : cases) {
        browser.searchField().set_text(c.text);
        browser.search();
        EXPECT_EQ(listedNames(browser), c.listed) << c.text;
    }

    browser.searchField().set_text("radio");
    browser.search();
    // selectRow() takes the index in the whole list: Radio is 2 even though it is the one row
    // listed.
    browser.selectRow(2);
    browser.searchField().set_text("lectures");
    browser.search();
    EXPECT_EQ(browser.selectedRow(), std::nullopt) << "the hidden row is no longer chosen";
    browser.selectRow(1);
    browser.searchField().set_text("");
    browser.search();
    EXPECT_EQ(listedNames(browser).size(), 3u);
    EXPECT_EQ(browser.selectedRow(), 2u) << "clearing moves on to the next row of the whole list";
}

TEST_F(RegistryBrowserUI, OneButtonInstallsAndRemovesAndThePaneFollows) {
    auto& browser = open(entries[0]);
    // Called directly instead of through installSelected(), because the disabled controls and the
    // spinner can be seen just while the installation is under way.
    browser.install();
    EXPECT_TRUE(browser.isInstalling());
    for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{
             &browser.searchField(), &browser.tableView(), &browser.doneButton(), &browser.installButton()}) {
        EXPECT_FALSE(control->get_sensitive()) << control->get_name();
    }
    EXPECT_TRUE(browser.installationProgressIndicator().get_spinning());
    ASSERT_TRUE(apptest::waitFor([&] { return !browser.isInstalling(); }, 20));
    EXPECT_TRUE(browser.searchField().get_sensitive());
    EXPECT_FALSE(browser.installationProgressIndicator().get_spinning());

    auto installed = CustomIntegrationRegistry::shared().integration("UUID-Clips");
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(installed->isFromOnlineRegistry);
    EXPECT_TRUE(browser.rows()[0].isInstalled);
    EXPECT_EQ(browser.installButton().get_label(), "Uninstall...");
    // The test does not reload the pane itself; the new integration has to reach it from the
    // installation.
    ASSERT_EQ(pane->integrations().size(), 1u) << "the pane reloads";
    EXPECT_EQ(pane->integrations().front()->identifier, "UUID-Clips");

    // Out again and in again, without a new listing.
    browser.install();
    EXPECT_EQ(CustomIntegrationRegistry::shared().integration("UUID-Clips"), nullptr);
    EXPECT_FALSE(browser.rows()[0].isInstalled);
    EXPECT_TRUE(pane->integrations().empty());
    EXPECT_EQ(browser.installButton().get_label(), "Install...");
    installSelected(browser);
    EXPECT_NE(CustomIntegrationRegistry::shared().integration("UUID-Clips"), nullptr);
    // Installing, removing and installing again leaves the listing at one request, while the file
    // is fetched anew for each of the two installs.
    EXPECT_EQ(server.requests("/main/registry.plist").size(), 1u);
    EXPECT_EQ(server.requests("/main/Clips.lci").size(), 2u);
}

TEST_F(RegistryBrowserUI, AFailedInstallIsToldAndTheRowStaysNotInstalled) {
    // These replace what SetUp served, and have to come before the browser asks for the files.
    server.respond("/main/Clips.lci", 404, "Not here");
    // A well-formed file, but with the identifier UUID-Other where the listing says UUID-Lectures,
    // so it must be refused.
    server.serve("/main/Lectures.lci", integrationFile(entry("Other", "other.example", "")));
    auto& browser = open(entries[0]);
    // One OK for each row, given in turn: after row 0 the count is 1, after row 1 it is 2.
    apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
    for (std::size_t row : {0u, 1u}) {  // no file, and a file of another integration
        browser.selectRow(row);
        installSelected(browser);
        // The alert may be answered after the installing state has ended, so it has a wait of its
        // own.
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == row + 1; })) << row;
        EXPECT_FALSE(browser.rows()[row].isInstalled) << row;
        EXPECT_EQ(browser.installButton().get_label(), "Install...") << row;
        EXPECT_TRUE(browser.installButton().get_sensitive()) << row;
        EXPECT_TRUE(browser.doneButton().get_sensitive()) << row;
    }
    EXPECT_NE(answers.seen().front().message.find("could not be installed"), std::string::npos);
    EXPECT_TRUE(CustomIntegrationRegistry::shared().integrations().empty());
    EXPECT_TRUE(pane->integrations().empty());
}

TEST_F(RegistryBrowserUI, AFailedListingIsToldAndTheSheetCloses) {
    // Two ways to fail: an error status, and a property list that parses as an array but holds a
    // number and a string where entries belong.
    for (const auto& arrange : std::vector<std::function<void()>>{
             [&] { server.respond("/main/registry.plist", 500, "<html>Down</html>"); },
             [&] {
                 PropertyList::Array hostile{PropertyList(std::int64_t{1}), PropertyList(std::string("x"))};
                 server.serve("/main/registry.plist", PropertyList(std::move(hostile)).toXML());
             }}) {
        arrange();
        apptest::AlertAnswerer answers({{"OK"}});
        auto& browser = pane->showRegistryBrowser();
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }, 20));
        EXPECT_FALSE(answers.seen().front().informative.empty());
        // The sheet has to be gone before the next round presents another.
        ASSERT_TRUE(apptest::waitFor([&] { return pane->registryBrowser() == nullptr; }));
        (void)browser;
    }
}

TEST_F(RegistryBrowserUI, TheSheetReadsInBothThemes) {
    CustomIntegration local;
    // Clips is installed while Lectures is selected, so the window has both kinds of row when it
    // is checked in the two themes.
    local.identifier = "UUID-Clips";
    CustomIntegrationRegistry::shared().importIntegration(local);
    auto& browser = open(entries[1]);
    preferencestest::expectReadableInBothThemes(browser.window(), "registry-browser");
}

}  // namespace
