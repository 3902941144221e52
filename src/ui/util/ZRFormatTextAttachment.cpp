/*
 * Builds popover menu items that carry small badges beside their text. A badge cell measures its
 * text to size itself and paints the badge with the same measure. ZRFormatTextAttachment makes a
 * menu model entry and the button for its place, while ZRBadgedMenuItem lays out a whole row of
 * text and badge pieces behind its own check mark. Both buttons run their action by its detailed
 * name and share the helper that closes the popover around them.
 */
#include "ui/util/ZRFormatTextAttachment.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <pangomm/attrlist.h>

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
    // Content sizes are whole numbers, so they are rounded up to keep the badge's edge from being
    // cut off.
    set_content_width(static_cast<int>(std::ceil(width)));
    set_content_height(static_cast<int>(std::ceil(height + kVerticalOffset)));
    set_valign(Gtk::Align::CENTER);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
        double w = 0, h = 0;
        // The text is measured again instead of using the widget's allocated size, so a cell that
        // is given more room keeps its badge at the natural size in the top left corner.
        cellSize(w, h);
        drawWithFrame(cr, {0, 0, w, h});
    });
}

void ZRFormatTextAttachmentCell::cellSize(double& width, double& height) const {
    // Measuring needs a context but paints nothing, so a surface of one pixel is enough and the
    // size is known before the widget is on screen.
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 1, 1);
    auto cr = Cairo::Context::create(surface);
    ZRDrawing::textSize(cr, string_, badgeFont(), width, height);
    // drawCentered() splits the extra 8 evenly: a text 24 wide gets a badge 32 wide with 4 free on
    // each side.
    width += kExtraWidth;
}

ZRFormatTextAttachmentCell::Frame ZRFormatTextAttachmentCell::badgeRect(const Frame& cellFrame) {
    // The badge is moved down but not made shorter. A frame 14 high at y 0 gives a badge from 3 to
    // 17, which is why the constructor adds the same offset to the content height.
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
    // GTK matches this string with the one given to add_child(), so the two must be equal for the
    // widget to find its place.
    item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(identifier));
    return item;
}

namespace {

// A menu's item, once chosen, closes the menu it is in.
void closeMenuOnClick(Gtk::Button& button) {
    // The popover is searched for at the click, since the button has no parent yet when this is
    // connected. The search stops at the nearest popover, and without one nothing happens.
    button.signal_clicked().connect([&button] {
        for (Gtk::Widget* widget = button.get_parent(); widget; widget = widget->get_parent()) {
            if (auto* popover = dynamic_cast<Gtk::Popover*>(widget)) {
                popover->popdown();
                break;
            }
        }
    });
}

// The width of n blanks in the menu font.
int blanks(int count) {
    // The pieces of a title are separate widgets, so the blanks between them become margins, which
    // are whole numbers. The count must not be negative, as the cast would turn it into a huge
    // length.
    double width = 0, height = 0;
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 1, 1);
    ZRDrawing::textSize(Cairo::Context::create(surface), std::string(static_cast<std::size_t>(count), ' '),
                        ZRDrawing::systemFont(ZRBadgedMenuItem::kFontSize), width, height);
    return static_cast<int>(std::lround(width));
}

}  // namespace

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
    closeMenuOnClick(*button);
    return button;
}

ZRBadgedMenuItem::ZRBadgedMenuItem(const Pieces& pieces, const Glib::ustring& detailedAction, bool checked)
    : checked_(checked) {
    set_has_frame(false);
    add_css_class("badged-menu-item");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    checkMark_ = Gtk::make_managed<Gtk::Image>();
    checkMark_->set_from_icon_name("object-select-symbolic");
    checkMark_->set_pixel_size(16);
    checkMark_->set_margin_end(6);
    // Opacity is used instead of hiding, because a hidden widget takes up no room and the title
    // would shift to the left.
    checkMark_->set_opacity(checked ? 1 : 0);
    checkMark_->add_css_class("badged-menu-item-check");
    box->append(*checkMark_);
    Pango::AttrList attributes;
    // Pango takes the size in its own units, so 11 becomes 11264.
    auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(kFontSize * PANGO_SCALE));
    attributes.insert(size);
    bool first = true;
    // Each piece adds a widget to the row and its text to plainTitle_, with the gap as a margin in
    // the one and as blanks in the other. The text "Best", the badge "MP4" and the text "small"
    // give "Best MP4  small", with one blank before the badge and two after it.
    for (const auto& [text, isBadge] : pieces) {
        if (isBadge) {
            auto* cell = Gtk::make_managed<ZRFormatTextAttachmentCell>(text);
            if (!first) {
                cell->set_margin_start(blanks(1));
                plainTitle_ += " ";
            }
            // These pointers own nothing: the cells are managed by the box, which lives as the
            // button's child, and are kept here so that badges() can read their texts in order.
            cells_.push_back(cell);
            box->append(*cell);
        } else {
            auto* label = Gtk::make_managed<Gtk::Label>(text);
            label->set_attributes(attributes);
            label->set_xalign(0);
            if (!first) {
                label->set_margin_start(blanks(2));
                plainTitle_ += "  ";
            }
            box->append(*label);
        }
        plainTitle_ += text;
        first = false;
    }
    set_child(*box);
    set_detailed_action_name(detailedAction);
    closeMenuOnClick(*this);
}

std::vector<std::string> ZRBadgedMenuItem::badges() const {
    std::vector<std::string> texts;
    for (const auto* cell : cells_) {
        texts.push_back(cell->stringValue());
    }
    return texts;
}
