#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "ZRCore/PropertyList.h"

// The three switches of the browser extension, in one property list in the
// application group's folder that Lumora and the extension's host share.
// Lumora writes it (its copy is built with LUMORA_SAFARI_PREFERENCES_WRITER);
// the host only reads it. Each process loads the file once, on first use.
class SafariPreferences {
public:
    enum class Keys {
        hidePostprocessingContextualMenuOptions,
        passCookiesToLumora,
        sendLinksWithoutActivation,
    };

    static constexpr const char* kFileName = "SafariExtensionPreferences.plist";

    static std::string_view rawValue(Keys key);
    // Every key defaults to true but passCookiesToLumora: a missing file hides
    // the post-processing commands, passes no cookies and never activates Lumora.
    static bool defaultValue(Keys key);

    // The group's folder, $XDG_CONFIG_HOME/lumora/group.
    static std::filesystem::path groupContainer();
    // Its file, worked out once per process.
    static const std::filesystem::path& defaultsURL();

    // The stored Boolean, or the key's default when it is missing or of another type.
    static bool readValue(Keys key);

#ifdef LUMORA_SAFARI_PREFERENCES_WRITER
    // Stores the value in memory; synchronize() writes it.
    static void setValue(Keys key, bool value);
    // Writes the whole dictionary, other keys included, replacing the file;
    // false (and a log line) when that fails, the value in memory staying.
    static bool synchronize();
#endif

    // One loaded file. The members above use one of these for the whole process.
    class Store {
    public:
        // Reads the file now: a missing or unreadable file, or one whose root
        // is no dictionary, gives an empty dictionary.
        explicit Store(std::filesystem::path file);

        const std::filesystem::path& file() const { return file_; }
        bool readValue(Keys key) const;
#ifdef LUMORA_SAFARI_PREFERENCES_WRITER
        void setValue(Keys key, bool value);
        bool synchronize() const;
#endif

    private:
        std::filesystem::path file_;
        mutable std::mutex mutex_;
        PropertyList::Dictionary defaults_;
    };

private:
    static Store& shared();
};
