/*
 * Exercises the bookmark list in two layers. The store tests save, reset the shared preferences
 * and read again, which stands for a restart, and they cover damaged values and the parsing of
 * entered addresses. The window tests drive the popover over pages from a local server: a step
 * opens a question, a helper answers it, and the resulting list is compared. Both layers share the
 * process-wide preferences, so these are reset before and after each test, and a window has to be
 * closed before they go.
 */
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popovermenu.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEBookmarks.h"

using apptest::url;
using Window = ZRGuidedExtractionWindowController;
using Bookmark = ZRUGEBookmark;

namespace {

// A bookmark reduced to two strings, so that a failed comparison prints readable names and
// addresses through the stream operator, which GoogleTest picks up.
struct Shown {
    std::string name, address;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown) {
        return out << "{" << shown.name << ", " << shown.address << "}";
    }
};
// Keeps the order of the list, so comparing the results also checks the order of the bookmarks.
std::vector<Shown> shown(const std::vector<Bookmark>& bookmarks) {
    std::vector<Shown> found;
    for (const auto& bookmark : bookmarks) {
        found.push_back({bookmark.name, bookmark.urlString()});
    }
    return found;
}

class BookmarksStore : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }
    // Asks for the shared object at each call, because the tests reset it halfway through. Don't
    // hold the returned reference across a reset.
    static ZRPreferences& preferences() { return ZRPreferences::shared(); }
};

TEST_F(BookmarksStore, TheListIsStoredInItsKeyedFormAndReadBackAfterARestart) {
    const std::vector<Bookmark> list = {{"Talk", url("https://talk.test/a?b=1")},
                                        {"", url("https://talk.test/a?b=1")},  // twice, nameless: kept
                                        {"Script", url("javascript:alert(%22hi%22)")}};
    ZRUGEBookmarks::save(preferences(), list);
    const auto stored = preferences().value(ZRUGEBookmarks::kKey);
    ASSERT_TRUE(stored);
    // Pins the stored layout itself, with the address nested under "relative". A round trip alone
    // would still pass if saving and reading changed their keys together.
    EXPECT_EQ(
        stored->asArray().at(0),
        PropertyList(PropertyList::Dictionary{
            {"name", "Talk"}, {"url", PropertyList::Dictionary{{"relative", "https://talk.test/a?b=1"}}}}));

    ZRPreferences::resetSharedForTesting();  // as the next launch reads the file
    EXPECT_EQ(ZRUGEBookmarks::read(preferences()), list);
}

TEST_F(BookmarksStore, AListThatDoesNotReadIsKeptAsideAndNotOverwritten) {
    // Three kinds of damage: the value is not an array, an entry lacks its address, and an entry
    // has an address that does not parse. A single bad entry makes the whole list unreadable.
    const std::vector<PropertyList> damaged = {
        PropertyList("not a list"),
        PropertyList(PropertyList::Array{PropertyList::Dictionary{{"name", "No address"}}}),
        PropertyList(PropertyList::Array{PropertyList::Dictionary{
            {"name", "Bad"}, {"url", PropertyList::Dictionary{{"relative", "not a url at all"}}}}}),
    };
    for (const PropertyList& value : damaged) {
        ZRPreferences::resetSharedForTesting();
        // The file from the previous round already holds a value that was put aside. Left in
        // place, it would be counted again in this round.
        std::filesystem::remove(ZRPreferences::defaultFilePath());
        preferences().set(ZRUGEBookmarks::kKey, value);
        EXPECT_TRUE(ZRUGEBookmarks::read(preferences()).empty()) << value.description();

        // Saving over a damaged value is the moment when the old value has to move to another key.
        ZRUGEBookmarks::save(preferences(), {{"New", url("https://new.test/")}});
        ZRPreferences::resetSharedForTesting();
        const auto file = PropertyList::readFile(ZRPreferences::defaultFilePath()).asDictionary();
        std::vector<PropertyList> aside;
        // The test knows just the prefix of the key used for the old value, so it scans the whole
        // file for it.
        for (const auto& [key, stored] : file) {
            if (key.starts_with(ZRUGEBookmarks::kUnreadablePrefix)) {
                aside.push_back(stored);
            }
        }
        // Comparing with a list of one checks two things: the damaged value was put aside exactly
        // once, and its content is unchanged.
        EXPECT_EQ(aside, std::vector<PropertyList>{value}) << "kept as it was: " << value.description();
        EXPECT_EQ(shown(ZRUGEBookmarks::read(preferences())),
                  (std::vector<Shown>{{"New", "https://new.test/"}}));
    }
}

