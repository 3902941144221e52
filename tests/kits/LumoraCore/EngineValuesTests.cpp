#include "EngineTestSupport.h"

#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/FileUtilities.h"

#include <nlohmann/json.hpp>

using namespace enginetest;

TEST(ZRErrorTest, KindsKeepTheirRawValuesAndTexts) {
    EXPECT_EQ(ZRError::allCases().size(), 17u);
    const std::pair<ZRError::ErrorType, int> fixed[] = {
        {ZRError::ErrorType::network, 5},
        {ZRError::ErrorType::retryAdvised, 10},
        {ZRError::ErrorType::cancelled, 12},
        {ZRError::ErrorType::retryable, 13},
        {ZRError::ErrorType::needsUserGuidedExtraction, 15},
        {ZRError::ErrorType::drmProtected, 16},
    };
    for (const auto& [type, raw] : fixed) {
        EXPECT_EQ(static_cast<int>(type), raw);
        EXPECT_EQ(ZRError::fromRawValue(raw), type);
    }
    EXPECT_FALSE(ZRError::fromRawValue(17));
    EXPECT_EQ(sizeof(ZRError::ErrorType), 1u);
    // Every kind has a text of its own for the report menu.
    std::set<std::string> texts;
    for (auto type : ZRError::allCases()) {
        texts.insert(ZRError::localizedDescription(type));
    }
    EXPECT_EQ(texts.size(), 17u);

    const ZRError detailed(ZRError::ErrorType::httpError,
                           "The server has no file at this address. (HTTP 404)");
    EXPECT_EQ(detailed.description(), "httpError - The server has no file at this address. (HTTP 404)");
    const ZRError plain(ZRError::ErrorType::cancelled);
    EXPECT_EQ(plain.description(), "cancelled");
    EXPECT_EQ(plain.localizedDescription(), "Cancelled");
}

TEST(ZRPathUtilitiesTest, DirectFilesAreKnownByTheirExtension) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/movie.mp4", true},
        {"https://example.com/path/Song.MP3?token=1", true},
        {"http://example.com/archive.zip", true},
        {"https://example.com/watch?v=abc", false},
        {"https://example.com/page.html", false},
        {"https://example.com/stream.m3u8", false},
        {"https://example.com/", false},
        {"ftp://example.com/movie.mp4", false},
        {"https://example.com/movie.mp4.html", false},
    };
    for (const auto& [text, direct] : cases) {
        EXPECT_EQ(ZRPathUtilities::isDirectFile(url(text)), direct) << text;
    }
}

TEST(ZRPathUtilitiesTest, FolderLiveUnderTheXDGFolders) {
    EXPECT_EQ(ZRPathUtilities::temporaryDirectory(),
              ZRFileUtilities::cacheDirectory() / "lumora" / "Temporary");
    EXPECT_TRUE(ZRPathUtilities::temporaryDirectoryURL().isFileURL());
    EXPECT_NE(ZRPathUtilities::partialDownloadsDirectory().parent_path(),
              ZRPathUtilities::temporaryDirectory());
    EXPECT_EQ(ZRPathUtilities::dataDirectory(), ZRFileUtilities::dataDirectory() / "lumora");
}

TEST(ZRPathUtilitiesTest, ContentDispositionNamesStayInOneFolder) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"attachment; filename=\"movie.mp4\"", "movie.mp4"},
        {"attachment; filename=plain.webm", "plain.webm"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"..\\\\..\\\\evil.exe\"", "evil.exe"},
        {"attachment; filename=\"/tmp/abs.mp4\"", "abs.mp4"},
        {"attachment; filename*=UTF-8''%C3%BCber%20cool.mp3; filename=\"fallback.mp3\"",
         "\xC3\xBC"
         "ber cool.mp3"},
        {"attachment; filename*=iso-8859-1''caf%E9.mp3", "caf\xC3\xA9.mp3"},
        {"attachment; filename=\"semi;colon.mp4\"", "semi;colon.mp4"},
        {"attachment; filename=\"..\"", std::nullopt},
        {"attachment", std::nullopt},
        {"inline; filename=\"\"", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(ZRPathUtilities::fileNameFromContentDisposition(header), expected) << header;
    }
}

