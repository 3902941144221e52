/*
 * Builds a spacer row from an empty box: the constructor keeps the height and makeView() requests
 * it, with -1 leaving the width unset.
 */
#include "VarquineUI/VQSpacingOptionViewController.h"

VQSpacingOptionViewController::VQSpacingOptionViewController(int height, VisibilityRule visibility)
    : VQOptionBaseViewController({}, std::move(visibility)), height_(height) {}

std::unique_ptr<Gtk::Widget> VQSpacingOptionViewController::makeView() {
    auto space = std::make_unique<Gtk::Box>();
    space->set_size_request(-1, height_);
    return space;
}
