#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// Folders, names and safe writes. Every folder is resolved from the environment
// at each call (tests and the application may change it; GLib caches its own
// copy, so its getters are not used here).
namespace ZRFileUtilities {

// A file operation that failed: what was attempted, on which path, and why.
class Error : public std::runtime_error {
public:
    Error(const std::string& what, std::filesystem::path path, std::error_code code);

    const std::filesystem::path& path() const noexcept { return _path; }
    std::error_code code() const noexcept { return _code; }

private:
    std::filesystem::path _path;
    std::error_code _code;
};

// $HOME, or the password database's home folder when it is unset.
std::filesystem::path homeDirectory();

// The XDG base folders: the variable when it holds an absolute path, else the
// standard fallback under the home folder. None is created.
std::filesystem::path configDirectory();  // $XDG_CONFIG_HOME, ~/.config
std::filesystem::path dataDirectory();    // $XDG_DATA_HOME, ~/.local/share
std::filesystem::path cacheDirectory();   // $XDG_CACHE_HOME, ~/.cache
std::filesystem::path stateDirectory();   // $XDG_STATE_HOME, ~/.local/state

// The user's folders from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an
// absolute path), else ~/Downloads, ~/Music, ~/Videos. None is created.
std::filesystem::path downloadsDirectory();
std::filesystem::path musicDirectory();
std::filesystem::path videosDirectory();

// Looks one entry up ("DOWNLOAD", "MUSIC", "VIDEOS", ...) in user-dirs.dirs
// text; empty when it is not there or not usable. Exposed for its parsing rules.
std::filesystem::path userDirectoryFromUserDirs(std::string_view fileContents, std::string_view name,
                                                const std::filesystem::path& home);

// The application's own folders ("lumora" under config, data and cache),
// created with mode 0700 when missing. Throw Error when they cannot be made.
std::filesystem::path applicationConfigDirectory();
std::filesystem::path applicationDataDirectory();
std::filesystem::path applicationCacheDirectory();

// Creates the folder and its missing parents with the given mode; an existing
// folder is left as it is. Throws Error.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0700);

// Replaces the file's contents all at once: the bytes go to a new file in the
// same folder, which is flushed to disk and then renamed over the old one. On
// any failure the old file is left untouched and Error is thrown. The new file
// gets the given mode (narrowed by the umask).
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0644);

// The whole file. Throws Error.
std::string readFile(const std::filesystem::path& path);

// A name for a new file in the folder that no entry there uses yet: the wanted
// name itself, then "name 2.ext", "name 3.ext", ... (the number goes before the
// last extension; a number already in the wanted name is left alone, so
// "Episode 2.mp4" becomes "Episode 2 2.mp4", never "Episode 3.mp4"). The wanted name is
// passed through sanitizedFileName() first. Another process may take the name
// before it is used; createUniqueFile() closes that gap.
std::filesystem::path uniqueFileName(const std::filesystem::path& folder, std::string_view wantedName);

// Like uniqueFileName(), but creates the file (empty, O_EXCL) so that the name
// is taken the moment it is returned, even when others race for it.
std::filesystem::path createUniqueFile(const std::filesystem::path& folder, std::string_view wantedName,
                                       mode_t mode = 0644);

// The name uniqueFileName() and moveIntoFolder() try at the given turn for
// the wanted name: the sanitised name itself for 1, then "name 2.ext", ...
std::string numberedFileName(std::string_view wantedName, unsigned number);

// ---- Moving files ----

// Renames `from` to `to` unless an entry (a dangling link too) is already
// there: nothing is ever replaced. Where the file system does not know
// RENAME_NOREPLACE, a hard link and an unlink do the same for files. Gives
// the error, file_exists when the name is taken; none on success.
std::error_code renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file into the folder (which must exist) under the first free name
// of uniqueFileName()'s scheme, never over another file, and returns where it
// went. A name taken meanwhile moves it on to the next one. Into another file
// system, the file (its mode and user attributes too) is copied to a hidden
// temporary in the folder, flushed, renamed into place and only then removed
// where it was. The moved file gets
// the mode when one is given. Throws Error: on the folder when no free name
// can be found, else on the target.
std::filesystem::path moveIntoFolder(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     std::string_view wantedName, std::optional<mode_t> mode = std::nullopt);

// Keeps a damaged file (or folder) for later study: renames it to
// "<name>.corrupt-<UTC time>" beside it ("...-2", "...-3" while those are
// taken), never over anything. The companions are suffixes of files that
// belong to it ("-wal", "-shm"); each one there follows under the new name
// plus its suffix, and one that cannot is logged. Returns the new path;
// throws Error when the file cannot be moved.
std::filesystem::path keepAside(const std::filesystem::path& file,
                                std::initializer_list<std::string_view> companions = {});

inline constexpr std::size_t kMaximumFileNameLength = 255;  // bytes, as ext4 and most others allow

// A single safe file name made from any text (a page title, a server's name):
// no "/" (each becomes "-"), no NUL or other control characters (each becomes
// a space), invalid UTF-8 replaced, no leading dots, no surrounding blanks, at
// most 255 bytes without splitting a character (a short extension is kept when
// the name is cut). An empty result gives the fallback.
std::string sanitizedFileName(std::string_view text, std::string_view fallback = "Untitled");

}  // namespace ZRFileUtilities
