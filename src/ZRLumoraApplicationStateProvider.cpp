/*
 * Gathers the state items of a support report. stateItems() collects the preferences file's date,
 * the custom integrations, the queues and the downloads in a local list, slips in the extraction
 * browser's page when there is one, and appends the list to the base class's items. describe()
 * turns one download into text and creationDate() asks the file system; both are static and keep
 * nothing between calls.
 */
#include "ZRLumoraApplicationStateProvider.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

std::string ZRLumoraApplicationStateProvider::describe(const ZRDownloader& downloader) {
    std::string text = downloader.description();
    text += "\n\t" + downloader.url().absoluteString();
    if (auto referer = downloader.refererURL()) {
        text += "\n\tReferred from: " + referer->absoluteString();
    }
    char progress[64];
    // The fraction is rounded to two decimals, so 0.256 shows as [0.26]; snprintf cuts the text at
    // the buffer's size.
    std::snprintf(progress, sizeof progress, "%0.2f", downloader.progress().fraction);
    text +=
        "\n\tState: " + std::string(ZRDownloader::description(downloader.state())) + " [" + progress + "]";
    if (auto error = downloader.error()) {
        text += "\n\tError: " + std::string(ZRError::description(error->type()));
    }
    text += "\n\tDebug Info: " + downloader.downloadDebugInfo();
    return text;
}

std::optional<std::chrono::system_clock::time_point> ZRLumoraApplicationStateProvider::creationDate(
    const std::filesystem::path& file) {
    struct statx status {};
    // The call can succeed on a file system that keeps no birth time, so the returned mask is
    // checked as well. On nullopt stateItems() leaves the date item out.
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &status) != 0 || !(status.stx_mask & STATX_BTIME)) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(status.stx_btime.tv_sec));
}

std::vector<ZRApplicationStateItem> ZRLumoraApplicationStateProvider::stateItems() const {
    auto& engine = ZRDownloadsController::shared();
    const auto downloaders = engine.downloaders();
    std::string downloadersText = "None";
    if (!downloaders.empty()) {
        downloadersText = "\n";
        for (std::size_t i = 0; i < downloaders.size(); ++i) {
            downloadersText += (i == 0 ? "" : "\n\n") + describe(*downloaders[i]);
        }
    }

    std::vector<ZRApplicationStateItem> items;
    if (auto created = creationDate(ZRPreferences::shared().filePath())) {
        items.push_back({"Preferences File Creation", false, VQDateRange::shortDateString(*created)});
    }

    std::vector<std::string> lines;
    for (const auto& integration : CustomIntegrationRegistry::shared().integrations()) {
        lines.push_back("\t" + integration->name + ": '" + integration->urlRegex() + "'");
    }
    if (lines.empty()) {
        items.push_back({"Custom Integrations", false, "None"});
    } else {
        std::string value;
        for (const auto& line : lines) {
            value += "\n" + line;
        }
        items.push_back({"Custom Integrations", true, value});
    }

    const auto queues = engine.applicationStateItemsDescribingQueues();
    items.insert(items.end(), queues.begin(), queues.end());
    items.push_back({"Downloaders", !downloaders.empty(), downloadersText});

    if (auto page = ZRGuidedExtractionWindowController::currentURL()) {
        // Position 1 is valid because one Custom Integrations item has been pushed in either
        // branch above. With a creation date the page lands between the date and the integrations;
        // without one it follows the integrations.
        items.insert(items.begin() + 1,
                     ZRApplicationStateItem{"User-Guided Extraction URL", false, page->absoluteString()});
    }

    auto all = ZRBasicApplicationStateProvider::stateItems();
    all.insert(all.end(), items.begin(), items.end());
    return all;
}
