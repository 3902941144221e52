/*
 * Checks how a published list of integrations is decoded, fetched, installed from and used for
 * updates. The first tests work on bytes and single entries alone; the later ones use a fixture
 * that points the shared registry at a local server through a preference. There, completions
 * arrive through the main loop, so a test starts an operation and then runs the loop until its
 * result is set. The registry and the preferences are process-wide, and the fixture resets them
 * around each test.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

namespace {

using Registry = CustomIntegrationsOnlineRegistry;
using Entry = Registry::Entry;

// Derives the fields from one name, so entry("clips", ...) has the file "clips.lci" and the
// identifier "UUID-clips". Tests rely on both when they serve files and look up what was
// installed. The values are positional and all text, so two swapped ones would still compile.
Entry entry(const std::string& name, const std::string& pattern) {
    return Entry{name,
                 name + ".example",
                 "https://" + name + ".example/watch/1",
                 "Videos of " + name,
                 name + ".lci",
                 "UUID-" + name,
                 "2024-03-15",
                 pattern,
                 "1.2.0"};
}

std::string registryFile(const std::vector<Entry>& entries) {
    PropertyList::Array array;
    for (const auto& item : entries) {
        array.emplace_back(item.dictionaryRepresentation());
    }
    return PropertyList(std::move(array)).toXML();
}

URL link(const std::string& text) {
    return *URL::fromString(text);
}

// ---- Reading a registry ----

TEST(CustomIntegrationsOnlineRegistryFile, EntriesKeepTheFileOrderInEitherFormat) {
    const std::vector<Entry> entries = {entry("first", "first\\.example"),
                                        entry("second", "second\\.example")};
    EXPECT_EQ(Registry::decodeRegistry(registryFile(entries)), entries);

    PropertyList::Array array;
    for (const auto& item : entries) {
        auto dictionary = item.dictionaryRepresentation();
        // Set on top of a complete entry, so decoding must give the same entries as before, now
        // from the binary format as well.
        dictionary.set("unknownKey", PropertyList(std::int64_t{7}));  // other keys are ignored
        array.emplace_back(std::move(dictionary));
    }
    const auto binary = PropertyList(std::move(array)).toBinary();
    EXPECT_EQ(Registry::decodeRegistry(std::string(binary.begin(), binary.end())), entries);
    // An empty array is a valid registry with no entries, whereas no bytes at all are refused in
    // the next test.
    EXPECT_TRUE(Registry::decodeRegistry(PropertyList(PropertyList::Array{}).toXML()).empty());
}

TEST(CustomIntegrationsOnlineRegistryFile, ABrokenRegistryIsRefusedWhole) {
    // Builds a registry of one sound entry followed by one with a changed field; an empty value
    // removes the key instead. Since the sound entry comes first, a decoder that kept what it had
    // read so far would return it rather than throw.
    auto withField = [](const char* key, std::optional<PropertyList> value) {
        auto good = entry("good", "good").dictionaryRepresentation();
        auto bad = entry("bad", "bad").dictionaryRepresentation();
        if (value) {
            bad.set(key, *value);
        } else {
            bad.remove(key);
        }
        return PropertyList(PropertyList::Array{good, bad}).toXML();
    };
    // Exactly one entry over the limit. The encoded size is checked below, because a file over the
    // byte limit as well could be refused without its entries ever being counted.
    const auto manyBinary =
        PropertyList(PropertyList::Array(Registry::kMaximumEntryCount + 1,
                                         PropertyList(entry("a", "a").dictionaryRepresentation())))
            .toBinary();
    const std::string manyEntries(manyBinary.begin(), manyBinary.end());
    ASSERT_LE(manyEntries.size(), Registry::kMaximumRegistrySize) << "refused for its count, not its size";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no bytes", ""},
        {"an error page", "<html><body>404: Not Found</body></html>"},
        {"a dictionary at the root", PropertyList(entry("a", "a").dictionaryRepresentation()).toXML()},
        {"an entry that is no dictionary", PropertyList(PropertyList::Array{PropertyList("text")}).toXML()},
        {"a missing key", withField("version", std::nullopt)},
        {"a number for text", withField("integrationUUID", PropertyList(std::int64_t{12}))},
        {"a boolean for text", withField("supportedURLRegex", PropertyList(true))},
        {"an overlong field", withField("comment", std::string(Registry::kMaximumFieldSize + 1, 'x'))},
        {"too many entries", manyEntries},
        {"too many bytes", std::string(Registry::kMaximumRegistrySize + 1, ' ')},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Registry::decodeRegistry(c.bytes), Registry::Error) << c.name;
    }
}

TEST(CustomIntegrationsOnlineRegistryFile, TheUpdateDateIsLocalMidnightOrTheDistantPast) {
    // Built in the local time zone, so the expected moment shifts with the machine that runs the
    // test, just as the parsed date must.
    GDateTime* midnight = g_date_time_new_local(2024, 3, 15, 0, 0, 0);
    const auto expected =
        std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(midnight)));
    g_date_time_unref(midnight);
    auto dated = [](std::string text) {
        auto item = entry("a", "a");
        item.lastUpdateDateString = std::move(text);
        return item.lastUpdateDate();
    };
    EXPECT_EQ(dated("2024-03-15"), expected);
    // The text must have the exact form of four, two and two digits and name a real day: February
    // 2024 has 29 days, so the 30th is refused. "+024-03-15" has the right length but a sign in
    // place of a digit. The last two are real dates in the right form, yet they are also answered
    // with the distant past.
    for (const char* text : {"", "2024-3-15", "2024-02-30", "2024-13-01", "15.03.2024", "2024-03-15T00:00",
                             "+024-03-15", "0001-01-01", "9999-12-31"}) {
        EXPECT_EQ(dated(text), Registry::distantPast()) << text;
    }
}

// The queue manager's tests cover the bounded matcher itself; an entry uses it.
TEST(CustomIntegrationsOnlineRegistryFile, AnEntryMatchesLinksThroughTheBoundedMatcher) {
    const URL page = link("https://videos.example/watch?v=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!");
    // The pattern is in capitals and the link is not, so this passes only if matching ignores
    // case.
    EXPECT_TRUE(entry("a", "^HTTPS://VIDEOS\\.EXAMPLE/").canHandleURL(page));
    // The nested repeats can split the run of "a" in exponentially many ways, and the final "!"
    // makes every one of them fail. Without a bound, this call would in effect never return.
    EXPECT_FALSE(entry("a", "v=(a+)+$").canHandleURL(page)) << "runaway backtracking gives up";
    // Six characters longer than kMaximumFieldSize, the limit that decoding puts on a field.
    EXPECT_FALSE(entry("a", "videos" + std::string(Registry::kMaximumFieldSize, '.')).canHandleURL(page))
        << "an overlong pattern";
}

// ---- Fetching it ----

class CustomIntegrationsOnlineRegistryFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        Registry::resetSharedForTesting();
        // Set after the preferences are reset, since the reset would discard it. The base ends in
        // a slash, and file names are appended to it: "registry.plist" becomes
        // "/main/registry.plist".
        useBase(server.url("/main/"));
    }
    void TearDown() override {
        // Lets completions that are still queued run while the registry and the preferences they
        // may use are in place; only then are those reset.
        testkit::runMainLoopUntilIdle();
        Registry::resetSharedForTesting();
        ZRPreferences::resetSharedForTesting();
    }

    static void useBase(const std::string& base) {
        ZRPreferences::shared().set(Registry::kBaseAddressKey, base);
    }

    // The result of one reload, waited for.
    static std::optional<Registry::Result> reload() {
        std::optional<Registry::Result> result;
        // Stays true until reload() has returned. A completion called from inside reload() would
        // still see true and fail, so callers can count on finishing their own setup first. This
        // is checked for failures too, even ones that need no request.
        bool synchronous = true;
        Registry::shared().reload([&](const Registry::Result& answer) {
            EXPECT_FALSE(synchronous) << "the completion runs later than the call";
            result = answer;
        });
        synchronous = false;
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        return result;
    }

    testkit::TestServer server;
};

TEST_F(CustomIntegrationsOnlineRegistryFetch, ASuccessReplacesTheEntriesAndAFailureKeepsThem) {
    const std::vector<Entry> first = {entry("one", "one"), entry("two", "two")};
    server.serve("/main/registry.plist", registryFile(first), "text/plain");
    auto result = reload();
    ASSERT_TRUE(result);
    // The result holds either the entries or an error text; on failure the text is printed.
    ASSERT_TRUE(std::holds_alternative<std::vector<Entry>>(*result)) << std::get<std::string>(*result);
    EXPECT_EQ(std::get<std::vector<Entry>>(*result), first);
    EXPECT_EQ(Registry::shared().entries(), first);
    const auto requests = server.requests("/main/registry.plist");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().header("Cache-Control").value_or(""), "no-cache");

    // Shares no entry with the first list, so a reload that merged instead of replacing would
    // leave three entries rather than one.
    const std::vector<Entry> second = {entry("three", "three")};
    server.serve("/main/registry.plist", registryFile(second), "text/plain");
    result = reload();
    ASSERT_TRUE(result);
    EXPECT_EQ(Registry::shared().entries(), second) << "every reload asks the server again";

    struct Failure {
        const char* name;
        std::function<void()> arrange;
    };
    // The steps build on each other and run in this order. The insecure address changes the base,
    // so the next step sets it back before stopping the server; otherwise it would fail for the
    // address again. Stopping the server comes last because nothing can be served afterwards.
    const std::vector<Failure> failures = {
        {"an error page", [&] { server.respond("/main/registry.plist", 404, "404: Not Found"); }},
        {"an undecodable answer",
         [&] { server.serve("/main/registry.plist", "<plist><dict>", "text/plain"); }},
        {"an answer over the limit",
         [&] { server.servePattern("/main/registry.plist", Registry::kMaximumRegistrySize + 1); }},
        {"an address that is not secure", [&] { useBase("http://registry.example/main/"); }},
        {"a server that is gone",
         [&] {
             useBase(server.url("/main/"));
             server.stop();
         }},
    };
    for (const auto& failure : failures) {
        failure.arrange();
        result = reload();
        ASSERT_TRUE(result) << failure.name;
        ASSERT_TRUE(std::holds_alternative<std::string>(*result)) << failure.name;
        EXPECT_FALSE(std::get<std::string>(*result).empty()) << failure.name;
        // Compared after each failure, so the list from the last good reload has to survive all
        // five in a row.
        EXPECT_EQ(Registry::shared().entries(), second) << failure.name;
    }
}

TEST_F(CustomIntegrationsOnlineRegistryFetch, TheLaunchLooksAtTheRegistryOnce) {
    server.serve("/main/registry.plist", registryFile({entry("one", "one")}), "text/plain");
    Registry::initialize();
    // initialize() hands back no completion, so the wait watches for the entries to appear.
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return !Registry::shared().entries().empty(); },
                                          std::chrono::seconds(20)));
    EXPECT_EQ(server.requests("/main/registry.plist").size(), 1u);
}

// An integration file as the registry's repository holds it.
std::string integrationFile(const std::string& identifier, const std::string& name,
                            CustomIntegration::Version version) {
    // Leaves isFromOnlineRegistry unset, so a test that finds it true afterwards knows that
    // installing or updating set it.
    CustomIntegration integration;
    integration.identifier = identifier;
    integration.name = name;
    integration.code = "done([]);";
    integration.setUrlRegex("clips\\.example");
    integration.version = version;
    return PropertyList(integration.dictionaryRepresentation()).toXML();
}

TEST_F(CustomIntegrationsOnlineRegistryFetch,
       AnInstalledEntryComesFromTheRegistryAndAFailedOneIsNotInstalled) {
    struct Case {
        const char* name;
        std::string fileName;
        bool installs;
    };
    server.serve("/main/clips.lci", integrationFile("UUID-clips", "Clips", {1, 2, 0}));
    // The server answers this name with a web page, so the download itself works and the content
    // has to be refused.
    server.serve("/main/folder/page.lci", "<html>Not here</html>");
    // The case that installs must stay last: nothing is removed between cases, and the others
    // expect to find no integration under this identifier. Two of the refused names would lead to
    // the very file that is served, so they must be turned down for their form.
    const std::vector<Case> cases = {
        {"a missing file", "folder/page.lci", false},
        {"a name that leaves the repository", "../clips.lci", false},
        {"a name with a query", "clips.lci?x=1", false},
        {"an absolute name", "/main/clips.lci", false},
        {"the file", "clips.lci", true},
    };
    for (const auto& c : cases) {
        auto item = entry("clips", "clips");
        item.integrationFileName = c.fileName;
        // The outer optional tells whether the completion has run, the inner one holds its error.
        // Assigning an empty error still fills the outer one, so success is a set result without a
        // text.
        std::optional<std::optional<std::string>> result;
        Registry::shared().install(item, [&](const std::optional<std::string>& error) { result = error; });
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(20)))
            << c.name;
        EXPECT_EQ(!result->has_value(), c.installs) << c.name << ": " << result->value_or("");
        const auto installed = CustomIntegrationRegistry::shared().integration("UUID-clips");
        ASSERT_EQ(installed != nullptr, c.installs) << c.name;
        if (installed) {
            EXPECT_TRUE(installed->isFromOnlineRegistry);
            EXPECT_EQ(installed->name, "Clips");
        }
    }
    // "../clips.lci" taken relative to "/main/" would be "/clips.lci", so a request there would
    // mean that the name was followed before being refused.
    EXPECT_EQ(server.requests("/clips.lci").size(), 0u) << "nothing is asked outside the base";
}

TEST_F(CustomIntegrationsOnlineRegistryFetch, OnlyIntegrationsThatTheRegistryListsHigherAreUpdated) {
    auto& installed = CustomIntegrationRegistry::shared();
    // Installs an integration directly, without a download. The "Old" name shows later whether it
    // was replaced, because the served files use "New".
    auto add = [&](const std::string& identifier, CustomIntegration::Version version,
                   bool fromRegistry = true) {
        CustomIntegration integration;
        integration.identifier = identifier;
        integration.name = "Old " + identifier;
        integration.version = version;
        integration.isFromOnlineRegistry = fromRegistry;
        installed.importIntegration(integration);
    };
    add("UUID-newer", {1, 0, 0});
    add("UUID-older", {2, 0, 0});
    add("UUID-equal", {1, 4, 0});
    add("UUID-missing", {1, 0, 0});
    // Made or edited here: the user's own, whatever the registry lists.
    add("UUID-local", {1, 0, 0}, false);
    std::vector<Entry> entries;
    // Versions are compared by number, and absent parts count as zero: "1.4" equals 1.4.0 and
    // brings no update, while "3" is above 1.0.0. Against the installed versions, 1.0.1 is higher
    // than 1.0.0 and 1.9.9 is lower than 2.0.0. UUID-local is listed higher but did not come from
    // the registry, and UUID-absent is not installed.
    for (const auto& [identifier, version] :
         std::vector<std::pair<std::string, std::string>>{{"UUID-newer", "1.0.1"},
                                                          {"UUID-older", "1.9.9"},
                                                          {"UUID-equal", "1.4"},
                                                          {"UUID-missing", "3"},
                                                          {"UUID-local", "2.0.0"},
                                                          {"UUID-absent", "9.0.0"}}) {
        auto item = entry(identifier, identifier);
        // entry() would put a second "UUID-" in front, giving "UUID-UUID-newer", which matches
        // nothing installed. The file name needs no change, as it is already "UUID-newer.lci".
        item.integrationUUID = identifier;
        item.version = version;
        entries.push_back(item);
        // Every file says 9.0.0, whatever the list says, so a wrongly downloaded one would show up
        // as a replacement.
        server.serve("/main/" + identifier + ".lci",
                     integrationFile(identifier, "New " + identifier, {9, 0, 0}));
    }
    // Must follow the loop, which has just served a good file at this address.
    server.respond("/main/UUID-missing.lci", 404, "Not found");
    server.serve("/main/registry.plist", registryFile(entries), "text/plain");
    // update() works from the entries loaded here, so the list has to arrive first.
    ASSERT_TRUE(reload());

    // Guards errors between the completion and the wait below, so the test does not depend on
    // which thread the completion runs on.
    std::mutex mutex;
    std::optional<std::vector<std::string>> errors;
    Registry::shared().update([&](const std::vector<std::string>& met) {
        std::lock_guard lock(mutex);
        errors = met;
    });
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            // Taken anew for each check and released in between, so the completion can get the
            // lock while the loop runs.
            std::lock_guard lock(mutex);
            return errors.has_value() && installed.integration("UUID-newer")->name == "New UUID-newer";
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(errors->size(), 1u) << "the file that is missing";
    EXPECT_TRUE(installed.integration("UUID-newer")->isFromOnlineRegistry);
    for (const char* kept : {"UUID-older", "UUID-equal", "UUID-missing", "UUID-local"}) {
        EXPECT_EQ(installed.integration(kept)->name, std::string("Old ") + kept) << kept;
    }
    EXPECT_EQ(installed.integration("UUID-absent"), nullptr) << "an update installs nothing new";
    // The new version is the 9.0.0 in the downloaded file, not the 1.0.1 in the list.
    EXPECT_EQ(Registry::shared().updates(),
              (std::vector<Registry::Update>{{"UUID-newer", "New UUID-newer", "1.0.0", "9.0.0"}}))
        << "only the replacement is listed";
    // These are ruled out by comparing the list with what is installed, before any download.
    // UUID-missing is not among them because its file is requested and answered with 404.
    for (const char* untouched :
         {"/main/UUID-older.lci", "/main/UUID-equal.lci", "/main/UUID-absent.lci", "/main/UUID-local.lci"}) {
        EXPECT_TRUE(server.requests(untouched).empty()) << untouched;
    }
}

}  // namespace
