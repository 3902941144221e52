#pragma once

#include "ZRCore/URL.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A user script that teaches the engine a site: its name, the pattern of the
// page addresses it serves, its code and how long to wait after the page
// loaded before it runs.
struct CustomIntegration {
    std::string identifier;
    std::string name;
    std::string urlPattern;
    std::string code;
    double postLoadDelay = 0;

    friend bool operator==(const CustomIntegration&, const CustomIntegration&) = default;
};

// The installed custom integrations. So far they live for the run only;
// storing them comes with the integration editor. Any thread.
class CustomIntegrationRegistry {
public:
    static CustomIntegrationRegistry& shared();
    // Tests: none installed, as a new launch finds it.
    static void resetSharedForTesting();

    std::vector<CustomIntegration> integrations() const;
    std::vector<std::string> identifiers() const;

    // Reads an exported integration (an XML property list whose dictionary
    // holds "name" and "code" texts, and optionally "identifier",
    // "urlPattern" and "postLoadDelay") and installs it, replacing one of the
    // same identifier. Nothing, with a log line, for a file that is not one.
    std::optional<CustomIntegration> importIntegration(const URL& from);

    CustomIntegrationRegistry(const CustomIntegrationRegistry&) = delete;
    CustomIntegrationRegistry& operator=(const CustomIntegrationRegistry&) = delete;

private:
    CustomIntegrationRegistry() = default;

    mutable std::mutex _mutex;
    std::vector<CustomIntegration> _integrations;
};
