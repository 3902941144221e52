/*
 * Exercises the preferences store from first load to disk and back: layered reads, records and
 * enumerations, observers, threads, and recovery from damaged files. A value goes from set into
 * memory, then to an XML file at a synchronize or later from the main loop; a relaunch drops the
 * memory, so the next read loads the file. Two tests build a store of their own with a location
 * callback to provoke a failed move or write, while the others use the shared one. Order matters:
 * unsynchronized values are lost on relaunch, and stderr capture must start before the read that
 * loads a bad file.
 */
#include <gtest/gtest.h>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    // Reset on both sides, since the store is one object for the whole process and values left in
    // it would reach the next test.
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    static ZRPreferences& preferences() { return ZRPreferences::shared(); }
    static fs::path folder() { return testkit::TemporaryHome::root() / "home/.config/lumora"; }
    static fs::path file() { return folder() / "com.quenbright.Lumora.plist"; }

    // Simulates quitting and launching again.
    static void relaunch() { ZRPreferences::resetSharedForTesting(); }

    // Lists what the store has renamed out of the way, found by name prefix. The folder may not
    // exist yet, which gives an empty list instead of the exception directory_iterator would
    // throw.
    static std::vector<fs::path> setAsideFiles() {
        std::vector<fs::path> found;
        if (fs::exists(folder())) {
            for (const auto& entry : fs::directory_iterator(folder())) {
                if (entry.path().filename().string().starts_with("com.quenbright.Lumora.plist.corrupt-")) {
                    found.push_back(entry.path());
                }
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Parses the file itself rather than asking the store, so it shows what reached the disk and
    // not what is in memory.
    static PropertyList::Dictionary fileContents() { return PropertyList::readFile(file()).asDictionary(); }
};

// Returns the permission bits along with the set-id and sticky bits, without the file type. If
// stat fails, the failure is recorded and the zeroed struct makes the result 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The member defaults serve records made in code. Decoding does not fall back on them, so a stored
// dictionary that lacks a field is refused.
struct Options {
    bool includeCompatibilityLayer = true;
    bool isMuted = true;
    bool isSidebarShown = true;
    std::string userAgent;

    // Ties each stored name to a member pointer, so encoding and decoding walk the same list. A
    // field left out here would be lost on a round trip.
    static auto codingKeys() {
        return std::make_tuple(
            PropertyListCodingKey("includeCompatibilityLayer", &Options::includeCompatibilityLayer),
            PropertyListCodingKey("isMuted", &Options::isMuted),
            PropertyListCodingKey("isSidebarShown", &Options::isSidebarShown),
            PropertyListCodingKey("userAgent", &Options::userAgent));
    }
    friend bool operator==(const Options&, const Options&) = default;
};

// The numbers are what lands in the file, so renumbering a case would change the meaning of
// settings already stored.
enum class QueueSorting { queueOrder = 0, name = 1, progress = 2 };
enum class Appearance { light, dark };
inline constexpr std::pair<Appearance, std::string_view> kAppearanceNames[] = {{Appearance::light, "light"},
                                                                               {Appearance::dark, "dark"}};

}  // namespace

// Stands outside the anonymous namespace because a specialization must be declared in a scope that
// encloses the primary template, and before the first use that needs it. Listing the cases is what
// lets a raw 7 be recognized as naming none of them.
template <>
struct ZRRawRepresentable<QueueSorting>
    : ZRRawRepresentableCases<QueueSorting, QueueSorting::queueOrder, QueueSorting::name,
                              QueueSorting::progress> {};
template <>
struct ZRRawRepresentable<Appearance> : ZRStringRawRepresentable<Appearance, kAppearanceNames> {};

// Takes the same keys through the layers from the bottom up. ZRQueueSorting reads 4 from the
// argument, then 1 once a default is registered, then 2 once a value is stored.
TEST_F(PreferencesTest, ReadsPreferStoredValuesThenRegisteredDefaultsThenTheGivenDefault) {
    EXPECT_TRUE(preferences().boolean("ZRShowIconInDock", true));
    EXPECT_EQ(preferences().integer("ZRQueueSorting", 4), 4);
    EXPECT_EQ(preferences().real("ZRVolume", 0.5), 0.5);
    EXPECT_EQ(preferences().string("ZRLastSource", "none"), "none");
    EXPECT_FALSE(preferences().value("ZRLastSource"));

    preferences().registerDefaults({{"ZRShowIconInDock", false},
                                    {"ZRQueueSorting", 1},
                                    {"ZRVolume", 0.25},
                                    {"ZRLastSource", "registered"}});
    EXPECT_FALSE(preferences().boolean("ZRShowIconInDock", true));
    EXPECT_EQ(preferences().integer("ZRQueueSorting", 4), 1);
    EXPECT_EQ(preferences().real("ZRVolume", 0.5), 0.25);
    EXPECT_EQ(preferences().string("ZRLastSource", "none"), "registered");
    EXPECT_EQ(preferences().value("ZRLastSource"), PropertyList("registered"));

    preferences().set("ZRShowIconInDock", true);
    preferences().set("ZRQueueSorting", 2);
    preferences().set("ZRVolume", 1);  // an integer serves for a real
    preferences().set("ZRLastSource", "stored");
    EXPECT_TRUE(preferences().boolean("ZRShowIconInDock", false));
    EXPECT_EQ(preferences().integer("ZRQueueSorting", 4), 2);
    EXPECT_EQ(preferences().real("ZRVolume", 0.5), 1.0);
    EXPECT_EQ(preferences().string("ZRLastSource", "none"), "stored");

    // Removal takes away the stored layer alone; the registered value was hidden, not replaced.
    preferences().removeValue("ZRLastSource");
    EXPECT_EQ(preferences().string("ZRLastSource", "none"), "registered")
        << "the registered default shows again";
}

// A mismatch sends the read on to the next layer. For ZRDisableGrid that is the registered true;
// ZRMaximumConnections has nothing registered, so the argument 4 is used.
TEST_F(PreferencesTest, AStoredValueOfAnotherTypeCountsAsAbsent) {
    preferences().registerDefaults({{"ZRDisableGrid", true}});
    preferences().set("ZRDisableGrid", "yes");
    preferences().set("ZRMaximumConnections", "four");
    EXPECT_TRUE(preferences().boolean("ZRDisableGrid", false)) << "falls back to the registered default";
    EXPECT_EQ(preferences().integer("ZRMaximumConnections", 4), 4);
    EXPECT_EQ(preferences().string("ZRDisableGrid"), "yes");
}

TEST_F(PreferencesTest, ValuesOutliveARelaunchAndRegisteredDefaultsAreNeverWritten) {
    preferences().registerDefaults(
        {{"ZRShowLumoraInMenuBar", true}, {"ZRSupportURL", "https://127.0.0.1/support"}});
    preferences().set("ZRShowIconInDock", false);
    preferences().set("ZRQueueSorting", 2);
    preferences().set("ZRVolume", 0.75);
    // Markup characters test the escaping: without it the value would break the XML or come back
    // changed.
    preferences().set("ZRLastSource", "<html>&amp;</html>");
    preferences().set("ZRBlob", PropertyList::Data{0, 1, 2});
    preferences().set("ZRList", PropertyList::Array{"a", 1});
    // No main loop has run since the changes, so the delayed write has had no chance to happen.
    EXPECT_FALSE(fs::exists(file())) << "nothing is written before a synchronize";
    ASSERT_TRUE(preferences().synchronize());

    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    const auto stored = fileContents();
    EXPECT_EQ(stored.keys(), (std::vector<std::string>{"ZRBlob", "ZRLastSource", "ZRList", "ZRQueueSorting",
                                                       "ZRShowIconInDock", "ZRVolume"}))
        << "sorted, and without the registered defaults";
    EXPECT_NE(testkit::readFile(file()).find("<?xml"), std::string::npos) << "an XML property list";

    relaunch();
    EXPECT_FALSE(preferences().boolean("ZRShowIconInDock", true));
    EXPECT_EQ(preferences().integer("ZRQueueSorting"), 2);
    EXPECT_EQ(preferences().real("ZRVolume"), 0.75);
    EXPECT_EQ(preferences().string("ZRLastSource"), "<html>&amp;</html>");
    EXPECT_EQ(preferences().value("ZRBlob"), PropertyList(PropertyList::Data{0, 1, 2}));
    EXPECT_EQ(preferences().value("ZRList"), PropertyList(PropertyList::Array{"a", 1}));
    EXPECT_FALSE(preferences().value("ZRSupportURL")) << "defaults are registered anew at each launch";
}

TEST_F(PreferencesTest, ChangesThatAreNotSynchronizedAreLostOnRelaunch) {
    preferences().set("ZRDidWarnAboutNoMorvanePresets", true);
    relaunch();
    EXPECT_FALSE(preferences().boolean("ZRDidWarnAboutNoMorvanePresets"));
}

TEST_F(PreferencesTest, PerformRunsTheChangesAndSynchronizesWhenAsked) {
    // The second argument turns off the synchronize that perform does by default. The change stays
    // in memory and goes out with the next perform, which is why both keys are in the file at the
    // end.
    preferences().perform([](ZRPreferences& p) { p.set("ZRDidPerformSandboxMigration", true); }, false);
    EXPECT_FALSE(fs::exists(file()));
    preferences().perform([](ZRPreferences& p) { p.set("ZRShowLumoraInMenuBar", true); });
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fileContents(), (PropertyList::Dictionary{{"ZRDidPerformSandboxMigration", true},
                                                        {"ZRShowLumoraInMenuBar", true}}));
}

