/*
 * Draws a centred picture with optional help text and routes drags, drops and secondary clicks to
 * virtual methods that a subclass fills in. The base methods refuse drags, use no content and
 * offer no menu. After construction awakeFromNib() must run, since the drop target starts without
 * any types. The highlight follows the drag: entering sets it if an action is offered, leaving or
 * dropping clears it. The mode affects size and drawing, not the drop handling.
 */
#include "VarquineUI/VQDropZoneView.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPictureSize = 128;
constexpr int kCompactPictureSize = 64;
constexpr double kPictureOpacity = 0.55;
constexpr int kTextGap = 18;
constexpr double kBorderInset = 12;
constexpr double kBorderRadius = 14;

}  // namespace

// Naming the type in Glib::ObjectBase registers a GTK type of its own, which the overridden
// measure and snapshot functions need. Handlers capture this, and the controllers they belong to
// are attached to the widget.
VQDropZoneView::VQDropZoneView() : Glib::ObjectBase("VQDropZoneView") {
    add_css_class("drop-zone");
    set_hexpand(true);
    set_vexpand(true);
    set_focusable(true);

    // Starts with no accepted type; registerForDraggedTypes() supplies them later.
    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    dropTarget_->signal_enter().connect(
        [this](double, double) {
            const auto action = dragOperation(dropTarget_->get_formats());
            // An empty action means the drag is refused, so the zone stays unlit.
            highlighted_ = action != Gdk::DragAction(0);
            queue_draw();
            return action;
        },
        false);
    // Asked again as the pointer moves, so the offered action can change during a drag; the
    // highlight keeps the state set on entering.
    dropTarget_->signal_motion().connect(
        [this](double, double) { return dragOperation(dropTarget_->get_formats()); }, false);
    dropTarget_->signal_leave().connect([this] {
        highlighted_ = false;
        queue_draw();
    });
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) { return onDrop(value); }, false);
    add_controller(dropTarget_);

    secondaryClick_ = Gtk::GestureClick::create();
    secondaryClick_->set_button(GDK_BUTTON_SECONDARY);
    secondaryClick_->signal_pressed().connect([this](int, double x, double y) {
        // The click is claimed only if a menu opened; otherwise other gestures may still handle
        // it.
        if (showMenu(x, y)) {
            secondaryClick_->set_state(Gtk::EventSequenceState::CLAIMED);
        }
    });
    add_controller(secondaryClick_);
}

VQDropZoneView::~VQDropZoneView() {
    // The popover was attached with set_parent(), not as a managed child, so it must be detached
    // before it is deleted and before this widget goes.
    if (popover_) {
        popover_->unparent();
        delete popover_;
    }
}

void VQDropZoneView::awakeFromNib() {
    if (awoken_) {
        return;
    }
    // Set before the virtual calls, so a nested call from a subclass returns at once.
    awoken_ = true;
    registerRequiredDragTypes();
    const std::string title = accessibilityTitle();
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
}

void VQDropZoneView::setMode(Mode mode) {
    if (mode_ != mode) {
        mode_ = mode;
        // The mode changes the minimum size as well as the drawing, so a redraw alone would not be
        // enough.
        queue_resize();
        queue_draw();
    }
}

Gdk::DragAction VQDropZoneView::dragOperation(const Glib::RefPtr<Gdk::ContentFormats>&) const {
    return Gdk::DragAction(0);
}

bool VQDropZoneView::processContents(const ZRPasteboard&) {
    return false;
}

Glib::RefPtr<Gio::MenuModel> VQDropZoneView::menu() {
    return {};
}

void VQDropZoneView::registerForDraggedTypes(const std::vector<GType>& types) {
    dropTarget_->set_gtypes(types);
}

// Clears the highlight before handing over the content, so it goes whether or not the subclass
// uses the drop. The result tells GTK if the drop was accepted.
bool VQDropZoneView::onDrop(const Glib::ValueBase& value) {
    highlighted_ = false;
    queue_draw();
    return processContents(ZRPasteboard::fromValue(value));
}

bool VQDropZoneView::showMenu(double x, double y) {
    auto model = menu();
    if (!model || model->get_n_items() == 0) {
        return false;
    }
    // Created on first use and then reused; only the model and the position change with each
    // opening.
    if (!popover_) {
        popover_ = new Gtk::PopoverMenu();
        popover_->set_parent(*this);
        popover_->set_has_arrow(false);
        popover_->set_position(Gtk::PositionType::BOTTOM);
    }
    popover_->set_menu_model(model);
    // The popover points at a rectangle of one pixel at the click, in this widget's coordinates.
    popover_->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    popover_->popup();
    return true;
}

