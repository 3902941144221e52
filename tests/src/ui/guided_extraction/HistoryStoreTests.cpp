/*
 * Runs the page history against a real SQLite file in a temporary home: recording visits, exact
 * lookup, search, expiry, and opening files that are damaged, blocked or of an earlier layout.
 * What reached the disk is checked by opening a second store on the same path or by reading the
 * database directly. Dates are passed in, so order and expiry don't depend on the clock. Several
 * tests count all items, so each needs to start without a history file.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRUGEHistory.h"

using apptest::url;
namespace fs = std::filesystem;

namespace {

using History = ZRUGEHistoryController;
using Date = History::Date;
using std::chrono::milliseconds;

// A fixed moment in milliseconds. Tests place visits at small offsets from it, which makes the
// order of results exact.
const Date kNow = Date(milliseconds(1'800'000'000'000));

class HistoryStore : public ::testing::Test {
protected:
    // Where a store built without a path is expected to keep its file. The tests that plant a file
    // beforehand rely on this being the same place.
    static fs::path file() { return testkit::TemporaryHome::root() / "home/.local/share/lumora/UGEHistory"; }

    // Keeps the order of the items, so comparisons also check that the newest comes first.
    static std::vector<std::string> addresses(const std::vector<History::HistoryItem>& items) {
        std::vector<std::string> found;
        for (const auto& item : items) {
            found.push_back(item.urlString);
        }
        return found;
    }
};

TEST_F(HistoryStore, AVisitMakesAnItemAndLaterVisitsCountAndMoveIt) {
    History history;
    EXPECT_EQ(history.path(), file());
    const auto page = url("https://Video.Example.test/watch?v=1#t=3");

    const auto first = history.visit(page, "First title", kNow - milliseconds(5000));
    ASSERT_TRUE(first);
    // The host is written in mixed case, and the expected values are taken from the URL object, so
    // the test doesn't settle whether that case is kept.
    EXPECT_EQ(first->host, page.host().value_or("?")) << "as the URL reports it";
    EXPECT_EQ(first->urlString, page.absoluteString());
    EXPECT_EQ(first->pageTitle, "First title");
    EXPECT_EQ(first->lastAccessDate, kNow - milliseconds(5000));
    EXPECT_EQ(first->visitCount, 1);

    // A later visit to the same address updates the date and the count of the existing row;
    // identifier and title stay as they were.
    const auto second = history.visit(page, "Another title", kNow);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->identifier, first->identifier);
    EXPECT_EQ(second->pageTitle, "First title") << "the first visit's title stays";
    EXPECT_EQ(second->lastAccessDate, kNow);
    EXPECT_EQ(second->visitCount, 2);
    EXPECT_EQ(history.items().size(), 1u);

    // A page first seen without a title takes the first one it gets.
    const auto bare = url("file:///tmp/page.html");
    // A file address has no host, which is stored as an empty string. The empty title is filled by
    // the first real one, "Named", and then stays fixed like any other.
    EXPECT_EQ(history.visit(bare, "", kNow)->host, "");
    EXPECT_EQ(history.visit(bare, "Named", kNow)->pageTitle, "Named");
    EXPECT_EQ(history.visit(bare, "Renamed", kNow)->pageTitle, "Named");
}

TEST_F(HistoryStore, VisitsSurviveANewStoreAndTheFileIsTheUsersAlone) {
    {
        // The inner scope destroys this store first, so what is checked below comes from the file
        // and not from an open object.
        History history;
        history.visit(url("https://a.test/"), "A", kNow);
    }
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives nobody else access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    History again;
    const auto item = again.item(url("https://a.test/"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->pageTitle, "A");
    EXPECT_EQ(item->lastAccessDate, kNow);
}

TEST_F(HistoryStore, TwoQuickVisitsOfOnePageMakeOneRow) {
    // Two windows over one file, each recording the same load before either
    // has seen the other's row.
    History one;
    History other;
    const auto page = url("https://quick.test/page");
    // Both stores look the page up before either writes, so each has seen that there is no row. A
    // visit that trusted this earlier answer would try to add a second one.
    EXPECT_FALSE(one.item(page));
    EXPECT_FALSE(other.item(page));
    one.visit(page, "Quick", kNow);
    other.visit(page, "Quick", kNow);
    one.visit(page, "Quick", kNow);

    // Counts the rows over a separate read-only connection, independent of what either store
    // believes. The visit count of 3 then shows that the visit made through the other store was
    // added to the same row.
    SQLite::Database database(file(), SQLite::OPEN_READONLY);
    EXPECT_EQ(database.execAndGet("SELECT count(*) FROM ZRHistoryItem").getInt(), 1);
    EXPECT_EQ(one.item(page)->visitCount, 3);
}

// Lookup is stricter than search: the case of the path, a fragment, a query value, a trailing
// slash or a missing query each make a different page.
TEST_F(HistoryStore, LookupComparesTheWholeAddressExactly) {
    History history;
    history.visit(url("https://exact.test/Path?q=1"), "Exact", kNow);
    ASSERT_TRUE(history.item(url("https://exact.test/Path?q=1")));
    for (const char* other :
         {"https://exact.test/path?q=1", "https://exact.test/Path?q=1#f", "https://exact.test/Path?q=2",
          "https://exact.test/Path/?q=1", "https://exact.test/Path"}) {
        EXPECT_FALSE(history.item(url(other))) << other;
    }
}

TEST_F(HistoryStore, SearchFoldsCaseAndDiacriticsAndTakesWildcardsAndQuotesLiterally) {
    History history;
    const Date t = kNow;
    // The visits run from 9 down to 2 milliseconds before now, so later lines are newer. That is
    // why the single quote finds the inject.test page before the quotes.test one.
    history.visit(url("https://cafe.test/menu"), "Le Café du Coin", t - milliseconds(9));
    history.visit(url("https://shop.test/sale?off=50%25"), "50% off", t - milliseconds(8));
    history.visit(url("https://shop.test/a_b"), "under_score", t - milliseconds(7));
    history.visit(url("https://shop.test/axb"), "underXscore", t - milliseconds(6));
    history.visit(url("https://quotes.test/q"), "It's a \"quoted\" title", t - milliseconds(5));
    history.visit(url("https://back.test/s"), "back\\slash", t - milliseconds(4));
    history.visit(url("https://naive.test/"), "NAÏVE Straße", t - milliseconds(3));
    history.visit(url("https://inject.test/"), "'); DROP TABLE ZRHistoryItem; --", t - milliseconds(2));

    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // Folding drops accents and turns ß into ss, so STRASSE finds Straße. Taken as wildcards, %
    // would match all eight pages and a_b would also match axb. Blank queries find nothing, yet
    // blanks next to text are kept: the title ends in "Coin", so "coin " has no match.
    const std::vector<Case> cases = {
        {"café", {"https://cafe.test/menu"}},
        {"CAFE", {"https://cafe.test/menu"}},
        {"du coin", {"https://cafe.test/menu"}},
        {"DU CÓIN", {"https://cafe.test/menu"}},
        {"naive", {"https://naive.test/"}},
        {"naïve", {"https://naive.test/"}},
        {"STRASSE", {"https://naive.test/"}},
        {"0% o", {"https://shop.test/sale?off=50%25"}},
        {"%", {"https://shop.test/sale?off=50%25"}},
        {"a_b", {"https://shop.test/a_b"}},
        {"r_s", {"https://shop.test/a_b"}},
        {"_", {"https://shop.test/a_b"}},
        {"it's", {"https://quotes.test/q"}},
        {"\"quoted\"", {"https://quotes.test/q"}},
        {"'", {"https://inject.test/", "https://quotes.test/q"}},
        {"k\\s", {"https://back.test/s"}},
        {"drop table", {"https://inject.test/"}},
        {"no such page", {}},
        {"", {}},
        {"  \t\n", {}},
        {"coin ", {}},  // the blank after the text counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addresses(history.search(c.query, 10)), c.expected) << "query: " << c.query;
    }
    // One title holds an SQL statement that would drop the table. All eight pages being there
    // shows it was stored and searched as plain text.
    EXPECT_EQ(history.items().size(), 8u) << "nothing was dropped";
}

// Hosts are tried first, then addresses, then titles, and the first of these with a match supplies
// the whole result. "tube" therefore finds two hosts and leaves out the page with it in the path
// and the one with it in the title.
TEST_F(HistoryStore, SearchTriesHostThenAddressThenTitleAndNeverMixes) {
    History history;
    history.visit(url("https://tube.test/one"), "One", kNow - milliseconds(3));
    history.visit(url("https://other.test/tube"), "Two", kNow - milliseconds(2));
    history.visit(url("https://third.test/x"), "Tube three", kNow - milliseconds(1));
    history.visit(url("https://www.tube.test/four"), "Four", kNow);

    struct Case {
        const char* query;
        std::size_t maxCount;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"tube", 10, {"https://www.tube.test/four", "https://tube.test/one"}},
        {"TUBE", 1, {"https://www.tube.test/four"}},
        {"tube", 0, {}},
        {"/tube", 10, {"https://other.test/tube", "https://tube.test/one"}},
        {"e thr", 10, {"https://third.test/x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addresses(history.search(c.query, c.maxCount)), c.expected)
            << "query: " << c.query << ", at most " << c.maxCount;
    }
}

TEST_F(HistoryStore, ExpiryDeletesWhatWasLastVisitedMoreThanThirtyDaysAgo) {
    History history;
    const Date cutoff = kNow - History::kMaximumAge;
    // The boundary is tested to the millisecond: a page exactly at the maximum age stays, and one
    // a millisecond older goes.
    history.visit(url("https://old.test/"), "Old", cutoff - milliseconds(1));
    history.visit(url("https://edge.test/"), "Edge", cutoff);
    history.visit(url("https://new.test/"), "New", kNow);
    // Visited long ago, but again since.
    history.visit(url("https://back.test/"), "Back", cutoff - std::chrono::hours(24));
    // The second visit moves the page's date to an hour ago. Expiry goes by the last visit, so the
    // first one no longer matters.
    history.visit(url("https://back.test/"), "Back", kNow - std::chrono::hours(1));

    history.clearOldEntries(kNow);
    EXPECT_EQ(addresses(history.items()),
              (std::vector<std::string>{"https://new.test/", "https://back.test/", "https://edge.test/"}));

    History reopened;
    EXPECT_FALSE(reopened.item(url("https://old.test/"))) << "the deletion reached the file";

    reopened.clear();
    EXPECT_TRUE(reopened.items().empty());
    // A further store on the same file also finds nothing, so clear() emptied the file and not
    // just the store it was called on.
    EXPECT_TRUE(History().items().empty());
}

TEST_F(HistoryStore, ADamagedFileIsKeptAsideAndAFreshOneStarted) {
    const std::string damaged = "not a database, but someone's pages all the same";
    // No store has been opened yet, so the folder has to be made before the damaged file can be
    // written into it.
    fs::create_directories(file().parent_path());
    testkit::writeFile(file(), damaged);

    History history;
    // The fresh file takes over the usual name, which means the damaged one must have been moved
    // away and not overwritten.
    EXPECT_EQ(history.path(), file());
    EXPECT_TRUE(history.items().empty());
    history.visit(url("https://fresh.test/"), "Fresh", kNow);

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("UGEHistory.corrupt-")) {
            kept.push_back(entry.path());
        }
    }
    // Exactly one file was set aside. The test stops otherwise, since front() on an empty list
    // would be undefined.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testkit::readFile(kept.front()), damaged) << "what was there is kept as it was";

    History reopened;
    EXPECT_TRUE(reopened.item(url("https://fresh.test/"))) << "the fresh file is a working store";
}

TEST_F(HistoryStore, AFileThatCannotBeMadeLeavesAHistoryInMemory) {
    const fs::path blocked = testkit::TemporaryHome::root() / "blocked";
    fs::create_directories(blocked / "UGEHistory");  // a folder where the file should be
    History history(blocked / "UGEHistory");
    // An empty path tells that no file is behind this store. Visits, lookup and search go on
    // working for as long as the object lives.
    EXPECT_TRUE(history.path().empty());
    history.visit(url("https://memory.test/"), "Memory", kNow);
    EXPECT_TRUE(history.item(url("https://memory.test/")));
    EXPECT_EQ(history.search("memory", 10).size(), 1u);
}

// Searches narrow through a trigram index when a text's matches are few and
// walk the pages by date when they are many; both must find what a plain
// scan finds, also after titles change and pages go.
TEST_F(HistoryStore, SearchFindsWhatAPlainScanFindsForRareAndCommonTexts) {
    History history;
    struct Page {
        std::string address, title;
        Date date;
    };
    // A plain copy of what the store should hold. Every change made to the store below is repeated
    // here, so the two can be compared.
    std::vector<Page> pages;
    for (int i = 0; i < 700; ++i) {
        // "common" is in 600 titles, "rare" in 7; dates are not in adding order.
        const std::string title = (i % 100 == 0 ? std::string("Rare ") : std::string()) +
                                  (i < 600 ? "Common clip " : "Other clip ") + std::to_string(i);
        // 7919 and 1000 share no factor, so the 700 offsets all differ: page 1 is 919 ms old, page
        // 2 is 838. Every ninth page starts without a title, and the 50 hosts get 14 pages each.
        pages.push_back({"https://host" + std::to_string(i % 50) + ".test/v/" + std::to_string(i),
                         i % 9 == 0 ? std::string() : title, kNow - milliseconds((i * 7919) % 1000)});
        history.visit(url(pages.back().address), pages.back().title, pages.back().date);
    }
    // Titleless pages get theirs later; the index must follow.
    for (int i = 0; i < 700; i += 9) {
        pages[i].title = "Late title " + std::to_string(i);
        // The date is the same as in the first visit, so only the title changes and the page keeps
        // its place in the order.
        history.visit(url(pages[i].address), pages[i].title, pages[i].date);
    }
    // Passing this moment puts the cutoff at 500 ms before kNow. Page 500 is exactly that old and
    // stays, while page 400, at 600 ms, goes. The next line applies the same strict comparison to
    // the copy.
    history.clearOldEntries(kNow + History::kMaximumAge - milliseconds(500));
    std::erase_if(pages, [](const Page& page) { return page.date < kNow - milliseconds(500); });
    ASSERT_EQ(history.items().size(), pages.size());

    const auto plain = [&](const std::string& query) {
        const auto fold = [](std::string text) {
            // Lowering single bytes is enough here, because the titles, addresses and queries of
            // this test are ASCII. The unsigned parameter matters, as tolower() is undefined for
            // negative values.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return text;
        };
        // Follows the order of the store's search, host then address then title, and returns at
        // the first field that has a match.
        for (auto field : {0, 1, 2}) {
            std::vector<const Page*> found;
            for (const Page& page : pages) {
                const std::string host = page.address.substr(8, page.address.find('/', 8) - 8);
                const std::string& text = field == 0 ? host : field == 1 ? page.address : page.title;
                if (fold(text).find(fold(query)) != std::string::npos) {
                    found.push_back(&page);
                }
            }
            if (!found.empty()) {
                // Of equal dates, the page added later first.
                std::sort(found.begin(), found.end(), [](const Page* a, const Page* b) {
                    // Both pointers lead into the same vector, so the higher one is the page added
                    // later.
                    return a->date != b->date ? a->date > b->date : a > b;
                });
                std::vector<std::string> result;
                // The limit of 10 has to equal the one given to search() below, or long results
                // would differ in length.
                for (std::size_t k = 0; k < found.size() && k < 10; ++k) {
                    result.push_back(found[k]->address);
                }
                return result;
            }
        }
        return std::vector<std::string>();
    };
    // "c" and "cl" are shorter than a trigram, so such an index can't narrow them. "zzz" covers a
    // text found nowhere, and "/v/69" one found in addresses but in no host.
    for (const char* query : {"common", "COMMON CLIP 5", "rare", "rare other", "late title", "late title 63",
                              "host4", "host49.test", "/v/69", "clip", "c", "cl", "zzz", "other clip 650"}) {
        const auto found = history.search(query, 10);
        EXPECT_EQ(addresses(found), plain(query)) << "query: " << query;
    }
    // A long list is whole, past any cut-off of the index's candidates.
    EXPECT_EQ(history.search("common", 700).size(),
              static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](const Page& page) {
                  // Counted from the copy, since expiry and the late titles have left fewer than
                  // 600 pages with this word. No address contains it, so the search gets its
                  // result from the titles.
                  return page.title.find("Common") != std::string::npos;
              })));
    history.clear();
    // Asks for a common and a rare text once more, so that both ways of searching are seen to be
    // empty after clear().
    EXPECT_TRUE(history.search("common", 10).empty());
    EXPECT_TRUE(history.search("rare", 10).empty());
}

TEST_F(HistoryStore, AFileOfTheFirstLayoutIsUpgradedAndItsPagesAreFound) {
    fs::create_directories(file().parent_path());
    {
        // Writes the earlier layout by hand. The scope closes this connection before the store
        // opens the file.
        SQLite::Database earlier(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The folded columns are filled in here because no store writes this row. user_version is
        // 1, and apart from the UNIQUE address the file has no index, so one for searching has to
        // be built from existing rows.
        earlier.exec(
            "CREATE TABLE ZRHistoryItem (id INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT NOT NULL DEFAULT '',"
            " lastAccessDate INTEGER NOT NULL, pageTitle TEXT NOT NULL DEFAULT '', urlString TEXT NOT NULL "
            "UNIQUE,"
            " visitCount INTEGER NOT NULL DEFAULT 1, hostFolded TEXT NOT NULL DEFAULT '',"
            " urlFolded TEXT NOT NULL DEFAULT '', titleFolded TEXT NOT NULL DEFAULT '');"
            "INSERT INTO ZRHistoryItem (host, lastAccessDate, pageTitle, urlString, visitCount, hostFolded,"
            " urlFolded, titleFolded) VALUES ('kept.test', 1800000000000, 'Kept Lecture',"
            " 'https://kept.test/lecture', 3, 'kept.test', 'https://kept.test/lecture', 'kept lecture');"
            "PRAGMA user_version = 1;");
    }
    History history;
    // The path shows that the old file was opened in place, neither set aside as damaged nor
    // replaced by a history in memory.
    EXPECT_EQ(history.path(), file());
    // The blank in the query rules out host and address, so this match comes from the title. The
    // later search for "lecture" is met by the address, so both fields of the old row are covered.
    const auto found = history.search("KEPT LECT", 10);
    ASSERT_EQ(addresses(found), std::vector<std::string>{"https://kept.test/lecture"});
    EXPECT_EQ(found.front().visitCount, 3) << "the row itself is untouched";
    EXPECT_EQ(addresses(history.search("lecture", 10)),
              std::vector<std::string>{"https://kept.test/lecture"});
}

}  // namespace
