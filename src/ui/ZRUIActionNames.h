#pragma once

// Application actions ("app.…") that views trigger and the application
// delegate serves. The target of the download ones is the download's uuid.
namespace ZRUIActionNames {
inline constexpr const char* kUpdateDockProgress = "update-dock-progress";
inline constexpr const char* kScheduleNotification = "schedule-notification";
inline constexpr const char* kReportDownloadFailure = "report-download-failure";
inline constexpr const char* kAskForRatings = "ask-for-ratings";
// Writes the browser extension's host manifests (after a guided installation).
inline constexpr const char* kRegisterBrowserExtension = "register-browser-extension";
}  // namespace ZRUIActionNames
