#pragma once

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ZRRegex;

// A user script that teaches the engine a site: its name, the pattern of the
// page addresses it serves, its code and how long to wait after the page
// loaded before it runs. One object is shared by the registry and whoever
// edits it; edits are made on the main thread.
class CustomIntegration {
public:
    // A decoded record that breaks a rule (types, sizes, a pattern that does
    // not compile); the text says which.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Version {
        int major = 1;
        int minor = 0;
        int patch = 0;

        // "2", "2.1" or "2.1.3"; nothing for anything else.
        static std::optional<Version> parse(std::string_view text);
        std::string text() const;  // "2.1.3"
        friend auto operator<=>(const Version&, const Version&) = default;
    };

    // Sizes a record may have; a file over them is not an integration.
    static constexpr std::size_t kMaximumCodeSize = 1024 * 1024;
    static constexpr std::size_t kMaximumTextSize = 4096;
    static constexpr std::int64_t kMaximumPostLoadDelay = 600;

    // The script's log. The engine calls handler once per message on the
    // main thread; the default drops messages.
    struct Log {
        std::function<void(const std::string&)> handler = [](const std::string&) {};

        static Log& shared();
        // From any thread: the handler hears it on the main thread.
        void log(std::string message);
    };

    CustomIntegration();
    CustomIntegration(const CustomIntegration&) = default;
    CustomIntegration& operator=(const CustomIntegration&) = default;

    std::string identifier;
    std::string name;
    std::string code;
    std::int64_t postLoadDelay = 0;  // seconds
    Version version;
    bool isFromOnlineRegistry = false;

    const std::string& urlRegex() const { return urlRegex_; }
    void setUrlRegex(std::string pattern);
    // Whether the pattern compiles (case-insensitive, as it is matched).
    bool hasValidURLRegex() const;
    // Whether the integration serves the page. An empty or broken pattern
    // serves nothing; a match that the matcher gives up on is no match.
    bool matches(const URL& url) const;

    // The whole record, as .lci files and the store hold it.
    PropertyList::Dictionary dictionaryRepresentation() const;
    // The record of a dictionary; throws Error saying what is wrong. A record
    // without an identifier gets a new one. The store's own files may hold a
    // pattern that does not compile (the user is still typing it); files
    // from outside may not.
    static CustomIntegration decode(const PropertyList& list, bool patternMayBeInvalid = false);
    // The record of an .lci file's bytes; throws Error.
    static CustomIntegration decode(std::string_view bytes);

    friend bool operator==(const CustomIntegration& a, const CustomIntegration& b);

private:
    std::string urlRegex_;
    // Null when the pattern is empty or broken; read and replaced atomically.
    std::shared_ptr<const ZRRegex> compiled_;
};

// The installed custom integrations, one property-list file each in the
// folder (by default $XDG_DATA_HOME/lumora/integrations/), written atomically.
// A file that cannot be read is moved aside (".damaged") with a log line and
// the others load. Every operation but save() persists by itself. Any thread;
// the records themselves are edited on the main thread.
class CustomIntegrationRegistry {
public:
    using Integration = std::shared_ptr<CustomIntegration>;

    static CustomIntegrationRegistry& shared();
    // Tests: the shared registry forgets its records and reads its folder
    // again, as a new launch does.
    static void resetSharedForTesting();
    // The default folder.
    static std::filesystem::path defaultFolder();

    // A registry over that folder, loaded from it.
    explicit CustomIntegrationRegistry(std::filesystem::path folder);
    CustomIntegrationRegistry(const CustomIntegrationRegistry&) = delete;
    CustomIntegrationRegistry& operator=(const CustomIntegrationRegistry&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::vector<Integration> integrations() const;
    std::vector<std::string> identifiers() const;

    // A new empty record at the end.
    Integration addIntegration();
    // Reads an .lci file without installing it; throws CustomIntegration::Error.
    static CustomIntegration readIntegration(const URL& from);
    // Reads the file and installs it; nothing, with a log line, when it is
    // not a readable integration.
    Integration importIntegration(const URL& from);
    // Installs the record: it takes the place of an installed one with the
    // same identifier, else goes at the end.
    Integration importIntegration(CustomIntegration integration);
    // Replaces the installed record of the same identifier; false when none.
    bool replaceIntegration(const CustomIntegration& with);
    Integration integration(std::string_view identifier) const;
    // The first installed integration whose pattern matches the page.
    Integration integration(const URL& forPage) const;
    void removeIntegration(const CustomIntegration& integration);
    // Writes every record that changed; throws nothing (failures are logged).
    void save();
    // Forgets the records and reads the folder again.
    void reload();

private:
    std::filesystem::path fileOf(const CustomIntegration& integration) const;
    void saveLocked();
    void loadLocked();

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<Integration> integrations_;
};
