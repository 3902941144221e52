/*
 * Builds the view of an explanatory row: the base class calls makeView() the first time view() is
 * asked for, and the label holds the row's title as its whole text.
 */
#include "VarquineUI/VQInformationLabelOptionViewController.h"

#include <gtkmm/label.h>

VQInformationLabelOptionViewController::VQInformationLabelOptionViewController(
    std::string text, std::optional<int> maximumWidth, VisibilityRule visibility)
    : VQOptionBaseViewController(std::move(text), std::move(visibility)), maximumWidth_(maximumWidth) {}

std::unique_ptr<Gtk::Widget> VQInformationLabelOptionViewController::makeView() {
    auto label = std::make_unique<Gtk::Label>(title());
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_natural_wrap_mode(Gtk::NaturalWrapMode::WORD);
    // Without a maximum, a long text wraps at the list's width rather than widening it.
    label->set_max_width_chars(maximumWidth_.value_or(1));
    // The one-character width makes the label ask for almost no room, so it must expand to receive
    // the list's width.
    if (!maximumWidth_) {
        label->set_hexpand(true);
    }
    label->set_margin_top(4);
    label->set_margin_bottom(4);
    label->set_margin_start(12);
    label->set_margin_end(12);
    label->add_css_class("dim-label");
    return label;
}