TEST_F(BookmarksStore, AnEnteredAddressIsAWebAddressOrAScript) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"https://example.test/path", "https://example.test/path"},
        {"http://example.test/ü", "http://example.test/%C3%BC"},
        {"javascript:void(0)", "javascript:void(0)"},
        {"javascript:document.title = \"it's\"", "javascript:document.title%20=%20%22it's%22"},
        {"HTTPS://example.test/", std::nullopt},  // the prefix is taken as written
        {"httpfoo:bar", std::nullopt},            // and must be the web's
        {"ftp://files.test/a", std::nullopt},
        {"example.test", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = ZRUGEBookmarks::urlFromEnteredText(c.text);
        // Both sides are optional strings, so a refused text compares as nullopt. For an accepted
        // one the escaped form counts: ü is the UTF-8 bytes C3 BC and becomes %C3%BC, while in the
        // script spaces turn into %20 and double quotes into %22, with the single quote left
        // alone.
        EXPECT_EQ(found ? std::optional<std::string>(found->absoluteString()) : std::nullopt, c.expected)
            << c.text;
    }
    Bookmark bookmark{"A", url("https://a.test/")};
    bookmark.setURLString("::: no url");
    EXPECT_EQ(bookmark.urlString(), "https://a.test/") << "an address that does not parse keeps the old one";
    bookmark.setURLString("https://b.test/");
    EXPECT_EQ(bookmark.urlString(), "https://b.test/");
}

// The popover of the real window, over a page of the loopback server.
class BookmarksUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Set after the reset and before any window exists, so that the window finds the value
        // when it is created.
        ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));
        if (!WKWebView::isResourceLoadDelegateAvailable()) {
            // Skipping leaves SetUp at once, but GoogleTest still calls TearDown, which therefore
            // has to cope with there being no window.
            GTEST_SKIP() << "WebKitGTK cannot be loaded here";
        }
        server.serve("/page", "<!DOCTYPE html><title>The Page</title><p>page</p>", "text/html");
        server.serve("/untitled", "<!DOCTYPE html><p>no title</p>", "text/html");
    }

    void TearDown() override {
        // An open question is dismissed before its window closes, and the window is gone before
        // the preferences are reset.
        apptest::dismissAlerts();
        closeWindow();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    static void closeWindow() {
        // Looks for an existing window instead of calling shared(), which would create one just to
        // close it. Closing finishes in the main loop, hence the wait for the instance to
        // disappear.
        if (auto* window = Window::existingShared()) {
            window->close();
            testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                      std::chrono::seconds(10));
        }
    }

    static Window& window() { return Window::shared(); }

    static bool load(const URL& address) {
        window().showWindow();
        window().loadURL(address);
        // A hidden progress bar is taken as the end of the load. The result is false if it is
        // still showing after 30 seconds.
        const bool loaded = testkit::runMainLoopUntil([] { return !window().progressBar().get_visible(); },
                                                      std::chrono::seconds(30));
        testkit::runMainLoopFor(std::chrono::milliseconds(300));  // the title follows the load
        return loaded;
    }

    static ZRUGEBookmarksViewController& popover() {
        // Opens the popover when it is missing or hidden, so a test can go on after a step that
        // closed it. To check that it is closed, ask the window's controller directly, because
        // this helper would open it again.
        if (!window().bookmarksViewController() ||
            !window().bookmarksViewController()->view().get_visible()) {
            window().showBookmarks();
        }
        testkit::runMainLoopUntilIdle();
        return *window().bookmarksViewController();
    }

    // Answers the open question: the text and OK, or Cancel when there is none.
    static std::string answer(std::optional<std::string> text) {
        // A button's activation clicks it a moment later.
        EXPECT_TRUE(
            testkit::runMainLoopUntil([] { return popover().alert() && popover().alert()->isShown(); }));
        const auto& alert = popover().alert();
        // The failed wait above is already recorded. Returning an empty string lets the test go on
        // without dereferencing a missing alert.
        if (!alert) {
            return {};
        }
        Gtk::Editable* field = alert->textField();
        EXPECT_NE(field, nullptr);
        // Read before the field is overwritten, since callers check the proposed text through the
        // return value.
        const std::string proposed = field ? std::string(field->get_text()) : std::string();
        // An empty string is an answer too: it clears the field and presses OK. Only nullopt
        // leaves the field alone and presses Cancel.
        if (text && field) {
            field->set_text(*text);
        }
        alert->window().response(text ? ZRAlert::kFirstButtonReturn : ZRAlert::kSecondButtonReturn);
        testkit::runMainLoopUntilIdle();
        return proposed;
    }

    // A member of the fixture, so it is destroyed after TearDown has closed the window that loads
    // from it.
    testkit::TestServer server;
};

