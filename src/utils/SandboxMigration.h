#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The one-time take-over of the predecessor's files. Lumora 3 kept its
// support folder in ~/.local/share/com.quenbright.Lumora-3/ and its settings
// in ~/.config/com.quenbright.Lumora-3.plist, under the home folder the user
// database gives (not $HOME, which a sandbox or a test may point elsewhere).
// The first launch copies the folder into Lumora's data folder and the
// settings into its store, then sets ZRDidPerformSandboxMigration, whatever
// the copies gave, so the attempt is never repeated. Failures are logged;
// nothing is shown and nothing of the predecessor is changed.
//
// The folder is copied whole under a temporary name and renamed into place,
// so Lumora never sees half a copy, and only where its own folder does not
// exist yet (or is empty): existing data is never overwritten. Settings the
// store already holds keep their values too; the others are copied, every
// key of the old file alike. The subscription edition (identifier ending in
// "-vantor") takes over its own folder only, and no settings.
struct SandboxMigration {
    static constexpr std::string_view kDidPerformSandboxMigrationKey = "ZRDidPerformSandboxMigration";
    static constexpr std::string_view kPredecessorIdentifier = "com.quenbright.Lumora-3";
    static constexpr std::string_view kSubscriptionEditionSuffix = "-vantor";
    // An old settings file larger than this is not read.
    static constexpr std::uintmax_t kMaximumPreferencesFileSize = 16 * 1024 * 1024;

    struct Locations {
        std::filesystem::path realHomeDirectory;
        std::string applicationIdentifier;
        // Lumora's data folder, the copy's destination.
        std::filesystem::path newSupportFolder;

        bool isSubscriptionEdition() const;
        std::filesystem::path oldSupportFolder() const;
        std::filesystem::path oldPreferencesFile() const;
    };

    // The user database's home folder, ZRApplicationSetup's identifier and
    // $XDG_DATA_HOME/lumora.
    static Locations defaultLocations();
    // Empty when the user database has no entry for this user.
    static std::filesystem::path realHomeDirectory();

    // Runs once per profile; called first thing at launch, on the main thread.
    static void performIfNecessary();
    static void performIfNecessary(const Locations& locations);

private:
    static void _migrateApplicationSupportFolder(const Locations& locations);
    static void _migratePreferences(const Locations& locations);
};
