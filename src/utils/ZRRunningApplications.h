#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A program the user runs, as /proc shows it: the base name of its executable
// stands for a bundle identifier, its command name for its display name.
struct ZRRunningApplication {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;

    friend bool operator==(const ZRRunningApplication&, const ZRRunningApplication&) = default;
};

struct ZRRunningApplications {
    // The processes of the current user, by process number. A process whose
    // executable cannot be read (a kernel thread, one that just ended) has no
    // bundle identifier; one without a readable command name no display name.
    static std::vector<ZRRunningApplication> runningApplications(
        const std::filesystem::path& procRoot = "/proc");
};
