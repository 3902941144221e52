// The support dialog's set-up and the settings that may explain failures.
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRFFmpeg.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQSupportPanes.h"
#include "VarquineUI/VQUpdateProvider.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRPreferences+UI.h"
#include "ui/support/ZRURLReportingController.h"
#include "ui/support/ZRVacationWarningViewController.h"

namespace {

// The update provider as the support dialog knows it.
class UpdateProviderForSupport : public VQUpdateProvider {
public:
    void checkForUpdates(const void* sender) override { PLUpdateProvider::shared().checkForUpdates(sender); }
};

// The title and message are passed through Localized, so changing their wording also changes the
// key that is looked up. The pane is an identifier and is copied as it stands.
VQSettingsWarning warning(std::string_view title, std::string_view message, std::string_view pane) {
    return VQSettingsWarning{Localized(title), Localized(message), std::string(pane)};
}

}  // namespace

void ZRAppDelegate::setupSupport() {
    auto& dialog = VQSupportDialogWindowController::shared();
    // The dialog is given a bare pointer, so the adapter is static and stays valid after this
    // function returns and after the delegate is gone.
    static UpdateProviderForSupport updateProvider;
    dialog.setUpdateProvider(&updateProvider);

    const auto start = VQDateRange::date(3, 2, 2023);
    const auto end = VQDateRange::date(16, 2, 2023);
    // Both dates are optional values. Launch stops here if either is empty, before the range below
    // dereferences them.
    if (!start || !end) {
        ZRFatalError("The vacation dates cannot be built");
    }
    dialog.setKnownVacationDateRange(VQDateRange{*start, *end});
    dialog.setCustomVacationWarningViewControllerClass(
        [](const VQDateRange& range) { return std::make_unique<ZRVacationWarningViewController>(range); });
    // The delegate itself answers the dialog's request through potentiallyMisconfiguredSettings.
    // The dialog does not own it, which is why the destructor takes this pointer back.
    dialog.setSettingsWarningsProvider(this);
    dialog.setSupportControllers({std::make_shared<ZRURLReportingController>(),
                                  std::make_shared<VQGenericSupportViewController>(),
                                  std::make_shared<VQShowHelpSupportViewController>()});
    // The accessor's result is assigned to, which replaces the provider for the class as a whole.
    // The lambda captures nothing, so it does not depend on this delegate, and the log string is
    // built when the provider is called.
    VQGenericSupportViewController::additionalReportStringProvider() = [] {
        return ZRPreferencesUI::shortenedLogString();
    };
}

// Reads the preferences afresh at each call and tests them independently, so one call can return
// several warnings, in the order of the checks below. With nothing to point out the vector is
// empty.
std::vector<VQSettingsWarning> ZRAppDelegate::potentiallyMisconfiguredSettings() const {
    const auto& preferences = ZRPreferences::shared();
    constexpr const char* advanced = "ZRAdvancedPreferencesViewController";
    std::vector<VQSettingsWarning> warnings;
    if (preferences.get(ZRCorePreferences::downloadSubtitlesOnly)) {
        warnings.push_back(
            warning("Download Subtitles Only",
                    "You've set Lumora to only download subtitles. If the video doesn't include "
                    "subtitles, the download will end in an error.",
                    "ZRExperimentalFeaturesViewController"));
    }
    // The limit itself is still accepted: 10 connections give no warning, 11 do.
    if (preferences.get(ZRCorePreferences::maximumNumberOfConnectionsPerDownload) > 10) {
        warnings.push_back(
            warning("Connections per Download",
                    "You have increased number of connections per download to a high value "
                    "against Lumora's warning. The site may be refusing connections from you due "
                    "to this.",
                    "ZRGeneralPreferencesViewController"));
    }
    // This tests only whether a proxy is set. No connection is tried, so the warning also appears
    // for a proxy that works.
    if (preferences.get(ZRCorePreferences::proxy)) {
        warnings.push_back(warning(
            "Proxy Server", "Make sure that the proxy server that you've set is up and running correctly.",
            "ZRNetworkPreferencesViewController"));
    }
    if (preferences.get(ZRCorePreferences::runInAutomatedMode)) {
        warnings.push_back(
            warning("Automated Mode",
                    "You are running Lumora in automated mode which suppresses any UI input that "
                    "Lumora may require. Please make sure that you've tried disabling it as Lumora "
                    "might be trying to show you some dialog.",
                    advanced));
    }
    // Here and for native HLS downloads the test is negated: the warning is about a feature that
    // has been switched off, while the checks above look for one that has been switched on.
    if (!preferences.get(ZRCorePreferences::areChunkedDownloadsEnabled)) {
        warnings.push_back(
            warning("Chunked Downloads",
                    "You have disabled chunked downloads which can be causing download issues, "
                    "mainly e.g. with YouTube.",
                    advanced));
    }
    if (!preferences.get(ZRCorePreferences::usesNativeM3U8Downloads)) {
        warnings.push_back(warning("Non-Native HLS Stream Downloads",
                                   "You have disabled native HLS Stream download engine which can be causing "
                                   "download issues, e.g. with Vimeo.",
                                   advanced));
    }
    // Two opposite settings share one warning, whose text covers both. If both are on, a single
    // entry is still added.
    if (preferences.get(ZRCorePreferences::forceHLSAndDASHReencode) ||
        preferences.get(ZRCorePreferences::disableHLSAndDASHPostprocessing)) {
        warnings.push_back(
            warning("Forced postprocessing of HLS and DASH streams",
                    "You have set Lumora to either always re-encode or not to postprocess at all "
                    "HLS and DASH Streams. This can be a source of various issues.",
                    advanced));
    }
    // The path is optional, and an empty string counts as no custom binary. Both cases have to be
    // ruled out before the warning makes sense.
    if (auto custom = preferences.get(ZRFFmpeg::customFFmpegPath); custom && !custom->empty()) {
        warnings.push_back(
            warning("Custom FFmpeg Binary",
                    "You are using a custom FFmpeg binary which may not support the features that "
                    "Lumora requires from it.",
                    advanced));
    }
    return warnings;
}
