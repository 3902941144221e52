/*
 * Declares an option row that carries just a height and a visibility rule and turns them into a
 * widget in makeView().
 */
#pragma once

#include "VarquineUI/VQOptionBaseViewController.h"

// Empty room between groups of option rows.
class VQSpacingOptionViewController : public VQOptionBaseViewController {
public:
    explicit VQSpacingOptionViewController(int height, VisibilityRule visibility = alwaysVisible());

    int height() const { return height_; }

protected:
    std::unique_ptr<Gtk::Widget> makeView() override;

private:
    int height_;
};
