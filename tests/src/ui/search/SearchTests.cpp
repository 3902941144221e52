/*
 * Tests the search popover from its text field to the download queue, together with its result
 * cells and the list of top downloads. Fake engines answer from fixed lists and can hold a query
 * back on its worker, so a test decides which query ends first. The fixture hands the popover its
 * engines and its fetch function, puts its view in a window and drives it through the main loop.
 * Held queries have to be released and finished before the popover and the engines go, which
 * TearDown sees to.
 */
#include <gtest/gtest.h>

#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRSearchEngine.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/search/ZRSearchAndTopDownloadsViewController.h"
#include "ui/search/ZRSearchResultCells.h"
#include "ui/util/ZRThumbnailImageView.h"

using apptest::url;
using Popover = ZRSearchAndTopDownloadsViewController;

namespace {

// Builds a result by hand for the cells and the top downloads. Without a link its address is
// empty, and the tests use that for results that can be neither opened nor queued. As there is no
// engine, the source line falls back on the downloader's name.
std::shared_ptr<ZRSearchResult> result(const std::string& title,
                                       std::optional<std::string> link = std::nullopt) {
    std::optional<URL> address;
    if (link) {
        address = url(*link);
    }
    return std::make_shared<ZRSearchResult>(address, &HTTPDirectDownloader::classDescriptor(), title,
                                            nullptr);
}

std::vector<std::string> titles(const ZRSearchResultList& results) {
    std::vector<std::string> list;
    for (const auto& each : results) {
        list.push_back(each->title);
    }
    return list;
}

// An engine that answers from a list, and holds a query back while the test says so.
class FakeEngine : public ZRSearchEngine {
public:
    FakeEngine(std::string name, std::vector<std::string> answer)
        : ZRSearchEngine(name, name), answer_(std::move(answer)) {}

    // Runs on a worker while the test turns the main loop. The query is recorded before the wait,
    // so a test that polls queries() can see that a held query has arrived. The wait gives up the
    // lock while it sleeps, which lets hold, release and queries in from the test's thread.
    ZRSearchResultList search(std::string_view query) const override {
        std::unique_lock lock(mutex_);
        queries_.emplace_back(query);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_.contains(std::string(query)); });
        ZRSearchResultList results;
        for (const auto& title : answer_) {
            // The title joins the answer and the query, so "a" asked for "cats" becomes "a cats"
            // and shows which query it came from. The link carries the answer alone: "b" leads to
            // /b.mp4 whatever was asked.
            results.push_back(std::make_shared<ZRSearchResult>(
                url("http://127.0.0.1:9/" + addingPercentEncoding(title, URLAllowedCharacters::pathSegment) +
                    ".mp4"),
                nullptr, title + " " + std::string(query), self()));
        }
        return results;
    }

    // Returns a copy made under the lock, since a worker may add to the list meanwhile.
    std::vector<std::string> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    // Call this before the query starts. One that has already passed its wait is not stopped any
    // more.
    void hold(const std::string& query) {
        std::lock_guard lock(mutex_);
        held_.insert(query);
    }
    // Every waiting query wakes up and checks its own text again, so the others that are held go
    // back to sleep.
    void release(const std::string& query) {
        std::lock_guard lock(mutex_);
        held_.erase(query);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }

private:
    std::vector<std::string> answer_;
    // search is const but has to lock, record its query and wait, so these members are mutable.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> queries_;
    std::set<std::string> held_;
};

// A workspace that records the links it was asked to open.
class RecordingWorkspace : public ZRWorkspace {
public:
    // Takes the place of the shared workspace for as long as it lives. Afterwards none is set: the
    // destructor does not bring an earlier one back.
    RecordingWorkspace() { ZRWorkspace::setShared(this); }
    ~RecordingWorkspace() override { ZRWorkspace::setShared(nullptr); }
    bool openFile(const std::filesystem::path& path) override {
        opened.push_back(path.string());
        return true;
    }
    std::vector<std::string> opened;
};

class SearchPopoverUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // A result that a test queues has to stay in the queue and not start loading.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRSearchEngine::reloadAvailableSearchEngines();
    }
    void TearDown() override {
        // A query that is still held would block its worker, and the wait below could not see it
        // finish. All engines are therefore released first.
        for (const auto& engine : engines) {
            engine->releaseAll();
        }
        if (popover) {
            // Queries still on a worker finish before the engines go.
            testkit::runMainLoopUntil([&] { return !popover->searchController().isRunning(); });
        }
        popover.reset();
        window.reset();
        ZRDownloadsController::shared().removeDownloaders(ZRDownloadsController::shared().downloaders());
        UITestBase::TearDown();
        ZRSearchEngine::reloadAvailableSearchEngines();
        ZRPreferences::resetSharedForTesting();
    }

    // Engines start out disabled, so only the enabled case needs a call. Disabled ones are listed
    // too, which lets a test prove that they are not asked. The list also keeps the engines alive
    // until after TearDown has released them.
    std::shared_ptr<FakeEngine> addEngine(const std::string& name, std::vector<std::string> answer,
                                          bool enabled = true) {
        auto engine = ZRSearchEngine::make<FakeEngine>(name, std::move(answer));
        if (enabled) {
            engine->setEnabled(true);
        }
        engines.push_back(engine);
        return engine;
    }

    // The popover's content in a window, as the search button shows it.
    void open(ZRTopDownloadsController::Fetch fetch = {}, unsigned refreshMilliseconds = 3'600'000) {
        Popover::Controllers controllers;
        // Copies the list at the moment of the call. The function refers to the fixture, so the
        // popover must not outlive it.
        controllers.engines = [this] {
            return std::vector<std::shared_ptr<ZRSearchEngine>>(engines.begin(), engines.end());
        };
        // A test that brings no fetch gets one that answers with an empty list, so no service is
        // asked. The usual interval of 3,600,000 ms is an hour, too long for a second fetch to
        // fall into a test.
        controllers.topDownloads =
            fetch ? std::move(fetch) : [] { return std::optional<ZRSearchResultList>(ZRSearchResultList{}); };
        controllers.refreshIntervalMilliseconds = refreshMilliseconds;
        popover = std::make_unique<Popover>(std::move(controllers));
        window = std::make_unique<Gtk::Window>();
        window->set_child(popover->view());
        window->present();
        testkit::runMainLoopUntilIdle();
    }

    // Replaces the whole text in one go and lets the change reach the controller. The query itself
    // follows after the typing delay, and tests that don't want to wait for it call _search.
    void type(const std::string& text) {
        popover->searchField().set_text(text);
        testkit::runMainLoopUntilIdle();
    }

    // Until the controller published for the text and its spinner stopped.
    bool waitForResults(const std::function<bool(const ZRSearchResultList&)>& condition) {
        // Both halves are needed. A list from an earlier query may already meet the condition
        // while the new query runs, and isRunning is also false before a query has begun.
        return testkit::runMainLoopUntil([&] {
            return condition(popover->searchController().searchResults()) &&
                   !popover->searchController().isRunning();
        });
    }

    std::vector<std::shared_ptr<FakeEngine>> engines;
    std::unique_ptr<Popover> popover;
    std::unique_ptr<Gtk::Window> window;
};

// ---- The search controller ----

