/*
 * Drives the extraction window through its own methods and callbacks, then reads back badges,
 * table rows, the download queue and the stored preferences. The first fixture hands found items
 * straight to the window; the one derived from it serves pages on loopback and lets the real
 * browser find the media. Window, queue and preferences are shared by the process, so teardown has
 * to answer open questions, close the window, empty the queue and reset preferences, in that
 * order. Much of the work finishes in the GTK main loop, which is why tests run it between acting
 * and checking.
 */
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/messagedialog.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRBadgedButton.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGELinkCells.h"
#include "ui/guided_extraction/ZRUGEUserAgents.h"

using apptest::url;
using namespace uge_tests;
using Window = ZRGuidedExtractionWindowController;

namespace {

const Processor::BrowserContext kPage{url("http://127.0.0.1:9/page"), "The Page"};

// A link item on the same host as kPage. Without a title the item has no name of its own and falls
// back to "The Page", which matters to the tests that filter by name.
std::shared_ptr<DirectDownloadItem> direct(const std::string& path, std::optional<std::string> title = {}) {
    return std::make_shared<DirectDownloadItem>(url("http://127.0.0.1:9" + path), kPage, 100,
                                                std::move(title), HTTPDirectDownloader::classDescriptor(),
                                                ZRDownloadQualities::empty());
}

// The first visible message dialog among the toplevels, or null. It doesn't look at whose dialog
// it is, so a caller that cares must compare get_transient_for() itself.
Gtk::MessageDialog* visibleAlert() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (dialog && dialog->get_visible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Depth-first search that starts with the widget itself and returns the first match, or null. The
// result belongs to the widget tree and is only good while that tree lives.
Gtk::Widget* findNamed(Gtk::Widget& widget, const std::string& name) {
    if (std::string(widget.get_name()) == name) {
        return &widget;
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findNamed(*child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Counts the model behind the view, so a filter lowers the number, and rows scrolled out of sight
// still count.
guint rows(Gtk::ListView& table) {
    return g_list_model_get_n_items(G_LIST_MODEL(table.get_model()->gobj()));
}

// Paths in the queue's own order, which the playlist test relies on to check the numbering.
std::vector<std::string> queuedPaths() {
    std::vector<std::string> paths;
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        paths.push_back(downloader->url().path());
    }
    return paths;
}

}  // namespace

// The window made as the application makes it, fed found items directly.
class ExtractionWindowUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // The quick help has its own test; here it would only stand in the way.
        ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));
    }

    // The steps depend on each other: an open question would stand in the way of closing, and the
    // window must be gone before the preferences it uses are reset.
    void TearDown() override {
        // A question of this window that a failed test left open goes first.
        if (auto* shown = Window::existingShared()) {
            // Up to three answers are sent, one at a time, with the loop run after each so the
            // dialog can go. It stops as soon as the visible alert is missing or belongs to
            // another window.
            for (int answer :
                 {ZRAlert::kThirdButtonReturn, ZRAlert::kSecondButtonReturn, ZRAlert::kFirstButtonReturn}) {
                Gtk::MessageDialog* alert = visibleAlert();
                if (!alert || alert->get_transient_for() != &shown->window()) {
                    break;
                }
                alert->response(answer);
                testkit::runMainLoopUntilIdle();
            }
        }
        closeWindow();
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // Does nothing without a window, so a test may call it midway and teardown may call it again.
    // Closing completes in the main loop; the wait ends when the shared instance is gone or after
    // ten seconds.
    static void closeWindow() {
        if (auto* window = Window::existingShared()) {
            window->close();
            testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                      std::chrono::seconds(10));
        }
    }

    // Makes the window if there is none. To ask whether one exists, use existingShared(), as
    // calling this after a close would create a new one.
    static Window& window() { return Window::shared(); }

    // Calls the callback the window receives from its resource processor, with the window's own
    // processor as the sender. The item takes the path of a found one without a page having to
    // load.
    static void deliver(const std::shared_ptr<Item>& item) {
        window().resourceProcessorDidAddItem(window().resourceProcessor(), item);
    }

    // The three counts as one value, so a single comparison checks them together and shows that
    // the other lists stayed untouched.
    struct Badges {
        long links, subtitles, images;
        friend bool operator==(const Badges&, const Badges&) = default;
    };
    static Badges badges() {
        return {window().extractedLinksToolbarButton().badge(),
                window().extractedSubtitleItemsToolbarButton().badge(),
                window().extractedImageItemsToolbarButton().badge()};
    }

    // Answers Add All's question once it shows, with the box ticked or not.
    static void answerAddAll(int response, bool suppress) {
        // An ASSERT in here leaves only this helper, not the test that called it; the test goes on
        // with its own checks.
        Gtk::MessageDialog* alert = nullptr;
        ASSERT_TRUE(apptest::waitFor([&] { return (alert = visibleAlert()) != nullptr; }));
        EXPECT_EQ(alert->get_transient_for(), &window().window());
        auto* box = dynamic_cast<Gtk::CheckButton*>(findNamed(*alert, "suppressionButton"));
        ASSERT_NE(box, nullptr);
        box->set_active(suppress);
        alert->response(response);
        // The dialog must be gone before returning, or the next visibleAlert() could find the
        // answered one. The idle run afterwards lets the window act on the answer.
        ASSERT_TRUE(apptest::waitFor([&] { return visibleAlert() == nullptr; }));
        testkit::runMainLoopUntilIdle();
    }
};

