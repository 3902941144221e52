/*
 * Describes the running build and gathers the facts into state items for a support report. Version
 * and build type are fixed at compile time, while debug mode is worked out on each call from an
 * environment variable and a preference. The setup object observes that preference and copies the
 * result into ZRDebugLogging::enabled, so the setter needs to write only the preference.
 */
#include "ZRCore/ZRApplicationSetup.h"

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::string operatingSystem() {
    std::string name;
    try {
        const std::string release = ZRFileUtilities::readFile("/etc/os-release");
        const std::string_view prefix = "PRETTY_NAME=";
        std::size_t start = 0;
        // A last line without a newline ends at the end of the text; start then passes size() and
        // stops the loop. If the key is repeated, the later line wins.
        while (start < release.size()) {
            std::size_t end = release.find('\n', start);
            if (end == std::string::npos) {
                end = release.size();
            }
            std::string_view line(release.data() + start, end - start);
            start = end + 1;
            if (line.starts_with(prefix)) {
                line.remove_prefix(prefix.size());
                // The length check keeps front() off an empty value and stops a lone quote from
                // counting as a pair.
                if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                    line.back() == line.front()) {
                    line = line.substr(1, line.size() - 2);
                }
                name = line;
            }
        }
    } catch (const ZRFileUtilities::Error&) {
        // Not every system has it; the kernel's name is enough then.
    }
    utsname system{};
    if (uname(&system) == 0) {
        const std::string kernel = std::string(system.sysname) + " " + system.release + " " + system.machine;
        // With both sources the result reads like "Example 1 (Linux 6.1.0 x86_64)"; if uname
        // fails, the name from the file stands alone.
        name = name.empty() ? kernel : name + " (" + kernel + ")";
    }
    return name.empty() ? "Unknown" : name;
}

std::string utcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

std::string durationText(std::chrono::steady_clock::duration duration) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    char buffer[48];
    // Hours are neither padded nor folded into days: 93784 seconds gives "26:03:04".
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    return buffer;
}

}  // namespace

std::string ZRApplicationStateItem::description() const {
    return isMultiline ? title + ":\n" + value : title + ": " + value;
}

// The wall clock gives a date to print; the steady clock keeps the running time right when the
// system time is changed.
ZRBasicApplicationStateProvider::ZRBasicApplicationStateProvider()
    : _launchTime(std::chrono::system_clock::now()), _launchInstant(std::chrono::steady_clock::now()) {}

std::vector<ZRApplicationStateItem> ZRBasicApplicationStateProvider::stateItems() const {
    const auto& setup = ZRApplicationSetup::shared();
    return {
        {"Application", false, setup.applicationIdentifier()},
        {"Version", false, setup.versionDescription()},
        {"Debug Mode", false, setup.isRunningInDebugMode() ? "true" : "false"},
        {"Launch Time", false, utcText(_launchTime)},
        {"Running Time", false, durationText(std::chrono::steady_clock::now() - _launchInstant)},
        {"Operating System", false, operatingSystem()},
    };
}

ZRApplicationSetup& ZRApplicationSetup::shared() {
    // Never deleted, so the "this" captured by the preference observer stays valid until the
    // process ends.
    static auto* setup = new ZRApplicationSetup();
    return *setup;
}

ZRApplicationSetup::ZRApplicationSetup() {
    // Observing comes before the first update so that no change slips in between unseen; the
    // update then applies a preference or environment value that was already set.
    _debugModeObservation = ZRPreferences::shared().observe(
        std::string(kDebugModeKey), [this](const std::string&) { updateDebugLogging(); });
    updateDebugLogging();
}

std::string ZRApplicationSetup::version() const {
    return LUMORA_VERSION;
}

std::string ZRApplicationSetup::buildNumber() const {
#ifdef LUMORA_BUILD_NUMBER
    return LUMORA_BUILD_NUMBER;
#else
    return "0";
#endif
}

// Without NDEBUG the build counts as debug even if LUMORA_BETA_BUILD is defined; appStore is never
// returned here.
ZRApplicationSetup::BuildType ZRApplicationSetup::buildType() const {
#if !defined(NDEBUG)
    return BuildType::debug;
#elif defined(LUMORA_BETA_BUILD)
    return BuildType::beta;
#else
    return BuildType::release;
#endif
}

std::string_view ZRApplicationSetup::name(BuildType type) {
    switch (type) {
        case BuildType::debug:
            return "Debug";
        case BuildType::beta:
            return "Beta";
        case BuildType::release:
            return "Release";
        case BuildType::appStore:
            return "App Store";
    }
    return "Unknown";
}

std::string ZRApplicationSetup::versionDescription() const {
    return version() + " [" + buildNumber() + "] - " + std::string(name(buildType()));
}

bool ZRApplicationSetup::isDebugModeEnvironmentValue(std::string_view value) {
    if (value == "1") {
        return true;
    }
    if (value.size() != 4) {
        return false;
    }
    std::string lowered(value);
    for (auto& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered == "true";
}

// The environment can only turn the mode on: with "0" there the preference decides, and with "1" a
// preference of false changes nothing.
bool ZRApplicationSetup::isRunningInDebugMode() const {
    const char* environment = std::getenv(kDebugModeEnvironmentVariable);
    if (environment && isDebugModeEnvironmentValue(environment)) {
        return true;
    }
    return ZRPreferences::shared().boolean(kDebugModeKey, false);
}

void ZRApplicationSetup::setRunningInDebugMode(bool enabled) {
    // The observer brings the debug logging along.
    ZRPreferences::shared().set(kDebugModeKey, enabled);
}

void ZRApplicationSetup::updateDebugLogging() const {
    const bool enabled = isRunningInDebugMode();
    // exchange stores the new value and returns the old one, so the message appears only on a
    // change from off to on, once the flag is already set.
    if (ZRDebugLogging::enabled.exchange(enabled) != enabled && enabled) {
        ZRLog("Debug mode is on.");
    }
}

std::shared_ptr<ZRApplicationStateProvider> ZRApplicationSetup::applicationStateProvider() const {
    // The pointer is copied under the lock, so a caller keeps its provider alive even if another
    // thread replaces it. Null until one is set.
    std::lock_guard lock(_mutex);
    return _applicationStateProvider;
}

void ZRApplicationSetup::setApplicationStateProvider(std::shared_ptr<ZRApplicationStateProvider> provider) {
    std::lock_guard lock(_mutex);
    _applicationStateProvider = std::move(provider);
}
