#pragma once

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

// The engine's settings in the user's preferences store. Each is a typed key:
//     ZRPreferences::shared().get(ZRCorePreferences::maxNumberOfConcurrentDownloads)
// Defaults are those the application's report table gives; where it gives none
// the comment says what was chosen.

// Per-download choice of the preference counts 0 none, 1 MP4, 2 audio, 3 Morvane, 4 custom script.
enum class ZRPostprocessingPreference : int {
    none = 0,
    mp4 = 1,
    audioOnly = 2,
    morvane = 3,
    customScript = 4
};
template <>
struct ZRRawRepresentable<ZRPostprocessingPreference>
    : ZRRawRepresentableCases<ZRPostprocessingPreference, ZRPostprocessingPreference::none,
                              ZRPostprocessingPreference::mp4, ZRPostprocessingPreference::audioOnly,
                              ZRPostprocessingPreference::morvane, ZRPostprocessingPreference::customScript> {
};

// Which quality to pick: the best, a height in lines, the worst (-1) or the custom size (-2).
enum class ZRQualitySelectionPreference : int {
    best = 0,
    uhd4K = 4000,
    fullHD1080 = 1080,
    hd720 = 720,
    sd480 = 480,
    sd360 = 360,
    low240 = 240,
    low144 = 144,
    worst = -1,
    customSize = -2,
};
template <>
struct ZRRawRepresentable<ZRQualitySelectionPreference>
    : ZRRawRepresentableCases<ZRQualitySelectionPreference, ZRQualitySelectionPreference::best,
                              ZRQualitySelectionPreference::uhd4K, ZRQualitySelectionPreference::fullHD1080,
                              ZRQualitySelectionPreference::hd720, ZRQualitySelectionPreference::sd480,
                              ZRQualitySelectionPreference::sd360, ZRQualitySelectionPreference::low240,
                              ZRQualitySelectionPreference::low144, ZRQualitySelectionPreference::worst,
                              ZRQualitySelectionPreference::customSize> {};

enum class AudioFormatPreference : int { m4a = 0, mp3 = 1, original = 2 };
template <>
struct ZRRawRepresentable<AudioFormatPreference>
    : ZRRawRepresentableCases<AudioFormatPreference, AudioFormatPreference::m4a, AudioFormatPreference::mp3,
                              AudioFormatPreference::original> {};

// Not nested in ZRPreferences, which is ZRCore's.
enum class ZRSubtitleDownloadMode : int { single = 0, multiple = 1 };
template <>
struct ZRRawRepresentable<ZRSubtitleDownloadMode>
    : ZRRawRepresentableCases<ZRSubtitleDownloadMode, ZRSubtitleDownloadMode::single,
                              ZRSubtitleDownloadMode::multiple> {};

std::string_view description(ZRPostprocessingPreference value);
std::string_view description(ZRQualitySelectionPreference value);
std::string_view description(AudioFormatPreference value);
std::string_view description(ZRSubtitleDownloadMode value);

// A preset of the converter product; the engine only stores and passes it on.
struct ZRMorvanePreset {
    std::string identifier;
    std::string name;
    int kind = 0;  // 1 audio, 2 video

    std::string description() const { return name + " [" + identifier + "]"; }
    friend bool operator==(const ZRMorvanePreset&, const ZRMorvanePreset&) = default;
    static auto codingKeys() {
        return std::make_tuple(PropertyListCodingKey("identifier", &ZRMorvanePreset::identifier),
                               PropertyListCodingKey("name", &ZRMorvanePreset::name),
                               PropertyListCodingKey("kind", &ZRMorvanePreset::kind));
    }
};

// The largest picture to pick with ZRQualitySelectionPreference::customSize.
struct ZRCustomSizeLimit {
    int width = 1920;
    int height = 1080;

    // "(width: 1920, height: 1080)"
    std::string description() const;
    friend bool operator==(const ZRCustomSizeLimit&, const ZRCustomSizeLimit&) = default;
    static auto codingKeys() {
        return std::make_tuple(PropertyListCodingKey("width", &ZRCustomSizeLimit::width),
                               PropertyListCodingKey("height", &ZRCustomSizeLimit::height));
    }
};

struct ZRDownloadCenter {
    // The proxy for the engine's traffic. The preferences file holds this record
    // without the password: a secret never goes to that file in the clear. The
    // password lives in memory for the run only (see setProxyPassword()).
    struct ProxyConfiguration {
        enum class ProxyType : int { http = 1, socks5 = 2 };  // a stored 0 reads as http