TEST_F(PreferencesTest, SynchronizeWritesOnlyWhenSomethingChanged) {
    EXPECT_TRUE(preferences().synchronize());
    EXPECT_FALSE(fs::exists(file())) << "nothing to write";
    preferences().set("ZRDisableGrid", true);
    ASSERT_TRUE(preferences().synchronize());
    // With the file gone, a needless write would bring it back. Its absence at the end therefore
    // proves that setting an equal value leaves nothing pending.
    fs::remove(file());
    preferences().set("ZRDisableGrid", true);  // the same value
    EXPECT_TRUE(preferences().synchronize());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PreferencesTest, TheFileFollowsXDGConfigHomeAtEachLoad) {
    const fs::path other = testkit::TemporaryHome::root() / "other-config";
    // The variable has to be set before the relaunch, because the path is settled when the store
    // loads.
    g_setenv("XDG_CONFIG_HOME", other.c_str(), TRUE);
    relaunch();
    EXPECT_EQ(preferences().filePath(), other / "lumora/com.quenbright.Lumora.plist");
    preferences().set("ZRDisableThumbnails", true);
    ASSERT_TRUE(preferences().synchronize());
    EXPECT_TRUE(fs::exists(other / "lumora/com.quenbright.Lumora.plist"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PreferencesTest, ACorruptFileIsKeptAsideReportedAndTheStoreStartsEmpty) {
    // Each kind of damage has to end the same way: the default is returned, the original bytes
    // survive under a new name, and the store can save again. The array is a well-formed property
    // list but is still refused, since the root has to be a dictionary.
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"text", "this is not a property list"},
        {"cut-off XML",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ZRShowIconInDock</key><fal"},
        {"an array at the root", PropertyList(PropertyList::Array{1, 2}).toXML()},
        {"an empty file", ""},
        {"damaged binary",
         "bplist00\x01\x02\x03 and then nothing sensible at all, long enough for a trailer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case set aside; otherwise the count of one below would fail
        // from the second case on.
        fs::remove_all(folder());
        testkit::writeFile(file(), c.contents);
        relaunch();

        // Capture begins before the read, because that read loads the file and causes the log
        // lines.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(preferences().boolean("ZRShowIconInDock", true))
            << "the default, as if no file were there";
        const std::string log = testing::internal::GetCapturedStderr();

        const auto aside = setAsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testkit::readFile(aside[0]), c.contents) << "kept as it was";
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
        EXPECT_NE(log.find(aside[0].filename().string()), std::string::npos) << log;

        preferences().set("ZRShowIconInDock", false);
        ASSERT_TRUE(preferences().synchronize());
        EXPECT_EQ(fileContents(), (PropertyList::Dictionary{{"ZRShowIconInDock", false}}));
        EXPECT_EQ(testkit::readFile(aside[0]), c.contents);
    }
}

TEST_F(PreferencesTest, AnUnreadableFileIsMovedAsideToo) {
    fs::create_directories(file() / "inner");  // read() fails on a folder, for root as well
    testing::internal::CaptureStderr();
    EXPECT_EQ(preferences().integer("ZRQueueSorting", 5), 5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not be read (Is a directory)"), std::string::npos) << log;
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::exists(aside[0] / "inner"));
    preferences().set("ZRQueueSorting", 1);
    ASSERT_TRUE(preferences().synchronize());
    EXPECT_EQ(fileContents(), (PropertyList::Dictionary{{"ZRQueueSorting", 1}}));
}

TEST_F(PreferencesTest, AnEarlierCorruptFileIsNeverOverwritten) {
    for (const char* contents : {"first damage", "second damage", "third damage"}) {
        testkit::writeFile(file(), contents);
        // A store that has already loaded would not look at the file again, so it is dropped after
        // each new piece of damage.
        relaunch();
        testing::internal::CaptureStderr();
        // The result does not matter; the read is there to trigger the load that moves the file
        // away.
        preferences().boolean("ZRShowIconInDock");
        testing::internal::GetCapturedStderr();
    }
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 3u) << "all within a second or so, yet each has its own name";
    std::set<std::string> kept;
    for (const auto& path : aside) {
        kept.insert(testkit::readFile(path));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"first damage", "second damage", "third damage"}));
}