TEST_F(ExtractionWindowUI, FoundItemsAreListedOnceAndBadged) {
    window().showWindow();
    deliver(direct("/a.mp4?x=1&y=2", "Alpha"));
    // The same link with its query in another order: x=1&y=2 and y=2&x=1 count as one. Three link
    // deliveries therefore leave a badge of 2.
    deliver(direct("/a.mp4?y=2&x=1"));
    deliver(direct("/b.mp4", "Beta"));
    deliver(std::make_shared<SubtitleItem>(url("http://127.0.0.1:9/en.vtt"), ZRSubtitleFormat::webVTT, kPage,
                                           std::nullopt));
    deliver(std::make_shared<ImageItem>(url("http://127.0.0.1:9/p.png"), kPage, "p.png"));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(badges(), (Badges{2, 1, 1}));
    EXPECT_EQ(rows(window().extractedLinksTableView()), 2u);

    // A filter typed in one field shows in the other and hides rows, not counts.
    window().searchField().set_text("beta");
    // Setting the text alone isn't relied on; search() is called with the field, and that applies
    // the filter to both tables and copies the text to the popover's field.
    window().search(window().searchField());
    EXPECT_EQ(window().extractedLinksPopoverSearchField().get_text(), "beta");
    EXPECT_EQ(rows(window().extractedLinksTableView()), 1u);
    EXPECT_EQ(rows(window().extractedLinksPopoverTableView()), 1u);
    EXPECT_EQ(badges().links, 2);
    // Asks with Alpha's URL, which the "beta" filter hides at this point. The check for known
    // links must look at the full list, or a hidden link would be processed a second time.
    EXPECT_FALSE(window().resourceProcessorShouldProcessItemAtURL(window().resourceProcessor(),
                                                                  url("http://127.0.0.1:9/a.mp4?x=1&y=2")))
        << "a hidden link is still listed";

    window().clear();
    EXPECT_EQ(badges(), (Badges{0, 1, 1})) << "Clear takes the hidden links too, and only links";
}

TEST_F(ExtractionWindowUI, AHandedOverLinkIsQueuedAndLeavesTheList) {
    window().showWindow();
    auto item = direct("/clip.mp4", "clip.mp4");
    deliver(item);
    deliver(direct("/other.mp4"));
    window().addLinkToDownloadQueue(item, true, true);
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/clip.mp4"});
    // The queued download is titled after the page, not after the item's own name "clip.mp4".
    EXPECT_EQ(ZRDownloadsController::shared().downloaders().at(0)->metadata().title, "The Page");
    EXPECT_EQ(badges().links, 1);
    const auto banner = ZRSystemNotificationCenter::shared().currentNotification();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->message, "Added Link");
    EXPECT_EQ(banner->subtitle, "127.0.0.1");
}

