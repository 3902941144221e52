/*
 * Finds the user's standard folders, turns arbitrary text into usable file names, and reads,
 * writes and moves files without leaving half-written results under the final name. Wanted names
 * pass through sanitizedFileName() and then candidateName(), which numbers them until the file
 * system accepts one; the calls that create or move let the kernel refuse a taken name instead of
 * checking first. Replacement files and copies across file systems are built under a hidden
 * temporary name in the destination folder, flushed, and only then renamed. Failures mostly end in
 * fail(), which throws Error with the path and the system's code, while the rename and copy
 * helpers hand back an error code so that their callers can choose another way.
 */
#include "ZRCore/FileUtilities.h"

#include "ZRCore/ZRLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace ZRFileUtilities {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApplicationFolderName = "lumora";

// Must be taken straight after the failed call: a close() or unlink() in between may overwrite
// errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

[[noreturn]] void fail(const std::string& action, const fs::path& path, std::error_code code) {
    throw Error(action + " " + path.string() + ": " + code.message(), path, code);
}

// Unset and empty count as the same. The value is copied, so a later change of the environment
// does not reach it.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

// The base-directory rules ignore relative values.
fs::path xdgDirectory(const char* variable, const char* fallbackUnderHome) {
    if (auto value = environment(variable); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    return homeDirectory() / fallbackUnderHome;
}

// Stops at one character so that "/" survives; "/home/a//" becomes "/home/a". With a slash left at
// the end, filename() of the path would be empty.
fs::path withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return fs::path(path);
}

// An entry in user-dirs.dirs wins over the fallback, and neither is checked for existence. Every
// Error from readFile() leads to the fallback, an unreadable file as well as a missing one.
fs::path userDirectory(std::string_view name, const char* fallbackUnderHome) {
    const fs::path home = homeDirectory();
    try {
        const std::string contents = readFile(configDirectory() / "user-dirs.dirs");
        if (auto found = userDirectoryFromUserDirs(contents, name, home); !found.empty()) {
            return found;
        }
    } catch (const Error&) {
        // No file (the usual case outside desktop sessions): the fallback applies.
    }
    return home / fallbackUnderHome;
}

fs::path applicationDirectory(const fs::path& base) {
    fs::path folder = base / kApplicationFolderName;
    // The mode goes to each folder made on the way, missing parents of the base included; folders
    // already there keep theirs.
    createDirectories(folder, 0700);
    return folder;
}

// ---- UTF-8 ----

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point at `index` and advances it; malformed input gives the
// replacement character and consumes one byte.
char32_t decodeUTF8(std::string_view text, std::size_t& index) {
    // The index must be below text.size(), since the lead byte is read unchecked. The cast keeps
    // bytes above 0x7F from turning negative where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(index);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    // The lead byte's high bits give the length and its low bits the start of the value; minimum
    // is the smallest code point that needs that length. For C3 A9: length 2, value 3, then (3 <<
    // 6) | 0x29 = 0xE9, which is "é".
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++index;
        return kReplacementCharacter;
    }
    // The sequence is cut off by the end of the text; checking here keeps the loop below within
    // bounds.
    if (index + length > text.size()) {
        ++index;
        return kReplacementCharacter;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(index + i);
        // Only the lead byte is given up, so a good character behind it is still read: C3 41 gives
        // the replacement character and then "A".
        if ((next & 0xC0) != 0x80) {
            ++index;
            return kReplacementCharacter;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values past the end of Unicode and surrogates. C0 AF would decode to
    // 0x2F, a slash written in two bytes; it is below the minimum 0x80 and so never comes out as a
    // slash.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++index;
        return kReplacementCharacter;
    }
    index += length;
    return value;
}

// Expects a code point as decodeUTF8() returns it and checks nothing itself. The replacement
// character takes three bytes (EF BF BD), so cleaned text can be longer than its input.
void encodeUTF8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    // text[end] is the first byte cut off. While it is a continuation byte the cut lies inside a
    // character and moves back: "aé" (61 C3 A9) with limit 2 steps from A9 to C3 and leaves "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// ASCII blanks only, whatever the locale; a no-break space is not trimmed.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Invisible direction controls can make "exe.txt" look like "txt.exe".