TEST_F(SearchPopoverUI, TypingStartsOneQueryAfterTheLastKeystroke) {
    auto engine = addEngine("One", {"a"});
    open();
    for (const char* text : {"c", "ca", "cat", "cats"}) {
        type(text);
        // 100 ms is shorter than the controller's delay, so each new text puts the query off again
        // and "c", "ca" and "cat" are not asked.
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(engine->queries().empty()) << "nothing is asked while typing goes on";
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 1; }));
    EXPECT_EQ(engine->queries(), std::vector<std::string>{"cats"});
    EXPECT_EQ(titles(popover->results()), std::vector<std::string>{"a cats"});
    EXPECT_FALSE(popover->noSearchResultsLabel().get_visible());

    // The same text again, with spaces around it, is no new query.
    type("  cats \n");
    // The pause gives a second query time to show up. Trimmed, the text is "cats" again, so none
    // should.
    testkit::runMainLoopFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(engine->queries().size(), 1u);
    EXPECT_EQ(popover->results().size(), 1u);
}

TEST_F(SearchPopoverUI, ABlankFieldClearsTheResultsAtOnceAndAsksNoEngine) {
    auto engine = addEngine("One", {"a"});
    open();
    type("dogs");
    ASSERT_TRUE(waitForResults([](const auto& results) { return !results.empty(); }));
    type("   ");
    // The direct call skips the typing delay, so the blank text is dealt with right here.
    popover->searchController()._search();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(popover->searchController().searchResults().empty());
    EXPECT_TRUE(popover->results().empty());
    EXPECT_EQ(popover->noSearchResultsLabel().get_text(), "No Search Results")
        << "the field holds spaces, which is not empty text";
    // Typing the spaces may have left a delayed search behind. This pause lets it run, and the
    // engine must still know of nothing but "dogs".
    testkit::runMainLoopFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(engine->queries(), std::vector<std::string>{"dogs"});

    type("");
    popover->searchController()._search();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(popover->noSearchResultsLabel().get_text(), "Type to Search");
    EXPECT_TRUE(popover->noSearchResultsLabel().get_visible());
}

TEST_F(SearchPopoverUI, OnlyTheNewestQueryPublishesAndStopsTheSpinner) {
    auto engine = addEngine("One", {"r"});
    open();
    auto& controller = popover->searchController();
    // Held before it is typed, so that it cannot finish before the test has looked.
    engine->hold("old");
    type("old");
    controller._search();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return controller.isRunning(); }));

    engine->hold("new");
    type("new");
    controller._search();
    // Two recorded queries mean that both are inside the engine now, each waiting for its release.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return engine->queries().size() == 2; }));
    // The older query ends while the newer one is still held. The second that follows gives its
    // results time to turn up where they should not.
    engine->release("old");
    testkit::runMainLoopFor(std::chrono::milliseconds(1000));
    EXPECT_TRUE(controller.searchResults().empty()) << "the superseded query publishes nothing";
    EXPECT_TRUE(controller.isRunning()) << "nor stops the spinner of the query that replaced it";

    engine->release("new");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 1; }));
    EXPECT_EQ(titles(controller.searchResults()), std::vector<std::string>{"r new"});
}

TEST_F(SearchPopoverUI, EmptyingTheFieldDropsTheRunningQuery) {
    auto engine = addEngine("One", {"r"});
    open();
    auto& controller = popover->searchController();
    engine->hold("slow");
    type("slow");
    controller._search();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return controller.isRunning(); }));
    // Emptying the field does not stop the engine, which is still blocked in its search. It makes
    // the answer unwanted, so isRunning stays true until the engine returns.
    type("");
    controller._search();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(controller.isRunning()) << "the query still runs";
    engine->release("slow");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !controller.isRunning(); }))
        << "its spinner stops when it ends";
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(controller.searchResults().empty()) << "and its results never appear";
}

