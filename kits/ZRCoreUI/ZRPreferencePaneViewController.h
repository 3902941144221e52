#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <string_view>

#include "ZRCore/ZRObject.h"

class ZRPreferencePanesWindowController;

// The base of every preference pane. A pane is made at launch and lives as
// long as the preferences window; its view is made the first time the window
// shows the pane: loadView() (the nib given at construction, whose top-level
// "view" is the view, or else an empty box; subclasses building in code
// override it and call setView()), then viewDidLoad().
//
// While the window shows a pane it calls loadPreferences() each time the pane
// comes on screen, validateEditing() before the user leaves it (false keeps
// the user there) and savePreferences() when the pane is left or the window
// is closed. Main thread only.
class ZRPreferencePaneViewController : public virtual ZRObject {
public:
    ZRPreferencePaneViewController();
    // The pane's view comes from this nib of the application's resources.
    explicit ZRPreferencePaneViewController(std::string nibName);
    ~ZRPreferencePaneViewController() override;

    ZRPreferencePaneViewController(const ZRPreferencePaneViewController&) = delete;
    ZRPreferencePaneViewController& operator=(const ZRPreferencePaneViewController&) = delete;

    // The name of the pane's own class, without namespaces.
    virtual std::string className() const;
    // How the window selects the pane and settings warnings point at it.
    virtual std::string paneIdentifier() const { return className(); }
    // The pane's title, shown in the sidebar and as the window's title.
    virtual std::string paneName() const { return className(); }
    // A themed icon name.
    virtual std::string paneIcon() const { return "preferences-other-symbolic"; }
    virtual bool supportsDynamicSize() const { return false; }
    virtual bool supportsReset() const { return false; }

    // Fills the controls from the stored preferences; may run more than once.
    virtual void loadPreferences() {}
    // Commits edits that are not stored as they happen.
    virtual void savePreferences() {}
    // Restores the pane's defaults; offered only while supportsReset() is true.
    virtual void resetPreferences() {}
    // False keeps the user on the pane.
    virtual bool validateEditing() { return true; }

    const std::string& nibName() const { return nibName_; }
    // The view, made now when it was not yet.
    Gtk::Widget& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // The nib's builder once the view came from a nib, else null.
    const Glib::RefPtr<Gtk::Builder>& builder() const { return builder_; }

    // The preferences window while it shows this pane, else null.
    Gtk::Window* window() const;
    bool isSelected() const;
    ZRPreferencePanesWindowController* windowController() const { return windowController_; }

    // Shows the window as a sheet of the preferences window: transient for
    // it and modal. A pane that is not selected shows it as a modal window of
    // its own.
    void presentSheet(Gtk::Window& sheet);

protected:
    virtual void loadView();
    virtual void viewDidLoad() {}

    // The pane owns a view made in code.
    void setView(std::unique_ptr<Gtk::Widget> view);
    // Loads the nib and takes its "view" outlet; a missing nib or outlet ends the program.
    void loadViewFromNib();

private:
    friend class ZRPreferencePanesWindowController;

    std::string nibName_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Widget> ownedView_;
    Gtk::Widget* view_ = nullptr;
    ZRPreferencePanesWindowController* windowController_ = nullptr;
};