bool isDirectionControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The C0 and C1 controls, DEL, and the line and paragraph separators. NUL is among them, which
// matters because c_str() would end the name there.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// "name" and ".ext" of a file name; only a short extension without blanks
// counts, so "Mr. Smith goes to Washington" has none.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file and a final dot has nothing behind it, so ".profile" and
    // "name." have no extension. Only the last dot counts: "a.tar.gz" splits into "a.tar" and
    // ".gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {name, {}};
    }
    const std::string_view extension = name.substr(dot);
    // The size includes the dot, so at most 15 bytes may follow it.
    if (extension.size() > 16 || extension.find_first_of(" \t") != std::string_view::npos) {
        return {name, {}};
    }
    return {name.substr(0, dot), extension};
}

// `stem + suffix + extension`, with the stem shortened so that the whole name fits.
std::string fittedName(std::string_view stem, std::string_view suffix, std::string_view extension) {
    // The inner min() keeps the unsigned subtraction from wrapping when suffix and extension alone
    // fill the limit; the stem then gets no room. For " 2" and ".pdf" six bytes are set aside.
    const std::size_t room =
        kMaximumFileNameLength - std::min(kMaximumFileNameLength, suffix.size() + extension.size());
    std::string name(trimmedEnd(utf8Prefix(stem, room)));
    name += suffix;
    name += extension;
    return name;
}

// Number 1 is the name itself, which must already fit; 2 turns "report.pdf" into "report 2.pdf".
// The number goes before the extension so that the file type stays recognisable.
std::string candidateName(std::string_view name, unsigned number) {
    if (number == 1) {
        return std::string(name);
    }
    const auto [stem, extension] = splitExtension(name);
    return fittedName(stem, " " + std::to_string(number), extension);
}

// Ends the search with an error when name after name is taken, instead of looping without limit.
constexpr unsigned kMaximumUniqueNameAttempts = 100000;

// Makes a clash unlikely but does not rule it out; callers open with O_EXCL and try again. Each
// thread has its own generator, so no lock is needed.
std::string randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the closing NUL: 62 characters give 63, so the
    // last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix(8, 'x');
    for (auto& c : suffix) {
        c = kAlphabet[pick(generator)];
    }
    return suffix;
}

// Owns one file descriptor and closes it on every way out, exceptions included; a negative value
// means there is nothing to close. Copies are forbidden because a second close() could hit a
// number the system has meanwhile given to another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Hands the descriptor over to the caller, who must close it; used where the result of close()
    // matters or the file is to be unlinked next.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

}  // namespace

Error::Error(const std::string& what, std::filesystem::path path, std::error_code code)
    : std::runtime_error(what), _path(std::move(path)), _code(code) {}

// HOME comes first, then the password database, then "/". The strings of the entry lie in the
// local buffer, so the path is built before returning.
fs::path homeDirectory() {
    if (auto home = environment("HOME")) {
        return fs::path(*home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

// Looked up again on each call, and the folder may not exist; the application...Directory()
// functions create theirs.
fs::path configDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}
fs::path dataDirectory() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}
fs::path cacheDirectory() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}
fs::path stateDirectory() {
    return xdgDirectory("XDG_STATE_HOME", ".local/state");
}

// The first argument is the middle of the XDG variable, singular in XDG_DOWNLOAD_DIR, while the
// fallback is the folder's name.
fs::path downloadsDirectory() {
    return userDirectory("DOWNLOAD", "Downloads");
}
fs::path musicDirectory() {
    return userDirectory("MUSIC", "Music");
}
fs::path videosDirectory() {
    return userDirectory("VIDEOS", "Videos");
}

fs::path userDirectoryFromUserDirs(std::string_view contents, std::string_view name, const fs::path& home) {
    // Lines look like XDG_DOWNLOAD_DIR="$HOME/Downloads"; the value is shell-quoted,
    // so a backslash escapes the next character. A later line wins.
    const std::string variable = "XDG_" + std::string(name) + "_DIR";
    fs::path found;
    std::size_t start = 0;
    // The start may equal the size, for an empty last line; after the last line it is one past the
    // size, which ends the loop.
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos) {
            end = contents.size();
        }
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.starts_with(variable)) {
            continue;
        }
        line.remove_prefix(variable.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        // Requiring the equals sign right after the name and blanks keeps a longer variable with
        // the same beginning from matching.
        if (!line.starts_with('=')) {
            continue;
        }
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.starts_with('"')) {
            continue;
        }
        line.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A line without its closing quote, or with a NUL in the value, is passed over and what an
        // earlier line gave stays. Text behind the closing quote is ignored.
        if (!closed || value.find('\0') != std::string::npos) {
            continue;
        }
        // "$HOME" counts only alone or before a slash, so "$HOMEWORK/x" is ignored, as is a
        // relative value.
        if (value.starts_with("$HOME")) {
            const std::string rest = value.substr(5);
            if (rest.empty()) {
                found = home;
            } else if (rest.front() == '/') {
                // Joined as text on purpose: the rest begins with a slash, and the path operator /
                // would take it as absolute and drop the home folder.
                found = withoutTrailingSlashes(home.string() + rest);
            }
        } else if (value.starts_with('/')) {
            found = withoutTrailingSlashes(value);
        }
    }
    return found;
}

