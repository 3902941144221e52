/*
 * Drives the preferences window through its sidebar, by identifier and by its buttons, and checks
 * which calls reach the panes and in what order. Recording panes append each call to one log
 * shared with the fixture, and a test takes the log after each step and compares it whole, so an
 * extra call fails as surely as a missing one. The calls depend on the window: a pane's view is
 * made when it is first selected, but its settings are loaded and saved only around its time on
 * screen. A separate group of checks covers the one shared controller.
 */
#include <gtest/gtest.h>

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "testkit/TestEnvironment.h"

namespace {

// Writes down what the window asks of it.
class RecordingPane : public ZRPreferencePaneViewController {
public:
    // Keeps a reference to the caller's log, which must outlive the pane. With one log for all
    // panes, the order of calls between two panes can be seen as well.
    RecordingPane(std::string identifier, std::vector<std::string>& log)
        : identifier_(std::move(identifier)), log_(log) {}

    std::string paneIdentifier() const override { return identifier_; }
    std::string paneName() const override { return "Pane " + identifier_; }
    void loadPreferences() override { log_.push_back(identifier_ + ".load"); }
    void savePreferences() override { log_.push_back(identifier_ + ".save"); }
    void resetPreferences() override { log_.push_back(identifier_ + ".reset"); }
    bool supportsReset() const override { return resets; }
    bool supportsDynamicSize() const override { return dynamic; }
    // Logs the question and answers with a flag the test sets, so a test can hold the window on
    // this pane.
    bool validateEditing() override {
        log_.push_back(identifier_ + ".validate");
        return valid;
    }

    bool valid = true;
    bool resets = false;
    bool dynamic = false;
    // Counts how often the view was made; selecting the pane again must not raise it.
    int viewsLoaded = 0;

protected:
    void viewDidLoad() override {
        ++viewsLoaded;
        log_.push_back(identifier_ + ".viewDidLoad");
    }

private:
    std::string identifier_;
    std::vector<std::string>& log_;
};

// Overrides nothing, so it shows what the base class does by default.
class PlainPane : public ZRPreferencePaneViewController {};

class ZRPreferencePanesWindowUI : public UITestBase {
protected:
    // Three sections with one, two or three panes, the first titled and the others not, cover both
    // kinds of heading and the rows that have none.
    void SetUp() override {
        UITestBase::SetUp();
        std::vector<ZRPreferencePanesSection> sections;
        sections.emplace_back(std::string("Basics"), make("a"), make("b"));
        sections.emplace_back(std::nullopt, make("c"));
        sections.emplace_back(std::nullopt, make("d"), make("e"), make("f"));
        controller = std::make_unique<ZRPreferencePanesWindowController>(std::move(sections));
    }
    void TearDown() override {
        controller.reset();
        // The shared controller outlives a test unless it is destroyed here, and a later test
        // expects to find none.
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
    }