TEST_F(SearchPopoverUI, TheEnginesResultsAreTakenInTurn) {
    addEngine("One", {"1a", "1b"});
    addEngine("Off", {"never"}, false);
    addEngine("Two", {});
    addEngine("Three", {"3a", "3b", "3c"});
    open();
    type("q");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 5; }));
    // One result is taken from each engine per round: 1a and 3a, then 1b and 3b, then 3c when the
    // first engine has run out. The engine without an answer takes no place in the list.
    EXPECT_EQ(titles(popover->results()), (std::vector<std::string>{"1a q", "3a q", "1b q", "3b q", "3c q"}));
    EXPECT_TRUE(engines[1]->queries().empty()) << "a disabled engine is not asked";
    EXPECT_EQ(popover->searchController().announcement(), "5 search results");
    // This engine added nothing to the list, but it is enabled and so must have been asked.
    EXPECT_EQ(engines[2]->queries(), std::vector<std::string>{"q"});
}

TEST_F(SearchPopoverUI, WithoutAnEnabledEngineAQueryFindsNothing) {
    auto engine = addEngine("Off", {"never"}, false);
    open();
    type("x");
    // There will be no results to wait for, so acceptedQuery is used to tell that the text has
    // passed the typing delay.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return popover->searchController().acceptedQuery() == "x"; }));
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(popover->results().empty());
    EXPECT_EQ(popover->noSearchResultsLabel().get_text(), "No Search Results");
    EXPECT_EQ(popover->searchController().announcement(), "No search results");
    EXPECT_TRUE(engine->queries().empty());
}

TEST_F(SearchPopoverUI, ADefinedEngineSearchesTheSiteAndItsResultIsQueued) {
    testkit::TestServer server;
    server.serve("/api/search",
                 R"({"items": [{"link": ")" + server.url("/videos/first.mp4") +
                     R"(", "name": "First"}, {"link": ")" + server.url("/videos/second.mp4") +
                     R"(", "name": "Second"}]})",
                 "application/json");
    // The definition is a JSON file that the reload below picks up. In queryURL, {query} is
    // replaced by the encoded text, so "first video" arrives as q=first%20video. "results" points
    // at the array in the server's answer, and "fields" tells which member of an item becomes the
    // link and which the title.
    testkit::writeFile(ZRSearchEngine::userDefinitionsFolder() / "loopback.json",
                       R"({"identifier": "loopback", "name": "Loopback", "queryURL": ")" +
                           server.url("/api/search") + R"(?q={query}", "results": "/items",
                           "fields": {"url": "{/link}", "title": "{/name}"}})");
    ZRSearchEngine::reloadAvailableSearchEngines();
    // The shipped engines come first; the user's own follow.
    auto available = ZRSearchEngine::availableSearchEngines();
    // At least one shipped engine has to be there besides the user's own, otherwise finding that
    // one at the back would say nothing about the order.
    ASSERT_GE(available.size(), 2u);
    EXPECT_EQ(available.back()->identifier(), "loopback");
    for (const auto& engine : available) {
        EXPECT_FALSE(engine->isEnabled()) << "no engine is enabled by default: " << engine->identifier();
    }
    available.back()->setEnabled(true);

    Popover::Controllers controllers;  // the engine's own list
    // Answered on the spot without a list, so the top downloads ask no service here.
    controllers.topDownloads = [] { return std::optional<ZRSearchResultList>(); };
    popover = std::make_unique<Popover>(std::move(controllers));
    window = std::make_unique<Gtk::Window>();
    window->set_child(popover->view());
    window->present();
    type("first video");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 2; }));
    EXPECT_EQ(server.requests("/api/search").at(0).query, "q=first%20video");

    auto* row = popover->rowView(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name.nameLabel().get_text(), "First");
    EXPECT_EQ(row->name.typeLabel().get_text(), "Loopback");
    EXPECT_TRUE(row->name.isNameBold());
    // Uses the action of the row itself. The download may take some main loop turns to reach the
    // queue, hence the wait. The same row is read again afterwards, with no new search, and must
    // have lost its bold title.
    row->actions.addDownload();
    ASSERT_TRUE(apptest::waitFor([] { return ZRDownloadsController::shared().numberOfDownloaders() == 1; }));
    EXPECT_EQ(ZRDownloadsController::shared().downloaders()[0]->url().absoluteString(),
              server.url("/videos/first.mp4"));
    EXPECT_FALSE(row->name.isNameBold()) << "a queued result reads as known at once";
}