void VQDropZoneView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    const int picture = mode_ == Mode::compact ? kCompactPictureSize : kPictureSize;
    // The picture plus an inset on both sides: 128 + 2 * 12 = 152 in full mode, 64 + 24 = 88 in
    // compact mode. Help text is not counted, and a hidden zone may shrink to nothing.
    minimum = mode_ == Mode::hidden ? 0 : picture + 2 * static_cast<int>(kBorderInset);
    natural = orientation == Gtk::Orientation::HORIZONTAL ? std::max(minimum, 480) : std::max(minimum, 320);
    minimumBaseline = naturalBaseline = -1;
}

// Paints the highlight first, so that the picture and text lie over it, then centres the two
// vertically as one block.
void VQDropZoneView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const double width = get_width();
    const double height = get_height();
    if (width <= 0 || height <= 0) {
        return;
    }
    const Gdk::RGBA color = get_style_context()->get_color();

    if (highlighted_ && mode_ != Mode::hidden) {
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        auto cairo = snapshot->append_cairo(&bounds);
        const double x = kBorderInset, y = kBorderInset;
        const double w = width - 2 * kBorderInset, h = height - 2 * kBorderInset;
        const double r = kBorderRadius;
        cairo->begin_new_sub_path();
        // Four quarter circles, clockwise from the top right; cairo joins them with the straight
        // sides. Cairo's angles grow clockwise because y points down, so -M_PI / 2 is the top.
        cairo->arc(x + w - r, y + r, r, -M_PI / 2, 0);
        cairo->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo->close_path();
        cairo->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.06);
        // Keeps the path, which the dashed stroke below uses again.
        cairo->fill_preserve();
        cairo->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.45);
        cairo->set_line_width(2);
        cairo->set_dash(std::vector<double>{8, 6}, 0);
        cairo->stroke();
    }
    if (mode_ == Mode::hidden) {
        return;
    }

    const int picture = mode_ == Mode::compact ? kCompactPictureSize : kPictureSize;
    Glib::RefPtr<Pango::Layout> layout;
    int textHeight = 0;
    const std::string text = mode_ == Mode::full ? helpOverlayText() : std::string();
    if (!text.empty()) {
        layout = create_pango_layout(text);
        layout->set_alignment(Pango::Alignment::CENTER);
        // Pango measures in units of 1 / PANGO_SCALE pixel. At a width of 480 the text gets 480 -
        // 4 * 12 = 432 pixels; the lower bound keeps a very narrow zone from giving a negative
        // width, which Pango reads as no wrapping.
        layout->set_width(static_cast<int>(std::max(0.0, width - 4 * kBorderInset) * PANGO_SCALE));
        layout->set_wrap(Pango::WrapMode::WORD_CHAR);
        int textWidth = 0;
        layout->get_pixel_size(textWidth, textHeight);
    }
    const double block = picture + (layout ? kTextGap + textHeight : 0);
    // With a height of 320 and text 20 high, the block is 128 + 18 + 20 = 166 and starts at 77. If
    // the block is taller than the zone it starts at the top edge and the lower end runs over.
    const double top = std::max(0.0, std::floor((height - block) / 2));

    if (auto image = backgroundImage()) {
        snapshot->save();
        graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(std::floor((width - picture) / 2)),
                                                      static_cast<float>(top));
        gtk_snapshot_translate(snapshot->gobj(), &origin);
        snapshot->push_opacity(kPictureOpacity);
        image->snapshot(std::static_pointer_cast<Gdk::Snapshot>(snapshot), picture, picture);
        // Closes push_opacity(); pushes and pops must balance before restore() undoes the
        // translation.
        snapshot->pop();
        snapshot->restore();
    }
    if (layout) {
        snapshot->save();
        // Two insets from the left, matching the four taken off the layout's width, so the text is
        // centred in the zone.
        graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(2 * kBorderInset),
                                                      static_cast<float>(top + picture + kTextGap));
        gtk_snapshot_translate(snapshot->gobj(), &origin);
        Gdk::RGBA dimmed = color;
        dimmed.set_alpha(color.get_alpha() * 0.7);
        snapshot->append_layout(layout, dimmed);
        snapshot->restore();
    }
}
