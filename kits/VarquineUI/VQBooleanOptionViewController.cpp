/*
 * Binds a switch to a Boolean in both directions. The comparison with reverseLogic_ is its own
 * inverse, so the same expression turns a value into a switch position and back. While
 * reloadValue() moves the switch, loading_ stops that change from being stored as the user's.
 */
#include "VarquineUI/VQBooleanOptionViewController.h"

VQBooleanOptionViewController::VQBooleanOptionViewController(std::string title, VQValueBinding<bool> value,
                                                             bool reverseLogic, VisibilityRule visibility)
    : VQOptionBaseViewController(std::move(title), std::move(visibility)),
      value_(std::move(value)),
      reverseLogic_(reverseLogic) {}

std::unique_ptr<Gtk::Widget> VQBooleanOptionViewController::makeView() {
    switch_ = Gtk::make_managed<Gtk::Switch>();
    switch_->property_active().signal_changed().connect([this] {
        if (loading_) {
            return;
        }
        // With reverse logic, a switch turned on stores false, since true != true.
        value_.set(switch_->get_active() != reverseLogic_);
        valueDidChange();
    });
    auto row = makeTitledRow(*switch_);
    addAccessories(*row);
    return row;
}

void VQBooleanOptionViewController::addAccessories(Gtk::Box&) {}

Gtk::Switch& VQBooleanOptionViewController::control() {
    // makeView() is what sets switch_, so the view is requested before the pointer is used.
    view();
    return *switch_;
}

void VQBooleanOptionViewController::setShownValue(bool on) {
    control().set_active(on);
}

void VQBooleanOptionViewController::reloadValue() {
    if (!switch_) {
        return;
    }
    loading_ = true;
    switch_->set_active(value_.get() != reverseLogic_);
    loading_ = false;
}