// ---- Rows and keys ----

TEST_F(SearchPopoverUI, TheArrowKeysMoveTheSelectionWithinTheRows) {
    addEngine("One", {"a", "b", "c"});
    open();
    popover->keyDownWasPressed();
    EXPECT_EQ(popover->selectedRow(), std::nullopt) << "no rows, nothing to select";
    type("k");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 3; }));

    struct Step {
        const char* key;
        std::optional<guint> from;
        guint to;
    };
    // From no selection both keys go to row 0. With three rows the selection stops at the ends:
    // down from 2 stays at 2 and up from 0 stays at 0.
    const std::vector<Step> steps = {
        {"down", std::nullopt, 0}, {"down", 0, 1}, {"down", 2, 2},
        {"up", std::nullopt, 0},   {"up", 0, 0},   {"up", 2, 1},
    };
    for (const auto& step : steps) {
        if (step.from) {
            popover->selectRow(*step.from);
        } else {
            // The step before has left a row selected, so a step that starts from nothing must
            // clear it first.
            if (auto selected = popover->selectedRow()) {
                popover->tableView().get_model()->unselect_item(*selected);
            }
        }
        if (std::string(step.key) == "down") {
            popover->keyDownWasPressed();
        } else {
            popover->keyUpWasPressed();
        }
        EXPECT_EQ(popover->selectedRow(), std::optional<guint>(step.to))
            << step.key << " from " << (step.from ? std::to_string(*step.from) : "none");
    }
}

TEST_F(SearchPopoverUI, ReturnQueuesTheSelectedResultAndKeepsTheList) {
    addEngine("One", {"a", "b"});
    open();
    type("pick");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 2; }));
    popover->select();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(popover->searchField().get_text(), "pick") << "nothing selected, nothing happens";

    popover->selectRow(1);
    popover->select();
    // The pause outlasts the typing delay, so a search set off by the emptied field would have
    // changed the list by now.
    testkit::runMainLoopFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(popover->searchField().get_text(), "");
    EXPECT_EQ(titles(popover->results()), (std::vector<std::string>{"a pick", "b pick"}))
        << "emptying the field does not search again";
    ASSERT_TRUE(apptest::waitFor([] { return ZRDownloadsController::shared().numberOfDownloaders() == 1; }));
    EXPECT_EQ(ZRDownloadsController::shared().downloaders()[0]->url().absoluteString(),
              "http://127.0.0.1:9/b.mp4");
}

TEST_F(SearchPopoverUI, OnlyWebLinksOpenInTheBrowser) {
    RecordingWorkspace workspace;
    ZRSearchResultActionsCellView cell;
    // None of these schemes is a web one, so the links must be held back before they get to the
    // workspace. The cell does this without being in a window.
    for (const char* link : {"file:///etc/passwd", "lumora://ZROpenURL?url=x", "javascript:void"}) {
        cell.setObjectValue(result("t", std::string(link)));
        cell.openInBrowser();
    }
    cell.setObjectValue(result("no link"));
    cell.openInBrowser();
    cell.addDownload();
    EXPECT_TRUE(workspace.opened.empty());
    // Queueing may need the main loop, so a download added by mistake gets the chance to appear
    // before the count is read.
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(ZRDownloadsController::shared().numberOfDownloaders(), 0u)
        << "a result without a link is ignored";
}