TEST(ZRPathUtilitiesTest, SanitisedNamesAreSingleSafeComponents) {
    EXPECT_EQ(ZRPathUtilities::sanitizedFileName("My Video", "mp4"), "My Video.mp4");
    EXPECT_EQ(ZRPathUtilities::sanitizedFileName("clip.MP4", "mp4"), "clip.MP4");
    EXPECT_EQ(ZRPathUtilities::sanitizedFileName(".hidden"), "hidden");
    EXPECT_EQ(ZRPathUtilities::sanitizedFileName("a/b/c", "mp3"), "a-b-c.mp3");
    EXPECT_EQ(ZRPathUtilities::sanitizedFileName("", "mp4"), "Untitled.mp4");
    const std::string longName = ZRPathUtilities::sanitizedFileName(std::string(400, 'x'), "webm");
    EXPECT_LE(longName.size(), 255u);
    EXPECT_TRUE(longName.ends_with(".webm"));
}

TEST(ZRPathUtilitiesTest, NamesThatShowNothingKeepTheirExtensionUnderAnotherName) {
    const URL link = *URL::fromString("https://cdn.example/files/clip.mp4?token=1");
    const URL bare = *URL::fromString("https://cdn.example/");
    const URL dotted = *URL::fromString("https://cdn.example/..mp4");
    const URL hidden = *URL::fromString("https://cdn.example/.hth.hth");
    struct Case {
        const char* wanted;
        const char* extension;
        std::optional<URL> link;
        const char* expected;
    };
    const Case cases[] = {
        {".mp4", "mp4", link, "clip.mp4"},
        {".mp4", "", link, "clip.mp4"},
        {"\x1a.mp4", "", link, "clip.mp4"},
        {" . \t.MP4", "", link, "clip.MP4"},
        {"\xE2\x80\x8E.mp4", "", link, "clip.mp4"},
        {".mp4", "webm", link, "clip.webm"},
        {"...", "", link, "clip.mp4"},
        {".mp4", "", bare, "Download.mp4"},
        {"\x01\x02", "mkv", bare, "Download.mkv"},
        {".mp4", "", dotted, "Download.mp4"},
        {".hth", "hth", hidden, "hth.hth"},
        {".mp4", "", std::nullopt, "Untitled.mp4"},
        {"\x1a.mp4", "", std::nullopt, "Untitled.mp4"},
        // Names with something to show stay as they were.
        {"a.mp4", "", link, "a.mp4"},
        {".hidden", "", link, "hidden"},
        {"..mp4 clip", "", link, "mp4 clip"},
        {"Mr. Smith", "", link, "Mr. Smith"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRPathUtilities::sanitizedFileName(c.wanted, c.extension, c.link), c.expected)
            << testing::PrintToString(std::string(c.wanted)) << " " << c.extension;
    }
}