fs::path applicationConfigDirectory() {
    return applicationDirectory(configDirectory());
}
fs::path applicationDataDirectory() {
    return applicationDirectory(dataDirectory());
}
fs::path applicationCacheDirectory() {
    return applicationDirectory(cacheDirectory());
}

// Tries mkdir() on each level and looks at what is there only after EEXIST, so another process
// making the same folder at the same moment does no harm. The path is normalised as text first:
// "a/../b" creates only "b".
void createDirectories(const fs::path& folder, mode_t mode) {
    fs::path current;
    for (const auto& part : folder.lexically_normal()) {
        current /= part;
        // The root needs no creating, and a trailing slash yields an empty last part.
        if (part.empty() || part == "/") {
            continue;
        }
        if (::mkdir(current.c_str(), mode) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        // stat() follows links, so a link to a folder is accepted. A link that leads nowhere makes
        // it fail, and the saved EEXIST is reported.
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                fail("Cannot create the folder", current, std::make_error_code(std::errc::not_a_directory));
            }
            continue;
        }
        fail("Cannot create the folder", current, {error, std::generic_category()});
    }
}

// Readers see either the old file or the complete new one, because rename() swaps them in one
// step. The new file has the given mode, less the umask, and not the old file's; where the path is
// a symbolic link, the link itself is replaced.
void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        fail("Cannot write", path, std::make_error_code(std::errc::invalid_argument));
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary file starts with a dot so that folder listings skip it.
    const std::string base = "." + std::string(utf8Prefix(name.string(), 200)) + ".";

    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The temporary file is in the target's own folder since rename() cannot cross file
        // systems. Its name has at most 1 + 200 + 1 + 8 + 4 = 214 bytes, within the usual limit of
        // 255.
        temporary = folder / (base + randomSuffix() + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) {
            fail("Cannot write", path, lastError());
        }
    }
    if (fd < 0) {
        fail("Cannot write", path, std::make_error_code(std::errc::file_exists));
    }
    Descriptor descriptor(fd);
    // Takes the code by value, before close() and unlink() can change errno. It ends in fail() and
    // so never returns to the write loop.
    const auto abandon = [&](std::error_code code) {
        ::close(descriptor.release());
        ::unlink(temporary.c_str());
        fail("Cannot write", path, code);
    };

    std::size_t written = 0;
    // write() may take fewer bytes than offered; the next round goes on from there.
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(lastError());
        }
        written += static_cast<std::size_t>(count);
    }
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file.
    if (::fsync(descriptor.get()) != 0) {
        abandon(lastError());
    }
    // Some file systems report a failed write only at close(), so its result decides too. The
    // descriptor is released first so that the destructor does not close it again.
    if (::close(descriptor.release()) != 0) {
        const auto code = lastError();
        ::unlink(temporary.c_str());
        fail("Cannot write", path, code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto code = lastError();
        ::unlink(temporary.c_str());
        fail("Cannot write", path, code);
    }
    // Makes the rename itself durable; the data is already safe, so a failure here is not reported.
    if (int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
}

void writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        mode);
}

std::string readFile(const fs::path& path) {
    Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor.get() < 0) {
        fail("Cannot read", path, lastError());
    }
    std::string contents;
    char buffer[65536];
    // Reads until the end instead of trusting the size from stat(), which is zero for files such
    // as those in /proc.
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot read", path, lastError());
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

// Only looks and reserves nothing: the name may be taken by the time it is used.
// createUniqueFile() is the one that claims it.
fs::path uniqueFileName(const fs::path& folder, std::string_view wantedName) {
    const std::string name = sanitizedFileName(wantedName);
    for (unsigned number = 1; number <= kMaximumUniqueNameAttempts; ++number) {
        fs::path candidate = folder / candidateName(name, number);
        struct stat info {};
        // lstat() makes a dangling link count as taken. A missing folder gives ENOENT as well, so
        // the first candidate is returned for it.
        if (::lstat(candidate.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return candidate;
            }
            fail("Cannot look for a free name in", folder, lastError());
        }
    }
    fail("Cannot find a free name in", folder, std::make_error_code(std::errc::file_exists));
}

