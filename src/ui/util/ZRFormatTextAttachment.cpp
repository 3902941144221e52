#include "ui/util/ZRFormatTextAttachment.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <cmath>

#include "ui/util/ZRDrawing.h"

namespace {

Pango::FontDescription badgeFont() {
    return ZRDrawing::systemFont(ZRFormatTextAttachmentCell::kFontSize, Pango::Weight::BOLD);
}

}  // namespace

ZRFormatTextAttachmentCell::ZRFormatTextAttachmentCell(std::string string) : string_(std::move(string)) {
    double width = 0, height = 0;
    cellSize(width, height);
    set_content_width(static_cast<int>(std::ceil(width)));
    set_content_height(static_cast<int>(std::ceil(height + kVerticalOffset)));
    set_valign(Gtk::Align::CENTER);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
        double w = 0, h = 0;
        cellSize(w, h);
        drawWithFrame(cr, {0, 0, w, h});
    });
}

void ZRFormatTextAttachmentCell::cellSize(double& width, double& height) const {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 1, 1);
    auto cr = Cairo::Context::create(surface);
    ZRDrawing::textSize(cr, string_, badgeFont(), width, height);
    width += kExtraWidth;
}

ZRFormatTextAttachmentCell::Frame ZRFormatTextAttachmentCell::badgeRect(const Frame& cellFrame) {
    return {cellFrame.x, cellFrame.y + kVerticalOffset, cellFrame.width, cellFrame.height};
}

void ZRFormatTextAttachmentCell::drawWithFrame(const Cairo::RefPtr<Cairo::Context>& cr,
                                               const Frame& cellFrame) const {
    const auto badge = badgeRect(cellFrame);
    const ZRDrawing::Rect rect{badge.x, badge.y, badge.width, badge.height};
    cr->save();
    cr->set_source_rgb(1.0 / 3, 1.0 / 3, 1.0 / 3);
    ZRDrawing::roundedRectangle(cr, rect, kCornerRadius);
    cr->fill();
    Gdk::RGBA white;
    white.set_rgba(1, 1, 1, 1);
    ZRDrawing::drawCentered(cr, string_, rect, badgeFont(), white);
    cr->restore();
}

ZRFormatTextAttachmentCell* ZRFormatTextAttachment::makeCell() const {
    return Gtk::make_managed<ZRFormatTextAttachmentCell>(string_);
}

Glib::RefPtr<Gio::MenuItem> ZRFormatTextAttachment::menuItem(const Glib::ustring& title,
                                                             const Glib::ustring& detailedAction,
                                                             const Glib::ustring& identifier) {
    auto item = Gio::MenuItem::create(title, detailedAction);
    item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(identifier));
    return item;
}

Gtk::Button* ZRFormatTextAttachment::makeMenuItemWidget(const Glib::ustring& title,
                                                        const Glib::ustring& detailedAction) const {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    button->add_css_class("model");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    label->set_hexpand(true);
    box->append(*label);
    box->append(*makeCell());
    button->set_child(*box);
    button->set_detailed_action_name(detailedAction);
    button->signal_clicked().connect([button] {
        for (Gtk::Widget* widget = button->get_parent(); widget; widget = widget->get_parent()) {
            if (auto* popover = dynamic_cast<Gtk::Popover*>(widget)) {
                popover->popdown();
                break;
            }
        }
    });
    return button;
}