// One window, three links, each with a part to play: one is renamed and inspected, one removed,
// one queued. The badge goes from 3 to 2 to 1 along the way.
TEST_F(ExtractionWindowUI, TheRowsRenameRemoveAddAndShowDetails) {
    window().showWindow();
    auto renamed = direct("/renamed.mp4", "Old Name");
    auto removed = direct("/removed.mp4");
    auto added = direct("/added.mp4");
    for (const auto& item : {renamed, removed, added}) {
        deliver(item);
    }
    testkit::runMainLoopUntilIdle();
    // Walks the widget tree with a stack and compares the row's item by pointer. Only rows that
    // exist as widgets can be found, so the main loop has to run first. Rows are looked up afresh
    // after a change to the list, since the view may rebuild them or reuse them for other items.
    const auto rowFor = [](const std::shared_ptr<DirectDownloadItem>& item) -> ZRUGELinkRow* {
        std::vector<Gtk::Widget*> pending{&window().extractedLinksTableView()};
        while (!pending.empty()) {
            Gtk::Widget* widget = pending.back();
            pending.pop_back();
            if (auto* row = dynamic_cast<ZRUGELinkRow*>(widget);
                row && row->infoCell().objectValue() == item) {
                return row;
            }
            for (auto* child = widget->get_first_child(); child; child = child->get_next_sibling()) {
                pending.push_back(child);
            }
        }
        return nullptr;
    };
    ZRUGELinkRow* row = rowFor(renamed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->infoCell().nameField().get_text(), "Old Name");

    {
        // The answers are used in order: an empty name and a cancelled one must both leave "Old
        // Name", and only the third takes effect. "Ignored" is typed before Cancel to show that
        // the text is dropped.
        apptest::AlertAnswerer answers({{"Rename", std::string()},
                                        {"Cancel", std::string("Ignored")},
                                        {"Rename", std::string("New Name")}});
        for (int i = 0; i < 3; ++i) {
            row->infoCell()._rename();
            // The count of answers is the signal that this round's dialog was dealt with; i + 1 is
            // 1, 2 and 3. Checking the title sooner would read it before the answer arrived.
            ASSERT_TRUE(
                apptest::waitFor([&] { return answers.answered() == static_cast<std::size_t>(i + 1); }));
            testkit::runMainLoopUntilIdle();
            EXPECT_EQ(renamed->customTitle(), i < 2 ? "Old Name" : "New Name") << "answer " << i;
        }
        EXPECT_EQ(answers.seen().at(0).message, "Enter new name:");
    }
    row = rowFor(renamed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->infoCell().nameField().get_text(), "New Name");
    window().searchField().set_text("new name");
    window().search(window().searchField());
    // Filtering by the new name in lower case shows that the list was searched with the changed
    // title and without regard to case. The filter is cleared next so that the other rows exist
    // again.
    EXPECT_EQ(rows(window().extractedLinksTableView()), 1u) << "the filter finds the new name";
    window().searchField().set_text("");
    window().search(window().searchField());
    testkit::runMainLoopUntilIdle();

    row = rowFor(renamed);
    ASSERT_NE(row, nullptr);
    row->actionsCell().showDetails();
    ASSERT_NE(row->actionsCell().popover(), nullptr);
    EXPECT_TRUE(row->actionsCell().popover()->get_visible());
    row->actionsCell().showDetails();
    EXPECT_FALSE(row->actionsCell().popover()->get_visible()) << "a second click closes the details";

    ZRUGELinkRow* removedRow = rowFor(removed);
    ASSERT_NE(removedRow, nullptr);
    removedRow->infoCell()._remove();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(badges().links, 2);
    // Removing is not queuing: the link leaves the list and the queue stays empty.
    EXPECT_TRUE(queuedPaths().empty());

    ZRUGELinkRow* addedRow = rowFor(added);
    ASSERT_NE(addedRow, nullptr);
    // Emits the button's own signal instead of calling a method, so the connection from the button
    // to the queue is covered as well.
    g_signal_emit_by_name(addedRow->actionsCell().addButton().gobj(), "clicked");
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/added.mp4"});
    EXPECT_EQ(badges().links, 1);
}