    // Ownership goes to the section and from there to the controller; the fixture keeps a plain
    // pointer, valid only as long as the controller lives.
    std::unique_ptr<RecordingPane> make(const std::string& identifier) {
        auto pane = std::make_unique<RecordingPane>(identifier, log);
        panes.push_back(pane.get());
        return pane;
    }
    // The identifier must be one of "a" to "f": the result of the lookup is dereferenced
    // unchecked.
    RecordingPane& pane(const std::string& identifier) {
        return *dynamic_cast<RecordingPane*>(controller->pane(identifier));
    }
    // Hands out the log and leaves it empty, so that the next comparison covers only what happened
    // since.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    // Declared before the controller and so destroyed after it, since the panes write to it.
    std::vector<std::string> log;
    // The order is not to be relied on: the panes of a section are made as arguments of one call,
    // which C++ may evaluate in any order.
    std::vector<RecordingPane*> panes;
    std::unique_ptr<ZRPreferencePanesWindowController> controller;
};

TEST_F(ZRPreferencePanesWindowUI, TheSidebarListsEverySectionsPanesInOrderUnderItsHeading) {
    std::vector<std::string> names;
    // The walk ends at the null row after the last one. Each row carries its pane's identifier as
    // its name.
    for (auto* row = controller->sidebar().get_row_at_index(0); row;
         row = controller->sidebar().get_row_at_index(row->get_index() + 1)) {
        names.push_back(row->get_name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    std::vector<std::string> identifiers;
    for (auto* pane : controller->panes()) {
        identifiers.push_back(pane->paneIdentifier());
    }
    EXPECT_EQ(identifiers, names);

    // A titled section opens with its title, an untitled one with a line.
    auto header = [&](int index) { return controller->sidebar().get_row_at_index(index)->get_header(); };
    auto* title = dynamic_cast<Gtk::Label*>(header(0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get_text(), "Basics");
    // Only the first row of a section has a header. Rows 0, 2 and 3 start sections; 1 and 4 are
    // second rows.
    EXPECT_EQ(header(1), nullptr);
    EXPECT_NE(dynamic_cast<Gtk::Separator*>(header(2)), nullptr);
    EXPECT_NE(dynamic_cast<Gtk::Separator*>(header(3)), nullptr);
    EXPECT_EQ(header(4), nullptr);

    // The panes are there from the start; their views are not made yet.
    for (auto* pane : panes) {
        EXPECT_FALSE(pane->isViewLoaded());
        EXPECT_EQ(pane->windowController(), controller.get());
    }
    EXPECT_FALSE(controller->window().get_visible());
}

TEST_F(ZRPreferencePanesWindowUI, SelectingByIdentifierShowsThePaneAndMakesItsViewOnce) {
    EXPECT_EQ(controller->selectPane("e"), &pane("e"));
    EXPECT_EQ(controller->selectedPane(), &pane("e"));
    EXPECT_TRUE(pane("e").isViewLoaded());
    EXPECT_EQ(controller->stack().get_visible_child(), &pane("e").view());
    EXPECT_EQ(controller->window().get_title(), "Pane e");
    EXPECT_EQ(controller->sidebar().get_selected_row()->get_name(), "e");
    EXPECT_FALSE(pane("a").isViewLoaded());
    // Not on screen: nothing to load yet.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"e.viewDidLoad"}));

    // An unknown identifier gives null and leaves the selection as it was.
    EXPECT_EQ(controller->selectPane("nothing"), nullptr);
    EXPECT_EQ(controller->selectedPane(), &pane("e"));

    controller->selectPane("a");
    controller->selectPane("e");
    // Leaving the pane and coming back shows the same view again; it is not made anew.
    EXPECT_EQ(pane("e").viewsLoaded, 1);
    EXPECT_EQ(controller->stack().get_visible_child(), &pane("e").view());
}

TEST_F(ZRPreferencePanesWindowUI, PanesLoadWhenTheyComeOnScreenAndSaveWhenLeft) {
    controller->showWindow();
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(controller->window().get_visible());
    // Nothing was selected beforehand, so showing the window picks the first pane.
    EXPECT_EQ(controller->selectedPane(), &pane("a"));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.viewDidLoad", "a.load"}));

    // The user picks another pane in the sidebar.
    controller->sidebar().select_row(*controller->sidebar().get_row_at_index(3));
    EXPECT_EQ(controller->selectedPane(), &pane("d"));
    // The old pane is validated and saved before the new one makes its view and loads, so a
    // refusal can still stop the change.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.validate", "a.save", "d.viewDidLoad", "d.load"}));

    controller->close();
    testkit::runMainLoopUntilIdle();
    // Closing saves the pane without asking it to validate.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"d.save"}));

    // Shown again, the pane reads the settings again.
    controller->showWindow();
    testkit::runMainLoopUntilIdle();
    // The view is still there from the first time, so only the settings are loaded again.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"d.load"}));
}

TEST_F(ZRPreferencePanesWindowUI, AnEditThatDoesNotValidateKeepsTheUserOnThePane) {
    controller->showWindow();
    testkit::runMainLoopUntilIdle();
    pane("a").valid = false;
    // Drops the entries made by showing the window.
    takeLog();

    // The row is refused after the click, so the sidebar has to go back to "a" as well, or it
    // would disagree with the pane shown.
    controller->sidebar().select_row(*controller->sidebar().get_row_at_index(1));
    EXPECT_EQ(controller->selectedPane(), &pane("a"));
    EXPECT_EQ(controller->sidebar().get_selected_row()->get_name(), "a");
    EXPECT_EQ(controller->selectPane("c"), nullptr);
    // One validation for the click and one for the call by identifier. Nothing was saved, and no
    // other pane was touched.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.validate", "a.validate"}));
    EXPECT_FALSE(pane("b").isViewLoaded());

    pane("a").valid = true;
    EXPECT_EQ(controller->selectPane("c"), &pane("c"));
}

TEST_F(ZRPreferencePanesWindowUI, ASelectedPaneShowsItsSheetsOnThePreferencesWindow) {
    controller->showWindow();
    controller->selectPane("b");
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(pane("b").window(), &controller->window());
    // Only the selected pane has a window, even though both belong to the same controller.
    EXPECT_EQ(pane("a").window(), nullptr);

    Gtk::Window sheet;
    pane("b").presentSheet(sheet);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(sheet.get_transient_for(), &controller->window());
    EXPECT_TRUE(sheet.get_modal());
    EXPECT_TRUE(sheet.get_visible());
    sheet.set_visible(false);

    Gtk::Window loose;
    // Without a window to attach to, the sheet is still shown modal but has no parent.
    pane("a").presentSheet(loose);
    EXPECT_EQ(loose.get_transient_for(), nullptr);
    EXPECT_TRUE(loose.get_modal());
    loose.set_visible(false);
}

TEST_F(ZRPreferencePanesWindowUI, ThePaneIdentifierIsTheClassNameUnlessThePaneSaysOtherwise) {
    PlainPane plain;
    EXPECT_EQ(plain.className(), "PlainPane");
    EXPECT_EQ(plain.paneIdentifier(), "PlainPane");
    EXPECT_EQ(plain.paneName(), "PlainPane");
    EXPECT_FALSE(plain.supportsReset());
    EXPECT_FALSE(plain.supportsDynamicSize());
    // The default view is an empty box, made on demand.
    EXPECT_FALSE(plain.isViewLoaded());
    EXPECT_EQ(plain.view().get_first_child(), nullptr);
    EXPECT_EQ(plain.windowController(), nullptr);
    EXPECT_EQ(plain.window(), nullptr);
}

TEST_F(ZRPreferencePanesWindowUI, TheSharedControllerExistsOnceCreated) {
    // Asking for the shared controller does not create it; this relies on TearDown having removed
    // any earlier one.
    EXPECT_EQ(ZRPreferencePanesWindowController::shared(), nullptr);
    std::vector<ZRPreferencePanesSection> sections;
    sections.emplace_back(std::nullopt, std::make_unique<PlainPane>());
    auto& created = ZRPreferencePanesWindowController::createSharedController(std::move(sections));
    EXPECT_EQ(ZRPreferencePanesWindowController::shared(), &created);
    EXPECT_FALSE(created.window().get_visible());
    EXPECT_NE(created.selectPane("PlainPane"), nullptr);

    // Made again, the new controller takes over.
    std::vector<ZRPreferencePanesSection> others;
    others.emplace_back(std::string("Other"), std::make_unique<PlainPane>());
    auto& replaced = ZRPreferencePanesWindowController::createSharedController(std::move(others));
    EXPECT_EQ(ZRPreferencePanesWindowController::shared(), &replaced);
    EXPECT_EQ(replaced.sections().front().title, "Other");
}

}  // namespace

TEST_F(ZRPreferencePanesWindowUI, ResetIsOfferedOnlyByPanesThatSupportItAndLoadsThePaneAgain) {
    pane("b").resets = true;
    controller->showWindow();
    ASSERT_NE(controller->selectPane("a"), nullptr);
    EXPECT_FALSE(controller->isResetOffered());
    controller->resetSelectedPane();
    ASSERT_NE(controller->selectPane("b"), nullptr);
    EXPECT_TRUE(controller->isResetOffered());
    // Empties the log so that the comparison below sees only what the button does.
    takeLog();
    // Emits the button's own signal, so the connection from button to controller is checked too.
    g_signal_emit_by_name(controller->resetButton().gobj(), "clicked");
    // The reset comes first and the load second, so that the pane shows the values it was reset
    // to.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"b.reset", "b.load"}));
    ASSERT_NE(controller->selectPane("c"), nullptr);
    EXPECT_FALSE(controller->isResetOffered());
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.reset"), 0) << "a pane without reset is never reset";
    controller->close();
}

TEST_F(ZRPreferencePanesWindowUI, APaneOfDynamicSizeFillsTheAreaAndAFixedOneScrolls) {
    pane("d").dynamic = true;
    Gtk::ScrolledWindow* scroller = nullptr;
    // The scrolled window has no accessor in use here, so it is found as the nearest one above the
    // stack.
    for (Gtk::Widget* up = controller->stack().get_parent(); up && !scroller; up = up->get_parent()) {
        scroller = dynamic_cast<Gtk::ScrolledWindow*>(up);
    }
    ASSERT_NE(scroller, nullptr);
    struct Case {
        const char* identifier;
        bool fills;
    };
    // Going to "d" a second time checks that the settings follow each selection and that the
    // scrolling pane leaves nothing behind.
    for (const Case& test : {Case{"d", true}, Case{"a", false}, Case{"d", true}}) {
        SCOPED_TRACE(test.identifier);
        ASSERT_NE(controller->selectPane(test.identifier), nullptr);
        EXPECT_EQ(pane(test.identifier).view().get_vexpand(), test.fills);
        Gtk::PolicyType horizontal;
        Gtk::PolicyType vertical;
        scroller->get_policy(horizontal, vertical);
        // A pane that fills the area needs no vertical scrolling, so it is turned off; a fixed one
        // scrolls when it is too tall. Sideways there is no scrolling for either.
        EXPECT_EQ(vertical, test.fills ? Gtk::PolicyType::NEVER : Gtk::PolicyType::AUTOMATIC);
        EXPECT_EQ(horizontal, Gtk::PolicyType::NEVER);
    }
}
