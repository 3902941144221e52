/*
 * Builds the preferences window and moves it from pane to pane. Sidebar clicks, selectPane() and
 * the first showWindow() all end in select(), which validates and saves the old pane, puts the new
 * view on the stack and loads its preferences if the window is visible. rows_ links each sidebar
 * row to its pane and section, and selected_ is the pane on the stack. Hiding the window saves
 * that pane, and showing it again loads it.
 */
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"

#include <gtkmm/actionbar.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <utility>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

namespace {

// Returns a reference to the pointer itself, so callers can replace or clear it.
ZRPreferencePanesWindowController*& sharedController() {
    static ZRPreferencePanesWindowController* controller = nullptr;
    return controller;
}

}  // namespace

ZRPreferencePanesWindowController& ZRPreferencePanesWindowController::createSharedController(
    std::vector<ZRPreferencePanesSection> sections) {
    // The earlier controller and its panes are gone before the new window is built.
    destroySharedController();
    sharedController() = new ZRPreferencePanesWindowController(std::move(sections));
    return *sharedController();
}

ZRPreferencePanesWindowController* ZRPreferencePanesWindowController::shared() {
    return sharedController();
}

void ZRPreferencePanesWindowController::destroySharedController() {
    // The pointer is cleared before the delete runs, so shared() already answers null while the
    // destructor works.
    delete std::exchange(sharedController(), nullptr);
}

ZRPreferencePanesWindowController::ZRPreferencePanesWindowController(
    std::vector<ZRPreferencePanesSection> sections)
    : sections_(std::move(sections)) {
    for (std::size_t section = 0; section < sections_.size(); ++section) {
        bool first = true;
        for (const auto& pane : sections_[section].panes) {
            ZRAssert(pane != nullptr, "a section holds panes");
            // The lookup sees only the rows added so far, so the second of two equal identifiers
            // trips this. Identifiers must be unique because pane() returns the first match and
            // the stack names its pages by them.
            ZRAssert(this->pane(pane->paneIdentifier()) == nullptr,
                     "two panes share the identifier " + pane->paneIdentifier());
            ZRAssert(pane->windowController_ == nullptr, "a pane belongs to one window");
            pane->windowController_ = this;
            // The list row is null until buildWindow() makes it. The raw pane pointer stays good
            // because sections_ owns the pane for the controller's whole life.
            rows_.push_back(Row{nullptr, pane.get(), section, first});
            first = false;
        }
    }
    buildWindow();
}

ZRPreferencePanesWindowController::~ZRPreferencePanesWindowController() {
    // The window lets go of the panes' views while the panes still stand.
    selected_ = nullptr;
    // With selected_ already null, the visibility handler saves nothing if the teardown hides the
    // window.
    window_.reset();
    for (auto& row : rows_) {
        row.pane->windowController_ = nullptr;
    }
}