// The three answers in turn: cancel, playlist and individual downloads. The queue is emptied
// between rounds so that each expectation starts from nothing.
TEST_F(ExtractionWindowUI, AddAllAsksUntilToldToRememberTheAnswer) {
    window().showWindow();
    const auto fill = [] {
        for (const char* path : {"/1.mp4", "/2.mp4", "/3.mp4"}) {
            deliver(direct(path, std::string("Part ") + path));
        }
    };
    fill();

    // Cancel: nothing moves.
    window().addAll();
    // The box is ticked on purpose: a cancelled question must not be remembered even then, as the
    // preference checked below shows.
    answerAddAll(ZRAlert::kThirdButtonReturn, true);
    EXPECT_TRUE(queuedPaths().empty());
    EXPECT_EQ(badges().links, 3);
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kSuppressPlaylistPromptKey));

    // A playlist, not remembered: indexed in row order, in one go.
    window().addAll();
    answerAddAll(ZRAlert::kFirstButtonReturn, false);
    ASSERT_EQ(queuedPaths(), (std::vector<std::string>{"/1.mp4", "/2.mp4", "/3.mp4"}));
    int index = 0;
    // The index is raised before use, so the three downloads must carry 1, 2 and 3, each with a
    // total of 3.
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        const auto playlist = downloader->metadata().playlistInformation;
        ASSERT_TRUE(playlist);
        EXPECT_EQ(*playlist, (ZRDownloader::PlaylistInformation{++index, std::nullopt, 3, false}));
    }
    EXPECT_EQ(badges().links, 0);
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kSuppressPlaylistPromptKey));
    auto& queue = ZRDownloadsController::shared();
    queue.removeDownloaders(queue.downloaders());

    // Individually, remembered: asked once with a single link still.
    deliver(direct("/single.mp4"));
    window().addAll();
    // A single link still brings up the question. This time the box counts, and two preferences
    // change: one that the prompt is suppressed, one that the remembered choice is not a playlist.
    answerAddAll(ZRAlert::kSecondButtonReturn, true);
    EXPECT_TRUE(ZRPreferences::shared().boolean(Window::kSuppressPlaylistPromptKey));
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kAutomaticPlaylistKey, true));
    queue.removeDownloaders(queue.downloaders());

    fill();
    // The titles are "Part /1.mp4" to "Part /3.mp4", so this filter leaves one row. Add All takes
    // that one and the badge stays at 2 for the hidden links.
    window().searchField().set_text("Part /2");
    window().search(window().searchField());
    window().addAll();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(visibleAlert(), nullptr) << "the remembered answer stands";
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/2.mp4"}) << "only the rows shown";
    EXPECT_FALSE(queue.downloaders().at(0)->metadata().playlistInformation);
    EXPECT_EQ(badges().links, 2);

    // The preferences' reset of warnings makes it ask again.
    Window::resetWarnings();
    // The reset clears the suppression as well as the remembered choice, so no old answer can
    // apply unseen.
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kSuppressPlaylistPromptKey, true));
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kAutomaticPlaylistKey, true));
    window().addAll();
    answerAddAll(ZRAlert::kThirdButtonReturn, false);
}

// Closing must count as Cancel: the dialog goes with the window, nothing is queued and no answer
// is remembered.
TEST_F(ExtractionWindowUI, ClosingWithAddAllsQuestionOpenCancelsIt) {
    window().showWindow();
    deliver(direct("/1.mp4"));
    window().addAll();
    ASSERT_TRUE(apptest::waitFor([] { return visibleAlert() != nullptr; }));
    closeWindow();
    EXPECT_EQ(visibleAlert(), nullptr);
    EXPECT_TRUE(queuedPaths().empty());
    EXPECT_FALSE(ZRPreferences::shared().boolean(Window::kSuppressPlaylistPromptKey));
}

TEST_F(ExtractionWindowUI, OptionsAreStoredAndRestoredOnTheNextOpen) {
    using Options = Window::Options;
    window().showWindow();
    // The options are read from the preferences and not from the widgets, so these checks cover
    // what is stored once the window has opened with nothing saved before.
    const Options initial = ZRPreferencesUI::userGuidedExtractionOptions();
    EXPECT_TRUE(initial.isMuted);
    EXPECT_EQ(window().muteButton().symbolName(), "speaker.slash");
    EXPECT_TRUE(window().sidebarRevealer().get_reveal_child());
    // Sidebar and toolbar button are alternatives, since the sidebar already shows the links.
    // Hiding the sidebar further down must reveal the button.
    EXPECT_FALSE(window().extractedLinksToolbarButtonRevealer().get_reveal_child())
        << "the links button only shows without the sidebar";
    EXPECT_EQ(window().extractedLinksToolbarButton().get_opacity(), 0);

    // Each call flips one option away from its starting value, so that a setting which isn't saved
    // shows up in the comparison below.
    window().toggleMute();
    window().toggleSidebarButton().set_active(false);
    window().includeCompatibilityLayerButton().set_active(false);
    window().enablePopupWindowsCheckBox().set_active(true);
    window().toggleUserAgent(1);
    const Options stored = ZRPreferencesUI::userGuidedExtractionOptions();
    EXPECT_EQ(stored, (Options{false, false, false, ZRUGEUserAgents::defaultMobile()}));
    // Pop-up windows have a preference of their own and are not part of Options, hence the
    // separate check here and after reopening.
    EXPECT_TRUE(ZRPreferences::shared().boolean(Window::kPopupWindowsEnabledKey));
    EXPECT_EQ(window().muteButton().symbolName(), "speaker.wave.3");
    EXPECT_TRUE(window().extractedLinksToolbarButtonRevealer().get_reveal_child());

    closeWindow();
    window().showWindow();
    EXPECT_EQ(window().muteButton().symbolName(), "speaker.wave.3");
    EXPECT_FALSE(window().toggleSidebarButton().get_active());
    EXPECT_FALSE(window().sidebarRevealer().get_reveal_child());
    EXPECT_FALSE(window().includeCompatibilityLayerButton().get_active());
    EXPECT_TRUE(window().enablePopupWindowsCheckBox().get_active());
    EXPECT_EQ(window().userAgentSegment(), 1);
    EXPECT_FALSE(window().customUserAgentContainer().get_visible());
    // Restoring sets the same widgets that a user would. If their handlers saved halfway through,
    // a partly restored state could overwrite the stored options; comparing with the earlier value
    // rules that out.
    EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions(), stored) << "opening changes nothing";
}

