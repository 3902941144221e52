#pragma once

#include <gtkmm/switch.h>

#include "VarquineUI/VQOptionBaseViewController.h"

// A switch bound to a Boolean. With reverse logic the switch shows the
// opposite of the value (a "disable ..." setting shown as "... on").
class VQBooleanOptionViewController : public VQOptionBaseViewController {
public:
    VQBooleanOptionViewController(std::string title, VQValueBinding<bool> value, bool reverseLogic = false,
                                  VisibilityRule visibility = alwaysVisible());

    void reloadValue() override;
    Gtk::Switch& control();
    // As if the user flipped the switch to that position.
    void setShownValue(bool on);

protected:
    std::unique_ptr<Gtk::Widget> makeView() override;
    // The row's content besides the title, for subclasses that add to it.
    virtual void addAccessories(Gtk::Box& row);

    VQValueBinding<bool> value_;

private:
    bool reverseLogic_;
    Gtk::Switch* switch_ = nullptr;
    bool loading_ = false;
};