TEST(SearchResultCellTest, TheSourceLineJoinsWhatTheResultHas) {
    auto engine = ZRSearchEngine::make<FakeEngine>("Videos Site", std::vector<std::string>{});
    struct Case {
        const char* what;
        std::shared_ptr<const ZRSearchEngine> engine;
        std::optional<std::string> detail;
        double duration;
        const char* expected;
    };
    // The parts are joined by " - " in the order detail, source, duration, and those that are
    // missing are left out. An engine's name takes the place of the downloader's. A duration of 0
    // counts as unknown; 125 seconds read as 2:05, and 3725 seconds, an hour and 125 seconds, as
    // 1:02:05.
    const std::vector<Case> cases = {
        {"a top download", nullptr, std::nullopt, 0, "Direct Download"},
        {"with a duration", nullptr, std::nullopt, 125, "Direct Download - 2:05"},
        {"with an engine and a detail", engine, "Channel", 0, "Channel - Videos Site"},
        {"everything", engine, "Channel", 3725, "Channel - Videos Site - 1:02:05"},
    };
    for (const auto& c : cases) {
        ZRSearchResult found(url("https://example.com/v.mp4"), &HTTPDirectDownloader::classDescriptor(), "T",
                             c.engine);
        found.detailText = c.detail;
        found.duration = c.duration;
        EXPECT_EQ(ZRSearchResultNameCellView::sourceLine(found), c.expected) << c.what;
    }
}

TEST_F(SearchPopoverUI, ATitleIsBoldUntilItsLinkIsDownloadedOrQueued) {
    // A link can be known in two ways, and the cell has to look at both: this download is
    // completed, the one below is still in the queue.
    ZRCompletedDownload::Values done;
    done.title = "Done";
    done.url = url("https://example.com/done.mp4");
    done.originalWebSiteURLString = "https://example.com/done.mp4";
    done.date = std::chrono::system_clock::now();
    ZRCompletedDownloadsController::shared().addCompletedDownload(done);
    auto queued = apptest::ScriptedDownloader::make("https://example.com/queued.mp4");
    ZRDownloadsController::shared().addDownloaders({queued});

    struct Case {
        std::optional<std::string> link;
        bool bold;
    };
    // Links must match exactly. A "?" or "/" at the end makes another link, so its title is bold.
    // A result without a link cannot be known and is bold as well.
    const std::vector<Case> cases = {
        {"https://example.com/new.mp4", true},     {"https://example.com/done.mp4", false},
        {"https://example.com/queued.mp4", false}, {"https://example.com/queued.mp4?", true},
        {"https://example.com/queued.mp4/", true}, {std::nullopt, true},
    };
    ZRSearchResultNameCellView cell;
    for (const auto& c : cases) {
        cell.setObjectValue(result("T", c.link));
        EXPECT_EQ(cell.isNameBold(), c.bold) << c.link.value_or("no link");
    }
    // A null result empties the cell and is not bold, unlike a result that merely lacks a link.
    cell.setObjectValue(nullptr);
    EXPECT_EQ(cell.nameLabel().get_text(), "");
    EXPECT_FALSE(cell.isNameBold());
}

TEST_F(SearchPopoverUI, APreviewPictureReachesOnlyTheCellOfItsOwnResult) {
    const auto png = testkit::onePixelPNG();
    // Both results have the same title and link but are separate objects. The cells must go by the
    // object and not by its values.
    auto first = result("First", "https://example.com/1.mp4");
    auto twin = result("First", "https://example.com/1.mp4");
    ZRSearchResultThumbnailCellView firstCell;
    ZRSearchResultThumbnailCellView twinCell;
    firstCell.setObjectValue(first);
    twinCell.setObjectValue(twin);
    EXPECT_FALSE(firstCell.thumbnailImageView().image());
    EXPECT_EQ(firstCell.thumbnailImageView().downloaderName(), std::optional<std::string>("Direct Download"));

    // The cells are filled already, so the picture has to reach the first one through the result
    // itself, without another setObjectValue.
    first->setPreviewImage(png);
    EXPECT_TRUE(firstCell.thumbnailImageView().image());
    EXPECT_FALSE(twinCell.thumbnailImageView().image()) << "an equal result is another result";

    // The cell is filled again and again, as in a table that reuses its cells. The first result
    // already has its picture here, so it must show at once and not wait for a change.
    twinCell.setObjectValue(result("Other", "https://example.com/2.mp4"));
    twinCell.setObjectValue(first);
    EXPECT_TRUE(twinCell.thumbnailImageView().image());
    twinCell.setObjectValue(result("Without picture"));
    EXPECT_FALSE(twinCell.thumbnailImageView().image()) << "a reused cell keeps no earlier picture";
}

