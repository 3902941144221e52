/*
 * Hands URLs and files to the application delegate and checks where they end up: the help book,
 * the support dialog, the download queue, the extraction window, the preferences or the engine.
 * Input enters through handlerShouldProcessURL, applicationOpen or applicationOpenURLs, and the
 * results are read from shared controllers and from the fixture's recording engine. Because those
 * controllers and the event log outlive a single input, loops that try several inputs reset them
 * between passes. Engine work finishes later on the main loop, so tests wait for it to settle
 * before they look at the queue or at failed links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/PropertyList.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "src/utils/LogCapture.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/custom_integrations/ZRCustomIntegrationImportSheet.h"

namespace fs = std::filesystem;
using apptest::url;

namespace {

// Found from the fixtures directory by going up two levels and then down into resources/help, so
// the source tree must keep that layout for help URLs to resolve.
const fs::path kHelpFolder = fs::path(LUMORA_FIXTURES_DIR).parent_path().parent_path() / "resources/help";

// Adds to the delegate fixture a help opener that records addresses instead of opening them,
// helpers that write input files, and queries on the queue and the engine's event log.
class AppDelegateRouterUI : public apptest::AppDelegateUITest {
protected:
    void SetUp() override {
        AppDelegateUITest::SetUp();
        // The help book is pointed at a folder on disk, so a help URL can be resolved without a
        // network.
        ZRPreferences::shared().set(HelpBookManager::kBaseAddressKey,
                                    URL::fileURL(kHelpFolder, true).absoluteString());
        // Returning true tells the manager that the address was opened. The lambda keeps a pointer
        // to this fixture, which is why TearDown has to take it out again.
        HelpBookManager::shared().setURLOpener([this](const std::string& address) {
            helpOpened.push_back(address);
            return true;
        });
    }
    void TearDown() override {
        // The opener refers to this fixture object, while the manager is shared and lives on. Left
        // in place, it would write to helpOpened after the fixture is gone.
        HelpBookManager::shared().setURLOpener(nullptr);
        if (auto* extraction = ZRGuidedExtractionWindowController::existingShared()) {
            extraction->close();
        }
        VQSupportDialogWindowController::shared().close();
        AppDelegateUITest::TearDown();
    }

    static URL file(const std::string& name, const std::string& contents) {
        const fs::path path = testkit::TemporaryHome::root() / name;
        testkit::writeFile(path, contents);
        return URL::fileURL(path);
    }

    // Writes a complete integration as an XML property list. The import test compares the name,
    // pattern, code and identifier with these literals, so change them together. The name argument
    // decides the extension, and with it how the delegate treats the file.
    static URL integrationFile(const std::string& name) {
        const fs::path path = testkit::TemporaryHome::root() / name;
        PropertyList::Dictionary dictionary;
        dictionary.set("identifier", "com.example.integration");
        dictionary.set("name", "Example");
        dictionary.set("urlPattern", "example\\.com");
        dictionary.set("code", "return [];");
        PropertyList(dictionary).writeFile(path, PropertyList::Format::xml);
        return URL::fileURL(path);
    }

    // Waits until the engine has answered every batch it was given.
    bool engineSettled() {
        // Two conditions have to hold: as many "did process" as "will process" events, and a
        // controller that is no longer processing links. With no events at all the counts are 0
        // and 0, so this also succeeds when the engine was never asked; tests that care check
        // engineWasAsked separately.
        return apptest::waitFor([&] {
            const auto started = std::count(engine.events.begin(), engine.events.end(), "will process");
            const auto ended = std::count(engine.events.begin(), engine.events.end(), "did process");
            return started == ended && !ZRDownloadsController::shared().isProcessingLinks();
        });
    }

    // Keeps the order of the queue, so comparisons with a list of addresses also check the order
    // in which downloads were added.
    std::vector<std::string> queuedURLs() {
        std::vector<std::string> urls;
        for (const auto& downloader : queue()) {
            urls.push_back(downloader->url().absoluteString());
        }
        return urls;
    }

    // Looks through the whole event log, so an event left from an earlier input would count as
    // well. Loops clear engine.events before each case for that reason.
    bool engineWasAsked() const {
        return std::find(engine.events.begin(), engine.events.end(), "will process") != engine.events.end();
    }

    // Addresses passed to the help opener, in the order they were opened.
    std::vector<std::string> helpOpened;
};

// Three rows of which two end up in the queue: the page in the middle has no downloader that
// handles it. Tests that open this list expect a queue of 2, not 3.
const std::string kList =
    "url,title,path\n"
    "http://127.0.0.1:9/one.mp4,One,\n"
    "http://127.0.0.1:9/a/page,Unsupported,\n"
    "http://127.0.0.1:9/three.jpg,Three,\n";

// Runs one URL after another through the router and requires that it takes its expected road and
// none of the others that can be told apart.
TEST_F(AppDelegateRouterUI, EachFormOfURLTakesItsOwnRoadInTheRoutersOrder) {
    struct Case {
        std::string name;
        URL url;
        // What should have happened.
        std::string road;
    };
    const URL csv = file("list.csv", kList);
    const URL xml = file("list.xml",
                         "<downloads><download><url>http://127.0.0.1:9/x.mp4</url><title>X</title></download>"
                         "</downloads>");
    // The same list under an extension in capitals. It is expected to go to the engine, since the
    // router compares the extension with case.
    const URL upperCSV = file("LIST.CSV", kList);
    const URL upperXML = file("list.XML", "<downloads/>");
    // Several rows pin down precedence and fallbacks. "lumora-support:list.csv" ends like a list
    // yet must reach support, so the scheme is looked at before the extension. An extraction
    // request whose inner address is missing or malformed falls through to the engine, whereas a
    // well-formed address with a javascript or file scheme is dropped altogether: "nowhere" means
    // that no window opens and the engine is not asked.
    const std::vector<Case> cases = {
        {"help page", url("help:lumora/login"), "help"},
        {"support", url("lumora-support://report"), "support"},
        {"support before lists", url("lumora-support:list.csv"), "support"},
        {"csv list", csv, "queue"},
        {"xml list", xml, "queue"},
        {"capitals are no list", upperCSV, "engine"},
        {"nor are they for XML", upperXML, "engine"},
        {"extraction", url("lumora://x?action=open_in_uge&url=http%3A%2F%2F127.0.0.1%3A9%2Fwatch%3Fv%3D1"),
         "uge"},
        {"extraction without its url", url("lumora://x?action=open_in_uge"), "engine"},
        {"extraction with a bad url", url("lumora://x?action=open_in_uge&url=not%20a%20url"), "engine"},
        {"another action", url("lumora://x?action=other&url=http%3A%2F%2F127.0.0.1%3A9%2F"), "engine"},
        {"other schemes never open in the browser",
         url("lumora://x?action=open_in_uge&url=javascript%3Aalert(document.cookie)"), "nowhere"},
        {"local files never open in the browser",
         url("lumora://x?action=open_in_uge&url=file%3A%2F%2F%2Fetc%2Fpasswd"), "nowhere"},
        {"share extension", url("lumora://ZROpenURL?url=http%3A%2F%2F127.0.0.1%3A9%2Fshared.mp4"), "engine"},
        {"plain link", url("http://127.0.0.1:9/plain.mp4"), "engine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& queueController = ZRDownloadsController::shared();
        // Starts every case from an empty queue, empty logs and closed windows. Otherwise the
        // queue filled by "csv list" would satisfy the check for "xml list", and one engine event
        // would make all later cases look as if they had asked the engine.
        queueController.removeDownloaders(queueController.downloaders());
        engine.events.clear();
        engine.failedBatches.clear();
        helpOpened.clear();
        auto& dialog = VQSupportDialogWindowController::shared();
        dialog.close();
        if (auto* extraction = ZRGuidedExtractionWindowController::existingShared()) {
            extraction->close();
        }
        // Lets the closing of the windows finish before the next URL is sent, so that a window
        // still going away is not taken for a result of this case.
        testkit::runMainLoopUntilIdle();

        delegate->handlerShouldProcessURL(c.url);
        ASSERT_TRUE(engineSettled());

        // These comparisons work in both directions: the sign of a road must be there when it is
        // expected and absent when it is not. A URL that opened help and also went to the engine
        // would fail on one of them.
        EXPECT_EQ(!helpOpened.empty(), c.road == "help");
        EXPECT_EQ(engineWasAsked(), c.road == "engine");
        EXPECT_EQ(ZRGuidedExtractionWindowController::currentURL().has_value(), c.road == "uge");
        if (c.road == "support") {
            EXPECT_FALSE(dialog.isShown()) << "the support dialog waits for the launch to end";
            EXPECT_TRUE(apptest::waitFor([&] { return dialog.isShown(); }, 3));
        } else {
            // The support dialog appears with a delay, so checking at once would prove nothing.
            // The loop runs for 1200 milliseconds to give an unwanted dialog time to show up.
            testkit::runMainLoopFor(std::chrono::milliseconds(1200));
            EXPECT_FALSE(dialog.isShown());
        }
        // Checked in one direction only, because links that go through the engine can fill the
        // queue too.
        if (c.road == "queue") {
            EXPECT_FALSE(queue().empty());
        }
    }
}

TEST_F(AppDelegateRouterUI, TheExtractionWindowLoadsTheDecodedAddress) {
    delegate->handlerShouldProcessURL(
        url("lumora://x?action=open_in_uge&url=http%3A%2F%2F127.0.0.1%3A9%2Fwatch%3Fv%3D1"));
    auto* extraction = ZRGuidedExtractionWindowController::existingShared();
    ASSERT_NE(extraction, nullptr);
    EXPECT_EQ(ZRGuidedExtractionWindowController::currentURL(), url("http://127.0.0.1:9/watch?v=1"));
    EXPECT_EQ(ZRPreferences::shared().decode<ZRGuidedExtractionWindowController::Options>(
                  ZRGuidedExtractionWindowController::kOptionsKey),
              ZRPreferencesUI::userGuidedExtractionOptions())
        << "the window stores its options when it loads";
    EXPECT_EQ(extraction->addressField().get_text(), "http://127.0.0.1:9/watch?v=1");
    EXPECT_TRUE(extraction->window().get_visible());
    extraction->close();
    // The window is released while the loop runs, so the extraction pointer must not be used from
    // here on; the checks below ask the class instead.
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(ZRGuidedExtractionWindowController::currentURL(), std::nullopt);
    EXPECT_EQ(ZRGuidedExtractionWindowController::existingShared(), nullptr) << "released when it closes";
}

// The router passes the envelope on without unpacking it. In the first one the engine finds the
// inner link and decodes the cookies "session%3Dabc" to "session=abc"; the second has no url
// parameter, so the whole envelope is reported as failed.
TEST_F(AppDelegateRouterUI, ExtensionEnvelopesReachTheEngineWhole) {
    // The engine reads the envelope: the inner link is queued with the page's cookies.
    delegate->handlerShouldProcessURL(url(
        "lumora://ZROpenLink?url=http%3A%2F%2F127.0.0.1%3A9%2Fclip.mp4&version=1.2&cookies=session%3Dabc"));
    ASSERT_TRUE(engineSettled());
    ASSERT_EQ(queuedURLs(), std::vector<std::string>{"http://127.0.0.1:9/clip.mp4"});
    EXPECT_EQ(queue().front()->cookies(), std::optional<std::string>("session=abc"));

    // What the engine cannot read comes back as it was handed over.
    delegate->handlerShouldProcessURL(url("lumora://ZROpenLink?version=1.2"));
    ASSERT_TRUE(engineSettled());
    EXPECT_EQ(engine.failedLinks(), std::vector<std::string>{"lumora://ZROpenLink?version=1.2"});
}

TEST_F(AppDelegateRouterUI, ALinkListQueuesTheEntriesADownloaderHandlesWithTheirTitles) {
    // The folder has to exist before the comparison further down, since fs::canonical throws for a
    // path that is not there.
    fs::create_directories(ZRFileUtilities::homeDirectory() / "Videos");
    const URL list = file("list.csv",
                          "url,title,path\n"
                          "http://127.0.0.1:9/one.mp4,One," +
                              (ZRFileUtilities::homeDirectory() / "Videos").string() +
                              "\n"
                              "http://127.0.0.1:9/a/page,Unsupported,\n"
                              "http://127.0.0.1:9/three.jpg,Three,\n");
    // The queue is read right after this call, without waiting, so entries from a list must be
    // added before applicationOpen returns.
    delegate->applicationOpen({list});
    ASSERT_EQ(queuedURLs(),
              (std::vector<std::string>{"http://127.0.0.1:9/one.mp4", "http://127.0.0.1:9/three.jpg"}));
    EXPECT_EQ(queue()[0]->metadata().title, std::optional<std::string>("One"));
    EXPECT_EQ(queue()[1]->metadata().title, std::optional<std::string>("Three"));
    EXPECT_TRUE(queue()[1]->metadata().hasCustomTitle);
    // The expected folder is canonical, with symbolic links resolved, so the test also holds when
    // the temporary home lies behind a link.
    EXPECT_EQ(
        queue()[0]->customDestinationFolderURL(),
        std::optional<URL>(URL::fileURL(fs::canonical(ZRFileUtilities::homeDirectory() / "Videos"), true)));
    EXPECT_EQ(queue()[1]->customDestinationFolderURL(), std::nullopt) << "an empty path keeps the default";
    EXPECT_FALSE(engineWasAsked()) << "ready downloads go straight into the queue";
}

// The second row opens a quote that is never closed, which makes the CSV unreadable. Not even the
// address that could be made out in that row may be queued, and the file is not handed to the
// engine instead.
TEST_F(AppDelegateRouterUI, ABrokenLinkListIsLoggedAndAddsNothing) {
    utils_tests::LogCapture log;
    delegate->applicationOpen({file("broken.csv", "url,title\n\"http://127.0.0.1:9/a.mp4,open quote\n")});
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(log.find("due to error: ")) << "the reason is logged";
    EXPECT_FALSE(engineWasAsked());
}

// Opens an integration followed by a list, once confirming the import sheet and once cancelling
// it. An integration in first place takes over the whole request, so the list behind it is ignored
// in both passes.
TEST_F(AppDelegateRouterUI, AnIntegrationOpenedFirstIsTheOnlyFileImportedOnceTheUserConfirms) {
    struct Case {
        const char* name;
        bool install;
    };
    for (const Case& test : {Case{"installed", true}, Case{"refused", false}}) {
        SCOPED_TRACE(test.name);
        // Clears the folder on disk as well as the shared registry in memory. Without this, the
        // integration installed by the first pass would still be registered when the second pass
        // expects an empty registry.
        fs::remove_all(CustomIntegrationRegistry::defaultFolder());
        CustomIntegrationRegistry::resetSharedForTesting();
        delegate->setupPreferences();
        const URL list = file("list.csv", kList);
        delegate->applicationOpen({integrationFile("example.lci"), list});
        EXPECT_TRUE(queue().empty()) << "the list after an integration stays unopened";
        auto* preferences = ZRPreferencePanesWindowController::shared();
        ASSERT_NE(preferences, nullptr);
        EXPECT_TRUE(preferences->window().get_visible());
        auto* pane =
            dynamic_cast<ZRCustomIntegrationsPreferencesViewController*>(preferences->selectedPane());
        ASSERT_NE(pane, nullptr);
        auto* sheet = pane->importSheet();
        ASSERT_NE(sheet, nullptr) << "the integration is shown before it is installed";
        EXPECT_TRUE(sheet->window().get_visible());
        EXPECT_EQ(sheet->integration().name, "Example");
        EXPECT_EQ(sheet->patternLabel().get_text(), "example\\.com");
        EXPECT_EQ(sheet->shownCode(), "return [];");
        EXPECT_TRUE(CustomIntegrationRegistry::shared().identifiers().empty()) << "nothing installs unasked";

        (test.install ? sheet->installButton() : sheet->cancelButton()).activate();
        // The sheet goes away on the main loop, so its disappearance is the signal that the answer
        // has been handled. After this the sheet pointer is no longer valid.
        ASSERT_TRUE(apptest::waitFor([&] { return pane->importSheet() == nullptr; }));
        const auto identifiers = CustomIntegrationRegistry::shared().identifiers();
        if (test.install) {
            EXPECT_EQ(identifiers, std::vector<std::string>{"com.example.integration"});
            ASSERT_EQ(pane->integrations().size(), 1u);
            EXPECT_EQ(pane->integrations().front()->name, "Example");
        } else {
            EXPECT_TRUE(identifiers.empty());
            EXPECT_TRUE(pane->integrations().empty());
        }
        preferences->close();
    }
}

// The same two kinds of file in the opposite order. The list adds its 2 downloads, while the
// integration is treated like any other file URL: it goes to the engine, comes back as a failed
// link and does not bring up the preferences.
TEST_F(AppDelegateRouterUI, AnIntegrationOpenedSecondIsAFileURLForTheIntake) {
    delegate->setupPreferences();
    const URL integration = integrationFile("second.lci");
    delegate->applicationOpen({file("list.csv", kList), integration});
    ASSERT_TRUE(engineSettled());
    EXPECT_EQ(queue().size(), 2u);
    EXPECT_EQ(engine.failedLinks(), std::vector<std::string>{integration.absoluteString()});
    EXPECT_FALSE(ZRPreferencePanesWindowController::shared()->window().get_visible());
}

// A webloc is a property list that holds an address under "URL". The delegate reads it and passes
// on the address, so a file without that key, or one that cannot be parsed, yields nothing and
// leaves the engine unasked.
TEST_F(AppDelegateRouterUI, AnOpenedWeblocGivesTheEngineTheLinkItHolds) {
    PropertyList::Dictionary saved;
    saved.set("URL", "http://127.0.0.1:9/saved.mp4");
    PropertyList::Dictionary elsewhere;
    elsewhere.set("Title", "No address in here");
    // Missing contents make the loop write a damaged file, in which case the format is not used.
    const struct {
        std::string name;
        std::optional<PropertyList::Dictionary> contents;
        PropertyList::Format format;
        std::vector<std::string> queued;
    } cases[] = {
        {"Saved.webloc", saved, PropertyList::Format::xml, {"http://127.0.0.1:9/saved.mp4"}},
        {"Binary.webloc", saved, PropertyList::Format::binary, {"http://127.0.0.1:9/saved.mp4"}},
        {"Empty.webloc", elsewhere, PropertyList::Format::xml, {}},
        {"Damaged.webloc", std::nullopt, PropertyList::Format::xml, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& queueController = ZRDownloadsController::shared();
        queueController.removeDownloaders(queueController.downloaders());
        engine.events.clear();
        engine.failedBatches.clear();
        const fs::path path = testkit::TemporaryHome::root() / c.name;
        if (c.contents) {
            PropertyList(*c.contents).writeFile(path, c.format);
        } else {
            // The XML breaks off after the key, with the dictionary and the plist still open, so
            // parsing fails.
            testkit::writeFile(path, "<?xml version=\"1.0\"?><plist><dict><key>URL</key>");
        }
        delegate->applicationOpen({URL::fileURL(path)});
        ASSERT_TRUE(engineSettled());
        EXPECT_EQ(queuedURLs(), c.queued);
        EXPECT_TRUE(engine.failedLinks().empty()) << "the file itself never reaches the engine";
        EXPECT_EQ(engineWasAsked(), !c.queued.empty());
    }
}

TEST_F(AppDelegateRouterUI, AnIntegrationThatCannotBeReadIsToldInAnAlert) {
    delegate->setupPreferences();
    // Must be in place before the file is opened, because the alert is raised and answered during
    // that call.
    apptest::AlertAnswerer answers({{"OK"}});
    delegate->applicationOpen({file("broken.lci", "not a property list")});
    // Stops the test when no alert was seen, since the lines below index the first one.
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message, "Could not import integration.");
    EXPECT_EQ(answers.seen()[0].informative, "Please verify that the file is in correct format.");
    ZRPreferencePanesWindowController::shared()->close();
}

TEST_F(AppDelegateRouterUI, OpenedURLsLeaveTheApplicationWithoutAWindowWhenTheDockIconIsOff) {
    ZRPreferencesUI::setShowIconInDock(false);
    // Set to Regular first, so that finding Accessory afterwards proves that opening the URL
    // changed the policy.
    ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
    delegate->applicationOpenURLs({"http://127.0.0.1:9/opened.mp4"});
    EXPECT_EQ(ZRApplication::shared().activationPolicy(), ZRApplication::ActivationPolicy::Accessory);
    ASSERT_TRUE(engineSettled());
    EXPECT_EQ(queuedURLs(), std::vector<std::string>{"http://127.0.0.1:9/opened.mp4"});

    ZRPreferencesUI::setShowIconInDock(true);
    // The first half left the policy at Accessory, so it is put back by hand. This half shows that
    // with the Dock icon on, opening a URL leaves Regular alone.
    ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
    delegate->applicationOpenURLs({"http://127.0.0.1:9/again.mp4"});
    EXPECT_EQ(ZRApplication::shared().activationPolicy(), ZRApplication::ActivationPolicy::Regular);
}

// The URL itself is logged but the value of its cookies must not be, in any message captured up to
// the moment the engine has settled.
TEST_F(AppDelegateRouterUI, LoggedURLsLeaveTheirCookiesOut) {
    utils_tests::LogCapture log;
    delegate->handlerShouldProcessURL(
        url("lumora://"
            "ZROpenLink?url=http%3A%2F%2F127.0.0.1%3A9%2Fc.mp4&version=1.2&cookies=session%3Dtopsecret"));
    ASSERT_TRUE(engineSettled());
    // Makes sure that the URL was logged at all. With an empty log the loop below would pass
    // without checking anything.
    ASSERT_TRUE(log.find("Processing URL lumora://ZROpenLink"));
    for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
    }
}

}  // namespace
