/*
 * Exercises the sheet that lists stored website data by site and removes it for a selection or as
 * a whole. The fixture loads a loopback page in a real web view under two host names, waits until
 * the session lists its cookie and local storage, and then opens the sheet over that same session.
 * The web session and the cookie importer are shared by the whole process, so set-up and tear-down
 * empty them both. Asynchronous answers are awaited by running the main loop. A separate table
 * test covers the rule that assigns cookie domains to sites.
 */
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/CookieImporter.h"
#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/preferences/WebSiteDataManagementViewController.h"

namespace {

using Sheet = WebSiteDataManagementViewController;
using Record = WKWebsiteDataStore::DataRecord;

constexpr auto kWait = std::chrono::seconds(30);
// Listing and clean-up use the same mask, so whatever kind of data fetchRecords can report is also
// what removeEverything removes.
constexpr unsigned kListed =
    WKWebsiteDataStore::cookies | WKWebsiteDataStore::localStorage | WKWebsiteDataStore::sessionStorage;

// Turns the callback into a return value by running the main loop until it was called. The
// optional tells an empty list, which is a valid answer, from no answer yet. When kWait runs out
// the result is an empty list too.
std::vector<Record> fetchRecords() {
    std::optional<std::vector<Record>> records;
    WKWebsiteDataStore::fetchDataRecords(kListed,
                                         [&](std::vector<Record> list) { records = std::move(list); });
    testkit::runMainLoopUntil([&] { return records.has_value(); }, kWait);
    return records.value_or(std::vector<Record>{});
}

std::set<std::string> sessionCookieDomains() {
    std::optional<std::set<std::string>> domains;
    WKWebsiteDataStore::getAllCookies([&](std::vector<WKHTTPCookie> cookies) {
        // The set is created before the loop so that a session without cookies counts as answered.
        // Otherwise the wait below would last its full 30 seconds.
        domains.emplace();
        for (const auto& cookie : cookies) {
            domains->insert(cookie.domain);
        }
    });
    testkit::runMainLoopUntil([&] { return domains.has_value(); }, kWait);
    return domains.value_or(std::set<std::string>{});
}

std::set<std::string> importedCookieDomains(const std::vector<std::string>& hosts) {
    std::set<std::string> domains;
    for (const auto& host : hosts) {
        for (const auto& cookie :
             CookieImporter::shared().cookies(*URL::fromString("http://" + host + "/"))) {
            domains.insert(cookie.domain);
        }
    }
    return domains;
}

// The extraction browser's session with pages of the loopback server, under
// two site names: 127.0.0.1 and localhost.
class WebsiteDataSheetUI : public UITestBase {
protected:
    // The view is made after the stores are emptied and the page is routed. If this method ends
    // early, view is still null, and TearDown goes by that.
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        CookieImporter::shared().removeAllCookies();
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is.
        if (!WKWebView::isResourceLoadDelegateAvailable()) {
            GTEST_SKIP() << "WebKitGTK cannot be loaded here";
        }
        // The session lives as long as the process: start from nothing.
        removeEverything();
        server.route("/site", {.body = "<!DOCTYPE html><html><body><script>"
                                       "localStorage.setItem('lumora', 'kept');"
                                       "</script>stored</body></html>",
                               .contentType = "text/html",
                               .headers = {{"Set-Cookie", "lumora_site=1; Path=/; Max-Age=3600"}}});
        view = WKWebView::make();
        ASSERT_NE(view, nullptr);
        toplevel.set_default_size(400, 300);
        toplevel.set_child(view->widget());
        toplevel.present();
    }