TEST(ZRDownloaderClassTest, ClassesAreChosenByLink) {
    const std::pair<const char*, const ZRDownloaderClass*> cases[] = {
        {"https://example.com/a.mp4", &HTTPDirectDownloader::classDescriptor()},
        {"https://example.com/live/index.M3U8?x=1", &HLSDirectDownloader::classDescriptor()},
        {"https://example.com/manifest.mpd", &DASHDirectDownloader::classDescriptor()},
        {"https://example.com/watch?v=1", nullptr},
        {"file:///home/me/a.mp4", nullptr},
        {"lumora://ZROpenLink?url=https://example.com/a.mp4", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ZRDownloader::downloaderClass(url(text)), expected) << text;
    }
    EXPECT_TRUE(DASHDirectDownloader::classDescriptor().isSubclass(HTTPDirectDownloader::classDescriptor()));
    EXPECT_FALSE(HLSDirectDownloader::classDescriptor().isSubclass(HTTPDirectDownloader::classDescriptor()));
    EXPECT_TRUE(ZRDownloader::performSelfTest());

    auto download = HTTPDirectDownloader::classDescriptor().make(url("https://example.com/a.mp4"));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->state(), ZRDownloader::State::ready);
    EXPECT_EQ(&download->downloaderClassOfInstance(), &HTTPDirectDownloader::classDescriptor());
    EXPECT_EQ(download->downloaderName(), "Direct Download");
    EXPECT_EQ(download->uuid().size(), 36u);
    EXPECT_NE(download->uuid(),
              HTTPDirectDownloader::classDescriptor().make(url("https://example.com/a.mp4"))->uuid());
    EXPECT_FALSE(download->hasFileURL());
    EXPECT_EQ(download->priority(), ZRDownloader::Priority::normal);
    EXPECT_EQ(static_cast<int>(download->postprocessingOption()), 0);
    EXPECT_EQ(download->siteName(), "example.com");
    EXPECT_EQ(download->fileNamePathExtension(), "mp4");
}

TEST(ZRDownloaderTest, TheDescriptionForLogsCarriesNoSecretsOfTheAddress) {
    auto download = HTTPDirectDownloader::make(url("http://alice:Pa55word@127.0.0.1:9/a.mp4?token=T0ken&n=1"),
                                               ZRDownloadQualities::empty());
    const std::string text = download->description();
    EXPECT_EQ(text.find("Pa55word"), std::string::npos) << text;
    EXPECT_EQ(text.find("T0ken"), std::string::npos) << text;
    EXPECT_NE(text.find(download->uuid()), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:9/a.mp4?"), std::string::npos)
        << "the address stays recognisable: " << text;
}

TEST(ZRDownloaderTest, StatesAndOptionsKeepTheirRawValues) {
    using State = ZRDownloader::State;
    EXPECT_EQ(static_cast<int>(State::processing), 0);
    EXPECT_EQ(static_cast<int>(State::ready), 1);
    EXPECT_EQ(static_cast<int>(State::paused), 2);
    EXPECT_EQ(static_cast<int>(State::downloading), 3);
    EXPECT_EQ(static_cast<int>(State::postprocessing), 4);
    EXPECT_EQ(static_cast<int>(State::finished), 5);
    EXPECT_EQ(ZRDownloader::allPostProcessingOptions().size(), 6u);
    for (std::size_t raw = 0; raw < 6; ++raw) {
        EXPECT_EQ(static_cast<std::size_t>(ZRDownloader::allPostProcessingOptions()[raw]), raw);
        EXPECT_FALSE(ZRDownloader::localizedName(ZRDownloader::allPostProcessingOptions()[raw]).empty());
    }
    EXPECT_EQ(ZRDownloader::allPriorities().size(), 4u);
}

TEST_F(EngineTest, DefaultPostprocessingFollowsThePreference) {
    using Option = ZRDownloader::PostProcessingOption;
    EXPECT_EQ(ZRDownloader::applicablePostProcessingPreference(Option::defaultPreference),
              ZRPostprocessingPreference::none);
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference,
                                ZRPostprocessingPreference::morvane);
    EXPECT_EQ(ZRDownloader::applicablePostProcessingPreference(Option::defaultPreference),
              ZRPostprocessingPreference::morvane);
    EXPECT_EQ(ZRDownloader::applicablePostProcessingPreference(Option::audioOnly),
              ZRPostprocessingPreference::audioOnly);
    EXPECT_EQ(ZRDownloader::applicablePostProcessingPreference(Option::customScript),
              ZRPostprocessingPreference::customScript);
}

TEST_F(EngineTest, StreamsThatCannotBeReachedFailClearlyWhenStarted) {
    for (const char* text : {"https://127.0.0.1:9/a.m3u8", "https://127.0.0.1:9/a.mpd"}) {
        auto download = ZRDownloader::downloaderClass(url(text))->make(url(text));
        download->start();
        ASSERT_TRUE(waitFor([&] { return download->state() == ZRDownloader::State::finished; })) << text;
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::network);
        EXPECT_FALSE(download->error()->text().empty());
    }
}

