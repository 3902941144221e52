/*
 * Creates an option row on demand and keeps ownership of it while a container shows it. view()
 * calls the subclass's makeView() once and then reloadValue(); subclasses report an edit through
 * valueDidChange() after writing it. The destructor takes the row out of its parent first.
 */
#include "VarquineUI/VQOptionBaseViewController.h"

#include <gtkmm/label.h>

VQOptionBaseViewController::VisibilityRule VQOptionBaseViewController::alwaysVisible() {
    return [] { return true; };
}

// An empty rule is replaced, since calling one in isVisible() would throw.
VQOptionBaseViewController::VQOptionBaseViewController(std::string title, VisibilityRule visibility)
    : title_(std::move(title)), visibility_(visibility ? std::move(visibility) : alwaysVisible()) {}

VQOptionBaseViewController::~VQOptionBaseViewController() {
    // The list that shows the row may outlive it.
    if (view_) {
        removeFromParent(*view_);
    }
}

void VQOptionBaseViewController::removeFromParent(Gtk::Widget& view) {
    auto* parent = view.get_parent();
    // A box has its own call for removing a child; from another kind of parent the widget is
    // detached directly.
    if (auto* box = dynamic_cast<Gtk::Box*>(parent)) {
        box->remove(view);
    } else if (parent) {
        view.unparent();
    }
}

Gtk::Widget& VQOptionBaseViewController::view() {
    if (!view_) {
        view_ = makeView();
        // Runs after makeView(), because a subclass's control must exist before it can show the
        // value.
        reloadValue();
    }
    return *view_;
}

bool VQOptionBaseViewController::isVisible() const {
    return visibility_();
}

void VQOptionBaseViewController::valueDidChange() {
    // The observer may rebuild what holds this row: it runs on a copy.
    if (auto observation = valueChangeObservation) {
        observation();
    }
}

std::unique_ptr<Gtk::Box> VQOptionBaseViewController::makeTitledRow(Gtk::Widget& control) const {
    auto row = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->add_css_class("option-row");
    row->set_margin_top(8);
    row->set_margin_bottom(8);
    row->set_margin_start(12);
    row->set_margin_end(12);
    auto* label = Gtk::make_managed<Gtk::Label>(title_);
    label->set_xalign(0);
    label->set_hexpand(true);
    label->set_wrap(true);
    label->set_mnemonic_widget(control);
    control.set_valign(Gtk::Align::CENTER);
    row->append(*label);
    row->append(control);
    return row;
}