void ZRPreferencePanesWindowController::buildWindow() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title(Localized("Preferences"));
    window_->set_default_size(960, 680);
    // Closing only hides, so the views, the selection and the widget pointers kept here survive
    // until the next showWindow().
    window_->set_hide_on_close(true);
    window_->add_css_class("preferences");
    // The close button and close() both arrive here as a change of visibility, so saving has one
    // place. Becoming visible fires it too, and the check lets that pass.
    window_->property_visible().signal_changed().connect([this] {
        if (!window_->get_visible() && selected_) {
            selected_->savePreferences();
        }
    });

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_size_request(210, -1);
    sidebar_ = Gtk::make_managed<Gtk::ListBox>();
    sidebar_->set_name(kSidebarName);
    sidebar_->add_css_class("navigation-sidebar");
    sidebar_->set_selection_mode(Gtk::SelectionMode::SINGLE);
    // Taken by reference, since the loop fills in each row's widget. rows_ does not grow after
    // this, so the pointers that rowOf() returns stay valid.
    for (auto& row : rows_) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        box->set_margin_start(6);
        box->set_margin_end(6);
        box->set_margin_top(4);
        box->set_margin_bottom(4);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(row.pane->paneIcon());
        auto* label = Gtk::make_managed<Gtk::Label>(row.pane->paneName());
        label->set_xalign(0);
        label->set_hexpand(true);
        box->append(*icon);
        box->append(*label);
        row.row = Gtk::make_managed<Gtk::ListBoxRow>();
        row.row->set_name(row.pane->paneIdentifier());
        row.row->set_child(*box);
        row.row->set_tooltip_text(row.pane->paneName());
        sidebar_->append(*row.row);
    }
    sidebar_->set_header_func(sigc::mem_fun(*this, &ZRPreferencePanesWindowController::updateHeader));
    sidebar_->signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        // Selecting a row from code fires this signal as well; the flag keeps select() from being
        // entered again. The row is null when the selection is cleared.
        if (syncingSidebar_ || !row) {
            return;
        }
        if (const Row* found = rowOf(row)) {
            select(found->pane);
        }
    });
    scroller->set_child(*sidebar_);

    stack_ = Gtk::make_managed<Gtk::Stack>();
    stack_->set_name(kStackName);
    stack_->set_hexpand(true);
    stack_->set_vexpand(true);
    stack_->set_transition_type(Gtk::StackTransitionType::NONE);

    // Panes that offer a reset get their button under the pane.
    auto* paneColumn = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    paneColumn->set_hexpand(true);
    // Sizes the stack by the visible pane; otherwise the largest view added so far would set the
    // scrolling height for the others.
    stack_->set_vhomogeneous(false);
    stack_->set_hhomogeneous(false);
    paneScroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    paneScroller_->set_vexpand(true);
    paneScroller_->set_child(*stack_);
    paneColumn->append(*paneScroller_);
    auto* actions = Gtk::make_managed<Gtk::ActionBar>();
    resetButton_ = Gtk::make_managed<Gtk::Button>(Localized("Restore Defaults"));
    resetButton_->set_name(kResetButtonName);
    resetButton_->signal_clicked().connect([this] { resetSelectedPane(); });
    actions->pack_end(*resetButton_);
    resetBar_ = actions;
    resetBar_->set_visible(false);
    paneColumn->append(*actions);

    content->append(*scroller);
    content->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
    content->append(*paneColumn);
    window_->set_child(*content);
}

// Picks what stands above a row. With an untitled section A, B, then "Advanced" with C, then an
// untitled one with D: A and B get nothing, C gets the title and D gets a line.
void ZRPreferencePanesWindowController::updateHeader(Gtk::ListBoxRow* row, Gtk::ListBoxRow*) {
    const Row* found = rowOf(row);
    if (!found || !found->firstOfSection) {
        row->unset_header();
        return;
    }
    const auto& title = sections_[found->section].title;
    if (title && !title->empty()) {
        auto* label = Gtk::make_managed<Gtk::Label>(*title);
        label->set_xalign(0);
        label->add_css_class("heading");
        label->set_margin_start(12);
        // The first title sits near the top edge; later ones get more room to part them from the
        // rows above.
        label->set_margin_top(found->section == 0 ? 6 : 14);
        label->set_margin_bottom(4);
        row->set_header(*label);
    } else if (found->section > 0) {
        auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
        line->set_margin_top(6);
        line->set_margin_bottom(6);
        row->set_header(*line);
    } else {
        row->unset_header();
    }
}

std::vector<ZRPreferencePaneViewController*> ZRPreferencePanesWindowController::panes() const {
    std::vector<ZRPreferencePaneViewController*> all;
    all.reserve(rows_.size());
    for (const auto& row : rows_) {
        all.push_back(row.pane);
    }
    return all;
}

ZRPreferencePaneViewController* ZRPreferencePanesWindowController::pane(std::string_view identifier) const {
    for (const auto& row : rows_) {
        // The identifier is asked for on each lookup, so a pane must keep giving the same one.
        if (row.pane->paneIdentifier() == identifier) {
            return row.pane;
        }
    }
    return nullptr;
}

