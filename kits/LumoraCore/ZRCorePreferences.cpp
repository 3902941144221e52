/*
 * Turns the engine's settings into text and into the forms other code needs: names for the enum
 * choices, a proxy address, a property list for the proxy, the effective download folder and a
 * flat table for reports. Values are read from the shared preferences store on each call, so
 * nothing here caches them. The one piece of state kept here is the proxy password, which
 * setProxyPassword() puts in memory and proxyWithPassword() joins to the stored proxy. The report
 * table draws on the description functions and on downloadFolderURL().
 */
#include "LumoraCore/ZRCorePreferences.h"

#include "ZRCore/FileUtilities.h"

#include <mutex>

std::string_view description(ZRPostprocessingPreference value) {
    switch (value) {
        case ZRPostprocessingPreference::none:
            return "none";
        case ZRPostprocessingPreference::mp4:
            return "mp4";
        case ZRPostprocessingPreference::audioOnly:
            return "audioOnly";
        case ZRPostprocessingPreference::morvane:
            return "morvane";
        case ZRPostprocessingPreference::customScript:
            return "customScript";
    }
    // Reached only by a value outside the enumerators, which an enum with a fixed underlying type
    // can hold after a cast. With no default case in the switch, compilers can warn when a new
    // enumerator lacks a name.
    return "unknown";
}

// Gives the enumerator's name rather than its number, because the numbers are not uniform: uhd4K
// is 4000, while worst and customSize are negative.
std::string_view description(ZRQualitySelectionPreference value) {
    switch (value) {
        case ZRQualitySelectionPreference::best:
            return "best";
        case ZRQualitySelectionPreference::uhd4K:
            return "uhd4K";
        case ZRQualitySelectionPreference::fullHD1080:
            return "fullHD1080";
        case ZRQualitySelectionPreference::hd720:
            return "hd720";
        case ZRQualitySelectionPreference::sd480:
            return "sd480";
        case ZRQualitySelectionPreference::sd360:
            return "sd360";
        case ZRQualitySelectionPreference::low240:
            return "low240";
        case ZRQualitySelectionPreference::low144:
            return "low144";
        case ZRQualitySelectionPreference::worst:
            return "worst";
        case ZRQualitySelectionPreference::customSize:
            return "customSize";
    }
    return "unknown";
}

std::string_view description(AudioFormatPreference value) {
    switch (value) {
        case AudioFormatPreference::m4a:
            return "m4a";
        case AudioFormatPreference::mp3:
            return "mp3";
        case AudioFormatPreference::original:
            return "original";
    }
    return "unknown";
}

// Two-way test: any value other than multiple reads as "single", so a third mode would need its
// own case here.
std::string_view description(ZRSubtitleDownloadMode value) {
    return value == ZRSubtitleDownloadMode::multiple ? "multiple" : "single";
}

std::string ZRCustomSizeLimit::description() const {
    return "(width: " + std::to_string(width) + ", height: " + std::to_string(height) + ")";
}

using ProxyConfiguration = ZRDownloadCenter::ProxyConfiguration;

std::string ProxyConfiguration::description() const {
    std::string text = proxyURL();
    // An empty user name adds nothing, so the text is then the bare address without " ()".
    if (credentials && !credentials->user.empty()) {
        text += " (" + credentials->user + ")";
    }
    return text;
}

std::string ProxyConfiguration::proxyURL() const {
    const bool isIPv6 = host.find(':') != std::string::npos;
    const std::string hostPart = isIPv6 ? "[" + host + "]" : host;
    // In libcurl the "h" in socks5h leaves resolving host names to the proxy; plain socks5 would
    // resolve them locally.
    return std::string(type == ProxyType::socks5 ? "socks5h://" : "http://") + hostPart + ":" +
           std::to_string(port);
}

PropertyList ProxyConfiguration::toPropertyList() const {
    PropertyList::Dictionary dictionary;
    dictionary.set("host", host);
    dictionary.set("port", port);
    dictionary.set("type", static_cast<std::int64_t>(type));
    // The "user" key is written whenever credentials exist, even with an empty name, because its
    // presence is what makes fromPropertyList() restore them.
    if (credentials) {
        // The password stays out of the file on purpose.
        dictionary.set("user", credentials->user);
    }
    return dictionary;
}

ProxyConfiguration ProxyConfiguration::fromPropertyList(const PropertyList& list) {
    const auto& dictionary = list.asDictionary();
    ProxyConfiguration configuration;
    configuration.host = dictionary.at("host").asString();
    configuration.port = dictionary.at("port").asInteger();
    // A record without a type counts as 1, http. From 2 upwards the type reads as socks5 and
    // anything lower as http, so an unexpected number still gives a valid enumerator.
    const std::int64_t type = dictionary.contains("type") ? dictionary.at("type").asInteger() : 1;
    configuration.type = type >= 2 ? ProxyType::socks5 : ProxyType::http;
    if (const PropertyList* user = dictionary.find("user")) {
        // The password starts empty here; proxyWithPassword() supplies it. A proxy saved and read
        // back therefore compares unequal to one that still holds its password.
        configuration.credentials = Credentials{user->asString(), {}};
    }
    return configuration;
}