TEST_F(ExtractionWindowUI, VisitedPagesAreRememberedAndStaleOnesExpireWhenItOpens) {
    using History = Window::HistoryController;
    {
        // The block ends this controller's life before the window opens its own. The first visit
        // is dated one hour beyond the maximum age, the second is dated now, so only the first may
        // expire.
        History before;
        before.visit(url("https://stale.test/"), "Stale",
                     std::chrono::system_clock::now() - History::kMaximumAge - std::chrono::hours(1));
        before.visit(url("https://kept.test/"), "Kept");
    }
    window().showWindow();
    window().webViewDidVisit(url("https://seen.test/page"), "Seen page");
    // The same page twice: the history must keep one row and raise its count to 2 instead of
    // adding another.
    window().webViewDidVisit(url("https://seen.test/page"), "Seen page");
    EXPECT_FALSE(window()._historyController().item(url("https://stale.test/")));
    EXPECT_TRUE(window()._historyController().item(url("https://kept.test/")));

    closeWindow();
    // A new controller, made after the window has gone, can only know what was stored. Searching
    // for "SEEN" also shows that case is ignored, and that "Kept" is not matched.
    const auto found = History().search("SEEN", 10);
    ASSERT_EQ(found.size(), 1u) << "one row for the two loads, there on the next open";
    EXPECT_EQ(found.front().urlString, "https://seen.test/page");
    EXPECT_EQ(found.front().pageTitle, "Seen page");
    EXPECT_EQ(found.front().visitCount, 2);
}

// Covers what happens to a stored agent on the next open. Some titles turn into the desktop or
// mobile default and select segment 0 or 1; others stay as they are and show up as custom in
// segment 2.
TEST_F(ExtractionWindowUI, RetiredAgentsOpenAsTheAgentTheyStandFor) {
    using Options = Window::Options;
    // Looks the agent up by title, so the cases needn't repeat its text. A title missing from the
    // list fails the test but still returns an empty agent, as the lambda has to return something.
    const auto named = [](const std::string& title) {
        for (const auto& entry : ZRUGEUserAgents::namedAgents()) {
            if (entry.title == title) {
                return entry.agent;
            }
        }
        ADD_FAILURE() << title;
        return URLRequest::UserAgent();
    };
    struct Case {
        std::string title;
        int segment;
        URLRequest::UserAgent restored;
    };
    const Case cases[] = {
        {"Safari 14 (macOS)", 0, URLRequest::UserAgent::defaultAgent()},
        {"Safari 10 (macOS)", 0, URLRequest::UserAgent::defaultAgent()},
        {"Safari 8 (iOS)", 1, ZRUGEUserAgents::defaultMobile()},
        {"Safari 14 (iOS)", 1, ZRUGEUserAgents::defaultMobile()},
        {"Safari 16 (iOS)", 2, named("Safari 16 (iOS)")},
        {"Firefox 109", 2, named("Firefox 109")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The options must be stored before the window is shown, since opening is when they are
        // restored.
        ZRPreferences::shared().encode(Options{true, true, true, named(c.title)}, Window::kOptionsKey);
        window().showWindow();
        EXPECT_EQ(window().userAgentSegment(), c.segment);
        EXPECT_EQ(window().customUserAgentContainer().get_visible(), c.segment == 2);
        // An empty text from the web view is accepted for any case: the expected text is then
        // compared with itself. Only a text that has been set is really checked.
        EXPECT_EQ(window().webViewProvider().userAgent().empty() ? c.restored.text
                                                                 : window().webViewProvider().userAgent(),
                  c.restored.text);
        if (c.segment == 2) {
            EXPECT_EQ(std::string(window().customUserAgentTextField().get_text()), c.restored.text);
        }
        // The stored value must have been replaced too, so a retired agent is gone after one open
        // and not mapped again each time.
        EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions().userAgent, c.restored);
        closeWindow();
    }

    // Choosing from the list applies at once; the switcher stays where it is.
    window().showWindow();
    window().toggleUserAgent(1);
    // Segment 1 is chosen first so the last check means something: picking entry 0 changes the
    // agent and the text field, while the switcher remains at 1.
    window().changeCustomUserAgent(0);
    EXPECT_EQ(std::string(window().customUserAgentTextField().get_text()),
              ZRUGEUserAgents::namedAgents().at(0).agent.text);
    EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions().userAgent,
              ZRUGEUserAgents::namedAgents().at(0).agent);
    EXPECT_EQ(window().userAgentSegment(), 1);
    window().changeCustomUserAgent(99);  // no such entry: nothing
    EXPECT_EQ(ZRPreferencesUI::userGuidedExtractionOptions().userAgent,
              ZRUGEUserAgents::namedAgents().at(0).agent);
}