TEST_F(SearchPopoverUI, APreviewPictureIsFetchedOnceFromItsLink) {
    testkit::TestServer server;
    const auto png = testkit::onePixelPNG();
    server.serve("/p.png", std::string(png.begin(), png.end()), "image/png");
    auto found = result("Pictured", "https://example.com/1.mp4");
    found->previewImageURL = url(server.url("/p.png"));
    ZRSearchResultThumbnailCellView cell;
    cell.setObjectValue(found);
    // The picture is still on its way when the same result is set again, and that must not send a
    // second request.
    cell.setObjectValue(found);
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return static_cast<bool>(cell.thumbnailImageView().image()); }));
    EXPECT_EQ(server.requests("/p.png").size(), 1u);
}

// ---- Top downloads ----

class TopDownloadsUI : public SearchPopoverUI {
protected:
    // A fetch that counts its calls and answers with the list of the moment.
    ZRTopDownloadsController::Fetch countingFetch() {
        // The counter and the answer are captured as shared pointers and not through the fixture,
        // so a fetch that is still running when the test ends keeps them alive. The lock is needed
        // because answerWith may change the list from the test's thread.
        return [calls = calls_, answer = answer_] {
            ++*calls;
            std::lock_guard lock(answer->mutex);
            return answer->list;
        };
    }
    int calls() const { return *calls_; }
    // Takes effect with the next fetch. No value stands for a read that failed, an empty list for
    // a service that has nothing to show.
    void answerWith(std::optional<ZRSearchResultList> list) {
        std::lock_guard lock(answer_->mutex);
        answer_->list = std::move(list);
    }
    // The preference says "disable", so the value is stored negated.
    void setFeatureEnabled(bool enabled) {
        ZRPreferences::shared().set(ZRCorePreferences::disableTopDownloadsButton, !enabled);
    }

private:
    struct Answer {
        std::mutex mutex;
        std::optional<ZRSearchResultList> list;
    };
    // Atomic because calls() reads it without taking the lock.
    std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

TEST_F(TopDownloadsUI, TheListIsFetchedHalfASecondAfterLoadingAndThenAgainAndAgain) {
    answerWith(ZRSearchResultList{result("Top", "https://example.com/top.mp4")});
    // 1500 ms replace the usual hour, so that the later fetches come while the test is running.
    open(countingFetch(), 1500);
    EXPECT_EQ(calls(), 0) << "not at once";
    // The segment is chosen before the first list has arrived, which is when the progress
    // indicator has to spin.
    popover->topDownloadsSegment().set_active(true);
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(popover->topDownloadsLoadingProgressIndicator().get_spinning())
        << "waiting for the first list";
    EXPECT_FALSE(popover->searchContainerView().get_reveal_child());
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return popover->results().size() == 1; }));
    EXPECT_EQ(calls(), 1);
    EXPECT_FALSE(popover->topDownloadsLoadingProgressIndicator().get_visible());

    // A failed read keeps the list; an empty one replaces it.
    answerWith(std::nullopt);
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return calls() >= 2; }));
    // The count goes up before the answer is delivered, so this pause lets the failed read reach
    // the controller. At 300 ms it is shorter than the 1500 ms to the next fetch.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(popover->topDownloadsController().results().size(), 1u);
    answerWith(ZRSearchResultList{});
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return popover->results().empty(); }));
    EXPECT_TRUE(popover->topDownloadsController().results().empty());
}