// O_EXCL makes the check and the creation one step, so two callers cannot get the same name. The
// empty file stays behind as the claim on it.
fs::path createUniqueFile(const fs::path& folder, std::string_view wantedName, mode_t mode) {
    const std::string name = sanitizedFileName(wantedName);
    for (unsigned number = 1; number <= kMaximumUniqueNameAttempts; ++number) {
        fs::path candidate = folder / candidateName(name, number);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            fail("Cannot create a file in", folder, lastError());
        }
    }
    fail("Cannot find a free name in", folder, std::make_error_code(std::errc::file_exists));
}

// No look at the disk: "a/b.txt" with 3 gives "a-b 3.txt".
std::string numberedFileName(std::string_view wantedName, unsigned number) {
    return candidateName(sanitizedFileName(wantedName), number);
}

// ---- Moving files ----

std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL means that the file system does not know the flag, ENOSYS that the kernel lacks the
    // call. Other errors go back to the caller; moveIntoFolder() relies on telling an existing
    // target from a different file system.
    if (errno != EINVAL && errno != ENOSYS) {
        return lastError();
    }
    // No RENAME_NOREPLACE here: link() refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return lastError();
    }
    ::unlink(from.c_str());
    return {};
}

namespace {

// What a rename would keep of the "user." attributes; where either file
// system has none, nothing.
void copyUserAttributes(int from, int to) {
    std::vector<char> names(4096);
    ssize_t length = ::flistxattr(from, names.data(), names.size());
    // ERANGE says the list is longer than the buffer; a call with size 0 asks for the length
    // needed. If the second try fails too, the length is negative and the loop below does not run.
    if (length < 0 && errno == ERANGE) {
        length = ::flistxattr(from, nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<std::size_t>(length));
            length = ::flistxattr(from, names.data(), names.size());
        }
    }
    std::vector<char> value(65536);
    for (ssize_t offset = 0; offset < length;) {
        const char* name = names.data() + offset;
        // The names lie one after the other, each closed by a NUL. The offset moves on before the
        // filter so that a skipped name is passed as well: "user.a" and "security.b" start at 0
        // and 7, and the list ends at 18.
        offset += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (std::strncmp(name, "user.", 5) != 0) {
            continue;
        }
        const ssize_t size = ::fgetxattr(from, name, value.data(), value.size());
        if (size >= 0) {
            ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0);
        }
    }
}

// A flushed copy of the file under a new hidden name in the folder, with the
// file's mode; empty and the error set when it failed (nothing is left).
fs::path flushedCopyInFolder(const fs::path& file, const fs::path& folder, std::error_code& code) {
    Descriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0) {
        code = lastError();
        return {};
    }
    const std::string base = "." + std::string(utf8Prefix(file.filename().string(), 200)) + ".";
    fs::path copy;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        copy = folder / (base + randomSuffix() + ".tmp");
        // Private to the user while it is being filled; the file's own mode comes at the end.
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            code = lastError();
            return {};
        }
    }
    if (fd < 0) {
        code = std::make_error_code(std::errc::file_exists);
        return {};
    }
    Descriptor target(fd);
    // Removes the partial copy, passes the error out through code and returns the empty path that
    // tells the caller of the failure.
    const auto abandon = [&](std::error_code error) {
        ::close(target.release());
        ::unlink(copy.c_str());
        code = error;
        return fs::path();
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(lastError());
        }
        for (ssize_t done = 0; done < count;) {
            const ssize_t written =
                ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return abandon(lastError());
            }
            done += written;
        }
    }
    // Comes before fchmod() because setting these attributes needs write permission, which the
    // file's mode may take away.
    copyUserAttributes(source.get(), target.get());
    // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644
    // becomes 0644. Unlike the mode given to open(), fchmod() is not cut by the umask. Flushing
    // last covers the attributes and the mode too.
    if (::fchmod(target.get(), info.st_mode & 07777) != 0 || ::fsync(target.get()) != 0) {
        return abandon(lastError());
    }
    if (::close(target.release()) != 0) {
        code = lastError();
        ::unlink(copy.c_str());
        return {};
    }
    return copy;
}

// Sixteen characters of fixed width, so names that carry it sort by time. It resolves whole
// seconds only, which is why keepAside() can need a number as well.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

