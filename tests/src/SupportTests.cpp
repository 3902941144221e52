/*
 * Checks what the application contributes to a support request: warnings about risky settings, the
 * contents of the support dialog, and the state items that describe preferences, integrations and
 * downloads. Warnings come from the delegate, which works them out from the shared preferences
 * when asked, so the tests change a setting and ask again. State items come from a provider that
 * puts the application's own entries after the kit's basic ones, and a helper cuts the basic ones
 * off. Preferences, integration registry, download queue and dialog are shared objects, so the
 * fixture's setup and teardown matter to the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "VarquineUI/VQSupportPanes.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRString.h"
#include "ZRLumoraApplicationStateProvider.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/support/ZRURLReportingController.h"
#include "ui/support/ZRVacationWarningViewController.h"

namespace fs = std::filesystem;

namespace {

class SupportUI : public apptest::AppDelegateUITest {
protected:
    // The fixture's quiet automated mode is itself a setting that warns.
    void SetUp() override {
        AppDelegateUITest::SetUp();
        // Has to follow the base SetUp, which resets the preferences and turns this mode on. Set
        // any earlier, the value would be overwritten.
        ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, false);
    }

    // Keeps the order in which the delegate returns the warnings, so one comparison covers
    // presence, number and order.
    std::vector<std::string> warningTitles() {
        std::vector<std::string> titles;
        for (const auto& warning : delegate->potentiallyMisconfiguredSettings()) {
            titles.push_back(warning.title);
        }
        return titles;
    }

    // The application's own items: what follows the kit's basic ones.
    static std::vector<ZRApplicationStateItem> applicationItems() {
        ZRLumoraApplicationStateProvider provider;
        auto all = provider.stateItems();
        // Counts the basic items with a provider of their own and skips that many. This holds as
        // long as the application's provider lists the same basic items first: with 5 basic items
        // and 8 in all, the last 3 are returned.
        const auto basic = ZRBasicApplicationStateProvider().stateItems().size();
        return std::vector<ZRApplicationStateItem>(all.begin() + static_cast<long>(basic), all.end());
    }

    static std::vector<std::string> titles(const std::vector<ZRApplicationStateItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) {
            result.push_back(item.title);
        }
        return result;
    }

    // Asks the controller for the titles it contributes, so the expected list below follows the
    // queue items without spelling them out.
    static std::vector<std::string> queueItemTitles() {
        return titles(ZRDownloadsController::shared().applicationStateItemsDescribingQueues());
    }
};

// The baseline for the tests below: a default that warned would upset their exact counts.
TEST_F(SupportUI, DefaultSettingsGiveNoWarning) {
    EXPECT_TRUE(delegate->potentiallyMisconfiguredSettings().empty());
}

TEST_F(SupportUI, EachRiskySettingGivesItsWarningAndPane) {
    using namespace ZRCorePreferences;
    auto& preferences = ZRPreferences::shared();
    // A row makes one change and names the warning and the preference pane that must result. Two
    // rows share a title because forcing the re-encode and disabling the postprocessing lead to
    // the same warning.
    const struct {
        std::function<void()> change;
        const char* title;
        const char* pane;
    } cases[] = {
        {[&] { preferences.set(downloadSubtitlesOnly, true); }, "Download Subtitles Only",
         "ZRExperimentalFeaturesViewController"},
        {[&] { preferences.set(maximumNumberOfConnectionsPerDownload, std::int64_t{11}); },
         "Connections per Download", "ZRGeneralPreferencesViewController"},
        {[&] {
             preferences.set(
                 proxy,
                 ZRDownloadCenter::ProxyConfiguration{
                     "proxy.example", 3128, ZRDownloadCenter::ProxyConfiguration::ProxyType::http, {}});
         },
         "Proxy Server", "ZRNetworkPreferencesViewController"},
        {[&] { preferences.set(runInAutomatedMode, true); }, "Automated Mode",
         "ZRAdvancedPreferencesViewController"},
        {[&] { preferences.set(areChunkedDownloadsEnabled, false); }, "Chunked Downloads",
         "ZRAdvancedPreferencesViewController"},
        {[&] { preferences.set(usesNativeM3U8Downloads, false); }, "Non-Native HLS Stream Downloads",
         "ZRAdvancedPreferencesViewController"},
        {[&] { preferences.set(forceHLSAndDASHReencode, true); },
         "Forced postprocessing of HLS and DASH streams", "ZRAdvancedPreferencesViewController"},
        {[&] { preferences.set(disableHLSAndDASHPostprocessing, true); },
         "Forced postprocessing of HLS and DASH streams", "ZRAdvancedPreferencesViewController"},
        {[&] { preferences.set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>("/opt/ffmpeg")); },
         "Custom FFmpeg Binary", "ZRAdvancedPreferencesViewController"},
    };
    for (const auto& c : cases) {
        ZRPreferences::resetSharedForTesting();
        // Automated mode would add a warning of its own. It is switched off before the row's
        // change, so the row that tests it can still turn it on.
        ZRPreferences::shared().set(runInAutomatedMode, false);
        c.change();
        const auto warnings = delegate->potentiallyMisconfiguredSettings();
        // Exactly one, so a change that also sets off a neighbouring warning fails here. Stopping
        // on a mismatch also keeps warnings[0] from reading an empty list.
        ASSERT_EQ(warnings.size(), 1u) << c.title;
        EXPECT_EQ(warnings[0].title, c.title);
        EXPECT_EQ(warnings[0].paneIdentifier, c.pane);
        EXPECT_FALSE(warnings[0].message.empty());
    }
}

TEST_F(SupportUI, TheWarningsKeepTheTableOrderAndTheirEdges) {
    using namespace ZRCorePreferences;
    auto& preferences = ZRPreferences::shared();
    // The limit itself gives no warning; the table above shows that 11, one more, does.
    preferences.set(maximumNumberOfConnectionsPerDownload, std::int64_t{10});
    EXPECT_TRUE(warningTitles().empty()) << "10 connections are still fine";

    preferences.set(forceHLSAndDASHReencode, true);
    preferences.set(disableHLSAndDASHPostprocessing, true);
    EXPECT_EQ(warningTitles(), std::vector<std::string>{"Forced postprocessing of HLS and DASH streams"})
        << "both give one warning";

    // The one warning left is the postprocessing warning from the step before, so the empty path
    // has added nothing.
    preferences.set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>(""));
    EXPECT_EQ(warningTitles().size(), 1u) << "an empty path is no custom program";

    // Set in a different order from the one expected: path, native streams, subtitles. The result
    // still starts with the subtitles, which shows that the order does not depend on when a
    // setting changed. The 10 connections from above stay silent.
    preferences.set(ZRFFmpeg::customFFmpegPath, std::optional<std::string>("/opt/ffmpeg"));
    preferences.set(usesNativeM3U8Downloads, false);
    preferences.set(downloadSubtitlesOnly, true);
    EXPECT_EQ(warningTitles(), (std::vector<std::string>{
                                   "Download Subtitles Only", "Non-Native HLS Stream Downloads",
                                   "Forced postprocessing of HLS and DASH streams", "Custom FFmpeg Binary"}));
}

TEST_F(SupportUI, TheSetUpGivesTheDialogItsPanesNoticeWarningsAndUpdates) {
    delegate->setupSupport();
    auto& dialog = VQSupportDialogWindowController::shared();
    const auto& panes = dialog.supportControllers();
    // The panes are told apart by position and type, so the number is settled before they are
    // indexed.
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_TRUE(dynamic_cast<ZRURLReportingController*>(panes[0].get()));
    EXPECT_TRUE(dynamic_cast<VQGenericSupportViewController*>(panes[1].get()));
    EXPECT_TRUE(dynamic_cast<VQShowHelpSupportViewController*>(panes[2].get()));
    EXPECT_EQ(dialog.settingsWarningsProvider(), delegate.get());
    EXPECT_NE(dialog.updateProvider(), nullptr);

    ASSERT_TRUE(dialog.knownVacationDateRange());
    EXPECT_EQ(dialog.knownVacationDateRange()->start, *VQDateRange::date(3, 2, 2023));
    EXPECT_EQ(dialog.knownVacationDateRange()->end, *VQDateRange::date(16, 2, 2023));
    // The end of the range is exclusive. One second before midnight on 15 February still gives the
    // notice, while 16 February, the end date itself, gives none.
    auto notice = dialog.makeVacationWarning(*VQDateRange::date(15, 2, 2023, 23, 59, 59));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(dynamic_cast<ZRVacationWarningViewController*>(notice.get()));
    EXPECT_EQ(notice->nibName(), "ZRVacationWarningViewController");
    EXPECT_FALSE(dialog.makeVacationWarning(*VQDateRange::date(16, 2, 2023)));

    // The generic pane's reports end with the settings summary, as it is when they are composed.
    panes[1]->setReportMessage("Hello");
    // Changed between setting the message and reading the report, so the report has to match a
    // summary made after the change.
    ZRPreferences::shared().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{7});
    EXPECT_EQ(panes[1]->reportMessage(), "Hello\n\n" + ZRPreferencesUI::shortenedLogString());
}

TEST_F(SupportUI, AnEmptyQueueWithoutIntegrationsListsNoneTwice) {
    const auto items = applicationItems();
    std::vector<std::string> expected;
    // This item depends on the file having a creation date, so the expected list asks the same
    // question as the provider instead of assuming an answer.
    if (ZRLumoraApplicationStateProvider::creationDate(ZRPreferences::shared().filePath())) {
        expected.push_back("Preferences File Creation");
    }
    expected.push_back("Custom Integrations");
    for (const auto& title : queueItemTitles()) {
        expected.push_back(title);
    }
    expected.push_back("Downloaders");
    ASSERT_EQ(titles(items), expected);
    // Counted from the end, because the date item may or may not be in front. Behind the
    // integrations come the queue items and then "Downloaders": with a date and 2 queue items
    // there are 5 items, and 5 - 2 - 2 gives index 1.
    const auto& integrations = items[items.size() - queueItemTitles().size() - 2];
    EXPECT_EQ(integrations.value, "None");
    EXPECT_FALSE(integrations.isMultiline);
    EXPECT_EQ(items.back().value, "None");
    EXPECT_FALSE(items.back().isMultiline);
}

TEST_F(SupportUI, ThePreferencesFileDateIsListedWhereTheFileSystemKnowsIt) {
    // Stores a value and synchronizes, so that there is a file on disk whose date can be asked
    // for.
    ZRPreferences::shared().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, std::int64_t{3});
    ZRPreferences::shared().synchronize();
    const fs::path file = ZRPreferences::shared().filePath();
    ASSERT_TRUE(fs::exists(file));
    const auto created = ZRLumoraApplicationStateProvider::creationDate(file);
    const auto items = applicationItems();
    // Not every file system records when a file was created. Without a date the item must be
    // missing altogether, not listed with an empty value.
    if (!created) {
        EXPECT_NE(items.front().title, "Preferences File Creation") << "left out without a date";
        return;
    }
    EXPECT_EQ(items.front().title, "Preferences File Creation");
    EXPECT_EQ(items.front().value, VQDateRange::shortDateString(*created));
    EXPECT_EQ(items.front().value.find(':'), std::string::npos) << "a date without the time";
}

TEST_F(SupportUI, IntegrationsAndTheExtractionPageAreListed) {
    const fs::path exported = ZRFileUtilities::homeDirectory() / "Site.lci";
    // The C++ literal's double backslash is a single one in the pattern, so the integration
    // matches a literal dot in the host name.
    PropertyList(PropertyList::Dictionary{{"identifier", "site-1"},
                                          {"name", "Site"},
                                          {"code", "return [];"},
                                          {"urlPattern", "https://site\\.example/.*"}})
        .writeFile(exported);
    ASSERT_TRUE(CustomIntegrationRegistry::shared().importIntegration(URL::fileURL(exported)));
    ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(
        apptest::url("http://127.0.0.1:9/page"));
    const auto items = applicationItems();
    const bool dated =
        ZRLumoraApplicationStateProvider::creationDate(ZRPreferences::shared().filePath()).has_value();
    ASSERT_GE(items.size(), 3u);
    // The extraction page goes in at index 1 whatever comes first. With a date the order is date,
    // page, integrations, which gives 2; without one it is integrations, page, which gives 0.
    const std::size_t integrations = dated ? 2 : 0;
    EXPECT_EQ(items[1].title, "User-Guided Extraction URL") << "always the second item";
    EXPECT_EQ(items[1].value, "http://127.0.0.1:9/page");
    EXPECT_EQ(items[integrations].title, "Custom Integrations");
    EXPECT_TRUE(items[integrations].isMultiline);
    // A multiline value starts with a line break, so its entries stand below the title, here
    // indented by a tab.
    EXPECT_EQ(items[integrations].value, "\n\tSite: 'https://site\\.example/.*'");
    // The window belongs to a shared controller and not to the fixture, so the test closes it
    // itself.
    if (auto* extraction = ZRGuidedExtractionWindowController::existingShared()) {
        extraction->close();
    }
}

TEST_F(SupportUI, EachDownloadIsABlockOfItsLines) {
    auto plain = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/plain.mp4",
                                                      apptest::ScriptedDownloader::Goal::ready);
    const auto lines = ZRString::components(ZRLumoraApplicationStateProvider::describe(*plain), "\n");
    // A download with neither referrer nor error takes four lines: description, address, state
    // with progress, and debug information.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], plain->description());
    EXPECT_EQ(lines[1], "\thttp://127.0.0.1:9/plain.mp4");
    EXPECT_EQ(lines[2],
              "\tState: " + std::string(ZRDownloader::description(ZRDownloader::State::ready)) + " [0.00]");
    EXPECT_EQ(lines[3], "\tDebug Info: " + plain->downloadDebugInfo());

    auto failed = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/failed.mp4",
                                                       apptest::ScriptedDownloader::Goal::failed);
    failed->setRefererURL(apptest::url("http://127.0.0.1:9/page"));
    const auto failedLines = ZRString::components(ZRLumoraApplicationStateProvider::describe(*failed), "\n");
    // The same four lines plus two: the referrer directly after the address, and the error at
    // index 4.
    ASSERT_EQ(failedLines.size(), 6u);
    EXPECT_EQ(failedLines[2], "\tReferred from: http://127.0.0.1:9/page");
    EXPECT_EQ(failedLines[4], "\tError: httpError");

    ZRDownloadsController::shared().addDownloaders({plain, failed});
    const auto items = applicationItems();
    EXPECT_EQ(items.back().title, "Downloaders");
    EXPECT_TRUE(items.back().isMultiline);
    // The blocks follow the order in which the downloads were added, with a blank line between
    // them and a line break before the first.
    EXPECT_EQ(items.back().value, "\n" + ZRLumoraApplicationStateProvider::describe(*plain) + "\n\n" +
                                      ZRLumoraApplicationStateProvider::describe(*failed));
}

}  // namespace
