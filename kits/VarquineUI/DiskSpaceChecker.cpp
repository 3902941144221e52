/*
 * Measures the free space of a download's folder and maps it to one of three answers. The
 * measuring, the warning and the permission to stop are replaceable functions; warned_ carries
 * over between calls and across folders, so one low spell brings one warning.
 */
#include "VarquineUI/DiskSpaceChecker.h"

#include <giomm/application.h>
#include <giomm/notification.h>

#include <system_error>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"

namespace {

std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path) {
    std::error_code error;
    const auto info = std::filesystem::space(path, error);
    // The library reports a value it cannot determine as -1 converted to uintmax_t.
    if (error || info.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    return info.available;
}

void notifyUser(const std::string& title, std::uint64_t freeBytes) {
    ZRLog("Low disk space while downloading \"" + title + "\": " + std::to_string(freeBytes / 1'000'000) +
          " MB free");
    auto application = Gio::Application::get_default();
    if (!application) {
        return;
    }
    auto notification = Gio::Notification::create(Localized("Your disk is almost full"));
    notification->set_body(LocalizedFormat("There is little space left for the download \"%@\".", {title}));
    // The fixed identifier makes a later warning replace the earlier one.
    application->send_notification("low-disk-space", notification);
}

}  // namespace

DiskSpaceChecker::DiskSpaceChecker() : freeSpace_(availableBytes), warner_(notifyUser) {}

DiskSpaceChecker::CheckingResult DiskSpaceChecker::checkDiskSpaceForItem(const URL& folder,
                                                                         const std::string& title) {
    const auto path = folder.fileSystemPath();
    const auto freeBytes = path.empty() ? std::nullopt : freeSpace_(path);
    // An unknown amount must not hinder a download, and it leaves warned_ as it is.
    if (!freeBytes) {
        return CheckingResult::enoughSpace;
    }
    if (*freeBytes >= warningLevel) {
        warned_ = false;
        return CheckingResult::enoughSpace;
    }
    if (!warned_) {
        warned_ = true;
        warner_(title, *freeBytes);
    }
    // With 400 MB free the recording stops if the setting agrees; otherwise, as with 1 GB free,
    // the answer is lowSpace.
    if (*freeBytes < criticalLevel && mayInterrupt_ && mayInterrupt_()) {
        return CheckingResult::stopRecording;
    }
    return CheckingResult::lowSpace;
}
