/*
 * Copies an older support folder and settings file into the current locations, at most once per
 * preferences store. performIfNecessary() checks the flag, runs the folder step, then the settings
 * step unless this is the subscription edition, and finally sets the flag. Both steps log their
 * expected failures and return, so a folder that cannot be copied does not keep the settings from
 * being taken over. The folder step builds its copy beside the destination and renames it as its
 * last act, which leaves nothing to undo at the destination when copying fails.
 */
#include "utils/SandboxMigration.h"

#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"

namespace fs = std::filesystem;

namespace {

// Carries a path and the system's reason out of the recursive copy. The folder step catches it as
// a std::exception, removes the partial copy and logs the text.
class CopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string describe(const fs::path& path, std::error_code code) {
    return path.string() + ": " + code.message();
}

// The folder's contents into an existing folder, owner-only: the predecessor's
// data may hold cookies. Links are copied as links, never followed; sockets,
// pipes and devices are left out.
void copyContents(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error) {
        throw CopyError(describe(from, error));
    }
    // Advancing the iterator can throw a filesystem_error, which ends the copy the same way as a
    // CopyError.
    for (const auto& entry : entries) {
        const fs::path target = to / entry.path().filename();
        // The status of the entry itself, not of a link's target: a link to a folder reaches the
        // symlink case below, so a link pointing back up cannot cause endless recursion.
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            throw CopyError(describe(entry.path(), error));
        }
        switch (status.type()) {
            case fs::file_type::directory:
                // create_directory() returns false without an error when the folder is already
                // there. The copy starts in a fresh folder, so that is treated as a failure and
                // reported as file_exists.
                if (!fs::create_directory(target, error) || error) {
                    throw CopyError(
                        describe(target, error ? error : std::make_error_code(std::errc::file_exists)));
                }
                fs::permissions(target, fs::perms::owner_all, error);
                copyContents(entry.path(), target);
                break;
            case fs::file_type::regular:
                // With no options set, an existing target is an error and is not overwritten.
                if (!fs::copy_file(entry.path(), target, fs::copy_options::none, error) || error) {
                    throw CopyError(describe(entry.path(), error));
                }
                // Replaces the rights taken from the source, so an executable bit is not kept
                // either.
                fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, error);
                break;
            case fs::file_type::symlink:
                // The link's text is kept as it is: a relative link within the folder also works
                // in the copy, while an absolute one goes on pointing to its old target.
                fs::copy_symlink(entry.path(), target, error);
                if (error) {
                    throw CopyError(describe(entry.path(), error));
                }
                break;
            default:
                ZRLog("Not migrating " + entry.path().string() + ": it is not a file, folder or link.");
                break;
        }
    }
}

// A link to an empty folder does not count, nor does a missing path or a folder that cannot be
// read; each gives false.
bool isEmptyDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error)) && fs::is_empty(path, error) && !error;
}

// Moves the finished copy into place without replacing anything but an empty folder.
void moveIntoPlace(const fs::path& copy, const fs::path& destination) {
    std::error_code error = ZRFileUtilities::renameWithoutReplacing(copy, destination);
    if (error == std::errc::file_exists && isEmptyDirectory(destination)) {
        // rename() replaces an empty folder, and fails on one that filled up meanwhile.
        error = ::rename(copy.c_str(), destination.c_str()) == 0
                    ? std::error_code()
                    : std::error_code(errno, std::generic_category());
    }
    if (error) {
        throw CopyError(describe(destination, error));
    }
}

std::string fileURLDescription(const fs::path& path) {
    return URL::fileURL(path).absoluteString();
}

// The names serve only the log line for a settings file whose top level is not a dictionary.
std::string unqualifiedTypeName(PropertyList::Type type) {
    switch (type) {
        case PropertyList::Type::dictionary:
            return "Dictionary<String, Any>";
        case PropertyList::Type::array:
            return "Array<Any>";
        case PropertyList::Type::string:
            return "String";
        case PropertyList::Type::integer:
            return "Int";
        case PropertyList::Type::real:
            return "Double";
        case PropertyList::Type::boolean:
            return "Bool";
        case PropertyList::Type::data:
            return "Data";
        case PropertyList::Type::date:
            return "Date";
    }
    return "Any";
}

// Gives the kind of value and, for an array, its length: three entries become "<array of 3
// items>".
std::string outline(const PropertyList& value) {
    if (const auto* array = value.getIf<PropertyList::Array>()) {
        return "<array of " + std::to_string(array->size()) + " items>";
    }
    return "<" + std::string(PropertyList::name(value.type())) + ">";
}

}  // namespace

bool SandboxMigration::Locations::isSubscriptionEdition() const {
    return applicationIdentifier.ends_with(kSubscriptionEditionSuffix);
}

fs::path SandboxMigration::Locations::oldSupportFolder() const {
    // The subscription edition's old folder bears its own identifier; any other edition looks for
    // the predecessor's.
    const std::string name =
        isSubscriptionEdition() ? applicationIdentifier : std::string(kPredecessorIdentifier);
    return realHomeDirectory / ".local" / "share" / name;
}

fs::path SandboxMigration::Locations::oldPreferencesFile() const {
    return realHomeDirectory / ".config" / (std::string(kPredecessorIdentifier) + ".plist");
}

fs::path SandboxMigration::realHomeDirectory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when there is no fixed limit, and 16384 bytes are tried then. Each
    // ERANGE doubles the buffer, so the next attempt has 32768.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // pw_dir points into the local buffer, so it is copied into a path before returning. Other
    // lookup errors leave found null and give the empty path, like a missing entry.
    return found && found->pw_dir ? fs::path(found->pw_dir) : fs::path();
}