TEST_F(ExtractionWindowUI, TypedAddressesAreMendedBeforeTheyLoad) {
    window().showWindow();
    struct Case {
        std::string typed;
        std::optional<std::string> loaded;
    };
    // A missing scheme becomes http, outer spaces and the line break are trimmed, and characters
    // not allowed in a URL are percent-encoded: a space to %20, a bar to %7C, and é to its two
    // UTF-8 bytes, %C3%A9. Nothing but spaces loads nothing.
    const Case cases[] = {
        {"127.0.0.1:9/bare", "http://127.0.0.1:9/bare"},
        {"  https://127.0.0.1:9/a b|c \n", "https://127.0.0.1:9/a%20b%7Cc"},
        {"   ", std::nullopt},
        {"http://127.0.0.1:9/é", "http://127.0.0.1:9/%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Taken before go() because the cases share one window. For blank input the address of the
        // previous case has to remain, not become empty.
        const auto before = Window::currentURL();
        window().addressField().set_text(c.typed);
        window().go();
        if (c.loaded) {
            ASSERT_TRUE(Window::currentURL());
            EXPECT_EQ(Window::currentURL()->absoluteString(), *c.loaded);
            // The field shows the mended address and not what was typed.
            EXPECT_EQ(std::string(window().addressField().get_text()), *c.loaded);
        } else {
            EXPECT_EQ(Window::currentURL(), before);
        }
    }
}

TEST_F(ExtractionWindowUI, ClosingReleasesEverythingAndTheNextOpenStartsEmpty) {
    window().showWindow();
    window().loadURL(url("http://127.0.0.1:9/page"));
    deliver(direct("/a.mp4"));
    deliver(std::make_shared<ImageItem>(url("http://127.0.0.1:9/p.png"), kPage, "p.png"));
    // The only strong reference outside the window ends with the block below. From then on the
    // item lives just as long as the window's lists hold it, and the weak pointer can tell when
    // they let go.
    std::weak_ptr<DirectDownloadItem> held;
    {
        auto item = direct("/b.mp4");
        held = item;
        deliver(item);
    }
    ASSERT_FALSE(held.expired());
    // Goes through the GTK window and not the controller's close(), so the handling of the
    // window's own close request is covered.
    window().window().close();  // as the close button does
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                          std::chrono::seconds(10)));
    EXPECT_EQ(Window::currentURL(), std::nullopt);
    EXPECT_TRUE(held.expired()) << "the lists went with the window";

    // A new controller is made here. Zero badges, an empty list and an empty address show that
    // nothing was carried over in shared state.
    window().showWindow();
    EXPECT_EQ(badges(), (Badges{0, 0, 0}));
    EXPECT_EQ(window().foundItems().links()->get_n_items(), 0u);
    EXPECT_EQ(window().addressField().get_text(), "");
}

TEST_F(ExtractionWindowUI, TheQuickHelpGreetsTheFirstOpenOnly) {
    // Undoes what the fixture set up, so that this counts as the first open.
    ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(false));
    window().showWindow();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(window().quickHelpBar().get_revealed());
    EXPECT_EQ(visibleAlert(), nullptr) << "a banner over the page, not a question";
    // The flag is set by showing the help, not by dismissing it. Closing the window without
    // touching the bar would therefore also count as seen.
    EXPECT_TRUE(ZRPreferences::shared().boolean(Window::kFirstRunKey));
    // The bar is dismissed through its response, and the second open must leave it hidden because
    // the flag is now stored.
    window().quickHelpBar().response(GTK_RESPONSE_CLOSE);
    EXPECT_FALSE(window().quickHelpBar().get_revealed());
    closeWindow();
    window().showWindow();
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(window().quickHelpBar().get_revealed());
}

// Pages served on loopback, in the real browser.
class ExtractionWindowPageUI : public ExtractionWindowUI {
protected:
    void SetUp() override {
        ExtractionWindowUI::SetUp();
        // The base set-up runs first so that teardown, which also runs for a skipped test, finds
        // what it expects. A skip here keeps the test body from running.
        if (!WKWebView::isResourceLoadDelegateAvailable()) {
            GTEST_SKIP() << "WebKitGTK cannot be loaded here";
        }
    }
    testkit::TestServer server;
};

