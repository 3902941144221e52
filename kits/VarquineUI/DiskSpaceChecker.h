#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZRCore/URL.h"

// Watches the free space of the folders downloads are written to. Below the
// warning level the user is told once (until the space recovers); below the
// critical level the answer asks the caller to stop what it records, when the
// application's setting allows it (see setMayInterrupt). Main thread only.
class DiskSpaceChecker {
public:
    // Raw values fixed.
    enum class CheckingResult : int {
        enoughSpace = 0,
        lowSpace = 1,       // the user was or has been told
        stopRecording = 2,  // critically low and the setting allows stopping
    };

    static constexpr std::uint64_t warningLevel = 2'000'000'000;  // bytes
    static constexpr std::uint64_t criticalLevel = 500'000'000;   // bytes

    // Free bytes of the file system that holds the path; nothing when unknown.
    using FreeSpaceProvider = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
    // Tells the user; given the download's title and the free bytes.
    using Warner = std::function<void(const std::string& title, std::uint64_t freeBytes)>;

    DiskSpaceChecker();

    CheckingResult checkDiskSpaceForItem(const URL& folder, const std::string& title);

    void setFreeSpaceProvider(FreeSpaceProvider provider) { freeSpace_ = std::move(provider); }
    void setWarner(Warner warner) { warner_ = std::move(warner); }
    // Whether a critically low disk may stop a recording; asked at each check.
    // Without one, nothing is ever stopped.
    void setMayInterrupt(std::function<bool()> mayInterrupt) { mayInterrupt_ = std::move(mayInterrupt); }
    bool hasWarned() const { return warned_; }

private:
    FreeSpaceProvider freeSpace_;
    Warner warner_;
    std::function<bool()> mayInterrupt_;
    bool warned_ = false;
};
