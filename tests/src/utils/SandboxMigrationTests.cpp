/*
 * Tests the one-time takeover of a predecessor program's support folder and preferences. The
 * fixture builds a set of locations inside the test's temporary home; a test puts old files there,
 * runs the migration and checks the new folder, the preferences store, the log and the flag that
 * marks the migration as done. That flag is set even when copying fails, so tests that run the
 * migration repeatedly must clear it first. The shared store keeps state in memory, so it is reset
 * wherever a test wants to see what a later launch would read.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "utils/SandboxMigration.h"

namespace fs = std::filesystem;
using utils_tests::LogCapture;

namespace {

// Looks at the entry itself and does not follow a link. The mask keeps the nine read, write and
// execute bits and drops set-user-ID, set-group-ID and sticky.
fs::perms permissionsOf(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

class SandboxMigrationTest : public ::testing::Test {
protected:
    // The store is reset first so that no values from an earlier test remain in memory. Only the
    // real home is created; the old files and the new support folder stay absent until a test
    // makes them, because their absence is a case of its own.
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        // The user database's home, apart from the test's $HOME.
        locations.realHomeDirectory = testkit::TemporaryHome::root() / "real-home";
        locations.applicationIdentifier = "com.quenbright.Lumora";
        locations.newSupportFolder = ZRFileUtilities::dataDirectory() / "lumora";
        fs::create_directories(locations.realHomeDirectory);
    }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    // Worked out from the locations at each call, so a test that changes the identifier or the
    // home gets the matching path afterwards.
    fs::path oldFolder() const { return locations.oldSupportFolder(); }
    fs::path oldPreferences() const { return locations.oldPreferencesFile(); }

    void writeOldPreferences(const PropertyList& contents,
                             PropertyList::Format format = PropertyList::Format::xml) {
        fs::create_directories(oldPreferences().parent_path());
        contents.writeFile(oldPreferences(), format);
    }

    // The flag as the next launch reads it from disk.
    static bool flagIsStored() {
        // The reset drops the store in memory, so a flag that was set but not written would read
        // as the default, false. Fetch the store again after calling this, as a reference taken
        // earlier belongs to the dropped one.
        ZRPreferences::resetSharedForTesting();
        return ZRPreferences::shared().boolean(SandboxMigration::kDidPerformSandboxMigrationKey, false);
    }

    // Copies under a temporary name never stay behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // The iterator throws when the parent directory does not exist, so call this only after
        // something has created it. The search covers the folder beside the target, not the target
        // itself.
        for (const auto& entry : fs::directory_iterator(locations.newSupportFolder.parent_path())) {
            if (entry.path().filename().string().find("migrating") != std::string::npos) {
                names.push_back(entry.path().filename());
            }
        }
        return names;
    }

    // Handed to the migration by the tests, which may change it first. This keeps the run away
    // from the account's real files.
    SandboxMigration::Locations locations;
};

TEST_F(SandboxMigrationTest, ThePredecessorsFilesLieUnderTheUserDatabasesHome) {
    EXPECT_EQ(oldFolder(), locations.realHomeDirectory / ".local/share/com.quenbright.Lumora-3");
    EXPECT_EQ(oldPreferences(), locations.realHomeDirectory / ".config/com.quenbright.Lumora-3.plist");

    const auto defaults = SandboxMigration::defaultLocations();
    // The user database is asked directly, because the default home must come from there and not
    // from $HOME, which the test environment points elsewhere. The result belongs to the C library
    // and is not freed.
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(defaults.realHomeDirectory, fs::path(entry->pw_dir));
    EXPECT_NE(defaults.realHomeDirectory, fs::path(g_getenv("HOME")));
    EXPECT_EQ(defaults.newSupportFolder, testkit::TemporaryHome::root() / "home/.local/share/lumora");
    EXPECT_EQ(defaults.applicationIdentifier, "com.quenbright.Lumora");
    EXPECT_FALSE(defaults.isSubscriptionEdition());
}

TEST_F(SandboxMigrationTest, AFirstLaunchWithoutOldFilesLogsBothFailuresAndSetsTheFlag) {
    // The capture has to exist before the migration runs, as it holds only lines logged during its
    // lifetime.
    LogCapture log;
    SandboxMigration::performIfNecessary(locations);

    // The folder message writes the source as a plain path and the target as a file URL, while the
    // preferences message below uses URLs for both. The texts are matched up to the colon, leaving
    // the reason open.
    auto folder = log.find("Failed to migrate " + oldFolder().string() + " to " +
                           URL::fileURL(locations.newSupportFolder).absoluteString() + ": ");
    // Asserted because the next line reads through the optional.
    ASSERT_TRUE(folder);
    EXPECT_NE(folder->function.find("_migrateApplicationSupportFolder"), std::string::npos);
    auto preferences =
        log.find("Failed to migrate " + URL::fileURL(oldPreferences()).absoluteString() + " to " +
                 URL::fileURL(ZRPreferences::shared().filePath()).absoluteString() + ": ");
    ASSERT_TRUE(preferences);
    EXPECT_NE(preferences->function.find("_migratePreferences"), std::string::npos);
    EXPECT_TRUE(log.find("Sandbox migration performed."));
    // A failed copy must not leave an empty target folder behind.
    EXPECT_FALSE(fs::exists(locations.newSupportFolder));
    EXPECT_TRUE(flagIsStored());
}

TEST_F(SandboxMigrationTest, TheSecondLaunchDoesNothingAndLogsNothing) {
    // With no old files present this run copies nothing but still stores the flag. The files
    // written next arrive too late and must be ignored.
    SandboxMigration::performIfNecessary(locations);
    testkit::writeFile(oldFolder() / "queue.plist", "late");
    writeOldPreferences(PropertyList::Dictionary{{"ZRLate", true}});
    ZRPreferences::resetSharedForTesting();

    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    // The form without arguments uses the default locations, whose home is the account's real one,
    // so it too has to stop at the flag.
    SandboxMigration::performIfNecessary();
    // Other parts of the program may log meanwhile, so only lines from functions with this name
    // count as a failure.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.function.find("SandboxMigration"), std::string::npos) << line.message;
    }
    EXPECT_FALSE(fs::exists(locations.newSupportFolder));
    EXPECT_FALSE(ZRPreferences::shared().value("ZRLate"));
}

TEST_F(SandboxMigrationTest, TheSupportFolderIsCopiedWholeAndOwnerOnly) {
    testkit::writeFile(oldFolder() / "queue.plist", "<plist/>");
    testkit::writeFile(oldFolder() / "Cookies" / "cookies.binarycookies", "secret");
    fs::create_directories(oldFolder() / "Empty");
    fs::create_symlink("/etc/hostname", oldFolder() / "link");
    // The source is made open to everybody so that the check for owner-only rights on the copy
    // proves they were tightened and not simply carried over.
    fs::permissions(oldFolder() / "queue.plist", fs::perms::all);
    // A named pipe cannot be copied like a file, since reading it would wait for a writer. It has
    // to be left out without making the whole migration fail, which the log check below confirms.
    ASSERT_EQ(mkfifo((oldFolder() / "pipe").c_str(), 0600), 0);

    LogCapture log;
    SandboxMigration::performIfNecessary(locations);

    const fs::path copy = locations.newSupportFolder;
    EXPECT_EQ(testkit::readFile(copy / "queue.plist"), "<plist/>");
    EXPECT_EQ(testkit::readFile(copy / "Cookies" / "cookies.binarycookies"), "secret");
    EXPECT_TRUE(fs::is_directory(copy / "Empty"));
    // Asserted because read_symlink throws on anything but a link. The link must be copied as a
    // link; following it would put the contents of /etc/hostname into the new folder.
    ASSERT_TRUE(fs::is_symlink(copy / "link"));
    EXPECT_EQ(fs::read_symlink(copy / "link"), "/etc/hostname");
    // Uses symlink_status so that the entry itself is looked for, whatever its kind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "pipe")));
    // Files end up as 0600 and directories as 0700, the execute bit being needed to enter a
    // directory.
    EXPECT_EQ(permissionsOf(copy / "queue.plist"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissionsOf(copy / "Cookies"), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(copy / "Cookies" / "cookies.binarycookies"),
              fs::perms::owner_read | fs::perms::owner_write);
    // The copy is built under a temporary name, which must be gone once it has finished.
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(log.find("Failed to migrate " + oldFolder().string()));
    // The predecessor keeps its files as they were.
    EXPECT_EQ(testkit::readFile(oldFolder() / "queue.plist"), "<plist/>");
    EXPECT_EQ(permissionsOf(oldFolder() / "queue.plist"), fs::perms::all);
}

TEST_F(SandboxMigrationTest, AnExistingSupportFolderIsNeverOverwritten) {
    testkit::writeFile(oldFolder() / "queue.plist", "old");
    // One file in the target is enough to make the migration refuse it as a whole. The refusal is
    // logged as a failure, and the flag is still set, so a later launch does not try again.
    testkit::writeFile(locations.newSupportFolder / "queue.plist", "new");

    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    EXPECT_TRUE(log.find("Failed to migrate " + oldFolder().string()));
    EXPECT_EQ(testkit::readFile(locations.newSupportFolder / "queue.plist"), "new");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(flagIsStored());
}

TEST_F(SandboxMigrationTest, AnEmptySupportFolderIsFilled) {
    testkit::writeFile(oldFolder() / "queue.plist", "old");
    // A target that exists but holds nothing does not count as taken, in contrast to the test
    // above.
    fs::create_directories(locations.newSupportFolder);
    SandboxMigration::performIfNecessary(locations);
    EXPECT_EQ(testkit::readFile(locations.newSupportFolder / "queue.plist"), "old");
}

TEST_F(SandboxMigrationTest, AFolderThatCannotBeMadeFailsAndStillSetsTheFlag) {
    testkit::writeFile(oldFolder() / "queue.plist", "old");
    // Where the data folder should be there is a file.
    locations.newSupportFolder = testkit::TemporaryHome::root() / "taken" / "lumora";
    // The file named "taken" stands where a parent directory is needed, so creating "taken/lumora"
    // fails whatever rights the user has.
    testkit::writeFile(testkit::TemporaryHome::root() / "taken", "");

    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    EXPECT_TRUE(log.find("Failed to migrate " + oldFolder().string()));
    EXPECT_TRUE(log.find("Sandbox migration performed."));
    EXPECT_TRUE(flagIsStored());
}

TEST_F(SandboxMigrationTest, OldPreferencesReplaceWhatTheStoreHeld) {
    // Both formats run in the same home, so the second round starts with the results of the first.
    // Hence the flag is removed, or the migration would do nothing, and "A" too, or its old value
    // would pass the check unread.
    for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        SCOPED_TRACE(format == PropertyList::Format::xml ? "xml" : "binary");
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().removeValue(SandboxMigration::kDidPerformSandboxMigrationKey);
        ZRPreferences::shared().removeValue("A");
        // Gives "B" a value that the old preferences must overwrite, while "A" is missing from the
        // store and has to be added.
        ZRPreferences::shared().set("B", "the store's");
        ZRPreferences::shared().registerDefaults({{"C", PropertyList(std::int64_t{1})}});
        // Writes the starting values to disk, so that the migration meets a store with contents
        // and not just changes in memory.
        ZRPreferences::shared().synchronize();
        writeOldPreferences(
            PropertyList::Dictionary{
                {"A", "old A"},
                {"B", "old B"},
                {"C", PropertyList(std::int64_t{7})},
                {"NSWindow Frame Main", PropertyList::Dictionary{{"x", 1.5}}},
            },
            format);

        SandboxMigration::performIfNecessary(locations);
        // As the next launch finds them.
        ZRPreferences::resetSharedForTesting();
        auto& store = ZRPreferences::shared();
        EXPECT_EQ(store.string("A"), "old A");
        EXPECT_EQ(store.string("B"), "old B");
        EXPECT_EQ(store.integer("C"), 7);  // a registered default is no stored value
        // A key with spaces and a nested dictionary must come through unchanged.
        EXPECT_EQ(store.value("NSWindow Frame Main"), PropertyList(PropertyList::Dictionary{{"x", 1.5}}));
        EXPECT_TRUE(store.boolean(SandboxMigration::kDidPerformSandboxMigrationKey));
    }
}

TEST_F(SandboxMigrationTest, OldPreferencesThatAreNoDictionaryChangeNothing) {
    struct Case {
        const char* name;
        std::string contents;
        std::string logs;
    };
    // The first two cases parse but are no dictionary, so the log names their type. The last two
    // cannot be parsed and give the general failure message. The malformed text breaks off after
    // the key "A", which must not reach the store even in part.
    const std::vector<Case> cases = {
        {"array", PropertyList(PropertyList::Array{"a", "secret"}).toXML(),
         "Failed to cast Array<Any> to [String : Any] - <array of 2 items>"},
        {"string", PropertyList("text").toXML(), "Failed to cast String to [String : Any] - <a string>"},
        {"malformed", "<plist><dict><key>A</key>",
         "Failed to migrate " + URL::fileURL(oldPreferences()).absoluteString()},
        {"empty", "", "Failed to migrate " + URL::fileURL(oldPreferences()).absoluteString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::resetSharedForTesting();
        // The case before has set the flag, and with it in place this one would be skipped.
        ZRPreferences::shared().removeValue(SandboxMigration::kDidPerformSandboxMigrationKey);
        testkit::writeFile(oldPreferences(), c.contents);
        LogCapture log;
        SandboxMigration::performIfNecessary(locations);
        EXPECT_TRUE(log.find(c.logs)) << testing::PrintToString(log.messages());
        // The array holds the word "secret". A log line may tell the kind and size of the
        // contents, as in "<array of 2 items>", but not the contents themselves.
        EXPECT_FALSE(log.find("secret"));
        EXPECT_TRUE(flagIsStored());
        ZRPreferences::resetSharedForTesting();
        EXPECT_EQ(ZRPreferences::shared().value("A"), std::nullopt);
    }
}

TEST_F(SandboxMigrationTest, AnOldPreferencesPathThatIsNoFileIsNotRead) {
    fs::create_directories(oldPreferences().parent_path());
    // The kind of file has to be checked before opening it. If that check were lost, this test
    // would hang instead of failing.
    ASSERT_EQ(mkfifo(oldPreferences().c_str(), 0600), 0);  // reading it would never end
    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    EXPECT_TRUE(log.find("Failed to migrate " + URL::fileURL(oldPreferences()).absoluteString()));
    EXPECT_TRUE(flagIsStored());
}

TEST_F(SandboxMigrationTest, WithoutAHomeFolderNothingIsReadAndTheFlagIsSet) {
    // With an empty home the old folder becomes the relative path
    // ".local/share/com.quenbright.Lumora-3", which would resolve against the current directory.
    locations.realHomeDirectory.clear();
    // A predecessor folder right where the program runs is still not taken.
    const fs::path started = fs::current_path();
    // The current directory belongs to the whole process, so it is put back right after the
    // migration, before the checks and for the tests that follow.
    fs::current_path(testkit::TemporaryHome::root());
    testkit::writeFile(".local/share/com.quenbright.Lumora-3/queue.plist", "here");
    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    fs::current_path(started);
    EXPECT_TRUE(log.find("names no home folder"));
    EXPECT_FALSE(fs::exists(locations.newSupportFolder));
    EXPECT_TRUE(flagIsStored());
}

TEST_F(SandboxMigrationTest, TheSubscriptionEditionTakesOverOnlyItsOwnFolder) {
    // With this identifier the folder name is the identifier itself, without the "-3" ending that
    // the other edition's predecessor has.
    locations.applicationIdentifier = "com.quenbright.Lumora-vantor";
    ASSERT_TRUE(locations.isSubscriptionEdition());
    EXPECT_EQ(oldFolder(), locations.realHomeDirectory / ".local/share/com.quenbright.Lumora-vantor");
    testkit::writeFile(oldFolder() / "queue.plist", "vantor");
    // A folder of the other edition lies beside the right one with different contents, so "three"
    // in the copy would show that the wrong one was taken.
    testkit::writeFile(locations.realHomeDirectory / ".local/share/com.quenbright.Lumora-3/queue.plist",
                       "three");
    writeOldPreferences(PropertyList::Dictionary{{"A", "old A"}});

    LogCapture log;
    SandboxMigration::performIfNecessary(locations);
    EXPECT_EQ(testkit::readFile(locations.newSupportFolder / "queue.plist"), "vantor");
    EXPECT_FALSE(ZRPreferences::shared().value("A"));
    EXPECT_FALSE(log.find("Sandbox migration performed."));
    // No failure is logged for the preferences although they exist and are not taken over, so this
    // edition does not attempt them at all. It also skips the closing message, yet sets the flag.
    EXPECT_FALSE(log.find("Failed to migrate " + URL::fileURL(oldPreferences()).absoluteString()));
    EXPECT_TRUE(flagIsStored());
}

}  // namespace