TEST_F(EngineTest, PreferencesHaveTheReportTableDefaults) {
    const auto& preferences = ZRPreferences::shared();
    using namespace ZRCorePreferences;
    EXPECT_TRUE(preferences.get(areChunkedDownloadsEnabled));
    EXPECT_TRUE(preferences.get(automaticallyStartsDownloads));
    EXPECT_FALSE(preferences.get(automaticallyRemoveCompletedDownloads));
    EXPECT_FALSE(preferences.get(disableHLSAndDASHPostprocessing));
    EXPECT_TRUE(preferences.get(downloadsSubtitles));
    EXPECT_FALSE(preferences.get(downloadSubtitlesOnly));
    EXPECT_FALSE(preferences.get(downloadThrottle));
    EXPECT_FALSE(preferences.get(forceHLSAndDASHReencode));
    EXPECT_FALSE(preferences.get(interruptLiveStreamsOnLowDiskSpace));
    EXPECT_FALSE(preferences.get(keepsFilesOfFailedDownloads));
    EXPECT_FALSE(preferences.get(keepOriginalSubtitlesFormat));
    EXPECT_EQ(preferences.get(maximumNumberOfConnectionsPerDownload), 4);
    EXPECT_EQ(preferences.get(maxNumberOfConcurrentDownloads), 3);
    EXPECT_FALSE(preferences.get(proxy));
    EXPECT_FALSE(preferences.get(quitWhenDone));
    EXPECT_FALSE(preferences.get(runInAutomatedMode));
    EXPECT_FALSE(preferences.get(skipDuplicateDownloads));
    EXPECT_EQ(static_cast<int>(preferences.get(subtitleDownloadMode)), 0);
    EXPECT_TRUE(preferences.get(usesNativeM3U8Downloads));
    EXPECT_TRUE(preferences.get(usesTSForLiveStreams));
    EXPECT_EQ(downloadFolderURL().fileSystemPath(), ZRFileUtilities::downloadsDirectory());
}