const ZRPreferencePanesWindowController::Row* ZRPreferencePanesWindowController::rowOf(
    const Gtk::ListBoxRow* listRow) const {
    for (const auto& row : rows_) {
        if (row.row == listRow) {
            return &row;
        }
    }
    return nullptr;
}

const ZRPreferencePanesWindowController::Row* ZRPreferencePanesWindowController::rowOf(
    const ZRPreferencePaneViewController* pane) const {
    for (const auto& row : rows_) {
        if (row.pane == pane) {
            return &row;
        }
    }
    return nullptr;
}

ZRPreferencePaneViewController* ZRPreferencePanesWindowController::selectPane(std::string_view identifier) {
    ZRPreferencePaneViewController* found = pane(identifier);
    if (!found) {
        ZRLog("No preference pane has the identifier " + std::string(identifier));
        return nullptr;
    }
    // A refused switch also gives null, with the earlier pane still selected.
    return select(found) ? found : nullptr;
}

// Switches panes, or only brings the sidebar into line when the pane is already selected. The pane
// must be one of those in rows_, as its row is dereferenced at the end.
bool ZRPreferencePanesWindowController::select(ZRPreferencePaneViewController* pane) {
    const Row* row = rowOf(pane);
    if (pane != selected_) {
        if (selected_ && !selected_->validateEditing()) {
            // The user stays where the edit needs mending.
            const Row* current = rowOf(selected_);
            // A click has already moved the highlight to the new row. This puts it back on the
            // pane that stays, with the flag up so that the signal does not start another switch.
            syncingSidebar_ = true;
            sidebar_->select_row(*current->row);
            syncingSidebar_ = false;
            return false;
        }
        if (selected_) {
            // Saved while selected_ still points to the old pane, so its window() works during the
            // save.
            selected_->savePreferences();
        }
        // The first visit makes the view here, before selected_ changes, so window() is still null
        // inside the pane's viewDidLoad().
        Gtk::Widget& view = pane->view();
        // A view joins the stack once; on later visits it already has a parent.
        if (!view.get_parent()) {
            stack_->add(view, pane->paneIdentifier());
        }
        // Set ahead of loadPreferences(), so the pane counts as selected while it fills its
        // controls.
        selected_ = pane;
        stack_->set_visible_child(view);
        // A pane of dynamic size fills the room and scrolls what it wants to
        // itself; any other keeps its natural height and the area scrolls.
        paneScroller_->set_policy(Gtk::PolicyType::NEVER, pane->supportsDynamicSize()
                                                              ? Gtk::PolicyType::NEVER
                                                              : Gtk::PolicyType::AUTOMATIC);
        view.set_vexpand(pane->supportsDynamicSize());
        window_->set_title(pane->paneName());
        resetBar_->set_visible(pane->supportsReset());
        // For a hidden window the load is left to showWindow(), which does it after presenting.
        if (window_->get_visible()) {
            pane->loadPreferences();
        }
    }
    // After a click the row is already selected; this matters when the switch came from code.
    if (sidebar_->get_selected_row() != row->row) {
        syncingSidebar_ = true;
        sidebar_->select_row(*row->row);
        syncingSidebar_ = false;
    }
    return true;
}

void ZRPreferencePanesWindowController::resetSelectedPane() {
    if (!selected_ || !selected_->supportsReset()) {
        return;
    }
    selected_->resetPreferences();
    // Resetting changes the stored values, and the controls show them only after this reload.
    selected_->loadPreferences();
}

void ZRPreferencePanesWindowController::showWindow() {
    // Read before present() changes it. A window already on screen is only raised, without a
    // reload that could overwrite edits in progress.
    const bool wasVisible = window_->get_visible();
    if (!selected_ && !rows_.empty()) {
        // The window is normally hidden here, so select() skips loading and the call below does it
        // once.
        select(rows_.front().pane);
    }
    ZRApplication::shared().addWindow(*window_);
    window_->present();
    if (!wasVisible && selected_) {
        selected_->loadPreferences();
    }
}

void ZRPreferencePanesWindowController::close() {
    // The visibility handler set up in buildWindow() saves the selected pane.
    window_->set_visible(false);
}
