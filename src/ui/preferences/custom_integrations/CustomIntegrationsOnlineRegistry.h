#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

// The maker's catalogue of ready-made custom integrations: one property list
// next to the integration files. Holds the entries of the last registry that
// was fetched and read; nothing is kept between launches. Main thread only.
class CustomIntegrationsOnlineRegistry {
public:
    // Where the registry and the integration files are: the address up to
    // and including "main/". https, or http to a loopback address only.
    static inline const ZRPreferenceKey<std::string> kBaseAddressKey{
        "CustomIntegrationsOnlineRegistryBaseURL",
        "https://raw.githubusercontent.com/quenbright/lumora-custom-integrations/main/"};
    static constexpr std::string_view kRegistryFileName = "registry.plist";

    // What the registry may hold; a larger answer is not a registry.
    static constexpr std::size_t kMaximumRegistrySize = 4 * 1024 * 1024;
    static constexpr std::size_t kMaximumEntryCount = 10000;
    static constexpr std::size_t kMaximumFieldSize = 16 * 1024;
    static constexpr std::chrono::seconds kTimeout{30};
    // Work a registry pattern may cost on one link before it counts as no match.
    static constexpr unsigned kMatchLimit = 100000;

    // A registry that cannot be read; the text says why.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Entry {
        std::string name;
        std::string host;
        std::string sampleLink;
        std::string comment;
        std::string integrationFileName;
        std::string integrationUUID;
        std::string lastUpdateDateString;  // "yyyy-MM-dd"
        std::string supportedURLRegex;
        std::string version;

        // Local midnight of lastUpdateDateString; the distant past when it is
        // no such date (or none of the years 1900 to 2200).
        std::chrono::system_clock::time_point lastUpdateDate() const;
        // Whether the pattern matches the link; a bad or runaway pattern matches nothing.
        bool canHandleURL(const URL& url) const;

        PropertyList::Dictionary dictionaryRepresentation() const;
        // Every field is required and text; other keys are ignored. Throws Error.
        static Entry decode(const PropertyList& list);

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Earlier than any date an entry can have.
    static std::chrono::system_clock::time_point distantPast();

    // A registry pattern against a link, case-insensitively and with bounded
    // work. Empty patterns, patterns over the size limit and patterns that
    // start with settings (which could lift the bound) match nothing.
    static bool patternMatches(std::string_view pattern, const URL& url);

    // The entries of a registry file, in its order; throws Error.
    static std::vector<Entry> decodeRegistry(std::string_view bytes);

    // The entries, or why they could not be had.
    using Result = std::variant<std::vector<Entry>, std::string>;
    using Completion = std::function<void(const Result&)>;

    static CustomIntegrationsOnlineRegistry& shared();
    // Tests: the shared registry forgets its entries, as at a new launch.
    static void resetSharedForTesting();

    // The registry's address from the setting; empty when the setting is not
    // an acceptable address.
    static std::string registryAddress();

    // Empty until a registry was fetched and read.
    const std::vector<Entry>& entries() const { return entries_; }

    // Fetches the registry again, past every cache. On success the entries
    // are replaced before the completion runs; a failure keeps them. The
    // completion runs on the main queue, always later than this call.
    void reload(Completion completion);

    // The launch's look at the registry; the launch does not wait for it.
    // Installed integrations that the registry lists in a higher version
    // are brought up to date.
    static void initialize();

    // The address of an entry's integration file; empty when the base is not
    // acceptable or the file name could lead elsewhere (a "..", a query, ...).
    static std::string integrationAddress(const Entry& entry);

    // Replaces every installed integration that came from the registry, is
    // unedited since and is listed in a strictly higher version; nothing is
    // removed or downgraded, and each replacement is told in the integration
    // log. Called on the main thread; the completion runs on a worker with
    // the errors met.
    using UpdateCompletion = std::function<void(const std::vector<std::string>& errors)>;
    void update(UpdateCompletion completion);

    // Fetches the entry's integration and installs it; the completion runs
    // on the main queue with nothing, or the error (nothing is installed).
    using InstallCompletion = std::function<void(const std::optional<std::string>& error)>;
    void install(const Entry& entry, InstallCompletion completion);

    // One integration the registry replaced during this run.
    struct Update {
        std::string identifier;
        std::string name;
        std::string oldVersion;
        std::string newVersion;

        friend bool operator==(const Update&, const Update&) = default;
    };
    // Posted on the main thread by the shared registry whenever its updates
    // change: an integration was replaced, or the updates were dismissed.
    static constexpr std::string_view kUpdatesDidChangeNotification =
        "CustomIntegrationsOnlineRegistryUpdatesDidChange";
    // The replacements of this run not yet dismissed, oldest first; an
    // integration replaced twice is listed once, from its first old version.
    const std::vector<Update>& updates() const { return updates_; }
    // The user has seen them: they are no longer listed.
    void dismissUpdates();

    CustomIntegrationsOnlineRegistry(const CustomIntegrationsOnlineRegistry&) = delete;
    CustomIntegrationsOnlineRegistry& operator=(const CustomIntegrationsOnlineRegistry&) = delete;

private:
    CustomIntegrationsOnlineRegistry() = default;

    void recordUpdate(Update update);

    std::vector<Entry> entries_;
    std::vector<Update> updates_;
};
