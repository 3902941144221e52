#pragma once

#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"
#include "ZRCoreUI/ZRPreferencePanesSection.h"

// The preferences window: a sidebar listing the panes of every section in
// order (a section's title above its panes, or a line between untitled
// sections) and a stack of the panes' views, the window titled after the pane
// on screen. A pane of dynamic size fills the pane area; any other keeps its
// natural size and scrolls. A pane that supports reset gets a "Restore
// Defaults" button under it. The controller owns the panes; each pane's view is made when the
// pane is first selected. Closing the window hides it. Main thread only.
class ZRPreferencePanesWindowController {
public:
    // Widget names, for tests and styling.
    static constexpr const char* kSidebarName = "preferencesSidebar";
    static constexpr const char* kStackName = "preferencesStack";
    static constexpr const char* kResetButtonName = "preferencesResetButton";

    // Makes the application's one preferences window controller (replacing an
    // earlier one) and returns it. The window is not shown.
    static ZRPreferencePanesWindowController& createSharedController(
        std::vector<ZRPreferencePanesSection> sections);
    // Null until createSharedController() ran.
    static ZRPreferencePanesWindowController* shared();
    static void destroySharedController();

    explicit ZRPreferencePanesWindowController(std::vector<ZRPreferencePanesSection> sections);
    ~ZRPreferencePanesWindowController();
    ZRPreferencePanesWindowController(const ZRPreferencePanesWindowController&) = delete;
    ZRPreferencePanesWindowController& operator=(const ZRPreferencePanesWindowController&) = delete;

    const std::vector<ZRPreferencePanesSection>& sections() const { return sections_; }
    // Every pane, section by section.
    std::vector<ZRPreferencePaneViewController*> panes() const;
    ZRPreferencePaneViewController* pane(std::string_view identifier) const;

    // Puts the pane on the window (shown or not) and returns it; null when no
    // pane has the identifier or the pane on the window keeps the user
    // (validateEditing() answered false).
    ZRPreferencePaneViewController* selectPane(std::string_view identifier);
    ZRPreferencePaneViewController* selectedPane() const { return selected_; }

    Gtk::Window& window() const { return *window_; }
    Gtk::ListBox& sidebar() const { return *sidebar_; }
    Gtk::Stack& stack() const { return *stack_; }
    // "Restore Defaults", shown while the pane on the window supportsReset().
    Gtk::Button& resetButton() const { return *resetButton_; }
    bool isResetOffered() const { return resetBar_->get_visible(); }
    // What the reset button does: resetPreferences(), then loadPreferences().
    void resetSelectedPane();

    // Joins the running application and brings the window to the front,
    // showing the first pane when none was selected.
    void showWindow();
    void close();

private:
    struct Row {
        Gtk::ListBoxRow* row = nullptr;
        ZRPreferencePaneViewController* pane = nullptr;
        std::size_t section = 0;
        bool firstOfSection = false;
    };

    void buildWindow();
    bool select(ZRPreferencePaneViewController* pane);
    const Row* rowOf(const Gtk::ListBoxRow* row) const;
    const Row* rowOf(const ZRPreferencePaneViewController* pane) const;
    void updateHeader(Gtk::ListBoxRow* row, Gtk::ListBoxRow* before);

    // Declared first, so the window (which holds the panes' views) goes before them.
    std::vector<ZRPreferencePanesSection> sections_;
    std::vector<Row> rows_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::ListBox* sidebar_ = nullptr;
    Gtk::Stack* stack_ = nullptr;
    Gtk::ScrolledWindow* paneScroller_ = nullptr;
    Gtk::Button* resetButton_ = nullptr;
    Gtk::Widget* resetBar_ = nullptr;
    ZRPreferencePaneViewController* selected_ = nullptr;
    bool syncingSidebar_ = false;
};
