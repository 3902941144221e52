/*
 * Checks two sources of result lists: search engines described by JSON definitions, and the
 * document of top downloads. The offline tests hand text straight to the parsers and compare the
 * titles, links and errors that come out. The network tests point a definition or a preference at
 * a TestServer and run the blocking call on another thread. The list of available engines outlives
 * a single test, so the search fixture reloads it before and after each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRSearchEngine.h"
#include "LumoraCore/ZRTopDownloads.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "testkit/TestServer.h"

namespace fs = std::filesystem;

namespace {

// Two kinds of placeholder meet here: {query} takes the search text, and {/pointer} is a JSON
// pointer into one element of the array that "results" points to. An element {"id": "1", "name":
// "One"} under /data/items gives the title One and a link ending in watch/1.
const char* kDefinition = R"({
  "identifier": "example",
  "name": "Example Videos",
  "queryURL": "https://example.com/api?q={query}",
  "results": "/data/items",
  "fields": {
    "url": "https://example.com/watch/{/id}",
    "title": "{/name}",
    "previewImageURL": "{/thumbnail}",
    "detailText": "{/channel/name}",
    "duration": "{/seconds}"
  }
})";

std::string definitionWith(const std::string& queryURL) {
    std::string text = kDefinition;
    const std::string from = "https://example.com/api?q={query}";
    // The text searched for must stay equal to the queryURL in kDefinition. If they drift apart,
    // find returns npos and replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), queryURL);
    return text;
}

// Reduces results to their titles, so one comparison checks count, order and content together.
std::vector<std::string> titles(const ZRSearchResultList& results) {
    std::vector<std::string> list;
    for (const auto& result : results) {
        list.push_back(result->title);
    }
    return list;
}

class SearchEngineTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ZRSearchEngine::reloadAvailableSearchEngines();
    }
    // The reverse of SetUp: the engines are reloaded while the base fixture is still in place, so
    // definitions from this test do not reach the next.
    void TearDown() override {
        ZRSearchEngine::reloadAvailableSearchEngines();
        EngineTest::TearDown();
    }
    // Goes straight from text to engine, past the definitions folder and the list of enabled
    // engines. A refused definition throws from here.
    static std::shared_ptr<ZRSearchEngine> engine(const std::string& text = kDefinition) {
        return ZRSearchEngine::make<ZRSearchEngine>(ZRSearchEngine::parseDefinition(text));
    }
    // This writes the file and nothing more, so a test must ask for the engines after its last
    // write, or reload them.
    static void writeUserDefinition(const std::string& file, const std::string& text) {
        testkit::writeFile(ZRSearchEngine::userDefinitionsFolder() / file, text);
    }
};

TEST_F(SearchEngineTest, DefinitionsThatCannotBeUsedAreRefusedWithTheReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    // The reason is a part of the expected message, which also pins the order of the checks. The
    // third text lacks an identifier and has empty fields too, yet the identifier is reported. The
    // last one is blank and one character over the limit, and must be refused for its size before
    // its content matters.
    const std::vector<Case> cases = {
        {"", "no JSON object"},
        {"[1, 2]", "no JSON object"},
        {R"({"name": "A", "queryURL": "https://a.com/?q={query}", "fields": {}})", "\"identifier\""},
        {R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/search",
             "fields": {"url": "{/u}", "title": "{/t}"}})",
         "{query}"},
        {R"({"identifier": "a", "name": "A", "queryURL": "file:///etc/passwd?{query}",
             "fields": {"url": "{/u}", "title": "{/t}"}})",
         "http or https"},
        {R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/?q={query}", "results": "data",
             "fields": {"url": "{/u}", "title": "{/t}"}})",
         "JSON pointer"},
        {R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/?q={query}",
             "fields": {"url": "{/u}"}})",
         "\"title\""},
        {R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/?q={query}",
             "fields": {"url": "{/u", "title": "{/t}"}})",
         "never closed"},
        {R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/?q={query}",
             "fields": {"url": 7, "title": "{/t}"}})",
         "no text"},
        {std::string(ZRSearchEngine::kMaximumDefinitionSize + 1, ' '), "too large"},
    };
    for (const auto& c : cases) {
        try {
            // Just ZRSearchEngine::Error is caught below, so an exception of the JSON library that
            // leaks out fails the test.
            ZRSearchEngine::parseDefinition(c.text);
            // The cut keeps the oversized definition from filling the log.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 200);
        } catch (const ZRSearchEngine::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.text.substr(0, 200) << " -> " << error.what();
        }
    }
}

TEST_F(SearchEngineTest, TheQueryIsEncodedIntoItsPlace) {
    // A bare & would begin a second parameter and a bare % would read as the start of an escape,
    // so both must be encoded along with the space and the slash.
    EXPECT_EQ(engine()->queryURL("cats & dogs/100%"), "https://example.com/api?q=cats%20%26%20dogs%2F100%25");
}

TEST_F(SearchEngineTest, EachResultTakesItsFieldsFromItsElement) {
    // Six elements give three results. The ones with no id, an empty name or an array as name are
    // dropped without harming their neighbours, and the spaces around "First" are trimmed.
    const auto results = engine()->resultsFromAnswer(R"({"data": {"items": [
        {"id": "a b/c", "name": "  First  ", "thumbnail": "https://img.example.com/1.jpg",
         "channel": {"name": "Channel"}, "seconds": 125},
        {"id": 42, "name": "Second", "thumbnail": "javascript:void", "seconds": "90.5"},
        {"name": "No id"},
        {"id": "x", "name": ""},
        {"id": "y", "name": ["not", "text"]},
        {"id": "z", "name": "Third", "seconds": "soon", "channel": {"name": 3}}
    ]}})");
    ASSERT_EQ(titles(results), (std::vector<std::string>{"First", "Second", "Third"}));
    // The slash becomes %2F, so the id stays a single path segment.
    EXPECT_EQ(results[0]->url->absoluteString(), "https://example.com/watch/a%20b%2Fc")
        << "a value inside a link template is encoded";
    // This template is nothing but its placeholder, so the value is taken as the whole link and is
    // not encoded.
    EXPECT_EQ(results[0]->previewImageURL->absoluteString(), "https://img.example.com/1.jpg");
    EXPECT_EQ(results[0]->detailText, std::optional<std::string>("Channel"));
    EXPECT_EQ(results[0]->duration, 125);
    EXPECT_EQ(results[0]->searchEngine->displayName(), "Example Videos");
    EXPECT_EQ(results[1]->url->absoluteString(), "https://example.com/watch/42");
    EXPECT_EQ(results[1]->previewImageURL, std::nullopt) << "only web links are loaded as pictures";
    // The duration came as the text "90.5" and counts like a number, while "soon" in the next
    // result gives 0.
    EXPECT_EQ(results[1]->duration, 90.5);
    EXPECT_EQ(results[2]->duration, 0);
    EXPECT_EQ(results[2]->detailText, "3") << "a number is text as well";
}

TEST_F(SearchEngineTest, HostileAnswersGiveNothingOrABoundedList) {
    auto searchEngine = engine(R"({"identifier": "a", "name": "A", "queryURL": "https://a.com/?q={query}",
        "results": "/r", "fields": {"url": "{/u}", "title": "{/t}"}})");
    // Three ways to have no list are errors: an answer that is not JSON, an object where the array
    // should be, and a pointer that leads nowhere.
    EXPECT_THROW(searchEngine->resultsFromAnswer("<html>"), ZRSearchEngine::Error);
    EXPECT_THROW(searchEngine->resultsFromAnswer(R"({"r": {"u": "https://a.com/1"}})"),
                 ZRSearchEngine::Error);
    EXPECT_THROW(searchEngine->resultsFromAnswer(R"({"other": []})"), ZRSearchEngine::Error);
    // With the array in place, unusable elements are skipped quietly. The last one has 1 as its
    // link, which is text but no web link.
    EXPECT_TRUE(searchEngine->resultsFromAnswer(R"({"r": [1, "x", null, [], {"u": 1, "t": 2}]})").empty());
    const auto links = searchEngine->resultsFromAnswer(R"({"r": [
        {"u": "file:///etc/passwd", "t": "File"}, {"u": "lumora://ZROpenURL?url=x", "t": "Scheme"},
        {"u": "https://a.com/ok", "t": "Web"}]})");
    EXPECT_EQ(titles(links), std::vector<std::string>{"Web"}) << "results are web links only";

    std::string many = R"({"r": [)";
    // The comma goes before each entry but the first; a leading one would make the JSON invalid,
    // and the call would throw before the cap is reached.
    for (int i = 0; i < 10000; ++i) {
        many +=
            (i ? "," : "") + std::string(R"({"u": "https://a.com/)") + std::to_string(i) + R"(", "t": "T"})";
    }
    many += "]}";
    // This needs more entries than the cap, so a cap above 10000 would need a longer loop.
    EXPECT_EQ(searchEngine->resultsFromAnswer(many).size(), ZRSearchEngine::kMaximumResultsPerEngine);
}

TEST_F(SearchEngineTest, TheUsersDefinitionsFollowInFileOrderAndNoneIsEnabledAtFirst) {
    // Builds a complete definition in which just the identifier and the name vary, so those two
    // decide what the list holds.
    auto named = [](const std::string& identifier, const std::string& name) {
        return R"({"identifier": ")" + identifier + R"(", "name": ")" + name +
               R"(", "queryURL": "https://a.com/?q={query}", "fields": {"url": "{/u}", "title": "{/t}"}})";
    };
    // b.json is written before a.json, so the order of the list cannot come from the order of
    // writing.
    writeUserDefinition("b.json", named("second", "Second"));
    writeUserDefinition("a.json", named("first", "First"));
    writeUserDefinition("c.json", "{ broken");
    writeUserDefinition("d.txt", named("other", "Not a definition file"));
    writeUserDefinition("e.json", named("first", "First again"));

    // The reload in SetUp ran before these files existed, so the list has to be read on this call.
    auto engines = ZRSearchEngine::availableSearchEngines();
    // Five files leave two engines: c.json is broken, d.txt has the wrong extension, and e.json
    // shares its identifier with a.json.
    ASSERT_EQ(engines.size(), 2u);
    // The replacement takes over the earlier place. e.json sorts after b.json, yet its engine
    // still comes before "Second".
    EXPECT_EQ(engines[0]->displayName(), "First again") << "a later file with the same identifier replaces";
    EXPECT_EQ(engines[1]->displayName(), "Second");
    for (const auto& each : engines) {
        EXPECT_FALSE(each->isEnabled());
    }

    engines[1]->setEnabled(true);
    // The flag must be found again by the engines read after the reload, so it has to be stored
    // outside the old objects.
    ZRSearchEngine::reloadAvailableSearchEngines();
    engines = ZRSearchEngine::availableSearchEngines();
    EXPECT_FALSE(engines[0]->isEnabled());
    EXPECT_TRUE(engines[1]->isEnabled()) << "enabling is remembered";
    engines[1]->setEnabled(false);
    // Disabling removes the entry from the preference instead of storing a "false" for it.
    EXPECT_TRUE(ZRPreferences::shared().get(ZRSearchEngine::kEnabledSearchEnginesKey).empty());
}

// ---- Against a site ----

class SearchEngineNet : public SearchEngineTest {
protected:
    // The way the search controller asks: on a worker, never on the main thread.
    static ZRSearchResultList searchOnWorker(const ZRSearchEngine& site, const std::string& query) {
        // launch::async forces a new thread; the default policy could defer the call and run it
        // inside get() on the calling thread. get() waits for the end, so the references captured
        // by the lambda stay valid, and it passes on any exception.
        return std::async(std::launch::async, [&] { return site.search(query); }).get();
    }
};

TEST_F(SearchEngineNet, ASearchAsksTheSiteAndReadsItsAnswer) {
    testkit::TestServer server;
    server.serve("/api", R"({"data": {"items": [{"id": "1", "name": "One"}, {"id": "2", "name": "Two"}]}})",
                 "application/json");
    // The body is valid JSON, but the status alone must be enough to reject the answer.
    server.respond("/broken", 500, "{}");
    server.serve("/html", "<html></html>", "text/html");
    // A little over the limit, so the answer is refused for its length.
    server.servePattern("/huge", ZRSearchEngine::kMaximumAnswerSize + 1024);

    // The server's address is known only at run time, so the definition is filled in here.
    const auto site = engine(definitionWith(server.url("/api") + "?q={query}"));
    EXPECT_EQ(titles(searchOnWorker(*site, "two words")), (std::vector<std::string>{"One", "Two"}));
    ASSERT_EQ(server.requests("/api").size(), 1u);
    // The server reports the query still encoded, which shows the space was sent as %20.
    EXPECT_EQ(server.requests("/api")[0].query, "q=two%20words");

    // Unlike resultsFromAnswer, search does not throw here: a bad status, a page that is not JSON,
    // an answer that is too long and an unregistered path all end as an empty list.
    for (const char* path : {"/broken", "/html", "/huge", "/missing"}) {
        EXPECT_TRUE(searchOnWorker(*engine(definitionWith(server.url(path) + "?q={query}")), "x").empty())
            << path;
    }
}

// ---- Top downloads ----

class TopDownloadsTest : public enginetest::EngineTest {};

TEST_F(TopDownloadsTest, ADocumentOfTheWrongShapeIsIgnoredWhole) {
    // The values of an entry must be text. A number, null or array in one entry discards the whole
    // document, good entries included. A missing title alone would not do so, as the next test
    // shows; in the fourth document it is the number under "n".
    const std::vector<std::string> ignored = {
        "",
        "{}",
        R"({"url": "https://example.com/a.mp4", "title": "A"})",
        R"([{"url": "https://example.com/a.mp4", "title": "A"}, {"url": "https://example.com/b.mp4", "n": 1}])",
        R"([{"url": "https://example.com/a.mp4", "title": "A"}, "text"])",
        R"([{"url": "https://example.com/a.mp4", "title": null}])",
        R"([{"url": ["https://example.com/a.mp4"], "title": "A"}])",
        R"([[]])",
    };
    for (const auto& document : ignored) {
        EXPECT_EQ(ZRTopDownloads::resultsFromDocument(document), std::nullopt) << document;
    }
    const auto empty = ZRTopDownloads::resultsFromDocument("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty()) << "an empty array is an empty list, not a failure";
}

TEST_F(TopDownloadsTest, EntriesTheEngineHandlesBecomeResultsInOrder) {
    // Entries of the right shape that cannot be used are skipped one by one: a page no downloader
    // takes, a missing link or title, and text that is no link. Six entries leave A and D.
    const auto results = ZRTopDownloads::resultsFromDocument(R"([
        {"url": "https://example.com/a.mp4", "title": "A", "preview_image_url": "https://img.example.com/a.jpg",
         "extra": "ignored"},
        {"url": "https://example.com/page.html", "title": "Unsupported"},
        {"title": "No link"},
        {"url": "https://example.com/c.mp4"},
        {"url": "not a link", "title": "Bad"},
        {"url": "https://example.com/d.mp4", "title": "D", "preview_image_url": ""}
    ])");
    ASSERT_TRUE(results);
    ASSERT_EQ(titles(*results), (std::vector<std::string>{"A", "D"}));
    // Classes are compared by the address of their descriptor, so classDescriptor() must return
    // the same object on each call.
    EXPECT_EQ((*results)[0]->downloaderClass, &HTTPDirectDownloader::classDescriptor());
    // These results do not come from a search, so code that shows them must expect a null engine.
    EXPECT_EQ((*results)[0]->searchEngine, nullptr);
    EXPECT_EQ((*results)[0]->previewImageURL->absoluteString(), "https://img.example.com/a.jpg");
    EXPECT_EQ((*results)[1]->previewImageURL, std::nullopt);

    std::string many = "[";
    for (int i = 0; i < 5000; ++i) {
        many += (i ? "," : "") + std::string(R"({"url": "https://example.com/)") + std::to_string(i) +
                R"(.mp4", "title": "T"})";
    }
    many += "]";
    // The loop has to make more entries than kMaximumEntries for the cap to show.
    EXPECT_EQ(ZRTopDownloads::resultsFromDocument(many)->size(), ZRTopDownloads::kMaximumEntries);
}

TEST_F(TopDownloadsTest, OnlyYouTubeLinksLoseTheirPlaylist) {
    struct Case {
        const char* link;
        const char* expected;
    };
    // The parameter is cut from "&list=" up to the next &, so the index after it survives. A list
    // that follows the ? stays, as do links to another site and links whose host is written in
    // capitals.
    const std::vector<Case> cases = {
        {"https://www.youtube.com/watch?v=abc&list=PL123&index=2",
         "https://www.youtube.com/watch?v=abc&index=2"},
        {"https://www.youtube.com/watch?v=abc&list=PL123", "https://www.youtube.com/watch?v=abc"},
        {"https://www.youtube.com/watch?list=PL123&v=abc", "https://www.youtube.com/watch?list=PL123&v=abc"},
        {"https://vimeo.com/watch?v=abc&list=PL123&index=2",
         "https://vimeo.com/watch?v=abc&list=PL123&index=2"},
        {"https://www.YOUTUBE.com/watch?v=abc&list=PL1", "https://www.YOUTUBE.com/watch?v=abc&list=PL1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRTopDownloads::linkWithoutPlaylist(c.link), c.expected) << c.link;
    }
}

class TopDownloadsNet : public enginetest::EngineTest {
protected:
    // Keeps the optional, so a failed read can be told from an empty list.
    static std::optional<ZRSearchResultList> fetchOnWorker() {
        return std::async(std::launch::async, [] { return ZRTopDownloads::fetch(); }).get();
    }
};

TEST_F(TopDownloadsNet, TheDocumentIsReadFromTheStatisticsService) {
    testkit::TestServer server;
    server.serve("/lumora/usage/v3/", R"([{"url": "https://example.com/a.mp4", "title": "A"}])",
                 "application/json");
    // fetch takes no arguments and finds its server through this preference, so it must be set
    // first. The path lumora/usage/v3/ is appended to the address.
    ZRPreferences::shared().set(ZRTopDownloads::kStatisticsAddressKey, server.url("/"));
    const auto results = fetchOnWorker();
    ASSERT_TRUE(results);
    EXPECT_EQ(titles(*results), std::vector<std::string>{"A"});
    ASSERT_EQ(server.requests().size(), 1u);
    // One request with an empty query: the read sends no parameters along.
    EXPECT_EQ(server.requests()[0].query, "");

    // "[]" would parse as a good empty list, so nullopt can come only from the status.
    server.respond("/lumora/usage/v3/", 503, "[]");
    EXPECT_EQ(fetchOnWorker(), std::nullopt) << "a failed read leaves the list as it was";
    // One byte over the limit is enough to refuse the document.
    server.servePattern("/lumora/usage/v3/", ZRTopDownloads::kMaximumDocumentSize + 1);
    EXPECT_EQ(fetchOnWorker(), std::nullopt);
    // An address that is not a web address gives the same nullopt as a failed request.
    ZRPreferences::shared().set(ZRTopDownloads::kStatisticsAddressKey, std::string("file:///etc"));
    EXPECT_EQ(fetchOnWorker(), std::nullopt);
}

}  // namespace