// When the file can neither be read nor moved away, writing would destroy it.
TEST_F(PreferencesTest, AFileThatCannotBeMovedAsideIsNotWrittenOver) {
    fs::path location;
    if (geteuid() == 0) {
        // Root passes every permission check; a file of /proc cannot be renamed by anyone.
        location = "/proc/self/comm";
    } else {
        // Renaming needs write permission on the folder, not on the file, so mode 0500 blocks the
        // move while the file can still be read.
        testkit::writeFile(file(), "damaged");
        ::chmod(folder().c_str(), 0500);
        location = file();
    }
    const std::string before = testkit::readFile(location);
    ZRPreferences store([location] { return location; });

    testing::internal::CaptureStderr();
    EXPECT_EQ(store.integer("ZRQueueSorting", 3), 3);
    store.set("ZRQueueSorting", 1);
    EXPECT_FALSE(store.synchronize());
    // The folder gets its permissions back right after this, as its entries could not be deleted
    // without write access. For root the folder may not exist, and the result of the call is
    // ignored.
    const std::string log = testing::internal::GetCapturedStderr();
    ::chmod(folder().c_str(), 0700);

    EXPECT_EQ(store.integer("ZRQueueSorting", 3), 1) << "kept in memory";
    EXPECT_NE(log.find("could not be moved aside"), std::string::npos) << log;
    EXPECT_NE(log.find("not saved"), std::string::npos) << log;
    EXPECT_EQ(testkit::readFile(location), before);
}

