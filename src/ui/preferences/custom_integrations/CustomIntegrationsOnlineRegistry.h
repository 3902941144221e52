#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ZRCore/URL.h"

// The online registry of custom integrations. So far nothing is fetched: a
// reload completes at once with an empty list. Main thread only.
class CustomIntegrationsOnlineRegistry {
public:
    struct Entry {
        std::string identifier;
        std::string name;
        std::string supportedURLRegex;

        // Whether the pattern matches the URL; a bad pattern matches nothing.
        bool canHandleURL(const URL& url) const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The entries, or why they could not be had.
    using Result = std::variant<std::vector<Entry>, std::string>;
    using Completion = std::function<void(const Result&)>;

    static CustomIntegrationsOnlineRegistry& shared();

    // Empty until the registry was loaded.
    const std::vector<Entry>& entries() const { return entries_; }

    // Fetches the registry; the completion runs on the main queue.
    void reload(Completion completion);

    // The launch's update of installed integrations from the registry; the
    // launch does not wait for it.
    static void initialize();

    CustomIntegrationsOnlineRegistry(const CustomIntegrationsOnlineRegistry&) = delete;
    CustomIntegrationsOnlineRegistry& operator=(const CustomIntegrationsOnlineRegistry&) = delete;

private:
    CustomIntegrationsOnlineRegistry() = default;

    std::vector<Entry> entries_;
};
