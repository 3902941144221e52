/*
 * Exercises a store of three boolean preferences kept in one property list under the configuration
 * folder. A Store loads the file when it is made and falls back to true, false and true for values
 * the file lacks or holds in another type. Values set on a Store reach the file through
 * synchronize, so two Stores on the same path can differ, as they would in two processes. The
 * fixture writes a file, opens Stores on it and compares the three values at once.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "safari_extension/SafariPreferences.h"
#include "testkit/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using Keys = SafariPreferences::Keys;

class SafariPreferencesTest : public ::testing::Test {
protected:
    // Worked out anew on each call, so it follows XDG_CONFIG_HOME as it is at that moment.
    fs::path file() const { return SafariPreferences::groupContainer() / SafariPreferences::kFileName; }
    void write(const PropertyList::Dictionary& values,
               PropertyList::Format format = PropertyList::Format::xml) {
        fs::create_directories(file().parent_path());
        PropertyList(values).writeFile(file(), format);
    }
    // The order is hide menu options, pass cookies, send links without activation. The expected
    // arrays rely on it: {true, false, true} means that nothing but defaults was read.
    static std::array<bool, 3> read(const SafariPreferences::Store& store) {
        return {store.readValue(Keys::hidePostprocessingContextualMenuOptions),
                store.readValue(Keys::passCookiesToLumora),
                store.readValue(Keys::sendLinksWithoutActivation)};
    }
};

TEST_F(SafariPreferencesTest, TheFileIsInTheGroupFolderUnderXDGConfigHome) {
    EXPECT_EQ(file(), ZRFileUtilities::configDirectory() / "lumora/group/SafariExtensionPreferences.plist");
    const std::string previous = g_getenv("XDG_CONFIG_HOME");
    g_setenv("XDG_CONFIG_HOME", "/elsewhere/config", TRUE);
    // Taken between the two g_setenv calls, so the usual folder is back in force by the time the
    // result is compared.
    const fs::path moved = SafariPreferences::groupContainer();
    g_setenv("XDG_CONFIG_HOME", previous.c_str(), TRUE);
    EXPECT_EQ(moved, fs::path("/elsewhere/config/lumora/group"));
}

TEST_F(SafariPreferencesTest, MissingKeysAndValuesOfAnotherTypeReadTheirDefaults) {
    struct Case {
        const char* name;
        // No value means that no file is written at all, which differs from writing an empty
        // dictionary.
        std::optional<PropertyList::Dictionary> contents;
        std::array<bool, 3> expected;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {true, false, true}},
        {"cookies only", PropertyList::Dictionary{{"ZRSafariPassCookiesToLumora", true}}, {true, true, true}},
        {"every key off",
         PropertyList::Dictionary{{"ZRSafariHidePostprocessingContextualMenuOptions", false},
                                  {"ZRSafariPassCookiesToLumora", false},
                                  {"ZRSafariSendLinksWithoutActivation", false}},
         {false, false, false}},
        {"other types",
         PropertyList::Dictionary{{"ZRSafariHidePostprocessingContextualMenuOptions", 0},
                                  {"ZRSafariPassCookiesToLumora", "YES"},
                                  {"ZRSafariSendLinksWithoutActivation", PropertyList::Array{}}},
         {true, false, true}},
    };
    // The "other types" case shows that nothing is converted: the integer 0 does not turn the
    // first key off, and the text "YES" does not turn the second one on.
    for (const auto& each : cases) {
        std::error_code error;
        // Clears what the previous case wrote; the overload with an error code does not throw if
        // that fails.
        fs::remove(file(), error);
        if (each.contents) {
            write(*each.contents);
        }
        EXPECT_EQ(read(SafariPreferences::Store(file())), each.expected) << each.name;
    }
    // A file that is no property list, or whose root is no dictionary, reads as no file.
    for (const std::string& contents :
         {std::string("not a plist"), PropertyList(PropertyList::Array{true}).toXML()}) {
        // The folder already exists here, because write() made it for the cases above.
        testkit::writeFile(file(), contents);
        EXPECT_EQ(read(SafariPreferences::Store(file())), (std::array<bool, 3>{true, false, true}))
            << contents;
    }
}

TEST_F(SafariPreferencesTest, AWriteKeepsEveryKeyLoadedOrSetAndAProcessKeepsWhatItLoaded) {
    // One key set against its default and one that the store does not know; both must survive the
    // write below.
    write({{"ZRSafariSendLinksWithoutActivation", false}, {"SomethingNewer", "kept"}},
          PropertyList::Format::binary);
    const SafariPreferences::Store extension(file());  // the host's process, already running

    SafariPreferences::Store lumora(file());
    lumora.setValue(Keys::passCookiesToLumora, true);
    ASSERT_TRUE(lumora.synchronize());

    // The comparison is exact, so the first preference, neither loaded nor set, must not be
    // written out with its default.
    const auto written = PropertyList::readFile(file()).asDictionary();
    EXPECT_EQ(written, (PropertyList::Dictionary{{"ZRSafariSendLinksWithoutActivation", false},
                                                 {"SomethingNewer", "kept"},
                                                 {"ZRSafariPassCookiesToLumora", true}}));
    // Loaded before the write, so cookies still read false here, while the new Store on the next
    // line reads true.
    EXPECT_EQ(read(extension), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(read(SafariPreferences::Store(file())), (std::array<bool, 3>{true, true, false}));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask keeps the group and other bits: mode 0600 gives 0, whereas 0644 would give 044 and
    // fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the group's file is the user's alone";
}

TEST_F(SafariPreferencesTest, AFailedWriteIsReportedAndKeepsTheNewValueInMemory) {
    write({{"ZRSafariPassCookiesToLumora", false}});
    SafariPreferences::Store lumora(file());
    // Something that no file can replace, whoever runs the test.
    fs::remove(file());
    // A directory with a child in it cannot be opened for writing or replaced by renaming a file
    // over it, even by root, whom file permissions would not stop.
    fs::create_directories(file() / "occupied");
    lumora.setValue(Keys::passCookiesToLumora, true);
    EXPECT_FALSE(lumora.synchronize());
    EXPECT_TRUE(lumora.readValue(Keys::passCookiesToLumora));
    // The failed write must not have cleared the obstacle out of its way either.
    EXPECT_TRUE(fs::is_directory(file() / "occupied"));
}

}  // namespace