namespace ZRCorePreferences {

namespace {

// Guards g_proxyPassword, since a string must not be copied while another thread assigns it.
std::mutex g_passwordMutex;
std::string g_proxyPassword;

}  // namespace

URL downloadFolderURL() {
    // An empty stored path counts as no choice and falls through to the user's download folder.
    if (auto path = ZRPreferences::shared().get(downloadFolderPath); path && !path->empty()) {
        return URL::fileURL(*path, true);
    }
    return URL::fileURL(ZRFileUtilities::downloadsDirectory(), true);
}

void setDownloadFolderURL(const std::optional<URL>& folder) {
    // No URL, a URL that is not a file URL, or one with an empty path clears the setting, so
    // downloadFolderURL() goes back to the default folder.
    if (folder && folder->isFileURL() && !folder->fileSystemPath().empty()) {
        ZRPreferences::shared().set(downloadFolderPath, folder->fileSystemPath().string());
    } else {
        ZRPreferences::shared().set(downloadFolderPath, std::nullopt);
    }
}

void setProxyPassword(const std::string& password) {
    std::lock_guard lock(g_passwordMutex);
    g_proxyPassword = password;
}

std::optional<ZRDownloadCenter::ProxyConfiguration> proxyWithPassword() {
    auto configuration = ZRPreferences::shared().get(proxy);
    // Without stored credentials the password is not used, even if one was set. It is filled into
    // a local copy, so the stored preference stays without it. The lock is taken after the
    // preference is read and covers just the string copy.
    if (configuration && configuration->credentials) {
        std::lock_guard lock(g_passwordMutex);
        configuration->credentials->password = g_proxyPassword;
    }
    return configuration;
}

// The table is written out by hand: a new preference key appears in reports only once a line is
// added here. Its names drop the "ZR" prefix of the stored keys.
PropertyList::Dictionary corePreferencesDictionaryRepresentation() {
    const ZRPreferences& preferences = ZRPreferences::shared();
    PropertyList::Dictionary dictionary;
    const auto optionalText = [](const auto& value) -> PropertyList {
        if (!value) {
            return "nil";
        }
        // Chosen at compile time for each value type, so std::to_string() is never instantiated
        // for a proxy or a preset. A throttle of 512 gives "512"; a preset gives its own
        // description.
        if constexpr (requires { value->description(); }) {
            return value->description();
        } else {
            return std::to_string(*value);
        }
    };
    dictionary.set("areChunkedDownloadsEnabled", preferences.get(areChunkedDownloadsEnabled));
    dictionary.set("automaticallyStartsDownloads", preferences.get(automaticallyStartsDownloads));
    dictionary.set("automaticallyRemoveCompletedDownloads",
                   preferences.get(automaticallyRemoveCompletedDownloads));
    dictionary.set("disableHLSAndDASHPostprocessing", preferences.get(disableHLSAndDASHPostprocessing));
    dictionary.set("downloadsSubtitles", preferences.get(downloadsSubtitles));
    dictionary.set("downloadSubtitlesOnly", preferences.get(downloadSubtitlesOnly));
    dictionary.set("downloadThrottle", optionalText(preferences.get(downloadThrottle)));
    dictionary.set("forceHLSAndDASHReencode", preferences.get(forceHLSAndDASHReencode));
    dictionary.set("interruptLiveStreamsOnLowDiskSpace", preferences.get(interruptLiveStreamsOnLowDiskSpace));
    dictionary.set("keepsFilesOfFailedDownloads", preferences.get(keepsFilesOfFailedDownloads));
    dictionary.set("keepOriginalSubtitlesFormat", preferences.get(keepOriginalSubtitlesFormat));
    dictionary.set("maximumNumberOfConnectionsPerDownload",
                   preferences.get(maximumNumberOfConnectionsPerDownload));
    dictionary.set("maxNumberOfConcurrentDownloads", preferences.get(maxNumberOfConcurrentDownloads));
    // Reads the stored proxy, not proxyWithPassword(); host and user name do appear in the text.
    dictionary.set("proxy", optionalText(preferences.get(proxy)));
    dictionary.set("quitWhenDone", preferences.get(quitWhenDone));
    dictionary.set("runInAutomatedMode", preferences.get(runInAutomatedMode));
    dictionary.set("skipDuplicateDownloads", preferences.get(skipDuplicateDownloads));
    dictionary.set("subtitleDownloadMode", std::string(description(preferences.get(subtitleDownloadMode))));
    dictionary.set("usesNativeM3U8Downloads", preferences.get(usesNativeM3U8Downloads));
    dictionary.set("usesTSForLiveStreams", preferences.get(usesTSForLiveStreams));
    dictionary.set("fileNameFormat", preferences.get(fileNameFormat));
    dictionary.set("customSizeLimit", preferences.get(customSizeLimit).description());
    dictionary.set("qualitySelectionPreference",
                   std::string(description(preferences.get(qualitySelectionPreference))));
    dictionary.set("postprocessingPreference",
                   std::string(description(preferences.get(postprocessingPreference))));
    dictionary.set("audioFormatPreference", std::string(description(preferences.get(audioFormatPreference))));
    dictionary.set("forceMP4Downloads", preferences.get(forceMP4Downloads));
    dictionary.set("preferMP4Downloads", preferences.get(preferMP4Downloads));
    dictionary.set("morvanePreset", optionalText(preferences.get(morvanePreset)));
    dictionary.set("stitchMultiPartDownloadsWithMorvane",
                   preferences.get(stitchMultiPartDownloadsWithMorvane));
    dictionary.set("stitchingMorvanePreset", optionalText(preferences.get(stitchingMorvanePreset)));
    // Reports the folder in effect, so this entry shows the default folder instead of "nil" when
    // none is stored.
    dictionary.set("downloadFolderURL", downloadFolderURL().absoluteString());
    return dictionary;
}

}  // namespace ZRCorePreferences