TEST_F(PreferencesTest, AFailedWriteIsReportedAndKeepsTheValues) {
    // A regular file where a folder is needed makes the path impossible to create, for root as
    // well.
    const fs::path blocker = testkit::TemporaryHome::root() / "not-a-folder";
    testkit::writeFile(blocker, "");
    ZRPreferences store([blocker] { return blocker / "settings.plist"; });
    store.set("ZRDisableGrid", true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.synchronize());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to write the preferences"), std::string::npos) << log;
    EXPECT_TRUE(store.boolean("ZRDisableGrid"));
}

TEST_F(PreferencesTest, RecordsAreEncodedAsDictionariesAndDecodedBack) {
    // Three of the four fields differ from their defaults, so a decode that merely returned a
    // fresh Options would fail the comparison.
    const Options options{false, true, false, "Mozilla/5.0 (X11; Linux x86_64)"};
    preferences().encode(options, "ZRUserGuidedExtractionOptions");
    EXPECT_EQ(preferences().decode<Options>("ZRUserGuidedExtractionOptions"), options);
    EXPECT_FALSE(preferences().decode<Options>("ZRAbsent"));

    ASSERT_TRUE(preferences().synchronize());
    relaunch();
    EXPECT_EQ(preferences().decode<Options>("ZRUserGuidedExtractionOptions"), options);
    EXPECT_EQ(fileContents().at("ZRUserGuidedExtractionOptions").asDictionary().at("userAgent").asString(),
              options.userAgent);

    const std::vector<Options> list{options, Options{}};
    preferences().encode(list, "ZRList");
    EXPECT_EQ(preferences().decode<std::vector<Options>>("ZRList"), list);
}

