/*
 * Runs the ZRFileUtilities functions on a real directory tree below
 * testkit::TemporaryHome::root(), whose "home" subfolder plays the user's home, and compares
 * returned paths, file contents, modes and directory listings with what is expected. The small
 * helpers read the disk directly, so a wrong answer from the library is not hidden by asking the
 * library again. Several tests list or count a whole folder to catch leftover temporary files,
 * which works because the folder starts with known contents. Tests that change process-wide state,
 * such as environment variables, resource limits and signal handlers, undo the change themselves.
 * Two tests skip part or all of their work when the process is root or when no second file system
 * is available.
 */
#include <gtest/gtest.h>

#include "ZRCore/FileUtilities.h"
#include "testkit/TestEnvironment.h"

#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace files = ZRFileUtilities;

namespace {

// The tests put their work folders beside this one, directly under the root, so what they create
// there does not mix with files looked up in the home.
fs::path home() {
    return testkit::TemporaryHome::root() / "home";
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file with st_mode 0100600 yields 0600. stat() follows links, so a link reports its target's
// mode. If stat() fails, the test is marked failed and the zeroed struct makes the result 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Hidden entries are included, which is what lets callers notice a forgotten temporary file; "."
// and ".." are skipped by the iterator. Subfolders are not entered. The set makes comparisons
// independent of the order in which the directory lists its entries.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(FileUtilitiesTest, BaseFoldersComeFromTheEnvironmentWithTheStandardFallbacks) {
    const struct {
        const char* variable;
        // Function pointers let one loop body check all four folders. The function is called again
        // after each change of the variable, so an implementation that remembered its first answer
        // would fail on the second expectation.
        fs::path (*folder)();
        const char* fallback;
    } cases[] = {
        {"XDG_CONFIG_HOME", files::configDirectory, ".config"},
        {"XDG_DATA_HOME", files::dataDirectory, ".local/share"},
        {"XDG_CACHE_HOME", files::cacheDirectory, ".cache"},
        {"XDG_STATE_HOME", files::stateDirectory, ".local/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        // TRUE allows an existing value to be overwritten. Without it the second g_setenv() would
        // leave "/somewhere/else" in place and the relative value would not be tested at all.
        g_setenv(c.variable, "/somewhere/else", TRUE);
        EXPECT_EQ(c.folder(), fs::path("/somewhere/else")) << "read at each call";
        g_setenv(c.variable, "relative/path", TRUE);
        EXPECT_EQ(c.folder(), home() / c.fallback) << "a relative value is ignored";
        g_unsetenv(c.variable);
        EXPECT_EQ(c.folder(), home() / c.fallback);
    }
    EXPECT_EQ(files::homeDirectory(), home());
}

// The parser receives the file's text and the home folder as arguments, so these cases need
// neither a file nor an environment variable, and /home/ann does not have to exist.
TEST(FileUtilitiesTest, UserDirsEntriesAreParsedAsTheShellWould) {
    const fs::path h = "/home/ann";
    // In the row with escaped characters, the file text after removing the C++ escapes is
    // "$HOME/My \"Files\" \$5"; each backslash is dropped and the character behind it kept, giving
    // My "Files" $5. The rows for $HOMEWORK and XDG_DOWNLOAD_DIRS guard against matching by prefix
    // alone, for the value and for the key.
    const struct {
        const char* what;
        const char* contents;
        const char* expected;  // empty: not found
    } cases[] = {
        {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/data/incoming\"", "/data/incoming"},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ann"},
        {"escaped characters", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\" \\$5\"",
         "/home/ann/My \"Files\" $5"},
        {"blanks and a trailing slash", "  XDG_DOWNLOAD_DIR = \"$HOME/Down loads/\"", "/home/ann/Down loads"},
        {"comments and other entries",
         "# XDG_DOWNLOAD_DIR=\"/no\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"",
         "/home/ann/dl"},
        {"the later entry wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/home/ann/b"},
        {"a relative path is not usable", "XDG_DOWNLOAD_DIR=\"Downloads\"", ""},
        {"$HOME glued to a name is not home", "XDG_DOWNLOAD_DIR=\"$HOMEWORK\"", ""},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads", ""},
        {"unterminated quote", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads", ""},
        {"a longer name with the same start", "XDG_DOWNLOAD_DIRS=\"/x\"", ""},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty expected string becomes an empty path, which is how the function reports an
        // entry that is absent or unusable. A relative value such as "Downloads" therefore must
        // not be joined to the home.
        EXPECT_EQ(files::userDirectoryFromUserDirs(c.contents, "DOWNLOAD", h), fs::path(c.expected));
    }
}

TEST(FileUtilitiesTest, UserFoldersFollowUserDirsAndFallBackToTheUsualNames) {
    // No user-dirs.dirs has been written yet, so these three lookups take the fallback names.
    EXPECT_EQ(files::downloadsDirectory(), home() / "Downloads");
    EXPECT_EQ(files::musicDirectory(), home() / "Music");
    EXPECT_EQ(files::videosDirectory(), home() / "Videos");

    // The file appears after the first lookups, so the next expectations also show that the
    // entries are read again and not kept from the earlier calls. It names two of the three
    // folders and leaves videos out on purpose for the fallback check.
    testkit::writeFile(files::configDirectory() / "user-dirs.dirs",
                       "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
    EXPECT_EQ(files::downloadsDirectory(), home() / "Incoming");
    EXPECT_EQ(files::musicDirectory(), fs::path("/srv/music"));
    EXPECT_EQ(files::videosDirectory(), home() / "Videos") << "an entry that is not there falls back";
    EXPECT_FALSE(fs::exists(home() / "Incoming")) << "looking a folder up does not create it";
}

TEST(FileUtilitiesTest, ApplicationFoldersAreCreatedPrivateOnDemand) {
    const struct {
        fs::path (*folder)();
        fs::path expected;
    } cases[] = {
        {files::applicationConfigDirectory, home() / ".config/lumora"},
        {files::applicationDataDirectory, home() / ".local/share/lumora"},
        {files::applicationCacheDirectory, home() / ".cache/lumora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // This has to come before the first call of c.folder(), because that call creates the
        // folder.
        EXPECT_FALSE(fs::exists(c.expected));
        EXPECT_EQ(c.folder(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_EQ(modeOf(c.expected), 0700u);
        EXPECT_EQ(c.folder(), c.expected) << "an existing folder is fine";
    }
    // A regular file stands where a parent folder is needed, so no directory can be made below it,
    // whoever runs the test. The failure must surface as files::Error.
    const auto blocked = home() / "blocked";
    testkit::writeFile(blocked, "a file, not a folder");
    EXPECT_THROW(files::createDirectories(blocked / "inner"), files::Error);
}

TEST(FileUtilitiesTest, AtomicWriteReplacesTheFileWithTheGivenMode) {
    const auto path = testkit::TemporaryHome::root() / "cookies.txt";
    files::writeFileAtomically(path, std::string_view("first"), 0600);
    EXPECT_EQ(testkit::readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    // The file now exists with mode 0600, so getting 0644 afterwards shows that the mode comes
    // from the argument and is not inherited from the file being replaced.
    files::writeFileAtomically(path, std::string_view("second, longer"), 0644);
    EXPECT_EQ(files::readFile(path), "second, longer");
    EXPECT_EQ(namesIn(path.parent_path()).count(".cookies.txt"), 0u);
    // The check above looks for one particular hidden name; the total of 2 catches a leftover
    // under any other name as well.
    EXPECT_EQ(namesIn(path.parent_path()).size(), 2u) << "home and the file; no temporary file is left";
}

// RLIMIT_FSIZE makes the write itself fail, for any user, root included.
TEST(FileUtilitiesTest, AFailedAtomicWriteLeavesTheOldFileAndNoTemporaryFile) {
    // A folder of its own lets the last expectation list its complete contents.
    const auto folder = testkit::TemporaryHome::root() / "data";
    fs::create_directories(folder);
    const auto path = folder / "queue.json";
    // This must be written before the limit is lowered, since "old contents" is 12 bytes and the
    // limit will be 4.
    files::writeFileAtomically(path, std::string_view("old contents"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, write() returns an error instead, which is the path being tested.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowering the soft limit and keeping the hard one lets an unprivileged process raise the soft
    // limit again afterwards.
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        files::writeFileAtomically(path, std::string_view("new contents that do not fit"));
        // ADD_FAILURE records the failure and carries on, whereas FAIL would return from the test
        // and leave the 4-byte limit and the ignored signal in force for the tests that follow.
        ADD_FAILURE() << "the write succeeded";
    } catch (const files::Error& error) {
        // The error must name the file the caller asked for, not a temporary file used on the way.
        EXPECT_EQ(error.path(), path);
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
    // The limit is lifted before the handler is put back and before the expectations run, because
    // it applies to every file the process writes, including test output redirected to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(testkit::readFile(path), "old contents");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"queue.json"});
}

TEST(FileUtilitiesTest, AtomicWriteIntoAMissingOrUnwritableFolderThrows) {
    // The parent folder does not exist and must not be created by the write; this half of the test
    // runs for every user.
    const auto missing = testkit::TemporaryHome::root() / "missing" / "file";
    EXPECT_THROW(files::writeFileAtomically(missing, std::string_view("x")), files::Error);

    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    const auto folder = testkit::TemporaryHome::root() / "locked";
    fs::create_directories(folder);
    const auto path = folder / "settings.plist";
    files::writeFileAtomically(path, std::string_view("old"));
    ::chmod(folder.c_str(), 0500);
    // Mode 0500 forbids adding or renaming entries in the folder, while settings.plist itself is
    // still writable. A version that overwrote the file in place would succeed here, so the
    // exception shows that a new entry is needed. The mode is restored directly afterwards, as
    // files in a folder without write permission cannot be deleted by an ordinary user.
    EXPECT_THROW(files::writeFileAtomically(path, std::string_view("new")), files::Error);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(testkit::readFile(path), "old");
}

TEST(FileUtilitiesTest, ReadingAMissingFileReportsWhy) {
    const auto path = testkit::TemporaryHome::root() / "nothing";
    try {
        files::readFile(path);
        FAIL();
    } catch (const files::Error& error) {
        // Comparing with std::errc tests the portable condition, so a system error code holding
        // ENOENT matches too.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path(), path);
    }
}

TEST(FileUtilitiesTest, UniqueNamesCountUpBeforeTheExtension) {
    const auto folder = testkit::TemporaryHome::root() / "downloads";
    const auto touch = [&](const std::string& name) { testkit::writeFile(folder / name, ""); };
    fs::create_directories(folder);
    // Numbering starts at 2 and takes the first free number, so with "Song 3.m4a" present and 2
    // free the result is "Song 2.m4a", not 4. A plain split at the last dot would turn the
    // sentence row into "Mr 2. Smith goes to Washington". In the last row the slash becomes "-",
    // giving "..-escape.txt", and the leading dots are then dropped.
    const struct {
        const char* what;
        std::vector<std::string> existing;
        const char* wanted;
        const char* expected;
    } cases[] = {
        {"free", {}, "Video.mp4", "Video.mp4"},
        {"taken", {"Video.mp4"}, "Video.mp4", "Video 2.mp4"},
        {"taken twice", {"Video.mp4", "Video 2.mp4"}, "Video.mp4", "Video 3.mp4"},
        {"a gap is used", {"Song.m4a", "Song 3.m4a"}, "Song.m4a", "Song 2.m4a"},
        {"no extension", {"README"}, "README", "README 2"},
        {"a number in the name stays", {"Episode 2.mp4"}, "Episode 2.mp4", "Episode 2 2.mp4"},
        {"only the last extension moves", {"backup.tar.gz"}, "backup.tar.gz", "backup.tar 2.gz"},
        {"a dot in a sentence is no extension",
         {"Mr. Smith goes to Washington"},
         "Mr. Smith goes to Washington",
         "Mr. Smith goes to Washington 2"},
        {"the wanted name is sanitised", {}, "../escape.txt", "-escape.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty folder; otherwise "Video.mp4" from one row would count as
        // taken in the next.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& name : c.existing) {
            touch(name);
        }
        EXPECT_EQ(files::uniqueFileName(folder, c.wanted), folder / c.expected);
    }

    fs::remove_all(folder);
    fs::create_directories(folder);
    // An existence check that follows links reports this name as free, yet creating a file through
    // it would write to the link's target. The link itself has to count as taken.
    fs::create_symlink(folder / "nowhere", folder / "Link.txt");
    EXPECT_EQ(files::uniqueFileName(folder, "Link.txt"), folder / "Link 2.txt")
        << "a dangling link is taken too";

    // The wanted name has 304 bytes and is cut to 255: 251 times x plus ".mp4". The next line
    // occupies exactly that name, so " 2" must be fitted in by shortening the stem once more: 249
    // + 2 + 4 = 255.
    const std::string longStem(300, 'x');
    touch(std::string(251, 'x') + ".mp4");
    const fs::path longName = files::uniqueFileName(folder, longStem + ".mp4");
    EXPECT_EQ(longName.filename().string(), std::string(249, 'x') + " 2.mp4");
}

TEST(FileUtilitiesTest, CreatingUniqueFilesIsSafeWhenThreadsRace) {
    const auto folder = testkit::TemporaryHome::root() / "race";
    fs::create_directories(folder);
    std::mutex mutex;
    std::set<fs::path> created;
    std::vector<std::thread> threads;
    // Eight threads with ten files each ask for the same name. The first file gets no number, so
    // 80 files use "Clip.mp4" and the numbers 2 to 80 without a gap, as the expectations below
    // check.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const auto path = files::createUniqueFile(folder, "Clip.mp4", 0600);
                // The lock is taken after the file has been created, so it protects the set
                // without serialising the calls that are meant to race.
                std::lock_guard lock(mutex);
                EXPECT_TRUE(created.insert(path).second) << "handed out twice: " << path;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(created.size(), 80u);
    // Counting the entries on disk as well catches a path that was returned without a file being
    // there.
    EXPECT_EQ(namesIn(folder).size(), 80u);
    EXPECT_TRUE(created.count(folder / "Clip.mp4"));
    EXPECT_TRUE(created.count(folder / "Clip 80.mp4"));
    EXPECT_EQ(modeOf(folder / "Clip 7.mp4"), 0600u);
    EXPECT_THROW(files::createUniqueFile(folder / "absent", "a"), files::Error);
}

TEST(FileUtilitiesTest, HostileNamesBecomeSingleSafeNames) {
    std::string longUTF8;
    for (int i = 0; i < 100; ++i) {
        // 255 bytes are exactly 85 of these characters, so the plain long name is cut at 255. With
        // ".mp4" there are 251 bytes left for the stem, which falls inside a character, so the cut
        // moves back to 249 = 83 * 3 and the whole name has 253 bytes.
        longUTF8 += "\xE2\x98\x83";  // 3 bytes each, 300 in all
    }
    // The NUL row passes a length because a std::string built from the bare literal would stop at
    // the NUL. In the invalid UTF-8 row, \xFF and the \xC3 without its second byte each become one
    // U+FFFD (EF BF BD), and the "(" after them survives.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"path climbing", "../../etc/passwd", "-..-etc-passwd"},
        {"separator", "a/b", "a-b"},
        {"absolute path", "/etc/shadow", "-etc-shadow"},
        {"hidden", ".hidden", "hidden"},
        {"dot", ".", "Untitled"},
        {"dot dot", "..", "Untitled"},
        {"dots and blanks", " . . ", "Untitled"},
        {"empty", "", "Untitled"},
        {"NUL inside", std::string("a\0b", 3), "a b"},
        {"line breaks and tabs", "Title\nSecond line\tend", "Title Second line end"},
        {"surrounding blanks", "   padded name.mp4  ", "padded name.mp4"},
        {"invalid UTF-8", "bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
        {"direction override", "evil\xE2\x80\xAEtxt.exe", "eviltxt.exe"},
        {"ordinary", "Caf\xC3\xA9 \xE2\x80\x93 live (2024).mkv", "Caf\xC3\xA9 \xE2\x80\x93 live (2024).mkv"},
        {"long UTF-8 is cut on a character boundary", longUTF8, longUTF8.substr(0, 255)},
        {"long UTF-8 keeps its extension", longUTF8 + ".mp4", longUTF8.substr(0, 249) + ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = files::sanitizedFileName(c.text);
        EXPECT_EQ(name, c.expected);
        // These rules must hold for any result, so they are checked for each row in addition to
        // the exact text. front() needs a non-empty name, which the "Untitled" fallback provides
        // for input with nothing usable in it.
        EXPECT_LE(name.size(), files::kMaximumFileNameLength);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        // The length is passed explicitly so that the whole name is examined; with an explicit
        // length a NUL byte counts as invalid too.
        EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    }
    // The second argument replaces "Untitled" as the name used when nothing is left.
    EXPECT_EQ(files::sanitizedFileName("..", "Video"), "Video");
}

namespace {

// The names keepAside() may pick for `file` within the next few seconds.
std::vector<fs::path> asideNamesSoon(const fs::path& file, int seconds) {
    std::vector<fs::path> names;
    const std::time_t now = std::time(nullptr);
    // Both ends are included, so 3 seconds give four names, for now and the three seconds after
    // it.
    for (int offset = 0; offset <= seconds; ++offset) {
        const std::time_t then = now + offset;
        std::tm parts{};
        // The stamp is in UTC, as its trailing Z says; local time would give other names in most
        // time zones. The epoch itself would read 19700101T000000Z.
        gmtime_r(&then, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        names.push_back(file.string() + ".corrupt-" + stamp);
    }
    return names;
}

// A folder on another file system than the temporary home, or empty.
fs::path folderOnAnotherFileSystem() {
    struct stat homeInfo {};
    struct stat shmInfo {};
    // Equal st_dev values mean both paths are on one file system, where a rename would succeed and
    // the copying path would not be reached.
    if (::stat(testkit::TemporaryHome::root().c_str(), &homeInfo) != 0 || ::stat("/dev/shm", &shmInfo) != 0 ||
        homeInfo.st_dev == shmInfo.st_dev || ::access("/dev/shm", W_OK) != 0) {
        return {};
    }
    // mkdtemp() replaces the X characters in place, so it needs a writable string, and the path is
    // built from the string only after the call has succeeded. The caller has to delete the
    // folder, since it is outside the temporary home.
    std::string pattern = "/dev/shm/lumora-test-XXXXXX";
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

}  // namespace

TEST(FileUtilitiesTest, RenamingWithoutReplacingLeavesEveryExistingEntryAlone) {
    const auto folder = testkit::TemporaryHome::root() / "rename";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> makeTarget;  // nothing: the name is free
        bool moves;
    } cases[] = {
        {"a free name", nullptr, true},
        {"a file", [](const fs::path& p) { testkit::writeFile(p, "theirs"); }, false},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto from = folder / "from";
        const auto to = folder / "to";
        testkit::writeFile(from, "mine");
        // Calling an empty std::function throws std::bad_function_call, so the row without a
        // target maker has to be skipped here.
        if (c.makeTarget) {
            c.makeTarget(to);
        }
        // symlink_status() looks at the link itself. For the dangling link it reports a symlink,
        // where status() would report nothing found and the later comparison could not tell that
        // the link was replaced.
        const auto before = fs::symlink_status(to).type();
        const std::error_code error = files::renameWithoutReplacing(from, to);
        if (c.moves) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(testkit::readFile(to), "mine");
        } else {
            // A plain rename() would silently replace the file and the link, and would give a
            // different error for the folder. The function must report file_exists for all three.
            EXPECT_EQ(error, std::errc::file_exists);
            EXPECT_EQ(testkit::readFile(from), "mine");
            EXPECT_EQ(fs::symlink_status(to).type(), before);
        }
    }
    // "x" is free, so the missing source is the sole reason for this failure.
    EXPECT_EQ(files::renameWithoutReplacing(folder / "absent", folder / "x"),
              std::errc::no_such_file_or_directory);
}

TEST(FileUtilitiesTest, MovingIntoAFolderTakesTheNextFreeNameAndTheMode) {
    const auto from = testkit::TemporaryHome::root() / "engine";
    const auto folder = testkit::TemporaryHome::root() / "downloads";
    fs::create_directories(from);
    fs::create_directories(folder);
    testkit::writeFile(folder / "Clip.mp4", "first");
    fs::create_symlink("nowhere", folder / "Clip 2.mp4");
    testkit::writeFile(from / "data.part", "new");
    ::chmod((from / "data.part").c_str(), 0600);

    // "Clip.mp4" is a file and "Clip 2.mp4" a dangling link, so 3 is the first free number. The
    // source has mode 0600, so finding 0644 afterwards shows that the requested mode was applied.
    const auto placed = files::moveIntoFolder(from / "data.part", folder, "Clip.mp4", 0644);
    EXPECT_EQ(placed, folder / "Clip 3.mp4");
    EXPECT_EQ(testkit::readFile(placed), "new");
    EXPECT_EQ(modeOf(placed), 0644u);
    EXPECT_EQ(testkit::readFile(folder / "Clip.mp4"), "first");
    EXPECT_TRUE(fs::is_symlink(folder / "Clip 2.mp4"));
    EXPECT_FALSE(fs::exists(from / "data.part"));

    testkit::writeFile(from / "escape", "x");
    // parent_path() works on the text of the path: an unsanitised name would give a parent of
    // folder/../.. and fail, even without looking at the disk.
    EXPECT_EQ(files::moveIntoFolder(from / "escape", folder, "../../escape").parent_path(), folder)
        << "the name stays in the folder";

    try {
        files::moveIntoFolder(from / "absent.part", folder, "Clip.mp4");
        ADD_FAILURE() << "a missing file cannot be moved";
    } catch (const files::Error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // Here the source exists and the destination folder does not; the move must fail and not
    // create the folder.
    EXPECT_THROW(files::moveIntoFolder(folder / "Clip.mp4", from / "absent", "x"), files::Error);
}

TEST(FileUtilitiesTest, FilesMovedIntoOneFolderAtOnceNeverLandOnEachOther) {
    const auto from = testkit::TemporaryHome::root() / "engine";
    const auto folder = testkit::TemporaryHome::root() / "race";
    fs::create_directories(from);
    fs::create_directories(folder);
    constexpr int kThreads = 8;
    constexpr int kFiles = 10;
    for (int i = 0; i < kThreads * kFiles; ++i) {
        // Each file contains its own number, so after the move the contents identify which files
        // survived, whatever names they received.
        testkit::writeFile(from / std::to_string(i), std::to_string(i));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                // Each thread moves its own block of files, thread 3 taking 30 to 39, so the
                // threads compete for names in the destination and not for sources.
                files::moveIntoFolder(from / std::to_string(t * kFiles + i), folder, "Clip.mp4");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents.insert(testkit::readFile(entry.path()));
    }
    // Had one file replaced another, one number would be missing and the set would hold 79.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kFiles)) << "no file was lost";
    EXPECT_TRUE(fs::is_empty(from));
}

TEST(FileUtilitiesTest, MovingIntoAnotherFileSystemCopiesAndLeavesNoTemporary) {
    const fs::path folder = folderOnAnotherFileSystem();
    if (folder.empty()) {
        GTEST_SKIP() << "no second writable file system";
    }
    const auto from = testkit::TemporaryHome::root() / "engine";
    fs::create_directories(from);
    // At 3145745 bytes the file is not a multiple of any power-of-two buffer size, so a copy in
    // blocks has to handle a short last block correctly.
    const std::string bytes(3 * 1024 * 1024 + 17, 'b');
    testkit::writeFile(from / "data.part", bytes);
    ::chmod((from / "data.part").c_str(), 0600);
    testkit::writeFile(folder / "Film.mkv", "theirs");

    // rename() cannot cross file systems, so the contents must be copied and the source removed.
    // No mode is passed, so the 0600 of the source has to be carried over explicitly.
    const auto placed = files::moveIntoFolder(from / "data.part", folder, "Film.mkv");
    EXPECT_EQ(placed, folder / "Film 2.mkv");
    EXPECT_EQ(testkit::readFile(placed), bytes);
    EXPECT_EQ(modeOf(placed), 0600u) << "the file's own mode, as a rename keeps it";
    EXPECT_EQ(testkit::readFile(folder / "Film.mkv"), "theirs");
    EXPECT_FALSE(fs::exists(from / "data.part"));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Film.mkv", "Film 2.mkv"})) << "no hidden copy left";
    // This folder lies outside the temporary home, so the test removes it itself.
    fs::remove_all(folder);
}

TEST(FileUtilitiesTest, KeepingAsideNeverReplacesWhatHoldsTheNameAlready) {
    const auto folder = testkit::TemporaryHome::root() / "aside";
    fs::create_directories(folder);
    const auto file = folder / "store.sqlite";
    testkit::writeFile(file, "damaged");
    testkit::writeFile(folder / "store.sqlite-wal", "journal");
    // Taken names a check by existence would miss: links to nothing.
    const auto taken = asideNamesSoon(file, 3);
    for (const auto& name : taken) {
        fs::create_symlink("nowhere", name);
    }

    // The list names the suffixes of companion files that move along. The "-wal" file ends up as
    // the new name plus "-wal", after the "-2"; the absent "-shm" file is no error.
    const fs::path kept = files::keepAside(file, {"-wal", "-shm"});
    EXPECT_EQ(kept.parent_path(), folder);
    EXPECT_TRUE(kept.filename().string().starts_with("store.sqlite.corrupt-"));
    EXPECT_TRUE(kept.string().ends_with("-2")) << kept;
    EXPECT_EQ(testkit::readFile(kept), "damaged");
    EXPECT_EQ(testkit::readFile(kept.string() + "-wal"), "journal") << "the journal follows";
    EXPECT_FALSE(fs::exists(kept.string() + "-shm"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder / "store.sqlite-wal"));
    for (const auto& name : taken) {
        EXPECT_TRUE(fs::is_symlink(name)) << name << " was written over";
    }

    // Several within one second each get their own name; a folder goes aside too.
    std::set<fs::path> names;
    for (int i = 0; i < 3; ++i) {
        // keepAside() has moved the previous folder away, so each pass has to build it again under
        // the original name.
        fs::create_directories(file / "inner");
        names.insert(files::keepAside(file));
    }
    EXPECT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_TRUE(fs::is_directory(fs::path(name) / "inner"));
    }
    EXPECT_THROW(files::keepAside(folder / "absent"), files::Error);
}