TEST_F(EngineTest, TheProxyPasswordNeverReachesThePreferencesFile) {
    ZRDownloadCenter::ProxyConfiguration configuration;
    configuration.host = "proxy.example";
    configuration.port = 1080;
    configuration.type = ZRDownloadCenter::ProxyConfiguration::ProxyType::socks5;
    configuration.credentials = {{"alice", "s3cret-word"}};
    ZRPreferences::shared().set(ZRCorePreferences::proxy, configuration);
    ZRCorePreferences::setProxyPassword("s3cret-word");
    ASSERT_TRUE(ZRPreferences::shared().synchronize());

    const std::string file = testkit::readFile(ZRPreferences::shared().filePath());
    EXPECT_NE(file.find("proxy.example"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-word"), std::string::npos);

    const auto stored = ZRPreferences::shared().get(ZRCorePreferences::proxy);
    ASSERT_TRUE(stored && stored->credentials);
    EXPECT_EQ(stored->credentials->user, "alice");
    EXPECT_EQ(stored->credentials->password, "");
    EXPECT_EQ(ZRCorePreferences::proxyWithPassword()->credentials->password, "s3cret-word");
    EXPECT_EQ(stored->description().find("s3cret"), std::string::npos);
    EXPECT_EQ(stored->proxyURL(), "socks5h://proxy.example:1080");

    const auto dictionary = ZRCorePreferences::corePreferencesDictionaryRepresentation();
    EXPECT_EQ(dictionary.at("proxy").asString().find("s3cret"), std::string::npos);
    EXPECT_EQ(dictionary.at("maxNumberOfConcurrentDownloads").asInteger(), 3);
    EXPECT_EQ(dictionary.at("downloadThrottle").asString(), "nil");
}

TEST_F(EngineTest, QueueRecordsKeepWhatARestartNeeds) {
    auto download =
        HTTPDirectDownloader::make(url("https://example.com/a.mp4"), ZRDownloadQualities::empty());
    auto metadata = download->metadata();
    metadata.title = "Holiday";
    metadata.hasCustomTitle = true;
    metadata.playlistInformation = ZRDownloader::PlaylistInformation{2, "Trip", 3, false};
    download->setMetadata(metadata);
    download->setPriority(ZRDownloader::Priority::high);
    download->setPostprocessingOption(ZRDownloader::PostProcessingOption::audioOnly);
    download->setCustomDestinationFolderURL(URL::fileURL("/tmp/elsewhere", true));
    download->setRefererURL(url("https://example.com/page"));
    download->setCookies("session=1");

    const auto record = download->encodeForQueue();
    auto restored = ZRDownloader::decodeFromQueue(nlohmann::json::parse(record.dump()));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->uuid(), download->uuid());
    EXPECT_EQ(restored->url(), download->url());
    EXPECT_EQ(&restored->downloaderClassOfInstance(), &HTTPDirectDownloader::classDescriptor());
    EXPECT_EQ(restored->metadata().title, "Holiday");
    EXPECT_TRUE(restored->metadata().hasCustomTitle);
    EXPECT_EQ(restored->metadata().playlistInformation, metadata.playlistInformation);
    EXPECT_EQ(restored->priority(), ZRDownloader::Priority::high);
    EXPECT_EQ(restored->postprocessingOption(), ZRDownloader::PostProcessingOption::audioOnly);
    EXPECT_EQ(restored->customDestinationFolderURL(), download->customDestinationFolderURL());
    EXPECT_EQ(restored->refererURL(), download->refererURL());
    EXPECT_EQ(restored->cookies(), "session=1");
    EXPECT_EQ(restored->state(), ZRDownloader::State::ready);

    // Records that cannot make a download are refused, not guessed at.
    for (const char* bad : {R"({"class":"Nope","uuid":"A","url":"https://e.com/a.mp4"})",
                            R"({"class":"HTTPDirectDownloader","url":"https://e.com/a.mp4"})",
                            R"({"class":"HTTPDirectDownloader","uuid":"A","url":"not a url"})", R"([1,2])"}) {
        EXPECT_FALSE(ZRDownloader::decodeFromQueue(nlohmann::json::parse(bad))) << bad;
    }
    // Numbers no field can hold read as absent, never as what a cast makes of them.
    auto outOfRange = nlohmann::json::parse(
        R"({"class":"HTTPDirectDownloader","uuid":"C","url":"https://e.com/a.mp4","state":1e300,)"
        R"("priority":-1e300,"postprocessingOption":4294967298,"completedBytes":2.5e131,)"
        R"("expectedBytes":-1,"metadata":{"playlist":{"index":1e19,"count":2.5}}})");
    auto odd = ZRDownloader::decodeFromQueue(outOfRange);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->state(), ZRDownloader::State::ready);
    EXPECT_EQ(odd->priority(), ZRDownloader::Priority::normal);
    EXPECT_EQ(odd->postprocessingOption(), ZRDownloader::PostProcessingOption::defaultPreference);
    EXPECT_EQ(odd->progress().completedBytes, 0u);
    EXPECT_FALSE(odd->progress().expectedBytes);
    ASSERT_TRUE(odd->metadata().playlistInformation);
    EXPECT_EQ(odd->metadata().playlistInformation->index, 0);
    EXPECT_EQ(odd->metadata().playlistInformation->count, 0);
    // A finished download without its file is not a success.
    auto finished = nlohmann::json::parse(
        R"({"class":"HTTPDirectDownloader","uuid":"B","url":"https://e.com/a.mp4","state":5})");
    auto lost = ZRDownloader::decodeFromQueue(finished);
    ASSERT_TRUE(lost && lost->error());
    EXPECT_EQ(lost->error()->type(), ZRError::ErrorType::fileMissing);
}