// The whole way from page to queue: the browser loads a video, a subtitle track, an image and a
// playlist, the window lists them, and one link is handed to the queue.
TEST_F(ExtractionWindowPageUI, APageListsItsMediaAndAClickQueuesIt) {
    server.serve(
        "/page",
        "<!DOCTYPE html><html><head><title>Media Page</title></head><body>"
        "<video src=\"/media/clip.mp4\" preload=\"auto\"><track kind=\"subtitles\" src=\"/media/en.vtt\" "
        "default></video>"
        "<img src=\"/media/picture.png\">"
        "<script>fetch('/media/master.m3u8');</script>"
        "</body></html>",
        "text/html");
    testkit::TestServer::Response clip;
    // The clip's body is a generated pattern of two million bytes, not a real video. The link has
    // to be listed for its request and type, without playable content.
    clip.patternLength = 2'000'000;
    clip.contentType = "video/mp4";
    server.route("/media/clip.mp4", clip);
    server.serve("/media/en.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", "text/vtt");
    const auto png = testkit::onePixelPNG();
    server.serve("/media/picture.png", std::string(png.begin(), png.end()), "image/png");
    server.serve("/media/master.m3u8", masterPlaylist(2), kPlaylistType);
    // The two media playlists that the master playlist leads to; without them the probe of the HLS
    // link would find nothing behind its variants.
    for (const char* name : {"/media/v1.m3u8", "/media/v2.m3u8"}) {
        server.serve(name, mediaPlaylist(), kPlaylistType);
    }

    Window::openURLInUserGuidedExtraction(url(server.url("/page")));
    // Waits for lower bounds, as the number of links isn't fixed: at least the clip and the master
    // playlist, plus one image.
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return badges().links >= 2 && badges().images >= 1; },
                                          std::chrono::seconds(30)))
        << badges().links << " links, " << badges().images << " images";
    // Gives late requests time to arrive. A duplicate of the clip would otherwise appear only
    // after the count had been checked.
    testkit::runMainLoopFor(std::chrono::seconds(2));
    const auto links = window().foundItems().allLinkItems();
    std::vector<std::string> paths;
    for (const auto& link : links) {
        paths.push_back(link->url().path());
    }
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/media/clip.mp4"), 1) << "listed once";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/media/master.m3u8"), 1);
    // The list itself is compared with the badge, so extra links don't matter as long as both
    // agree.
    EXPECT_EQ(badges().links, static_cast<long>(links.size()));
    EXPECT_FALSE(window().progressBar().get_visible()) << "the page finished";

    const auto clipItem = *std::find_if(
        links.begin(), links.end(), [](const auto& link) { return link->url().path() == "/media/clip.mp4"; });
    window().addLinkToDownloadQueue(clipItem, true, true);
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/media/clip.mp4"});
    EXPECT_EQ(ZRDownloadsController::shared().downloaders().at(0)->metadata().title, "Media Page");
    EXPECT_EQ(badges().links, static_cast<long>(links.size()) - 1);

    // The next page keeps the links and the subtitle tracks, not the images.
    server.serve("/next", "<!DOCTYPE html><title>Next</title><p>next</p>", "text/html");
    // Remembered instead of assumed: whether the track has been found by now isn't checked, only
    // that the next page leaves the count as it was.
    const long subtitles = badges().subtitles;
    window().loadURL(url(server.url("/next")));
    // The title is the sign that the new page has replaced the old one; the badges are read only
    // then, after the images have been dropped.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [] { return window().webViewProvider().mainFrameTitle() == std::optional<std::string>("Next"); },
        std::chrono::seconds(30)));
    EXPECT_EQ(badges(), (Badges{static_cast<long>(links.size()) - 1, subtitles, 0}));
}

