/*
 * Reads the extension's switches from a property list held in memory. The static functions forward
 * to one process-wide Store, which loads the file when shared() is first called; later reads use
 * its dictionary under a mutex and fall back to defaultValue. In builds with the writer, setValue
 * changes only that dictionary, and synchronize has to follow for the change to reach the file.
 */
#include "safari_extension/SafariPreferences.h"

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

// These strings are the keys in the stored file. After changing one, values saved under the old
// name are no longer found and the default applies.
std::string_view SafariPreferences::rawValue(Keys key) {
    switch (key) {
        case Keys::hidePostprocessingContextualMenuOptions:
            return "ZRSafariHidePostprocessingContextualMenuOptions";
        case Keys::passCookiesToLumora:
            return "ZRSafariPassCookiesToLumora";
        case Keys::sendLinksWithoutActivation:
            return "ZRSafariSendLinksWithoutActivation";
    }
    return {};
}

bool SafariPreferences::defaultValue(Keys key) {
    return key != Keys::passCookiesToLumora;
}

std::filesystem::path SafariPreferences::groupContainer() {
    return ZRFileUtilities::configDirectory() / "lumora" / "group";
}

const std::filesystem::path& SafariPreferences::defaultsURL() {
    static const std::filesystem::path url = groupContainer() / kFileName;
    return url;
}

// Because the file is loaded once, a change that another process writes later is not seen until
// this process restarts.
SafariPreferences::Store& SafariPreferences::shared() {
    static Store store(defaultsURL());
    return store;
}

bool SafariPreferences::readValue(Keys key) {
    return shared().readValue(key);
}

#ifdef LUMORA_SAFARI_PREFERENCES_WRITER
void SafariPreferences::setValue(Keys key, bool value) {
    shared().setValue(key, value);
}

bool SafariPreferences::synchronize() {
    return shared().synchronize();
}
#endif

SafariPreferences::Store::Store(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    // The overload with an error code does not throw; a failed check counts as a missing file and
    // leaves the defaults in force.
    if (!std::filesystem::exists(file_, error)) {
        return;
    }
    try {
        PropertyList root = PropertyList::readFile(file_);
        // A root of another type leaves defaults_ empty, and so does a read error caught below;
        // construction then still succeeds.
        if (auto* dictionary = root.getIf<PropertyList::Dictionary>()) {
            defaults_ = std::move(*dictionary);
        }
    } catch (const PropertyList::Error& failure) {
        ZRLog(std::string("Could not read the browser extension's settings, using the defaults: ") +
              failure.what());
    }
}

bool SafariPreferences::Store::readValue(Keys key) const {
    std::lock_guard lock(mutex_);
    const PropertyList* value = defaults_.find(rawValue(key));
    // The type is tested before asBoolean(), so a string or number stored under the key gives the
    // default.
    if (value && value->isBoolean()) {
        return value->asBoolean();
    }
    return defaultValue(key);
}

#ifdef LUMORA_SAFARI_PREFERENCES_WRITER
void SafariPreferences::Store::setValue(Keys key, bool value) {
    std::lock_guard lock(mutex_);
    defaults_.set(std::string(rawValue(key)), value);
}

bool SafariPreferences::Store::synchronize() const {
    PropertyList root;
    {
        std::lock_guard lock(mutex_);
        // Copies the dictionary under the lock and writes after releasing it, so slow disk access
        // does not hold up readers.
        root = PropertyList(defaults_);
    }
    try {
        // The folder must exist before the file is written. Modes 0700 and 0600 give access to the
        // owner alone.
        ZRFileUtilities::createDirectories(file_.parent_path(), 0700);
        root.writeFile(file_, PropertyList::Format::xml, 0600);
        return true;
    } catch (const std::exception& failure) {
        // The host's standard output is the browser's channel; Lumora's goes to its log too.
        ZRLog(std::string("Failed to write Safari Extension defaults: ") + failure.what());
        return false;
    }
}
#endif
