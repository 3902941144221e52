#pragma once

#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <string>

// A flat button with an image and a title whose tooltip is set apart from the
// title: the title names the button for assistive technologies (and shows
// beside the image unless the button is image only), the tooltip is what the
// pointer shows. The tint alpha is the image's opacity. Main thread only.
class VQTooltipButton : public Gtk::Button {
public:
    enum class ImagePosition : int { noImage = 0, imageOnly = 1, imageLeft = 2 };

    VQTooltipButton();
    // Made from a GtkButton of a builder file.
    VQTooltipButton(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    const std::string& userTooltip() const { return userTooltip_; }
    void setUserTooltip(std::string tooltip);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    // A themed icon name ("media-playback-start-symbolic"); empty for none.
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string iconName);

    double tintAlpha() const { return tintAlpha_; }
    void setTintAlpha(double alpha);

    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);

private:
    void setUp();
    void updateLayout();

    Gtk::Box box_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image image_;
    Gtk::Label label_;
    std::string userTooltip_;
    std::string title_;
    std::string imageName_;
    double tintAlpha_ = 1.0;
    ImagePosition imagePosition_ = ImagePosition::imageOnly;
};
