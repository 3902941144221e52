/*
 * Reads links out of a Safari bookmarks property list and registers the extension host with
 * browsers, in both cases on files made in the test home folder. The builders at the top turn
 * literal entries into a bookmarks tree, write() puts it on disk, and the path goes either
 * straight to the reader or through the app delegate, where scripted alert answers stand in for
 * the user. The manifest tests create browser folders first, because those decide what gets
 * written, then compare the files on disk with the returned paths. Effects of the delegate's calls
 * are polled for, since they need not be there when the call returns.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ZRAppDelegate+ReadingList.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/TestEnvironment.h"
#include "utils/SandboxMigration.h"

namespace fs = std::filesystem;

namespace {

// Title and children are both present in what this builds, so a case that needs a folder lacking
// one of them spells out the dictionary by hand.
PropertyList::Dictionary folder(const std::string& title, PropertyList::Array children) {
    return PropertyList::Dictionary{
        {"Title", title}, {"WebBookmarkType", "WebBookmarkTypeList"}, {"Children", std::move(children)}};
}

// Has no title, so the reader must get by with URLString alone.
PropertyList::Dictionary leaf(const std::string& address) {
    return PropertyList::Dictionary{{"URLString", address}, {"WebBookmarkType", "WebBookmarkTypeLeaf"}};
}

// A bookmarks file as Safari lays it out: the bar first, then the reading list.
PropertyList bookmarks(PropertyList::Array readingList) {
    return PropertyList::Dictionary{
        {"WebBookmarkFileVersion", 1},
        {"Children", PropertyList::Array{
                         PropertyList::Dictionary{{"WebBookmarkType", "WebBookmarkTypeProxy"}},  // no title
                         folder("BookmarksBar", {leaf("https://127.0.0.1:9/bar")}),
                         folder("com.apple.ReadingList", std::move(readingList)),
                     }}};
}

// The file name is fixed because the import refuses other names. Calls with the same folderName
// replace the same file, so use a returned path before the next call.
fs::path write(const PropertyList& list, PropertyList::Format format,
               const std::string& folderName = "plist") {
    const fs::path file = ZRFileUtilities::homeDirectory() / folderName / "Bookmarks.plist";
    fs::create_directories(file.parent_path());
    list.writeFile(file, format);
    return file;
}

// Four entries but three links: the second has no URLString and must be skipped without ending the
// read. The https address sits between two http ones, so sorting the addresses would give one,
// three, two and show up as a wrong order.
const PropertyList::Array kThreeLinks = {
    leaf("http://127.0.0.1:9/one.mp4"),
    PropertyList::Dictionary{{"Title", "no address"}},
    leaf("https://127.0.0.1:9/two.mp4"),
    leaf("http://127.0.0.1:9/three.mp4"),
};

// Both formats go through the same path in turn, the second write replacing the first, and must
// give the same list.
TEST(SafariReadingListTest, TheLinksOfTheReadingListComeInFileOrderFromBothFormats) {
    for (auto format : {PropertyList::Format::binary, PropertyList::Format::xml}) {
        auto result = ZRSafariReadingList::read(write(bookmarks(kThreeLinks), format));
        EXPECT_FALSE(result.failure);
        std::vector<std::string> urls;
        for (const auto& url : result.urls) {
            urls.push_back(url.absoluteString());
        }
        // The loop shares one assertion, so the streamed text tells which format failed.
        EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:9/one.mp4", "https://127.0.0.1:9/two.mp4",
                                                  "http://127.0.0.1:9/three.mp4"}))
            << (format == PropertyList::Format::binary ? "binary" : "XML");
    }
}

// The three messages mark how far the reader got: no dictionary could be read at the root, no
// folder with the exact title and a list of children was found, or that folder held no http or
// https link.
TEST(SafariReadingListTest, FilesWithoutAUsableReadingListNameTheirProblem) {
    const std::string unreadable = "Lumora is unable to locate or read Safari bookmarks.";
    const std::string noList = "Cannot find reading list in bookmark data.";
    const std::string noLinks = "There are no links on the reading list.";
    // The contents are written as a binary list for the loop below, and the name is used just to
    // label a failed check.
    const struct {
        const char* name;
        PropertyList contents;
        std::string failure;
    } cases[] = {
        {"empty dictionary", PropertyList::Dictionary{}, noList},
        {"a list at the root", PropertyList::Array{leaf("http://127.0.0.1:9/a")}, unreadable},
        {"no reading list",
         PropertyList::Dictionary{{"Children", PropertyList::Array{folder("BookmarksBar", {})}}}, noList},
        {"reading list without children",
         PropertyList::Dictionary{
             {"Children", PropertyList::Array{PropertyList::Dictionary{{"Title", "com.apple.ReadingList"}}}}},
         noList},
        {"title of another case",
         PropertyList::Dictionary{{"Children", PropertyList::Array{folder("com.apple.readinglist",
                                                                          {leaf("http://127.0.0.1:9/a")})}}},
         noList},
        {"only other schemes", bookmarks({leaf("ftp://127.0.0.1:9/file"), leaf("javascript:alert(1)")}),
         noLinks},
        {"empty reading list", bookmarks({}), noLinks},
    };
    for (const auto& c : cases) {
        auto result = ZRSafariReadingList::read(write(c.contents, PropertyList::Format::binary));
        EXPECT_EQ(result.failure.value_or("<none>"), c.failure) << c.name;
        EXPECT_TRUE(result.urls.empty()) << c.name;
    }
    // The name is the accepted one, so the content alone is at fault. The path in the check after
    // it lies in a folder that does not exist, and both must give the same message as a wrong
    // root.
    const fs::path garbage = ZRFileUtilities::homeDirectory() / "Bookmarks.plist";
    testkit::writeFile(garbage, "not a property list");
    EXPECT_EQ(ZRSafariReadingList::read(garbage).failure.value_or(""), unreadable);
    EXPECT_EQ(ZRSafariReadingList::read(ZRFileUtilities::homeDirectory() / "missing" / "Bookmarks.plist")
                  .failure.value_or(""),
              unreadable);
}

// The comparison covers the whole file name and respects case: a lower-case b or an added .bak is
// enough to refuse it. The test creates none of these paths, so the answer comes from the name.
TEST(SafariReadingListTest, OnlyAFileNamedExactlyBookmarksPlistMayBeChosen) {
    EXPECT_TRUE(ZRSafariReadingList::shouldEnable("/home/u/Library/Safari/Bookmarks.plist"));
    EXPECT_FALSE(ZRSafariReadingList::shouldEnable("/home/u/Library/Safari/bookmarks.plist"));
    EXPECT_FALSE(ZRSafariReadingList::shouldEnable("/home/u/Library/Safari/Bookmarks.plist.bak"));
    EXPECT_FALSE(ZRSafariReadingList::shouldEnable("/home/u/Library/Safari/History.plist"));

    // The user's own home folder, not the one the environment names.
    const fs::path home = SandboxMigration::realHomeDirectory();
    // Which of the two folders comes back depends on the machine that runs the test, so both are
    // accepted.
    const fs::path start = ZRSafariReadingList::startFolder();
    EXPECT_TRUE(start == home || start == home / "Library" / "Safari") << start;
}

// Adds nothing to the shared fixture but a suite name of its own; delegate, engine and queue()
// come from the base.
class ReadingListImportUI : public apptest::AppDelegateUITest {};

// Cancel comes first, on the same file, so that the queue is known to be empty and the three
// downloads seen later can come from OK alone.
TEST_F(ReadingListImportUI, OKQueuesTheLinksInFileOrderAndCancelQueuesNothing) {
    const fs::path file = write(bookmarks(kThreeLinks), PropertyList::Format::binary);
    {
        // Lives in its own block so that it is gone before the second answerer is created.
        apptest::AlertAnswerer answers({{"Cancel"}});
        delegate->importLinksFromSafariReadingList(file);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        // The answer may be counted before the delegate has acted on it. Draining the main loop
        // lets a wrongly queued download appear before the queue is checked.
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(answers.seen()[0].message,
                  "There are 3 links on the reading list. Do you want to open them?");
        EXPECT_EQ(answers.seen()[0].informative, "Lumora will now process them.");
        EXPECT_TRUE(queue().empty());
        EXPECT_TRUE(engine.events.empty());
    }
    apptest::AlertAnswerer answers({{"OK"}});
    delegate->importLinksFromSafariReadingList(file);
    // Waits for the queue and not for the answer, as the downloads are added after the alert is
    // answered.
    ASSERT_TRUE(apptest::waitFor([&] { return queue().size() == 3; }));
    std::vector<std::string> urls;
    for (const auto& downloader : queue()) {
        urls.push_back(downloader->url().absoluteString());
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:9/one.mp4", "https://127.0.0.1:9/two.mp4",
                                              "http://127.0.0.1:9/three.mp4"}));
}

// One answer is scripted for each of the two alerts. Waiting for the first before starting the
// second import keeps seen()[0] and seen()[1] in a known order.
TEST_F(ReadingListImportUI, AFileWithoutLinksOrWithAnotherNameIsExplained) {
    apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
    delegate->importLinksFromSafariReadingList(write(bookmarks({}), PropertyList::Format::xml));
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    const fs::path other = ZRFileUtilities::homeDirectory() / "Other.plist";
    // Holds three good links, so the refusal that follows can only be due to the file name.
    bookmarks(kThreeLinks).writeFile(other);
    delegate->importLinksFromSafariReadingList(other);
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 2; }));
    EXPECT_EQ(answers.seen()[0].message, "There are no links on the reading list.");
    EXPECT_EQ(answers.seen()[1].message, "Please select the file named Bookmarks.plist.");
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(queue().empty());
}

// Two browser folders exist beforehand, so exactly two manifests are expected, and the missing
// google-chrome folder must not appear as a side effect.
TEST(BrowserExtensionRegistrationTest,
     ManifestsAreWrittenOnlyForBrowsersThatAreThereAndNameTheHostAndOurIds) {
    const fs::path home = ZRFileUtilities::homeDirectory();
    const fs::path config = ZRFileUtilities::configDirectory();
    fs::create_directories(config / "chromium");
    fs::create_directories(home / ".mozilla");
    const fs::path chromium = config / "chromium/NativeMessagingHosts/com.quenbright.lumora.extension.json";
    const fs::path firefox = home / ".mozilla/native-messaging-hosts/com.quenbright.lumora.extension.json";

    // The result lists the files written by this very call, Chromium's before Firefox's; the
    // vector comparison makes that order part of the contract.
    EXPECT_EQ(ZRBrowserExtensionRegistration::writeManifests(home, config),
              (std::vector<fs::path>{chromium, firefox}));
    EXPECT_FALSE(fs::exists(config / "google-chrome")) << "no folder made for a browser that is not there";

    const auto chromiumManifest = nlohmann::json::parse(testkit::readFile(chromium));
    EXPECT_EQ(chromiumManifest["name"], "com.quenbright.lumora.extension");
    EXPECT_EQ(chromiumManifest["type"], "stdio");
    // The program the build installs, under the install prefix.
    EXPECT_EQ(chromiumManifest["path"].get<std::string>(),
              (fs::path(LUMORA_INSTALL_PREFIX) / "libexec/lumora/lumora-extension-host").string());
    EXPECT_EQ(chromiumManifest["path"], ZRBrowserExtensionRegistration::hostPath().string());
    EXPECT_EQ(chromiumManifest["allowed_origins"],
              nlohmann::json::array({"chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/"}));
    // The two browser families name their permitted callers under different keys, allowed_origins
    // for Chromium and allowed_extensions for Firefox. Neither manifest may carry the other's key.
    EXPECT_FALSE(chromiumManifest.contains("allowed_extensions"));
    const auto firefoxManifest = nlohmann::json::parse(testkit::readFile(firefox));
    EXPECT_EQ(firefoxManifest["allowed_extensions"],
              nlohmann::json::array({"lumora-extension@quenbright.com"}));
    EXPECT_EQ(firefoxManifest["path"], chromiumManifest["path"]);
    EXPECT_FALSE(firefoxManifest.contains("allowed_origins"));

    // Written once: an up-to-date manifest is not written again.
    EXPECT_TRUE(ZRBrowserExtensionRegistration::writeManifests(home, config).empty());
}

// What is in Chromium's manifest file before the launch, and whether the launch replaces it.
struct ExistingManifestCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts letters, digits and
    // underscores and requires that no two cases share it.
    const char* name;
    const char* contents;
    // When true, the contents go to a file elsewhere and the manifest's path is a symbolic link to
    // it.
    bool asLink;
    bool replaced;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ExistingManifestCase& each, std::ostream* out) {
    *out << each.name;
}

class ExistingManifestTest : public ::testing::TestWithParam<ExistingManifestCase> {};

// Puts the old contents in place, runs one registration and then checks both the reported paths
// and the bytes on disk, so a silent rewrite is caught as well as a false report.
TEST_P(ExistingManifestTest, LumorasEarlierManifestsAreBroughtUpToDateAndOthersAreLeftAlone) {
    const auto& param = GetParam();
    const fs::path home = ZRFileUtilities::homeDirectory();
    const fs::path config = ZRFileUtilities::configDirectory();
    const fs::path folder = config / "chromium/NativeMessagingHosts";
    const fs::path file = folder / "com.quenbright.lumora.extension.json";
    fs::create_directories(folder);
    if (param.asLink) {
        // The target lies outside the browser's folder. Reading through the link later shows
        // whether the target was changed, and the is_symlink check shows whether the link itself
        // was replaced.
        testkit::writeFile(home / "elsewhere.json", param.contents);
        fs::create_symlink(home / "elsewhere.json", file);
    } else {
        testkit::writeFile(file, param.contents);
    }

    const auto written = ZRBrowserExtensionRegistration::writeManifests(home, config);

    if (param.replaced) {
        EXPECT_EQ(written, std::vector<fs::path>{file});
        const auto browsers = ZRBrowserExtensionRegistration::browsers(home, config);
        // Needs the first listed browser to have the same manifest text as Chromium; putting one
        // of another kind in front would break this comparison.
        EXPECT_EQ(testkit::readFile(file), ZRBrowserExtensionRegistration::manifest(browsers.front()));
    } else {
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(testkit::readFile(file), param.contents);
        // Serves both kinds of case: a plain file must still be plain and a link must still be a
        // link.
        EXPECT_EQ(fs::is_symlink(file), param.asLink);
    }
}

// The two replaced cases share the extension's name and a path ending in
// libexec/lumora/lumora-extension-host. Those left alone have another name, another program, text
// that is not JSON, or, with a matching name and path, the fact that the manifest is a link.
INSTANTIATE_TEST_SUITE_P(
    BrowserExtensionRegistration, ExistingManifestTest,
    ::testing::Values(
        // An earlier Lumora: a placeholder origin and a host path that nothing installed.
        ExistingManifestCase{"EarlierPlaceholder",
                             R"({"name": "com.quenbright.lumora.extension", "description": "Lumora Extension",
                                 "path": "/usr/local/libexec/lumora/lumora-extension-host", "type": "stdio",
                                 "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})",
                             false, true},
        ExistingManifestCase{"EarlierOtherPrefix",
                             R"({"name": "com.quenbright.lumora.extension",
                                 "path": "/opt/lumora/libexec/lumora/lumora-extension-host", "type": "stdio",
                                 "allowed_origins": ["chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/"]})",
                             false, true},
        ExistingManifestCase{"AnotherName", R"({"name": "mine"})", false, false},
        ExistingManifestCase{"OurNameAnotherProgram",
                             R"({"name": "com.quenbright.lumora.extension", "path": "/opt/other/bridge",
                                 "type": "stdio", "allowed_origins": ["chrome-extension://x/"]})",
                             false, false},
        ExistingManifestCase{"NotJSON", "# hand-written\n", false, false},
        ExistingManifestCase{"ALinkToOurs",
                             R"({"name": "com.quenbright.lumora.extension",
                                 "path": "/usr/libexec/lumora/lumora-extension-host"})",
                             true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Polls for the file, since registration may still be running when the call returns. The path
// assumes that the test's configuration folder is .config under its home.
TEST_F(ReadingListImportUI, TheLaunchRegistersTheHostOffTheMainThread) {
    const fs::path home = ZRFileUtilities::homeDirectory();
    fs::create_directories(home / ".config" / "google-chrome");
    delegate->registerSafariExtension();
    EXPECT_TRUE(apptest::waitFor([&] {
        return fs::exists(home /
                          ".config/google-chrome/NativeMessagingHosts/com.quenbright.lumora.extension.json");
    }));
}

TEST_F(ReadingListImportUI, TheLaunchWritesChromiumsManifestUnderXDGConfigHome) {
    const fs::path home = ZRFileUtilities::homeDirectory();
    const fs::path config = testkit::TemporaryHome::root() / "elsewhere-config";
    // Copied into a string because the pointer from g_getenv may become invalid once the variable
    // is set again. An unset variable is restored as empty, which the XDG base directory rules
    // treat alike.
    const std::string previous = g_getenv("XDG_CONFIG_HOME") ? g_getenv("XDG_CONFIG_HOME") : "";
    g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
    fs::create_directories(config / "chromium");
    // Both places have a chromium folder, so the final check shows that the one under the home is
    // passed over, not that it was missing.
    fs::create_directories(home / ".config" / "chromium");
    delegate->registerSafariExtension();
    const bool written = apptest::waitFor([&] {
        return fs::exists(config / "chromium/NativeMessagingHosts/com.quenbright.lumora.extension.json");
    });
    // Restored after the wait, while registration no longer needs the changed value, and before
    // the checks on the saved result.
    g_setenv("XDG_CONFIG_HOME", previous.c_str(), TRUE);
    EXPECT_TRUE(written);
    EXPECT_FALSE(fs::exists(home / ".config/chromium/NativeMessagingHosts"));
}

}  // namespace
