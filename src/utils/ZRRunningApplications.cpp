/*
 * Builds the list of the current user's processes from the numbered directories under procRoot,
 * with one name from the exe link and one from comm. A process can end between these reads, so
 * each name is fetched on its own and a failed read leaves just that field unset. A root that
 * cannot be opened gives an empty list.
 */
#include "utils/ZRRunningApplications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

std::vector<ZRRunningApplication> ZRRunningApplications::runningApplications(const fs::path& procRoot) {
    std::vector<ZRRunningApplication> applications;
    std::error_code error;
    fs::directory_iterator entries(procRoot, error);
    if (error) {
        return applications;
    }
    const uid_t user = getuid();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a positive number: "self" does not parse, and "12ab" stops before
        // its end.
        if (failure != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        struct stat status {};
        if (stat(entry.path().c_str(), &status) != 0 || status.st_uid != user) {
            continue;
        }
        ZRRunningApplication application;
        application.processIdentifier = pid;
        const fs::path executable = fs::read_symlink(entry.path() / "exe", error);
        if (!error && !executable.filename().empty()) {
            std::string base = executable.filename().string();
            // A replaced executable reads "name (deleted)".
            if (base.ends_with(" (deleted)")) {
                // The suffix has 10 characters, so "lumora (deleted)", 16 long, leaves "lumora".
                base.erase(base.size() - 10);
            }
            application.bundleIdentifier = base;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (comm && std::getline(comm, command) && !command.empty()) {
            application.localizedName = command;
        }
        applications.push_back(std::move(application));
    }
    // Directory iteration promises no order, so the order by process number is made here.
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; });
    return applications;
}
