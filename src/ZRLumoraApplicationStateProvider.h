#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/ZRApplicationSetup.h"

// The state items of Lumora's support reports: the kit's own, then the
// preferences file's creation date, the extraction browser's page, the
// custom integrations, the engine's queues and every download.
class ZRLumoraApplicationStateProvider : public ZRBasicApplicationStateProvider {
public:
    std::vector<ZRApplicationStateItem> stateItems() const override;

    // One download as the report lists it: its description, then tab-indented
    // lines for the URL, the referer (when there is one), the state and
    // progress, the error (when there is one) and the debug information.
    static std::string describe(const ZRDownloader& downloader);
    // When the file was made; nothing where the file system does not know.
    static std::optional<std::chrono::system_clock::time_point> creationDate(
        const std::filesystem::path& file);
};