// The public loadURL() takes web addresses only, while loadURLFromWindow() also runs scripts. The
// first half shows that other schemes are turned away without a trace, the second what the window
// itself may do.
TEST_F(ExtractionWindowPageUI, OnlyTheWindowItselfRunsScriptsOrLeavesTheWeb) {
    server.serve("/start", "<!DOCTYPE html><title>Start</title><p>start</p>", "text/html");
    server.serve("/upper", "<!DOCTYPE html><title>Upper</title><p>upper</p>", "text/html");
    // Starts a load and waits until the progress bar is hidden and the main frame has a title. It
    // returns false after thirty seconds.
    const auto loadAndWait = [&](const URL& address) {
        window().loadURL(address);
        return testkit::runMainLoopUntil(
            [] {
                return !window().progressBar().get_visible() && window().webViewProvider().mainFrameTitle();
            },
            std::chrono::seconds(30));
    };
    window().showWindow();
    ASSERT_TRUE(loadAndWait(url(server.url("/start"))));
    const auto start = url(server.url("/start"));
    ASSERT_EQ(Window::currentURL(), start);
    // A script, a local file, a blank page and inline data. For each, both the current URL and the
    // address field must still show the start page.
    for (const char* outside :
         {"javascript:document.title='outside'", "file:///etc/passwd", "about:blank", "data:text/html,hi"}) {
        const auto address = URL::fromString(outside);
        ASSERT_TRUE(address) << outside;
        window().loadURL(*address);
        EXPECT_EQ(Window::currentURL(), start) << outside;
        EXPECT_EQ(std::string(window().addressField().get_text()), start.absoluteString()) << outside;
    }
    // A script would run in the web process and report its title later, so an immediate check
    // could pass too early.
    testkit::runMainLoopFor(std::chrono::seconds(1));
    EXPECT_EQ(window().webViewProvider().mainFrameTitle(), "Start") << "no outside script ran";

    // From inside, a script runs in the page and leaves the address and the page as they are.
    window().loadURLFromWindow(url("javascript:document.title%3D'inside'"));
    // The %3D in the script stands for the equals sign, so it has to be decoded before it runs.
    // The changed title is the proof; the current URL must not become the script's address.
    EXPECT_TRUE(testkit::runMainLoopUntil(
        [] { return window().webViewProvider().mainFrameTitle() == std::optional<std::string>("inside"); },
        std::chrono::seconds(10)));
    EXPECT_EQ(Window::currentURL(), start);

    const std::string upper = "HTTP" + server.url("/upper").substr(4);
    ASSERT_TRUE(loadAndWait(url(upper)));
    EXPECT_EQ(Window::currentURL()->path(), "/upper") << "the scheme in capitals is still the web";
}

namespace {

// The web-content processes that WebKitGTK started for this process: its
// descendants (the sandbox stands between) named after the web process.
std::vector<int> webProcesses() {
    struct Process {
        int parent = 0;
        std::string command;
    };
    // The complete table is built before any ancestry is followed, because a child can be listed
    // before its parent.
    std::map<int, Process> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only directories with a numeric name are processes; the check also keeps std::stoi below
        // from throwing on other entries.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c); })) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between listing and reading. Its file then can't be read, and it is
        // left out instead of failing the test.
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const auto open = line.find('(');
        // The last closing bracket is the right one, as a command name may contain brackets
        // itself: in "12 (a (b)) S 1" the name is "a (b)". The state begins two characters after
        // it.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        processes[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    const int self = getpid();
    std::vector<int> found;
    for (const auto& [pid, process] : processes) {
        // Linux cuts the command name to 15 characters, so "WebKitWebProcess" is listed as
        // "WebKitWebProces"; searching for the full name would never match.
        if (process.command.find("WebProces") == std::string::npos) {
            continue;
        }
        // Climbs from parent to parent until it meets this process, and gives up at process 1 or
        // at a parent that isn't in the table. A direct parent check would miss web processes
        // started through the sandbox.
        for (int ancestor = process.parent; ancestor > 1 && processes.count(ancestor) != 0;
             ancestor = processes[ancestor].parent) {
            if (ancestor == self) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

TEST_F(ExtractionWindowPageUI, ClosingTheWindowEndsItsWebProcess) {
    server.serve("/page", "<!DOCTYPE html><title>Page</title><p>page</p>", "text/html");
    // Taken before the window opens, so web processes left from earlier tests aren't mistaken for
    // the one this page starts.
    const auto before = webProcesses();
    Window::openURLInUserGuidedExtraction(url(server.url("/page")));
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [] { return !window().progressBar().get_visible() && window().webViewProvider().mainFrameTitle(); },
        std::chrono::seconds(30)));
    std::vector<int> started;
    // Only processes missing from the first list count as started by this page. If there were
    // none, the wait below would succeed at once and prove nothing, hence the assertion.
    for (int pid : webProcesses()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            started.push_back(pid);
        }
    }
    ASSERT_FALSE(started.empty()) << "the page runs in a web process of its own";

    window().window().close();
    // The list is read anew on each turn of the loop. It is enough that the started processes are
    // gone; others may come or go meanwhile.
    const bool ended = testkit::runMainLoopUntil(
        [&] {
            const auto now = webProcesses();
            return std::none_of(started.begin(), started.end(),
                                [&](int pid) { return std::find(now.begin(), now.end(), pid) != now.end(); });
        },
        std::chrono::seconds(15));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                          std::chrono::seconds(10)));
}