SandboxMigration::Locations SandboxMigration::defaultLocations() {
    return Locations{realHomeDirectory(), ZRApplicationSetup::shared().applicationIdentifier(),
                     ZRFileUtilities::dataDirectory() / "lumora"};
}

void SandboxMigration::performIfNecessary() {
    auto& preferences = ZRPreferences::shared();
    // Checked before defaultLocations(), so later launches skip the user database lookup. The
    // other overload checks again because it can be called directly.
    if (preferences.boolean(kDidPerformSandboxMigrationKey, false)) {
        return;
    }
    performIfNecessary(defaultLocations());
}

void SandboxMigration::performIfNecessary(const Locations& locations) {
    auto& preferences = ZRPreferences::shared();
    if (preferences.boolean(kDidPerformSandboxMigrationKey, false)) {
        return;
    }
    try {
        // An empty path is not absolute either, so a user without an entry ends here. The
        // exception goes to the catch below, and the flag is still set.
        if (!locations.realHomeDirectory.is_absolute()) {
            // Relative paths would be read from wherever the program was started.
            throw std::runtime_error("the user database names no home folder");
        }
        _migrateApplicationSupportFolder(locations);
        if (!locations.isSubscriptionEdition()) {
            _migratePreferences(locations);
            ZRLog("Sandbox migration performed.");
        }
    } catch (const std::exception& failure) {
        ZRLog(std::string("Sandbox migration stopped: ") + failure.what());
    }
    // Set whatever happened above: a failed attempt is not repeated.
    preferences.perform([](ZRPreferences& store) { store.set(kDidPerformSandboxMigrationKey, true); });
}

void SandboxMigration::_migrateApplicationSupportFolder(const Locations& locations) {
    const fs::path oldFolder = locations.oldSupportFolder();
    const fs::path newFolder = locations.newSupportFolder;
    auto failed = [&](const std::string& reason) {
        ZRLog("Failed to migrate " + oldFolder.string() + " to " + fileURLDescription(newFolder) + ": " +
              reason);
    };

    std::error_code error;
    // This check follows links, so an old folder that is itself a link is copied from its target.
    if (!fs::is_directory(oldFolder, error)) {
        failed(error ? error.message()
                     : std::make_error_code(std::errc::no_such_file_or_directory).message());
        return;
    }
    // Looks at the link itself, so even a dangling link at the destination counts as existing and
    // stops the step. moveIntoPlace() tests again, since something may appear there during a long
    // copy.
    if (fs::exists(fs::symlink_status(newFolder, error)) && !isEmptyDirectory(newFolder)) {
        failed(std::make_error_code(std::errc::file_exists).message());
        return;
    }

    fs::path copy;
    try {
        ZRFileUtilities::createDirectories(newFolder.parent_path());
        // The temporary folder shares the destination's parent because rename() cannot move
        // between file systems.
        std::string pattern =
            (newFolder.parent_path() / ("." + newFolder.filename().string() + ".migrating-XXXXXX"));
        // mkdtemp() creates the folder with access for the owner only and writes the chosen name
        // over the X characters in pattern.
        if (!::mkdtemp(pattern.data())) {
            throw CopyError(describe(pattern, std::error_code(errno, std::generic_category())));
        }
        // Set only once the folder exists, so the cleanup below removes nothing that this call did
        // not create.
        copy = pattern;
        copyContents(oldFolder, copy);
        moveIntoPlace(copy, newFolder);
    } catch (const std::exception& failure) {
        if (!copy.empty()) {
            // Taking an error code keeps a failed cleanup from throwing and hiding the reason
            // logged next. Links in the copy are removed themselves, not their targets.
            fs::remove_all(copy, error);
        }
        failed(failure.what());
    }
}

void SandboxMigration::_migratePreferences(const Locations& locations) {
    const fs::path oldFile = locations.oldPreferencesFile();
    auto& preferences = ZRPreferences::shared();
    auto failed = [&](const std::string& reason) {
        ZRLog("Failed to migrate " + fileURLDescription(oldFile) + " to " +
              fileURLDescription(preferences.filePath()) + ": " + reason);
    };

    std::error_code error;
    const fs::file_status status = fs::status(oldFile, error);
    if (error || !fs::exists(status)) {
        failed((error ? error : std::make_error_code(std::errc::no_such_file_or_directory)).message());
        return;
    }
    // A pipe or a device would never end; a huge file is no settings file.
    if (!fs::is_regular_file(status)) {
        failed("not a regular file");
        return;
    }
    // On failure file_size() returns the largest possible value, so a size that cannot be read
    // stops here as well. A file of exactly 16777216 bytes is still accepted.
    if (fs::file_size(oldFile, error) > kMaximumPreferencesFileSize) {
        failed("the file is too large");
        return;
    }

    PropertyList parsed;
    try {
        parsed = PropertyList::fromData(ZRFileUtilities::readFile(oldFile));
    } catch (const std::exception& failure) {
        failed(failure.what());
        return;
    }
    const auto* dictionary = parsed.getIf<PropertyList::Dictionary>();
    if (!dictionary) {
        // An outline rather than the contents, which might hold a password.
        ZRLog("Failed to cast " + unqualifiedTypeName(parsed.type()) + " to [String : Any] - " +
              outline(parsed));
        return;
    }

    // Every old key wins over what the store holds: this runs once, before the
    // rest of the launch reads the settings.
    preferences.perform([&](ZRPreferences& store) {
        for (const auto& [key, value] : *dictionary) {
            // Caught per key, so one value the store rejects does not cost the remaining ones.
            try {
                store.set(key, value);
            } catch (const PropertyList::Error& failure) {
                ZRLog("Not migrating the preference " + key + ": " + failure.what());
            }
        }
    });
}