TEST_F(PreferencesTest, AMalformedStoredRecordDecodesToNothingWithALogLine) {
    // A bad record gives an empty optional and a log line instead of an exception. In the second
    // case isSidebarShown and userAgent are missing, which is an error although Options has
    // defaults for both.
    const struct {
        const char* what;
        PropertyList stored;
    } cases[] = {
        {"a text", PropertyList("options")},
        {"a field missing",
         PropertyList::Dictionary{{"includeCompatibilityLayer", true}, {"isMuted", false}}},
        {"a field of another type", PropertyList::Dictionary{{"includeCompatibilityLayer", true},
                                                             {"isMuted", "no"},
                                                             {"isSidebarShown", true},
                                                             {"userAgent", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        preferences().set("ZRUserGuidedExtractionOptions", c.stored);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(preferences().decode<Options>("ZRUserGuidedExtractionOptions"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("ZRUserGuidedExtractionOptions"), std::string::npos) << log;
        EXPECT_NE(log.find("could not be decoded"), std::string::npos) << log;
    }
}

TEST_F(PreferencesTest, EnumerationsAreStoredByRawValue) {
    EXPECT_EQ(preferences().rawRepresentable("ZRQueueSorting", QueueSorting::queueOrder),
              QueueSorting::queueOrder);
    preferences().set("ZRQueueSorting", QueueSorting::progress);
    EXPECT_EQ(preferences().integer("ZRQueueSorting"), 2);
    EXPECT_EQ(preferences().rawRepresentable<QueueSorting>("ZRQueueSorting"), QueueSorting::progress);

    preferences().set("ZRQueueSorting", 7);
    EXPECT_FALSE(preferences().rawRepresentable<QueueSorting>("ZRQueueSorting")) << "7 names no case";
    // Without a fallback the unknown 7 gives nothing; with one, the fallback is returned, here
    // name.
    EXPECT_EQ(preferences().rawRepresentable("ZRQueueSorting", QueueSorting::name), QueueSorting::name);

    preferences().set("ZRAppearance", Appearance::dark);
    EXPECT_EQ(preferences().string("ZRAppearance"), "dark");
    EXPECT_EQ(preferences().rawRepresentable<Appearance>("ZRAppearance"), Appearance::dark);
    preferences().set("ZRAppearance", "sepia");
    EXPECT_EQ(preferences().rawRepresentable("ZRAppearance", Appearance::light), Appearance::light);
}

TEST_F(PreferencesTest, ValuesTheFileCannotHoldAreRefusedAtOnce) {
    // The explicit length keeps the embedded NUL. Built from the literal alone, the string would
    // end after its first letter and be accepted.
    EXPECT_THROW(preferences().set("ZRLastSource", std::string("a\0b", 3)), PropertyList::Error);
    EXPECT_THROW(preferences().set(std::string_view("ZR\0Key", 6), 1), PropertyList::Error);
    EXPECT_THROW(preferences().set("ZRRecord", PropertyList::Dictionary{{std::string("k\0", 2), 1}}),
                 PropertyList::Error);
    // A refused set must leave no trace, or the synchronize that follows would meet a value it
    // cannot write.
    EXPECT_FALSE(preferences().value("ZRLastSource"));
    EXPECT_TRUE(preferences().synchronize());
}

TEST_F(PreferencesTest, ObserversHearRealChangesOfTheirKey) {
    std::vector<std::string> heard;
    std::vector<std::string> heardByAll;
    // The returned object keeps the observation alive, so it has to be held for as long as changes
    // should be heard. An empty key listens to every key.
    auto one = preferences().observe("ZRDisableGrid", [&](const std::string& key) { heard.push_back(key); });
    auto all = preferences().observe("", [&](const std::string& key) { heardByAll.push_back(key); });

    preferences().set("ZRDisableGrid", true);
    preferences().set("ZRDisableGrid", true);  // no change
    preferences().set("ZRDisableThumbnails", true);
    preferences().removeValue("ZRDisableGrid");
    preferences().removeValue("ZRDisableGrid");  // nothing to remove
    // Of the five calls above, three changed something: two for ZRDisableGrid and one for
    // ZRDisableThumbnails. The key's own observer therefore hears two and the general one three.
    EXPECT_EQ(heard, (std::vector<std::string>{"ZRDisableGrid", "ZRDisableGrid"}));
    EXPECT_EQ(heardByAll,
              (std::vector<std::string>{"ZRDisableGrid", "ZRDisableThumbnails", "ZRDisableGrid"}));

    one.cancel();
    preferences().set("ZRDisableGrid", false);
    EXPECT_EQ(heard.size(), 2u);
    {
        auto scoped =
            preferences().observe("ZRDisableGrid", [&](const std::string& key) { heard.push_back(key); });
    }
    // A real change, from false to true; repeating the same value would notify nobody and prove
    // nothing.
    preferences().set("ZRDisableGrid", true);
    EXPECT_EQ(heard.size(), 2u) << "an observation ends with its object";
}

TEST_F(PreferencesTest, AnObserverMayUseThePreferencesAndEndItself) {
    // Declared before the callback, so that the callback can capture it by reference and cancel
    // it. The assignment is complete before the first change, so there is a live observation to
    // cancel.
    ZRPreferences::Observation observation;
    observation = preferences().observe("ZRQueueSorting", [&](const std::string&) {
        // Calling back into the store would deadlock if set held an ordinary lock while notifying.
        // The queue value 2 is above 1, so the direction becomes 1.
        preferences().set("ZRQueueSortingDirection", preferences().integer("ZRQueueSorting") > 1 ? 1 : 0);
        observation.cancel();
    });
    preferences().set("ZRQueueSorting", 2);
    EXPECT_EQ(preferences().integer("ZRQueueSortingDirection"), 1);
    // An observer that was still live would now write 0, as 0 is not above 1.
    preferences().set("ZRQueueSorting", 0);
    EXPECT_EQ(preferences().integer("ZRQueueSortingDirection"), 1) << "it ended itself";
}

TEST_F(PreferencesTest, ConcurrentReadsWritesAndWritesToDiskAreSafe) {
    preferences().registerDefaults({{"ZRShared", 0}});
    std::atomic<int> notifications{0};
    auto observation = preferences().observe("", [&](const std::string&) { ++notifications; });
    std::atomic<bool> done{false};
    // Saves over and over while the other threads change values, to expose races between saving
    // and changing.
    std::thread writer([&] {
        while (!done) {
            preferences().synchronize();
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr int kThreads = 8;
    constexpr int kRounds = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string own = "ZRThread" + std::to_string(t);
            for (int i = 1; i <= kRounds; ++i) {
                // No other thread uses this key, so the value has to read back at once even while
                // others write.
                preferences().set(own, i);
                EXPECT_EQ(preferences().integer(own), i);
                preferences().set("ZRShared", PropertyList::Array{t, i});
                const auto shared = preferences().value("ZRShared");
                ASSERT_TRUE(shared);
                // Eight threads write ZRShared, so the array may come from another one; what
                // counts is that it arrives whole. The integer allows for the registered default.
                EXPECT_TRUE(shared->isArray() || shared->isInteger());
                preferences().encode(Options{i % 2 == 0, true, false, own}, own + "Options");
                EXPECT_TRUE(preferences().decode<Options>(own + "Options"));
                if (i % 100 == 0) {
                    preferences().removeValue(own + "Options");
                }
            }
        });
    }
    // The workers are joined before done is set, so that saving goes on for as long as values
    // change.
    for (auto& thread : threads) {
        thread.join();
    }
    done = true;
    writer.join();
    // Each round gives the thread's own key a new value, so 8 threads times 1500 rounds make at
    // least 12000 notifications; the shared key and the options add more.
    EXPECT_GE(notifications.load(), kThreads * kRounds);
    // The last changes may have come after the writer's final pass, so one more save is needed
    // before the relaunch.
    ASSERT_TRUE(preferences().synchronize());

    relaunch();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(preferences().integer("ZRThread" + std::to_string(t)), kRounds);
    }
}

TEST_F(PreferencesTest, ChangesAreWrittenByThemselvesShortlyAfter) {
    preferences().set("ZRDisableGrid", true);
    EXPECT_FALSE(fs::exists(file()));
    // The delayed write is driven by the main loop, so the test has to run it. It stops once the
    // file appears, with ten seconds as the ceiling.
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return fs::exists(file()); }, 10s));
    EXPECT_EQ(fileContents(), (PropertyList::Dictionary{{"ZRDisableGrid", true}}));
}