TEST_F(TopDownloadsUI, WhileTheFeatureIsOffNothingIsFetchedAndNothingShown) {
    answerWith(ZRSearchResultList{result("Top", "https://example.com/top.mp4")});
    open(countingFetch(), 1000);
    // The controller must already hold a list, otherwise the empty popover below would not show
    // that a list is being hidden.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return popover->topDownloadsController().results().size() == 1; }));

    setFeatureEnabled(false);
    // Read after the feature is switched off, as the count must stand still from here on.
    const int before = calls();
    popover->topDownloadsSegment().set_active(true);
    // With a fetch every 1000 ms, these 2.5 seconds would have room for at least two.
    testkit::runMainLoopFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(calls(), before) << "the service is never asked";
    EXPECT_TRUE(popover->results().empty()) << "the list fetched earlier stays hidden";
    // The table's own model is asked too, because that is what gets drawn.
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(popover->tableView().get_model()->gobj())), 0u);
    EXPECT_TRUE(popover->noSearchResultsLabel().get_visible());
    EXPECT_EQ(popover->noSearchResultsLabel().get_text(), "Top Downloads Disabled");
    EXPECT_FALSE(popover->topDownloadsLoadingProgressIndicator().get_spinning());

    setFeatureEnabled(true);
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return popover->results().size() == 1; }));
    // The count has to grow as well: the list is fetched anew and not just shown again.
    EXPECT_GT(calls(), before);
}

TEST_F(TopDownloadsUI, EachSourceShowsOnlyItsOwnResults) {
    addEngine("One", {"s"});
    answerWith(ZRSearchResultList{result("Top", "https://example.com/top.mp4")});
    open(countingFetch());
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return popover->topDownloadsController().results().size() == 1; }));
    EXPECT_TRUE(popover->results().empty()) << "top downloads wait for their segment";
    EXPECT_EQ(popover->noSearchResultsLabel().get_text(), "Type to Search");

    popover->topDownloadsSegment().set_active(true);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(titles(popover->results()), std::vector<std::string>{"Top"});
    // The search runs behind the top downloads. Its controller gets the result, but the visible
    // list must stay as it is until the search segment is chosen.
    popover->searchField().set_text("late");
    popover->searchController()._search();
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return popover->searchController().searchResults().size() == 1; }));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(titles(popover->results()), std::vector<std::string>{"Top"});

    popover->searchSegment().set_active(true);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(titles(popover->results()), std::vector<std::string>{"s late"});
    EXPECT_TRUE(popover->searchContainerView().get_reveal_child());
}

}  // namespace

namespace {

// The popover as people see it, in both themes, kept as test artifacts.
TEST_F(SearchPopoverUI, ThePopoverDrawsItsResultsInTheLightAndTheDarkTheme) {
    addEngine("Videos Site", {"Mountain Timelapse", "City Walk at Night", "Ocean Waves"});
    open();
    type("relaxing");
    ASSERT_TRUE(waitForResults([](const auto& results) { return results.size() == 3; }));
    // A row is selected so that the pictures show how the selection looks in either theme.
    popover->selectRow(1);
    std::optional<apptest::WidgetPicture> light;
    {
        // The variant is over at the end of the block, before the next theme is set.
        apptest::ThemeVariant theme(false);
        light = apptest::savePicture(*window, "search-popover-light");
    }
    ASSERT_TRUE(light);
    std::optional<apptest::WidgetPicture> dark;
    {
        apptest::ThemeVariant theme(true);
        dark = apptest::savePicture(*window, "search-popover-dark");
    }
    ASSERT_TRUE(dark);
    // The pictures are measured against each other and not against a fixed value. The light one
    // must be brighter by more than 0.2: if the dark mean is 0.3, the light mean has to be above
    // 0.5.
    EXPECT_LT(dark->meanBrightness + 0.2, light->meanBrightness) << light->file << " " << dark->file;
}

}  // namespace
