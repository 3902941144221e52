/*
 * Checks how the application's preferences are reported and read: the table of options, the short
 * summary for logs, the dictionary representation, and the typed properties on top of stored keys.
 * Tests change values in the shared store and compare what the reports make of them. The summary
 * has a fixed part, a "-----" separator and then the options that differ from their defaults.
 * Since all of this reads one shared store, it is reset around every test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "VarquineCore/VQCorePreferences.h"
#include "ZRCore/URLRequest.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"

namespace {

using Options = ZRGuidedExtractionWindowController::Options;
using UserAgent = URLRequest::UserAgent;

// Resets the shared store before and after each test, so a test starts from defaults and leaves no
// changes for others that use the store.
class AppPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }
    static ZRPreferences& store() { return ZRPreferences::shared(); }

    // The lines after "-----", without the closing fence.
    static std::vector<std::string> nonDefaultLines() {
        // Cuts the summary after the separator, whose 5 dashes and line feed make up the offset of
        // 6, and drops the 4 characters of the closing "\n```". For "-----\nproxy: x\n```" this
        // leaves "proxy: x", one line. With nothing changed the text is "-----\n\n```", which
        // leaves an empty string and therefore no lines.
        const std::string summary = ZRPreferencesUI::shortenedLogString();
        const auto start = summary.find("-----\n");
        EXPECT_NE(start, std::string::npos);
        std::string rest = summary.substr(start + 6);
        EXPECT_TRUE(rest.ends_with("\n```")) << summary;
        rest.erase(rest.size() - 4);
        std::vector<std::string> lines;
        std::size_t begin = 0;
        // An empty rest skips the loop, as it would otherwise yield one empty line instead of
        // none. The last line has no line feed after it: find returns npos, substr then takes
        // everything that is left, and the loop ends.
        while (!rest.empty() && begin <= rest.size()) {
            const auto end = rest.find('\n', begin);
            lines.push_back(rest.substr(begin, end - begin));
            if (end == std::string::npos) {
                break;
            }
            begin = end + 1;
        }
        return lines;
    }
};

// Fixes names, order and default values together. A new option, or a changed default, has to be
// entered here at its position in the table.
TEST_F(AppPreferencesTest, TheOptionsTableListsItsSettingsInReportOrderAtTheirDefaults) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"areChunkedDownloadsEnabled", "true"},
        {"automaticallyStartsDownloads", "true"},
        {"automaticallyRemoveCompletedDownloads", "false"},
        {"customFFmpegPath", "nil"},
        {"disableHLSAndDASHPostprocessing", "false"},
        {"downloadsSubtitles", "true"},
        {"downloadSubtitlesOnly", "false"},
        {"downloadThrottle", "nil"},
        {"forceHLSAndDASHReencode", "false"},
        {"interruptLiveStreamsOnLowDiskSpace", "false"},
        {"keepsFilesOfFailedDownloads", "false"},
        {"keepOriginalSubtitlesFormat", "false"},
        {"maximumNumberOfConnectionsPerDownload", "4"},
        {"maxNumberOfConcurrentDownloads", "3"},
        {"proxy", "nil"},
        {"putComputerToSleepWhenDone", "false"},
        {"quitWhenDone", "false"},
        {"runInAutomatedMode", "false"},
        {"showIconInDock", "true"},
        {"skipDuplicateDownloads", "false"},
        {"subtitleDownloadMode", "single"},
        {"usesNativeM3U8Downloads", "true"},
        {"usesTSForLiveStreams", "true"},
    };
    const auto& table = ZRPreferencesUI::options();
    // Stops on a different size, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i]->name(), expected[i].first) << i;
        EXPECT_EQ(table[i]->value(), expected[i].second) << expected[i].first;
        EXPECT_TRUE(table[i]->isDefault()) << expected[i].first;
    }
    // Compares addresses, so a table rebuilt or copied on each call would fail even with equal
    // contents.
    EXPECT_EQ(&ZRPreferencesUI::options(), &table) << "the table is built once";
}

// Changes one setting at a time and expects exactly its line after the separator, which shows both
// how the value is written and that no other option is affected.
TEST_F(AppPreferencesTest, EachSettingAwayFromItsDefaultShowsInTheSummaryAlone) {
    namespace core = ZRCorePreferences;
    struct Case {
        std::function<void()> change;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] { store().set(core::areChunkedDownloadsEnabled, false); }, "areChunkedDownloadsEnabled: false"},
        {[] { store().set(core::automaticallyRemoveCompletedDownloads, true); },
         "automaticallyRemoveCompletedDownloads: true"},
        {[] { store().set(VQCorePreferences::customFFmpegPathKey, std::string("/opt/ffmpeg")); },
         "customFFmpegPath: /opt/ffmpeg"},
        {[] { store().set(core::downloadThrottle, std::int64_t{500}); }, "downloadThrottle: 500"},
        {[] { store().set(core::maximumNumberOfConnectionsPerDownload, 6); },
         "maximumNumberOfConnectionsPerDownload: 6"},
        {[] { store().set(core::maxNumberOfConcurrentDownloads, 1); }, "maxNumberOfConcurrentDownloads: 1"},
        {[] { ZRPreferencesUI::setPutComputerToSleepWhenDone(true); }, "putComputerToSleepWhenDone: true"},
        {[] { ZRPreferencesUI::setShowIconInDock(false); }, "showIconInDock: false"},
        {[] { store().set(core::subtitleDownloadMode, ZRSubtitleDownloadMode::multiple); },
         "subtitleDownloadMode: multiple"},
        {[] { store().set(core::usesTSForLiveStreams, false); }, "usesTSForLiveStreams: false"},
    };
    for (const auto& c : cases) {
        // Starts each case from defaults again; without it the lines of earlier changes would pile
        // up.
        ZRPreferences::resetSharedForTesting();
        EXPECT_TRUE(nonDefaultLines().empty());
        c.change();
        EXPECT_EQ(nonDefaultLines(), std::vector<std::string>{c.line});
    }
}

// With no changed options the part after the separator is empty, so the line feed that ends the
// dashes is followed directly by the one in front of the fence.
TEST_F(AppPreferencesTest, TheSummaryOfDefaultsEndsWithTheSeparatorTwoLineFeedsAndTheFence) {
    const std::string expected =
        "```\n"
        "customSizeLimit: (width: 1920, height: 1080)\n"
        "fileNameFormat: <__title__>\n"
        "forceMP4Downloads: false\n"
        "lastEmailAddressUsed: nil\n"
        "morvanePreset: nil\n"
        "postprocessingPreference: none\n"
        "preferMP4Downloads: true\n"
        "qualitySelectionPreference: best\n"
        "stitchMultiPartDownloadsWithMorvane: false\n"
        "stitchingMorvanePreset: nil\n"
        "-----\n"
        "\n```";
    EXPECT_EQ(ZRPreferencesUI::shortenedLogString(), expected);
}

TEST_F(AppPreferencesTest, SeveralChangesKeepTheTablesOrderAndTheUnchangedOnesStayOut) {
    // Three concurrent downloads is the default: only the connections show.
    store().set(ZRCorePreferences::maxNumberOfConcurrentDownloads, 3);
    store().set(ZRCorePreferences::maximumNumberOfConnectionsPerDownload, 6);
    EXPECT_EQ(nonDefaultLines(), std::vector<std::string>{"maximumNumberOfConnectionsPerDownload: 6"});
    // These are set in a different order from the one expected below: the report follows the
    // table, not the order of the changes.
    store().set(ZRCorePreferences::runInAutomatedMode, true);
    store().set(ZRCorePreferences::areChunkedDownloadsEnabled, false);
    EXPECT_EQ(nonDefaultLines(), (std::vector<std::string>{"areChunkedDownloadsEnabled: false",
                                                           "maximumNumberOfConnectionsPerDownload: 6",
                                                           "runInAutomatedMode: true"}));
}

// Puts the password in both places it can be given, inside the proxy value and through its own
// setter, and looks for it in both reports. The host and port must still be shown.
TEST_F(AppPreferencesTest, AProxyShowsWithoutItsPasswordInTheSummaryAndTheDictionary) {
    ZRDownloadCenter::ProxyConfiguration proxy;
    proxy.host = "proxy.example";
    proxy.port = 3128;
    proxy.credentials = ZRDownloadCenter::ProxyConfiguration::Credentials{"alice", "s3cret-Pa55"};
    store().set(ZRCorePreferences::proxy, proxy);
    ZRCorePreferences::setProxyPassword("s3cret-Pa55");

    const std::string summary = ZRPreferencesUI::shortenedLogString();
    EXPECT_NE(summary.find("proxy: http://proxy.example:3128"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("s3cret-Pa55"), std::string::npos) << summary;
    const auto dictionary = ZRPreferencesUI::dictionaryRepresentation();
    // Only string entries are searched, since asString is meant for those.
    for (const auto& [key, value] : dictionary) {
        if (value.isString()) {
            EXPECT_EQ(value.asString().find("s3cret-Pa55"), std::string::npos) << key;
        }
    }
    // The password has its own setter apart from the store, so it is emptied here explicitly and
    // does not stay behind for later tests.
    ZRCorePreferences::setProxyPassword("");
}

// Two entries are moved away from their defaults, disableGrid to true and showIconInDock to false,
// so the dictionary is shown to read current values; the rest are expected at their defaults and
// with their own types.
TEST_F(AppPreferencesTest, TheDictionaryAddsTheApplicationsEntriesWithTheirTypes) {
    store().set(ZRPreferencesUI::disableGridKey, true);
    ZRPreferencesUI::setShowIconInDock(false);
    auto dictionary = ZRPreferencesUI::dictionaryRepresentation();

    EXPECT_EQ(dictionary.at("customFFmpegBinary").asString(), "nil");
    EXPECT_EQ(dictionary.at("lastEmailAddressUsed").asString(), "nil");
    EXPECT_FALSE(dictionary.at("didWarnAboutNoMorvanePresets").asBoolean());
    EXPECT_TRUE(dictionary.at("disableGrid").asBoolean());
    EXPECT_FALSE(dictionary.at("disableThumbnails").asBoolean());
    EXPECT_FALSE(dictionary.at("putComputerToSleepWhenDone").asBoolean());
    EXPECT_TRUE(dictionary.at("showLumoraInMenuBar").asBoolean());
    EXPECT_FALSE(dictionary.at("showIconInDock").asBoolean());
    EXPECT_EQ(dictionary.at("queueSorting").asString(), "queueOrder");
    EXPECT_EQ(dictionary.at("queueSortingDirection").asString(), "ascending");
    // Without saved options the entry equals the encoded form of default-constructed Options.
    EXPECT_EQ(dictionary.at("userGuidedExtractionOptions"), PropertyList::encode(Options{}));
    // The engine's own entries are there too.
    EXPECT_EQ(dictionary.at("maxNumberOfConcurrentDownloads").asInteger(), 3);
    EXPECT_FALSE(dictionary.contains("cancelQueueLoadingWithoutAlert"));

    store().set(VQCorePreferences::customFFmpegPathKey, std::string("/opt/ffmpeg"));
    // Asks for a new dictionary, because the one above was built before the path was set.
    EXPECT_EQ(ZRPreferencesUI::dictionaryRepresentation().at("customFFmpegBinary").asString(), "/opt/ffmpeg");
}

// Sorting and direction are stored as plain integers and checked separately against their known
// cases. The pair 7 and 2 lies outside both and reads as "queueOrder" and "ascending", as does -1
// for either, while 2 is still valid as a sorting and gives "progress".
TEST_F(AppPreferencesTest, StoredSortNumbersOutsideTheirCasesReadAsTheDefaults) {
    struct Case {
        std::int64_t sorting, direction;
        std::string expectedSorting, expectedDirection;
    };
    const Case cases[] = {
        {0, 0, "queueOrder", "ascending"},   {1, 1, "name", "descending"},
        {2, 0, "progress", "ascending"},     {7, 2, "queueOrder", "ascending"},
        {-1, -1, "queueOrder", "ascending"},
    };
    for (const auto& c : cases) {
        store().set(ZRPreferencesUI::queueSortingKey, c.sorting);
        store().set(ZRPreferencesUI::queueSortingDirectionKey, c.direction);
        const auto dictionary = ZRPreferencesUI::dictionaryRepresentation();
        EXPECT_EQ(dictionary.at("queueSorting").asString(), c.expectedSorting) << c.sorting;
        EXPECT_EQ(dictionary.at("queueSortingDirection").asString(), c.expectedDirection) << c.direction;
    }
}

// An outdated agent is replaced while reading, for example Safari10 by Safari12 on macOS, and one
// that is still current passes through unchanged. The stored options stay as they were saved.
TEST_F(AppPreferencesTest, RetiredUserAgentsReadAsTheirSuccessorsWithoutBeingWrittenBack) {
    struct Case {
        const UserAgent& saved;
        const UserAgent& read;
    };
    const Case cases[] = {
        {UserAgent::macOS::Safari10(), UserAgent::macOS::Safari12()},
        {UserAgent::iOS::Safari8(), UserAgent::iOS::Safari11()},
        {UserAgent::macOS::Safari12(), UserAgent::macOS::Safari12()},
        {UserAgent::defaultAgent(), UserAgent::defaultAgent()},
    };
    for (const auto& c : cases) {
        // The three flags are, in order, the compatibility layer, mute and sidebar. The first two
        // differ from the defaults, so the checks below would notice if the saved options were
        // replaced by defaults along with the agent.
        Options saved{false, false, true, c.saved};
        store().encode(saved, ZRGuidedExtractionWindowController::kOptionsKey);
        const Options read = ZRPreferencesUI::userGuidedExtractionOptions();
        EXPECT_EQ(read.userAgent, c.read);
        EXPECT_FALSE(read.includeCompatibilityLayer);
        EXPECT_FALSE(read.isMuted);
        EXPECT_TRUE(read.isSidebarShown);
        // Decodes the stored value directly, past the replacement, to show that reading did not
        // write the successor back.
        EXPECT_EQ(store().decode<Options>(ZRGuidedExtractionWindowController::kOptionsKey), saved);
    }
}

// With no usable saved options, mute and sidebar come from their older separate keys, and whatever
// those do not supply takes its default.
TEST_F(AppPreferencesTest, WithoutSavedOptionsTheOlderSettingsAndDefaultsAreRead) {
    const Options fresh = ZRPreferencesUI::userGuidedExtractionOptions();
    EXPECT_EQ(fresh, (Options{true, true, true, UserAgent::defaultAgent()}));

    store().set(ZRPreferencesUI::userGuidedExtractionMuteKey, false);
    EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions(),
              (Options{true, false, true, UserAgent::defaultAgent()}));

    // A value that does not decode counts as absent.
    store().set(ZRGuidedExtractionWindowController::kOptionsKey, PropertyList("not options"));
    // The mute key set above is still false, so the result below has both mute and sidebar off.
    store().set(ZRPreferencesUI::userGuidedExtractionSidebarShownKey, false);
    EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions(),
              (Options{true, false, false, UserAgent::defaultAgent()}));
}

TEST_F(AppPreferencesTest, TheApplicationsPropertiesReadAndWriteTheirKeys) {
    EXPECT_TRUE(ZRPreferencesUI::showIconInDock());
    EXPECT_FALSE(ZRPreferencesUI::putComputerToSleepWhenDone());
    ZRPreferencesUI::setShowIconInDock(false);
    ZRPreferencesUI::setPutComputerToSleepWhenDone(true);
    // Read through the literal key names, so renaming a key, which would lose the values users
    // already have, makes this fail.
    EXPECT_EQ(store().value("ZRShowIconInDock"), PropertyList(false));
    EXPECT_EQ(store().value("ZRPutComputerToSleep"), PropertyList(true));
    // Written straight to the store, past the setter, to show that the property reads the store
    // anew and keeps no copy.
    store().set("ZRShowIconInDock", PropertyList(true));
    EXPECT_TRUE(ZRPreferencesUI::showIconInDock());
}

}  // namespace
