/*
 * Builds a flat button from an image and a label in one box, and keeps the set values beside the
 * widgets that show them. Both constructors go through setUp(), and changes of icon name or
 * position end in updateLayout(), which decides what is visible.
 */
#include "VarquineUI/VQTooltipButton.h"

#include <glibmm/value.h>

#include <algorithm>

VQTooltipButton::VQTooltipButton() {
    setUp();
}

VQTooltipButton::VQTooltipButton(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::Button(object) {
    setUp();
}

void VQTooltipButton::setUp() {
    add_css_class("flat");
    add_css_class("vq-tooltip-button");
    box_.append(image_);
    box_.append(label_);
    set_child(box_);
    updateLayout();
}

void VQTooltipButton::setUserTooltip(std::string tooltip) {
    userTooltip_ = std::move(tooltip);
    set_tooltip_text(userTooltip_);
}

void VQTooltipButton::setTitle(std::string title) {
    title_ = std::move(title);
    label_.set_text(title_);
    // The accessible name is set by hand because the label is hidden while the button is image
    // only.
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(title_);
    update_property(Gtk::Accessible::Property::LABEL, value);
}

void VQTooltipButton::setImageName(std::string iconName) {
    imageName_ = std::move(iconName);
    image_.set_from_icon_name(imageName_);
    updateLayout();
}

void VQTooltipButton::setTintAlpha(double alpha) {
    tintAlpha_ = std::clamp(alpha, 0.0, 1.0);
    image_.set_opacity(tintAlpha_);
}

void VQTooltipButton::setImagePosition(ImagePosition position) {
    imagePosition_ = position;
    updateLayout();
}

void VQTooltipButton::updateLayout() {
    // With the defaults, image only and no icon name, neither child shows until setImageName()
    // gets a name.
    image_.set_visible(imagePosition_ != ImagePosition::noImage && !imageName_.empty());
    label_.set_visible(imagePosition_ != ImagePosition::imageOnly);
}
