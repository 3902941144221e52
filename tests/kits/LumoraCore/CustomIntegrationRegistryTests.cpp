/*
 * Checks how integration records are stored, looked up, read from outside files and matched to
 * pages. Most tests write through one registry and then build a second one on the same folder,
 * which stands for a restart and shows what really reached the disk. A record the user is still
 * editing may be incomplete, while a file from outside has to pass validation before it is
 * installed. Files the registry cannot use are set aside under another name instead of being
 * deleted. The last test covers the shared log, whose handler runs on the main thread.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"

#include <glib.h>

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Fills in the code, pattern, delay and version with values derived from the name or unlike the
// defaults, so a field lost on the way to disk shows up when records are compared. The delay and
// version differ from the 0 and 1.0.0 that a record without them gets.
CustomIntegration sample(const std::string& identifier, const std::string& name) {
    CustomIntegration integration;
    integration.identifier = identifier;
    integration.name = name;
    integration.code = "return [\"https://cdn.example.com/" + name + ".mp4\"];";
    integration.setUrlRegex("^https://" + name + "\\.example/watch/");
    integration.postLoadDelay = 3;
    integration.version = {1, 2, 3};
    return integration;
}

std::vector<std::string> names(const CustomIntegrationRegistry& registry) {
    std::vector<std::string> found;
    for (const auto& integration : registry.integrations()) {
        found.push_back(integration->name);
    }
    return found;
}

// Lists a folder in sorted order, as directory iteration promises none. The error code overload
// makes a folder that does not exist an empty list instead of an exception.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CustomIntegrationRegistryTest : public ::testing::Test {
protected:
    fs::path folder = testkit::TemporaryHome::root() / "integrations";
};

}  // namespace

TEST_F(CustomIntegrationRegistryTest, RecordsSurviveARestartInTheirOrderOneFileEach) {
    {
        CustomIntegrationRegistry registry(folder);
        // Beta goes in before alpha, so neither sorting by name nor sorting by identifier could
        // produce the order expected after the restart.
        registry.importIntegration(sample("b-id", "beta"));
        registry.importIntegration(sample("a-id", "alpha"));
        // The returned record is the registry's own: it is edited in place, and save() then writes
        // the edits. Imported records reach the disk without that call, as the test of the damaged
        // file shows.
        auto created = registry.addIntegration();
        created->name = "gamma";
        created->code = "return [];";
        registry.save();
    }
    const auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 3u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".lci");
        // The mask leaves the permission bits, which must be read and write for the owner and
        // nothing for others.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // Both sample identifiers contain id, so a file named after its identifier would be caught
        // here.
        EXPECT_EQ(file.filename().string().find("id"), std::string::npos) << "files are named by a digest";
    }

    CustomIntegrationRegistry restarted(folder);
    EXPECT_EQ(names(restarted), (std::vector<std::string>{"beta", "alpha", "gamma"})) << "the order is kept";
    auto beta = restarted.integration("b-id");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(*beta, sample("b-id", "beta")) << "every field comes back";
    EXPECT_TRUE(beta->hasValidURLRegex());
}

TEST_F(CustomIntegrationRegistryTest, APatternStillBeingTypedSurvivesARestart) {
    {
        CustomIntegrationRegistry registry(folder);
        auto integration = registry.addIntegration();
        // The open parenthesis keeps the pattern from compiling. Setting it on a record is
        // allowed, whereas importing a file with such a pattern is refused further down.
        integration->setUrlRegex("^https://site\\.example/(watch");
        registry.save();
    }
    CustomIntegrationRegistry restarted(folder);
    ASSERT_EQ(restarted.integrations().size(), 1u) << "the user's own record is no damaged file";
    EXPECT_EQ(restarted.integrations().front()->urlRegex(), "^https://site\\.example/(watch");
    EXPECT_FALSE(restarted.integrations().front()->hasValidURLRegex());
    // One file also means that no copy was set aside as damaged.
    EXPECT_EQ(filesIn(folder).size(), 1u);
}

TEST_F(CustomIntegrationRegistryTest, ReplaceLookupAndRemoveGoByIdentifier) {
    CustomIntegrationRegistry registry(folder);
    registry.importIntegration(sample("one", "first"));
    registry.importIntegration(sample("two", "second"));

    auto update = sample("one", "first renamed");
    update.version = {1, 3, 0};
    // Replacing goes by the identifier, so the new name and version land on the record called one
    // and it keeps its first place.
    EXPECT_TRUE(registry.replaceIntegration(update));
    EXPECT_FALSE(registry.replaceIntegration(sample("three", "unknown"))) << "nothing to replace";
    EXPECT_EQ(names(registry), (std::vector<std::string>{"first renamed", "second"})) << "in the same place";

    // Importing a copy that is installed takes its place too.
    registry.importIntegration(sample("two", "second again"));
    EXPECT_EQ(names(registry), (std::vector<std::string>{"first renamed", "second again"}));
    EXPECT_EQ(registry.integration("ONE"), nullptr) << "identifiers compare exactly";

    registry.removeIntegration(*registry.integration("one"));
    EXPECT_EQ(registry.integration("one"), nullptr);
    // Removal deletes the file at once, without a call to save().
    EXPECT_EQ(filesIn(folder).size(), 1u) << "the removed record's file goes";
    // A new registry on the same folder confirms that the replaced name was written too.
    EXPECT_EQ(names(CustomIntegrationRegistry(folder)), std::vector<std::string>{"second again"});
}

TEST_F(CustomIntegrationRegistryTest, VersionsOrderByNumberNotByText) {
    using Version = CustomIntegration::Version;
    struct Case {
        const char* older;
        const char* newer;
    };
    // As text, 1.10.0 would sort before 1.9.0 and 10 before 2, since only the first differing
    // character would count. The other two rows compare versions with different numbers of parts:
    // 1.2 comes before 1.2.1, and 0.9.9 before 1.
    for (const Case& test :
         {Case{"1.9.0", "1.10.0"}, Case{"1.2", "1.2.1"}, Case{"2", "10"}, Case{"0.9.9", "1"}}) {
        SCOPED_TRACE(std::string(test.older) + " < " + test.newer);
        auto older = Version::parse(test.older);
        auto newer = Version::parse(test.newer);
        // Both have to be present before they are dereferenced below.
        ASSERT_TRUE(older && newer);
        EXPECT_LT(*older, *newer);
        EXPECT_EQ(Version::parse(older->text()), older) << "the text reads back";
    }
    // A version is one to three numbers joined by dots, so an empty part, a fourth part, a sign or
    // a letter makes the whole text invalid.
    for (const char* bad : {"", "1.", ".1", "1.2.3.4", "1.a", "-1.0", "1..2", "v1"}) {
        EXPECT_EQ(Version::parse(bad), std::nullopt) << bad;
    }
}

TEST_F(CustomIntegrationRegistryTest, ADamagedFileIsKeptAsideAndTheOthersLoad) {
    {
        CustomIntegrationRegistry registry(folder);
        registry.importIntegration(sample("good", "good"));
        registry.importIntegration(sample("bad", "bad"));
    }
    // The second file is truncated, as a full disk leaves one.
    fs::path damaged;
    for (const auto& file : filesIn(folder)) {
        // The file name does not tell which record it holds, so the file is found by its content;
        // the record called good does not contain the word bad.
        if (testkit::readFile(file).find("bad") != std::string::npos) {
            damaged = file;
        }
    }
    ASSERT_FALSE(damaged.empty());
    const std::string bytes = testkit::readFile(damaged);
    // Half of the XML is left, so its elements are never closed and it cannot be read as a
    // property list.
    testkit::writeFile(damaged, bytes.substr(0, bytes.size() / 2));

    CustomIntegrationRegistry restarted(folder);
    EXPECT_EQ(names(restarted), std::vector<std::string>{"good"});
    fs::path aside = damaged;
    // Appends to the whole name, giving a name that ends in .lci.damaged; replace_extension would
    // drop the .lci.
    aside += ".damaged";
    ASSERT_TRUE(fs::exists(aside)) << "the damaged file is not lost";
    // The kept file still has exactly the bytes that were found, so whatever is left in it can be
    // recovered.
    EXPECT_EQ(testkit::readFile(aside), bytes.substr(0, bytes.size() / 2));

    // Saving again leaves the kept file alone.
    restarted.save();
    EXPECT_TRUE(fs::exists(aside));
}

TEST_F(CustomIntegrationRegistryTest, AFileWhoseRecordBelongsElsewhereIsKeptAside) {
    // A record copied in by hand under another record's name would shadow it.
    fs::create_directories(folder);
    const fs::path stray = folder / "copied.lci";
    // The record itself is valid. It is refused because copied.lci is not the name the registry
    // gives to the identifier x.
    PropertyList(sample("x", "stray").dictionaryRepresentation()).writeFile(stray);
    CustomIntegrationRegistry registry(folder);
    EXPECT_TRUE(registry.integrations().empty());
    EXPECT_TRUE(fs::exists(folder / "copied.lci.damaged"));
}

TEST_F(CustomIntegrationRegistryTest, ExportedBytesImportAgainAndBadFilesInstallNothing) {
    const fs::path exported = testkit::TemporaryHome::root() / "Site.lci";
    const auto original = sample("site", "Site");
    PropertyList(original.dictionaryRepresentation()).writeFile(exported);
    {
        CustomIntegrationRegistry registry(folder);
        // Importing from a URL reports a failure as a null pointer, while readIntegration, used
        // below on the same files, throws.
        auto imported = registry.importIntegration(URL::fileURL(exported));
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(*imported, original);
    }

    struct Case {
        const char* name;
        std::string bytes;
    };
    // One byte over the limit, so the case fails for its size and nothing else.
    const std::string code(CustomIntegration::kMaximumCodeSize + 1, 'x');
    const auto record = [](PropertyList::Dictionary dictionary) {
        return PropertyList(std::move(dictionary)).toXML();
    };
    // Past the first two rows, each record breaks one rule and is otherwise complete, so a failure
    // points at that rule. Empty code is allowed, as the test of the missing identifier shows, so
    // the rows with empty code fail for their other field. The delay of 7200 is two hours in
    // seconds.
    const std::vector<Case> cases = {
        {"no property list", "not a property list"},
        {"an array", PropertyList(PropertyList::Array{PropertyList("a")}).toXML()},
        {"no name", record({{"code", "return [];"}})},
        {"an empty name", record({{"name", ""}, {"code", "return [];"}})},
        {"no code", record({{"name", "N"}})},
        {"code too large", record({{"name", "N"}, {"code", code}})},
        {"code not a text", record({{"name", "N"}, {"code", PropertyList(std::int64_t{5})}})},
        {"a pattern that does not compile",
         record({{"name", "N"}, {"code", ""}, {"urlPattern", "(unclosed"}})},
        {"a negative delay",
         record({{"name", "N"}, {"code", ""}, {"postLoadDelay", PropertyList(std::int64_t{-1})}})},
        {"a delay of hours",
         record({{"name", "N"}, {"code", ""}, {"postLoadDelay", PropertyList(std::int64_t{7200})}})},
        {"a bad version", record({{"name", "N"}, {"code", ""}, {"version", "one"}})},
        {"an origin that is not a flag",
         record({{"name", "N"}, {"code", ""}, {"isFromOnlineRegistry", "yes"}})},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path file = testkit::TemporaryHome::root() / "bad.lci";
        testkit::writeFile(file, test.bytes);
        EXPECT_THROW(CustomIntegrationRegistry::readIntegration(URL::fileURL(file)),
                     CustomIntegration::Error);
        // Built anew in each round, so it reads the folder as the rounds before left it and would
        // notice a bad record that had been written there.
        CustomIntegrationRegistry registry(folder);
        EXPECT_EQ(registry.importIntegration(URL::fileURL(file)), nullptr);
        EXPECT_EQ(names(registry), std::vector<std::string>{"Site"}) << "nothing is installed, nothing lost";
    }
    // A file that does not exist ends in the same kind of error as one that cannot be read as a
    // record.
    EXPECT_THROW(
        CustomIntegrationRegistry::readIntegration(URL::fileURL(testkit::TemporaryHome::root() / "none.lci")),
        CustomIntegration::Error);
}

TEST_F(CustomIntegrationRegistryTest, ARecordWithoutIdentifierGetsItsOwn) {
    // The code is empty but present, because a record without it is refused.
    const std::string bytes = PropertyList(PropertyList::Dictionary{{"name", "N"}, {"code", ""}}).toXML();
    const auto first = CustomIntegration::decode(std::string_view(bytes));
    const auto second = CustomIntegration::decode(std::string_view(bytes));
    EXPECT_FALSE(first.identifier.empty());
    // The same bytes decoded twice give two identifiers, so two such records would not take each
    // other's place in a registry.
    EXPECT_NE(first.identifier, second.identifier);
    EXPECT_EQ(first.version, (CustomIntegration::Version{1, 0, 0}));
    EXPECT_EQ(first.postLoadDelay, 0);
}

TEST_F(CustomIntegrationRegistryTest, ThePatternServesPagesThroughTheBoundedMatcher) {
    struct Case {
        const char* pattern;
        const char* page;
        bool matches;
    };
    const Case cases[] = {
        {"^https://site\\.example/watch/", "https://site.example/watch/1", true},
        {"^https://site\\.example/watch/", "HTTPS://SITE.EXAMPLE/watch/1", true},  // regardless of case
        {"^https://site\\.example/watch/", "https://other.example/watch/1", false},
        {"", "https://site.example/", false},           // an empty pattern serves nothing
        {"(unclosed", "https://site.example/", false},  // nor does a broken one
        // Catastrophic backtracking: the matcher gives up, which is no match.
        {"^(a+)+$",
         "https://x/"
         "?q=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
         false},
    };
    CustomIntegrationRegistry registry(folder);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern);
        CustomIntegration integration;
        integration.name = "N";
        integration.setUrlRegex(test.pattern);
        EXPECT_EQ(integration.matches(enginetest::url(test.page)), test.matches);
    }
    registry.importIntegration(sample("s", "site"));
    // This overload looks a record up by the page it serves, not by its identifier, and gives null
    // when no pattern matches.
    auto found = registry.integration(enginetest::url("https://site.example/watch/9"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identifier, "s");
    EXPECT_EQ(registry.integration(enginetest::url("https://elsewhere.example/")), nullptr);
}

TEST_F(CustomIntegrationRegistryTest, LogMessagesReachTheHandlerOnTheMainThread) {
    auto& log = CustomIntegration::Log::shared();
    // The handler captures a local vector and the log outlives the test, so this guard puts in a
    // handler that ignores messages on every way out, a failed assertion included.
    struct Restore {
        ~Restore() {
            CustomIntegration::Log::shared().handler = [](const std::string&) {};
        }
    } restore;
    std::vector<std::pair<std::string, bool>> heard;
    log.handler = [&](const std::string& message) {
        heard.emplace_back(message, DispatchQueue::isMainThread());
    };
    log.log("on main");
    std::thread([&] { log.log("from a worker"); }).join();
    // The worker has ended by now, but its message still has to be handed to the main thread, so
    // the main loop must run before it can be heard.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[0], (std::pair<std::string, bool>{"on main", true}));
    EXPECT_EQ(heard[1], (std::pair<std::string, bool>{"from a worker", true}));
}