    void TearDown() override {
        // The sheet goes first, then the view is taken out of its window and destroyed, and the
        // data is removed after that, when the page is no longer there to store anything. A null
        // view means that SetUp stopped early, and then the session is left alone.
        sheet.reset();
        if (view) {
            toplevel.unset_child();
            view.reset();
            removeEverything();
        }
        testkit::runMainLoopUntilIdle();
        CookieImporter::shared().removeAllCookies();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // fetchRecords is an argument here, so its own main loop run is over before removeData is
    // called. The second run waits for the removal to report back.
    static void removeEverything() {
        bool done = false;
        WKWebsiteDataStore::removeData(kListed, fetchRecords(), [&] { done = true; });
        testkit::runMainLoopUntil([&] { return done; }, kWait);
    }

    // Loads the page under that host until the session lists its cookie and its local storage.
    bool visit(const std::string& host) {
        // The request needs the server's port, but the session lists its records under the bare
        // host, so the comparison below leaves the port out.
        view->loadRequest(
            {*URL::fromString("http://" + host + ":" + std::to_string(server.port()) + "/site")});
        // Each poll fetches the records anew and runs a main loop inside the outer one. The cookie
        // and the local storage may turn up at different moments, so both bits must be set on the
        // record of this host.
        const auto stored = [&] {
            for (const auto& record : fetchRecords()) {
                if (record.displayName == host && (record.dataTypes & WKWebsiteDataStore::cookies) &&
                    (record.dataTypes & WKWebsiteDataStore::localStorage)) {
                    return true;
                }
            }
            return false;
        };
        return testkit::runMainLoopUntil(stored, kWait);
    }

    // A sheet opened earlier is replaced, and it is destroyed after the new one was built. The
    // wait uses EXPECT because ASSERT needs a function that returns void.
    Sheet& openSheet() {
        sheet = std::make_unique<Sheet>();
        sheet->window().present();
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return !sheet->isLoading(); }, kWait));
        return *sheet;
    }

    // Returns at once when no load is under way, so it fits after a call that has already begun to
    // reload the list.
    bool waitUntilListed() {
        return testkit::runMainLoopUntil([&] { return !sheet->isLoading(); }, kWait);
    }

    static std::vector<std::string> names(const std::vector<const Sheet::WebSiteEntry*>& entries) {
        std::vector<std::string> list;
        for (const auto* entry : entries) {
            list.push_back(entry->name);
        }
        return list;
    }

    // Searches allEntries, so a site that the search field hides is found as well. The pointer
    // leads into the sheet's list: look the entry up again after a reload.
    const Sheet::WebSiteEntry* entry(const std::string& name) const {
        for (const auto& item : sheet->allEntries()) {
            if (item.name == name) {
                return &item;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the sheet and the view go before the window and
    // the server they use.
    testkit::TestServer server;
    Gtk::Window toplevel;
    std::unique_ptr<WKWebView> view;
    std::unique_ptr<Sheet> sheet;
};

}  // namespace

TEST(WebsiteDataCookieMatch, ACookieBelongsToItsSiteOnLabelBoundariesOnly) {
    struct Case {
        const char* domain;
        const char* site;
        bool belongs;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {".example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {".media.www.example.com", "example.com", true},
        {"EXAMPLE.com", "example.COM", true},
        {"ample.com", "example.com", false},
        {"example.com", "ample.com", false},
        {"notexample.com", "example.com", false},
        {"example.com.evil.test", "example.com", false},
        {"example.co", "example.com", false},
        {"com", "example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"27.0.0.1", "127.0.0.1", false},
        {"localhost", "localhost", true},
        {"", "example.com", false},
        {".", "example.com", false},
        {"example.com", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sheet::cookieDomainBelongsToSite(c.domain, c.site), c.belongs)
            << '"' << c.domain << "\" of \"" << c.site << '"';
    }
}

TEST_F(WebsiteDataSheetUI, ListsEachSiteAndRemovesBySiteAndType) {
    ASSERT_TRUE(visit("127.0.0.1"));
    ASSERT_TRUE(visit("localhost"));
    // What the engine took over from the browser, and a cookie of a site without a record.
    CookieImporter::shared().importCookies(
        {CookieImporter::Cookie::fromListed("a", "1", "127.0.0.1", "/", false, false, std::nullopt),
         CookieImporter::Cookie::fromListed("b", "2", "localhost", "/", false, false, std::nullopt),
         CookieImporter::Cookie::fromListed("c", "3", ".calocalhost", "/", false, false, std::nullopt),
         CookieImporter::Cookie::fromListed("d", "4", ".video.example", "/", false, false, std::nullopt)});

    openSheet();
    // The importer also holds cookies for calocalhost and video.example, but the session has no
    // record of them, so they get no row.
    EXPECT_EQ(names(sheet->arrangedObjects()), (std::vector<std::string>{"127.0.0.1", "localhost"}));
    for (const auto* item : sheet->arrangedObjects()) {
        EXPECT_TRUE(item->hasCookies) << item->name;
        EXPECT_TRUE(item->hasLocalStorage) << item->name;
    }
    EXPECT_FALSE(sheet->relaunchLumoraLabel().get_visible());

    // The selection's cookies go without a question; its local storage stays.
    sheet->selectEntries({"localhost"});
    {
        // No answer is prepared, as this answerer is here to notice an alert that should not come.
        apptest::AlertAnswerer none;
        sheet->removeAllCookies(Sheet::kSelectionTag);
        ASSERT_TRUE(waitUntilListed());
        EXPECT_TRUE(none.seen().empty());
    }
    EXPECT_TRUE(sheet->relaunchLumoraLabel().get_visible());
    ASSERT_NE(entry("localhost"), nullptr);
    EXPECT_FALSE(entry("localhost")->hasCookies);
    EXPECT_TRUE(entry("localhost")->hasLocalStorage);
    ASSERT_NE(entry("127.0.0.1"), nullptr);
    EXPECT_TRUE(entry("127.0.0.1")->hasCookies);
    // Cookies live in two stores. This checks the web session, and the importer is checked next.
    EXPECT_EQ(sessionCookieDomains(), (std::set<std::string>{"127.0.0.1"}));
    // ".calocalhost" ends with "localhost" but is another site.
    EXPECT_EQ(importedCookieDomains({"127.0.0.1", "localhost", "www.calocalhost", "www.video.example"}),
              (std::set<std::string>{"127.0.0.1", "calocalhost", "video.example"}));

    // Removing all asks, and takes the sites the search hides as well.
    sheet->search("127");
    // localhost is now out of the arranged rows but still among the entries, which is what lets
    // the removal below show that hidden sites go too.
    EXPECT_EQ(names(sheet->arrangedObjects()), (std::vector<std::string>{"127.0.0.1"}));
    {
        apptest::AlertAnswerer answers({{"Remove"}});
        sheet->removeAll(Sheet::kAllTag);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        ASSERT_TRUE(waitUntilListed());
        EXPECT_EQ(answers.seen().at(0).message, "Do you really want to remove these items?");
        EXPECT_EQ(answers.seen().at(0).informative, "This action cannot be undone.");
    }
    EXPECT_TRUE(sheet->allEntries().empty());
    EXPECT_TRUE(fetchRecords().empty());
    EXPECT_TRUE(sessionCookieDomains().empty());
    EXPECT_EQ(CookieImporter::shared().count(), 0u) << "every cookie, also of sites without a record";
}

TEST_F(WebsiteDataSheetUI, TheSelectionCommandsShowWithASelectionAndCancelKeepsTheList) {
    ASSERT_TRUE(visit("127.0.0.1"));
    openSheet();
    ASSERT_EQ(names(sheet->arrangedObjects()), (std::vector<std::string>{"127.0.0.1"}));
    // A multiset keeps repeats, so the number of menu items is checked along with their tags: four
    // items without a selection, eight with one.
    const auto tags = [&] {
        std::multiset<int> found;
        for (const auto& [label, tag] : sheet->removalMenuItems()) {
            found.insert(tag);
        }
        return found;
    };
    EXPECT_EQ(tags(), (std::multiset<int>{0, 0, 0, 0}));
    sheet->selectEntries({"127.0.0.1"});
    EXPECT_EQ(tags(), (std::multiset<int>{0, 0, 0, 0, 1, 1, 1, 1}));
    // A search that hides the selected site takes it out of the selection.
    sheet->search("nothing like it");
    EXPECT_TRUE(sheet->selectedObjects().empty());
    EXPECT_EQ(tags(), (std::multiset<int>{0, 0, 0, 0}));
    sheet->search("");

    {
        apptest::AlertAnswerer answers({{"Cancel"}});
        sheet->removeAllCookies(Sheet::kAllTag);
        ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
        ASSERT_TRUE(waitUntilListed());
    }
    // Cancelling must leave no trace: the list is shown again, the relaunch label stays hidden,
    // and the cookie is still in both the sheet and the session.
    EXPECT_TRUE(sheet->mainContentView().get_visible());
    EXPECT_FALSE(sheet->relaunchLumoraLabel().get_visible());
    ASSERT_NE(entry("127.0.0.1"), nullptr);
    EXPECT_TRUE(entry("127.0.0.1")->hasCookies);
    EXPECT_EQ(sessionCookieDomains(), (std::set<std::string>{"127.0.0.1"}));
}

// Kept as test artifacts for people to look at.
TEST_F(WebsiteDataSheetUI, TheSheetFollowsTheLightAndTheDarkTheme) {
    ASSERT_TRUE(visit("127.0.0.1"));
    ASSERT_TRUE(visit("localhost"));
    for (const bool dark : {false, true}) {
        // The variant is in force before the sheet opens and ends with the loop turn. The sheet is
        // a fixture member and would outlive it, so it is reset at the end of the turn.
        apptest::ThemeVariant theme(dark);
        openSheet();
        sheet->selectEntries({"localhost"});
        // Switched on by hand to have the label in the picture, as nothing is removed in this
        // test.
        sheet->relaunchLumoraLabel().set_visible(true);
        const auto picture =
            apptest::savePicture(sheet->window(), dark ? "website-data-dark" : "website-data-light");
        ASSERT_TRUE(picture);
        if (dark) {
            EXPECT_LT(picture->meanBrightness, 0.5);
        } else {
            EXPECT_GT(picture->meanBrightness, 0.5);
        }
        sheet.reset();
    }
}