TEST_F(BookmarksUI, AddOpenRenameReaddressAndRemoveAndTheListSurvivesARestart) {
    ASSERT_TRUE(load(url(server.url("/page"))));
    const std::string page = server.url("/page");
    EXPECT_TRUE(popover().noBookmarksView().get_visible());
    EXPECT_FALSE(popover().scrollView().get_visible());

    // This goes through the button, while the later additions call the method behind it directly.
    popover().addButton().activate();
    EXPECT_EQ(answer("Mine"), "The Page") << "the page title is proposed";
    popover().addCurrentURL();
    EXPECT_EQ(answer(std::nullopt), "The Page");
    EXPECT_EQ(shown(popover().bookmarks()), (std::vector<Shown>{{"Mine", page}})) << "cancel adds nothing";
    ASSERT_TRUE(load(url(server.url("/untitled"))));
    popover().addCurrentURL();
    // The host is merely a proposal. Confirming an empty field stores the bookmark without a name,
    // as the list further down shows.
    EXPECT_EQ(answer(""), "127.0.0.1") << "without a title, the host";
    EXPECT_FALSE(popover().noBookmarksView().get_visible());
    EXPECT_TRUE(popover().scrollView().get_visible());
    // Counts the rows in the table's own model, which could fall out of step with the bookmark
    // list.
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(popover().tableView().get_model()->gobj())), 2u);

    popover()._renameBookmark(0);
    // Confirms an empty name. The next question still proposes "Mine", which shows that the old
    // name was kept.
    EXPECT_EQ(answer(""), "Mine");
    popover()._renameBookmark(0);
    EXPECT_EQ(answer("Renamed"), "Mine") << "an empty name changed nothing";
    popover()._changeURL(1);
    // The ftp address is refused, as in the parsing test above. This line compares just the
    // proposal; the list below shows the address entered in the next question.
    EXPECT_EQ(answer("ftp://files.test/x"), server.url("/untitled"));
    popover()._changeURL(1);
    answer("https://moved.test/ü");
    EXPECT_EQ(shown(popover().bookmarks()),
              (std::vector<Shown>{{"Renamed", page}, {"", "https://moved.test/%C3%BC"}}));

    // What the popover shows is what is stored, across a restart.
    closeWindow();
    ZRPreferences::resetSharedForTesting();
    EXPECT_EQ(shown(ZRUGEBookmarks::read(ZRPreferences::shared())),
              (std::vector<Shown>{{"Renamed", page}, {"", "https://moved.test/%C3%BC"}}));
    ASSERT_TRUE(load(url(server.url("/untitled"))));
    EXPECT_EQ(shown(popover().bookmarks()),
              (std::vector<Shown>{{"Renamed", page}, {"", "https://moved.test/%C3%BC"}}));

    popover()._openBookmark(0);
    // Asks the window and not popover(), which would show the popover again and defeat the check.
    EXPECT_FALSE(window().bookmarksViewController()->view().get_visible()) << "opening closes the popover";
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [] { return window().webViewProvider().mainFrameTitle() == std::optional<std::string>("The Page"); },
        std::chrono::seconds(30)));
    EXPECT_EQ(Window::currentURL(), url(page));

    // Removes from the end, so the index of the remaining bookmark stays 0.
    popover()._removeBookmark(1);
    popover()._removeBookmark(0);
    EXPECT_TRUE(popover().bookmarks().empty());
    EXPECT_TRUE(popover().noBookmarksView().get_visible());
    EXPECT_FALSE(popover().scrollView().get_visible());
    ZRPreferences::resetSharedForTesting();
    EXPECT_TRUE(ZRUGEBookmarks::read(ZRPreferences::shared()).empty());
}

