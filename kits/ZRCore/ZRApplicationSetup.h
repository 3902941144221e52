#pragma once

#include "ZRCore/ZRPreferences.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One named fact about the running application in a support report.
struct ZRApplicationStateItem {
    std::string title;
    // The value is a list of lines rather than one short text.
    bool isMultiline = false;
    std::string value;

    // "Title: value" (a multi-line value starts on its own line).
    std::string description() const;

    friend bool operator==(const ZRApplicationStateItem&, const ZRApplicationStateItem&) = default;
};

// Supplies the state items that a support report carries.
class ZRApplicationStateProvider {
public:
    virtual ~ZRApplicationStateProvider() = default;
    virtual std::vector<ZRApplicationStateItem> stateItems() const = 0;
};

// The items every application has: identifier, version and build, debug mode,
// launch time, running time and operating system. Applications derive from it
// and add their own items after these.
class ZRBasicApplicationStateProvider : public ZRApplicationStateProvider {
public:
    // The launch time is the moment of creation.
    ZRBasicApplicationStateProvider();

    std::chrono::system_clock::time_point launchTime() const { return _launchTime; }
    std::vector<ZRApplicationStateItem> stateItems() const override;

private:
    std::chrono::system_clock::time_point _launchTime;
    std::chrono::steady_clock::time_point _launchInstant;
};

// Facts about this build and run of the application.
class ZRApplicationSetup {
public:
    enum class BuildType { debug, beta, release, appStore };

    static constexpr std::string_view kApplicationIdentifier = "com.quenbright.Lumora";
    // Preference that turns debug mode on.
    static constexpr std::string_view kDebugModeKey = "ZRDebugMode";
    // Environment variable that turns debug mode on when it is "1" or "true".
    static constexpr const char* kDebugModeEnvironmentVariable = "LUMORA_DEBUG";

    static ZRApplicationSetup& shared();

    std::string applicationIdentifier() const { return std::string(kApplicationIdentifier); }
    std::string version() const;
    std::string buildNumber() const;

    // Debug for builds with assertions (CMake's Debug); beta or release as
    // the build defines LUMORA_BETA_BUILD or not.
    BuildType buildType() const;
    static std::string_view name(BuildType type);
    bool isBetaBuild() const { return buildType() == BuildType::beta; }

    // Version, build number in brackets and build type: "0.1.0 [0] - Debug".
    std::string versionDescription() const;

    // True when the preference ZRDebugMode or the environment says so. Debug
    // logging follows it (ZRDebugLogging::enabled).
    bool isRunningInDebugMode() const;
    void setRunningInDebugMode(bool enabled);

    std::shared_ptr<ZRApplicationStateProvider> applicationStateProvider() const;
    void setApplicationStateProvider(std::shared_ptr<ZRApplicationStateProvider> provider);

    static bool isDebugModeEnvironmentValue(std::string_view value);

private:
    ZRApplicationSetup();
    void updateDebugLogging() const;

    mutable std::mutex _mutex;
    std::shared_ptr<ZRApplicationStateProvider> _applicationStateProvider;
    ZRPreferences::Observation _debugModeObservation;
};
