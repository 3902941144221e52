/*
 * Makes a pane's view on first request and answers questions about the window showing it. view()
 * runs loadView(), which fills view_ from the nib or from a widget built in code, and then
 * viewDidLoad(). Selection is not stored here: isSelected() asks the window controller, and
 * window() and presentSheet() build on that answer.
 */
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

#include <cxxabi.h>
#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include <cstdlib>
#include <typeinfo>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"

ZRPreferencePaneViewController::ZRPreferencePaneViewController() = default;

ZRPreferencePaneViewController::ZRPreferencePaneViewController(std::string nibName)
    : nibName_(std::move(nibName)) {}

ZRPreferencePaneViewController::~ZRPreferencePaneViewController() {
    // The window lets go of the view before its panes go; a pane that goes
    // first (it was never in a window) has nothing to take back.
    if (ownedView_) {
        // A stack keeps a page for each child, so the view has to leave through remove() rather
        // than a bare unparent().
        if (auto* stack = dynamic_cast<Gtk::Stack*>(ownedView_->get_parent())) {
            stack->remove(*ownedView_);
        } else if (ownedView_->get_parent()) {
            ownedView_->unparent();
        }
    }
}

std::string ZRPreferencePaneViewController::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangled name is allocated with malloc and is null on failure, when the mangled name is
    // used instead; free() accepts both.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // For example, "app::GeneralPane" becomes "GeneralPane".
    if (const auto colons = name.rfind("::"); colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

Gtk::Widget& ZRPreferencePaneViewController::view() {
    if (!view_) {
        loadView();
        ZRAssert(view_ != nullptr, "loadView() must give the pane a view");
        // view_ is set by now, so viewDidLoad() may call view() without loading again.
        viewDidLoad();
    }
    return *view_;
}

void ZRPreferencePaneViewController::loadView() {
    if (!nibName_.empty()) {
        loadViewFromNib();
    } else {
        setView(std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL));
    }
}

void ZRPreferencePaneViewController::setView(std::unique_ptr<Gtk::Widget> view) {
    ZRAssert(view != nullptr && view_ == nullptr, "a pane gets its view once");
    ownedView_ = std::move(view);
    view_ = ownedView_.get();
}

void ZRPreferencePaneViewController::loadViewFromNib() {
    ZRAssert(view_ == nullptr, "a pane gets its view once");
    builder_ = ZRNib::load(nibName_);
    // ownedView_ stays empty for a nib view: the builder kept in builder_ holds it, and the
    // destructor leaves it alone.
    view_ = &ZRNib::outlet<Gtk::Widget>(builder_, "view");
}

bool ZRPreferencePaneViewController::isSelected() const {
    return windowController_ && windowController_->selectedPane() == this;
}

Gtk::Window* ZRPreferencePaneViewController::window() const {
    // isSelected() is true only with a controller set, so the dereference needs no check of its
    // own.
    return isSelected() ? &windowController_->window() : nullptr;
}

void ZRPreferencePaneViewController::presentSheet(Gtk::Window& sheet) {
    Gtk::Window* parent = window();
    if (parent && parent->get_visible()) {
        sheet.set_transient_for(*parent);
    } else {
        ZRLog("The pane " + paneIdentifier() + " is not on screen; its sheet shows on its own.");
        // Drops a parent left from an earlier presentation of the same window.
        sheet.unset_transient_for();
    }
    sheet.set_modal(true);
    ZRApplication::shared().addWindow(sheet);
    sheet.present();
}