TEST_F(BookmarksUI, AScriptBookmarkRunsInThePageWhileTheSameTypedAddressDoesNot) {
    ASSERT_TRUE(load(url(server.url("/page"))));
    popover().addCurrentURL();
    answer("Script");
    popover()._changeURL(0);
    // The spaces and double quotes typed here are escaped on entry, yet the script has to run as
    // written when the bookmark is opened.
    answer("javascript:document.title = \"from bookmark\"");
    ASSERT_EQ(popover().bookmarks().at(0).url.scheme(), "javascript");

    // Typed, the script is no web address: it is not run.
    window().addressField().set_text("javascript:document.title = \"typed\"");
    window().go();
    // There is no event to wait for when nothing should happen, so the script gets a fixed second
    // in which it could have changed the title.
    testkit::runMainLoopFor(std::chrono::seconds(1));
    EXPECT_NE(window().webViewProvider().mainFrameTitle(), std::optional<std::string>("typed"));

    // Loads the page afresh, so that the title seen next comes from the bookmark and not from the
    // typed attempt.
    ASSERT_TRUE(load(url(server.url("/page"))));
    popover()._openBookmark(0);
    EXPECT_TRUE(testkit::runMainLoopUntil(
        [] {
            return window().webViewProvider().mainFrameTitle() == std::optional<std::string>("from bookmark");
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(Window::currentURL(), url(server.url("/page"))) << "the page stays";
}

TEST_F(BookmarksUI, ARightClickOrAControlClickOffersTheRowsActions) {
    ASSERT_TRUE(load(url(server.url("/page"))));
    popover().addCurrentURL();
    answer("Mine");
    testkit::runMainLoopUntilIdle();
    // Opens the menu of row 0 directly at a point in the table, without simulating the click
    // itself.
    popover().showMenu(0, 4, 4, popover().tableView());
    ASSERT_NE(popover().rowMenu(), nullptr);
    auto model = popover().rowMenu()->get_menu_model();
    std::vector<std::string> titles;
    for (int i = 0; i < model->get_n_items(); ++i) {
        // A menu model returns its attributes as untyped variants, so each label is cast to a
        // string variant before it is read.
        titles.push_back(
            Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(
                model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING))
                .get());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Rename...", "Change URL...", "Remove..."}));
    // The row number travels as an unsigned 32-bit variant, and the type has to match the
    // parameter the action declares.
    popover().view().activate_action("bookmarks.remove", Glib::Variant<guint32>::create(0));
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(popover().bookmarks().empty()) << "Remove asks nothing";
}

// What people see, in both themes.
TEST_F(BookmarksUI, ThePopoverDrawsInTheLightAndTheDarkTheme) {
    ASSERT_TRUE(load(url(server.url("/page"))));
    // Two named rows give the picture some content. The bookmarks point to the same page, which is
    // allowed because duplicates are kept.
    for (const char* name : {"Evening Concert", "Lecture on Rivers"}) {
        popover().addCurrentURL();
        answer(name);
    }
    for (bool dark : {false, true}) {
        apptest::ThemeVariant theme(dark);
        const auto picture = apptest::savePicture(
            popover().view(), dark ? "bookmarks-popover-dark" : "bookmarks-popover-light");
        ASSERT_TRUE(picture);
        if (dark) {
            // The mean brightness has to fall clearly on one side: below 0.4 when dark and above
            // 0.6 when light. A popover that ignored the theme would fail one of the two rounds.
            EXPECT_LT(picture->meanBrightness, 0.4) << picture->file;
        } else {
            EXPECT_GT(picture->meanBrightness, 0.6) << picture->file;
        }
    }
}

}  // namespace