// Renames directly where it can. Across file systems it makes one flushed copy in the folder and
// goes on with that, so later numbers cost only a rename. A file already in the folder under the
// wanted name finds it taken, by itself, and gets the next number.
fs::path moveIntoFolder(const fs::path& file, const fs::path& folder, std::string_view wantedName,
                        std::optional<mode_t> mode) {
    fs::path source = file;  // the file, or its copy on the folder's file system
    const auto dropCopy = [&] {
        if (source != file) {
            ::unlink(source.c_str());
        }
    };
    const std::string name = sanitizedFileName(wantedName);
    for (unsigned number = 1; number <= kMaximumUniqueNameAttempts; ++number) {
        const fs::path target = folder / candidateName(name, number);
        std::error_code code = renameWithoutReplacing(source, target);
        // The second condition allows the copy once only; after that the source is already on the
        // folder's file system.
        if (code == std::errc::cross_device_link && source == file) {
            source = flushedCopyInFolder(file, folder, code);
            if (source.empty()) {
                source = file;
                fail("Cannot move the file to", target, code);
            }
            code = renameWithoutReplacing(source, target);
        }
        if (!code) {
            // The original goes only after the copy has its final name, so a failure before this
            // point leaves it in place.
            if (source != file) {
                ::unlink(file.c_str());
            }
            if (mode) {
                ::chmod(target.c_str(), *mode);
            }
            return target;
        }
        if (code != std::errc::file_exists) {
            dropCopy();
            fail("Cannot move the file to", target, code);
        }
        // Taken (perhaps meanwhile): the next free name.
    }
    dropCopy();
    fail("Cannot find a free name in", folder, std::make_error_code(std::errc::file_exists));
}

// Moves the main file first, and its new name fixes those of the companions: with the suffix "-x",
// "a-x" follows "a" to the same target plus "-x", so they still belong together. Failing to move
// the main file throws; a companion that cannot follow is only logged.
fs::path keepAside(const fs::path& file, std::initializer_list<std::string_view> companions) {
    const std::string base = file.string() + ".corrupt-" + utcStamp();
    for (unsigned number = 1; number <= 100; ++number) {
        const std::string target = number == 1 ? base : base + "-" + std::to_string(number);
        const std::error_code code = renameWithoutReplacing(file, target);
        if (code == std::errc::file_exists) {
            continue;
        }
        if (code) {
            fail("Cannot keep aside", file, code);
        }
        for (const std::string_view suffix : companions) {
            const fs::path companion = file.string() + std::string(suffix);
            struct stat info {};
            // A companion need not exist; one that cannot be found is passed over.
            if (::lstat(companion.c_str(), &info) != 0) {
                continue;
            }
            if (const auto failed = renameWithoutReplacing(companion, target + std::string(suffix))) {
                ZRLog("The file " + companion.string() + " could not follow " + file.filename().string() +
                      " aside (" + failed.message() + ").");
            }
        }
        return target;
    }
    fail("Cannot keep aside", file, std::make_error_code(std::errc::file_exists));
}

// Works on code points first, then trims, then shortens: "../a/b.txt" becomes "..-a-b.txt" and
// then "-a-b.txt". The length limit is in bytes, as the file system counts.
std::string sanitizedFileName(std::string_view text, std::string_view fallback) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const char32_t c = decodeUTF8(text, index);
        if (c == U'/') {
            cleaned += '-';
        } else if (isControl(c)) {
            cleaned += ' ';
        } else if (!isDirectionControl(c)) {
            encodeUTF8(c, cleaned);
        }
    }

    // A view into cleaned, which must stay unchanged from here on.
    std::string_view name = cleaned;
    // Without leading dots the file is not hidden, and "." and ".." come out empty and take the
    // fallback.
    while (!name.empty() && (isBlank(name.front()) || name.front() == '.')) {
        name.remove_prefix(1);
    }
    name = trimmedEnd(name);

    std::string result;
    if (name.size() <= kMaximumFileNameLength) {
        result = name;
    } else {
        const auto [stem, extension] = splitExtension(name);
        result = fittedName(stem, {}, extension);
    }
    if (result.empty()) {
        // "Untitled" is returned as it stands, which stops the recursion; another fallback first
        // goes through the same cleaning.
        return fallback == "Untitled" ? std::string(fallback) : sanitizedFileName(fallback);
    }
    return result;
}

}  // namespace ZRFileUtilities