TEST_F(PreferencesTest, ReflectableOptionsReportValuesAndWhetherTheyAreDefaults) {
    using Option = ZRReflectablePreferences::Option;
    using Type = PropertyList::Type;
    // Each entry gives a reported name, the stored key, the expected type and a default.
    // std::nullopt means there is no default value, which the dictionary shows as the text nil.
    const std::vector<Option> options{
        {"showIconInDock", "ZRShowIconInDock", Type::boolean, true},
        {"maxNumberOfConcurrentDownloads", "ZRMaxConcurrent", Type::integer, 3},
        {"customFFmpegPath", "ZRCustomFFmpegPath", Type::string, std::nullopt},
        {"volume", "ZRVolume", Type::real, 1.0},
    };
    const auto dictionary = [&] {
        return ZRReflectablePreferences::dictionaryRepresentation(options, preferences());
    };
    EXPECT_EQ(dictionary(), (PropertyList::Dictionary{{"showIconInDock", true},
                                                      {"maxNumberOfConcurrentDownloads", 3},
                                                      {"customFFmpegPath", "nil"},
                                                      {"volume", 1.0}}));
    for (const auto& option : options) {
        EXPECT_TRUE(option.isDefault(preferences())) << option.name;
    }

    preferences().set("ZRShowIconInDock", false);
    preferences().set("ZRMaxConcurrent", "many");  // of another type: the default shows
    preferences().set("ZRCustomFFmpegPath", "/opt/ffmpeg");
    // Stored as an integer but declared real, so it is reported as 1.0 and, being equal to the
    // default, still counts as default.
    preferences().set("ZRVolume", 1);
    EXPECT_EQ(dictionary(), (PropertyList::Dictionary{{"showIconInDock", false},
                                                      {"maxNumberOfConcurrentDownloads", 3},
                                                      {"customFFmpegPath", "/opt/ffmpeg"},
                                                      {"volume", 1.0}}));
    EXPECT_FALSE(options[0].isDefault(preferences()));
    // The stored text has the wrong type, so the effective value is the default 3, and the option
    // counts as default although its key is present.
    EXPECT_TRUE(options[1].isDefault(preferences()));
    EXPECT_FALSE(options[2].isDefault(preferences()));
    EXPECT_TRUE(options[3].isDefault(preferences()));

    struct Reflection : ZRReflectablePreferences {
        PropertyList::Dictionary dictionaryRepresentation() const override {
            return {{"disableGrid", false}};
        }
    };
    EXPECT_FALSE(preferences().reflectablePreferences());
    preferences().setReflectablePreferences(std::make_shared<Reflection>());
    ASSERT_TRUE(preferences().reflectablePreferences());
    EXPECT_EQ(preferences().reflectablePreferences()->dictionaryRepresentation().at("disableGrid"),
              PropertyList(false));
}