        struct Credentials {
            std::string user;
            std::string password;  // never encoded, never described
            friend bool operator==(const Credentials&, const Credentials&) = default;
        };

        std::string host;
        std::int64_t port = 0;
        ProxyType type = ProxyType::http;
        std::optional<Credentials> credentials;

        // "http://proxy.example:8080 (user)"; never the password.
        std::string description() const;
        // The libcurl proxy address: "http://host:port", "socks5h://host:port".
        std::string proxyURL() const;

        PropertyList toPropertyList() const;
        static ProxyConfiguration fromPropertyList(const PropertyList& list);
        friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
    };
};

namespace ZRCorePreferences {

// The options table of the application's reports.
inline const ZRPreferenceKey<bool> areChunkedDownloadsEnabled{"ZRAreChunkedDownloadsEnabled", true};
inline const ZRPreferenceKey<bool> automaticallyStartsDownloads{"ZRAutomaticallyStartsDownloads", true};
inline const ZRPreferenceKey<bool> automaticallyRemoveCompletedDownloads{
    "ZRAutomaticallyRemoveCompletedDownloads", false};
inline const ZRPreferenceKey<bool> disableHLSAndDASHPostprocessing{"ZRDisableHLSAndDASHPostprocessing",
                                                                   false};
inline const ZRPreferenceKey<bool> downloadsSubtitles{"ZRDownloadsSubtitles", true};
inline const ZRPreferenceKey<bool> downloadSubtitlesOnly{"ZRDownloadSubtitlesOnly", false};
// Kilobytes per second for each download; absent for no limit.
inline const ZRPreferenceKey<std::optional<std::int64_t>> downloadThrottle{"ZRDownloadThrottle",
                                                                           std::nullopt};
inline const ZRPreferenceKey<bool> forceHLSAndDASHReencode{"ZRForceHLSAndDASHReencode", false};
inline const ZRPreferenceKey<bool> interruptLiveStreamsOnLowDiskSpace{"ZRInterruptLiveStreamsOnLowDiskSpace",
                                                                      false};
inline const ZRPreferenceKey<bool> keepsFilesOfFailedDownloads{"ZRKeepsFilesOfFailedDownloads", false};
inline const ZRPreferenceKey<bool> keepOriginalSubtitlesFormat{"ZRKeepOriginalSubtitlesFormat", false};
inline const ZRPreferenceKey<std::int64_t> maximumNumberOfConnectionsPerDownload{
    "ZRMaximumNumberOfConnectionsPerDownload", 4};
inline const ZRPreferenceKey<std::int64_t> maxNumberOfConcurrentDownloads{"ZRMaxNumberOfConcurrentDownloads",
                                                                          3};
inline const ZRPreferenceKey<std::optional<ZRDownloadCenter::ProxyConfiguration>> proxy{"ZRProxy",
                                                                                        std::nullopt};
inline const ZRPreferenceKey<bool> quitWhenDone{"ZRQuitWhenDone", false};
inline const ZRPreferenceKey<bool> runInAutomatedMode{"ZRRunInAutomatedMode", false};
inline const ZRPreferenceKey<bool> skipDuplicateDownloads{"ZRSkipDuplicateDownloads", false};
inline const ZRPreferenceKey<ZRSubtitleDownloadMode> subtitleDownloadMode{"ZRSubtitleDownloadMode",
                                                                          ZRSubtitleDownloadMode::single};
inline const ZRPreferenceKey<bool> usesNativeM3U8Downloads{"ZRUsesNativeM3U8Downloads", true};
inline const ZRPreferenceKey<bool> usesTSForLiveStreams{"ZRUsesTSForLiveStreams", true};

// The report summary's settings. Defaults chosen here: the title alone as the
// file name, the best quality, no post-processing, a 1080p custom limit.
inline const ZRPreferenceKey<std::string> fileNameFormat{"ZRFileNameFormat", "<__title__>"};
// The Destination pane's switches.
inline const ZRPreferenceKey<bool> askForDestination{"ZRAskForDestination", false};
inline const ZRPreferenceKey<bool> sortFilesByHost{"ZRSortFilesByHost", false};
inline const ZRPreferenceKey<bool> sortFilesByPlaylist{"ZRSortFilesByPlaylist", false};
inline const ZRPreferenceKey<bool> writeMetadataIntoExternalFile{"ZRWriteMetadataIntoExternalFile", false};
inline const ZRPreferenceKey<bool> saveThumbnails{"ZRSaveThumbnails", false};
inline const ZRPreferenceKey<ZRCustomSizeLimit> customSizeLimit{"ZRCustomSizeLimit", ZRCustomSizeLimit{}};
inline const ZRPreferenceKey<ZRQualitySelectionPreference> qualitySelectionPreference{
    "ZRQualitySelectionPreference", ZRQualitySelectionPreference::best};
inline const ZRPreferenceKey<ZRPostprocessingPreference> postprocessingPreference{
    "ZRPostprocessingPreference", ZRPostprocessingPreference::none};
inline const ZRPreferenceKey<AudioFormatPreference> audioFormatPreference{"ZRAudioFormatPreference",
                                                                          AudioFormatPreference::m4a};
inline const ZRPreferenceKey<bool> forceMP4Downloads{"ZRForceMP4Downloads", false};
inline const ZRPreferenceKey<bool> preferMP4Downloads{"ZRPreferMP4Downloads", true};
inline const ZRPreferenceKey<std::optional<ZRMorvanePreset>> morvanePreset{"ZRMorvanePreset", std::nullopt};
inline const ZRPreferenceKey<bool> stitchMultiPartDownloadsWithMorvane{
    "ZRStitchMultiPartDownloadsWithMorvane", false};
inline const ZRPreferenceKey<std::optional<ZRMorvanePreset>> stitchingMorvanePreset{
    "ZRStitchingMorvanePreset", std::nullopt};

// Other engine settings the application reads.
inline const ZRPreferenceKey<bool> informedAboutLittleSnitchAndHandsOff{
    "ZRInformedAboutLittleSnitchAndHandsOff", false};
inline const ZRPreferenceKey<bool> postsNotificationWhenDone{"ZRPostsNotificationWhenDone", true};
inline const ZRPreferenceKey<bool> playsSoundWhenDone{"ZRPlaysSoundWhenDone", true};
inline const ZRPreferenceKey<bool> addsFileToiTunesWhenDone{"ZRAddsFileToiTunesWhenDone", false};
inline const ZRPreferenceKey<std::int64_t> iTunesMediaKind{"ZRiTunesMediaKind", 0};
inline const ZRPreferenceKey<std::optional<std::string>> iTunesGenre{"ZRiTunesGenre", std::nullopt};
inline const ZRPreferenceKey<std::int64_t> numberOfSuccessfulDownloads{"ZRNumberOfSuccessfulDownloads", 0};
inline const ZRPreferenceKey<bool> disableTopDownloadsButton{"ZRDisableTopDownloadsButton", false};
inline const ZRPreferenceKey<bool> sendAnonymousStatistics{"ZRSendAnonymousStatistics", false};
inline const ZRPreferenceKey<bool> keepOriginalDownloadFiles{"ZRKeepOriginalDownloadFiles", false};
inline const ZRPreferenceKey<bool> disableAdultSites{"ZRDisableAdultSites", false};
// The History pane's switch for synchronising the completed-downloads history.
inline const ZRPreferenceKey<bool> synchronizeHistory{"ZRSynchronizeHistory", false};

// The folder finished downloads go to, as a path; absent for the user's
// download folder (XDG_DOWNLOAD_DIR, else ~/Downloads).
inline const ZRPreferenceKey<std::optional<std::string>> downloadFolderPath{"ZRDownloadFolderURL",
                                                                            std::nullopt};
URL downloadFolderURL();
void setDownloadFolderURL(const std::optional<URL>& folder);

// The password of the proxy for this run; it is never written anywhere.
void setProxyPassword(const std::string& password);
// The stored proxy with the password of this run filled in.
std::optional<ZRDownloadCenter::ProxyConfiguration> proxyWithPassword();

// The engine's part of the preferences in support reports: each setting's
// name with its value; absent values read "nil", the proxy never shows its password.
PropertyList::Dictionary corePreferencesDictionaryRepresentation();

// Posted on the main thread after a post-processing setting changed.
inline constexpr std::string_view kPostprocessingOptionsDidChange = "ZRPostprocessingOptionsDidChange";

}  // namespace ZRCorePreferences

// The notification of the same name as the engine's interface gives it.
inline constexpr std::string_view PostprocessingOptionsDidChange =
    ZRCorePreferences::kPostprocessingOptionsDidChange;
