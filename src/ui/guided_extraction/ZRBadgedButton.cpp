/*
 * Draws a button whose single child paints a tinted symbolic icon and, for a count other than 0, a
 * red badge. The text layout and the grown badge size are shared by the measuring, the two
 * placement functions and the drawing, so a change to either moves all of them together. New
 * counts and icons are stored and then redrawn by the child, while the title feeds the accessible
 * label and a tooltip that follows the button's opacity.
 */
#include "ui/guided_extraction/ZRBadgedButton.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <map>

#include "ZRCore/Localization.h"

namespace {

// The badge's count: light, monospaced digits, 9 pixels high.
Glib::RefPtr<Pango::Layout> badgeLayout(Gtk::Widget& widget, long badge) {
    auto layout = widget.create_pango_layout(std::to_string(badge));
    Pango::FontDescription font("Sans");
    font.set_weight(Pango::Weight::LIGHT);
    font.set_absolute_size(9 * PANGO_SCALE);
    layout->set_font_description(font);
    Pango::AttrList attributes;
    auto features = Pango::Attribute::create_attr_font_features("tnum");
    attributes.insert(features);
    layout->set_attributes(attributes);
    return layout;
}

// The rectangle of the count's text, grown as the badge draws it.
std::pair<double, double> grownBadgeSize(long badge, double textWidth, double textHeight) {
    // Text of 5 by 11 for one digit gives a 13 by 13 square, which the drawing rounds to a circle;
    // 17 by 11 for three digits gives 23 by 13.
    if (badge < 10) {
        const double side = std::max(textWidth, textHeight);
        return {side + 2, side + 2};
    }
    return {textWidth + 6, textHeight + 2};
}

}  // namespace

// Draws the icon and the badge over the whole button.
class ZRBadgedButton::Content : public Gtk::Widget {
public:
    static constexpr int kIconSize = 16;

    // The count and the sensitivity are read from the button at each measure or draw, so no copy
    // here can go stale.
    explicit Content(ZRBadgedButton& button) : button_(button) { add_css_class("badged-button-content"); }

    const std::string& iconName() const { return iconName_; }
    void setIconName(std::string name) {
        iconName_ = std::move(name);
        queue_draw();
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SizeRequestMode::CONSTANT_SIZE;
    }

    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        // -1 tells GTK that the widget has no baseline to align by.
        minimumBaseline = naturalBaseline = -1;
        if (orientation == Gtk::Orientation::VERTICAL) {
            minimum = natural = 28;
            return;
        }
        int width = 38;
        const long badge = button_.badge();
        if (badge != 0) {
            // Wide counts widen the button so that the icon keeps clear of them.
            const auto [textWidth, textHeight] = badgeTextSize(const_cast<Content&>(*this), badge);
            const auto grown = grownBadgeSize(badge, textWidth, textHeight);
            // The sum mirrors imageRect(): left margin, icon, gap, badge and right margin. A badge
            // 23 wide needs 8 + 16 + 3 + 23 + 8 = 58, and at that width imageRect() puts the icon
            // exactly at its minimum of 8. The 0.5 rounds to the nearest pixel before the cast
            // cuts the fraction off.
            width = std::max(width, static_cast<int>(8 + kIconSize + 3 + grown.first + 8 + 0.5));
        }
        minimum = natural = width;
    }

    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        const double width = get_width(), height = get_height();
        const long badge = button_.badge();
        auto layout = badgeLayout(*this, badge);
        int textWidth = 0, textHeight = 0;
        layout->get_pixel_size(textWidth, textHeight);
        drawIcon(snapshot, imageRect(width, height, badge, textWidth, textHeight, kIconSize, kIconSize));
        if (badge == 0) {
            return;
        }
        const Rect badgeArea = badgeRect(width, height, badge, textWidth, textHeight);
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        auto cairo = snapshot->append_cairo(&bounds);
        const double radius = badgeArea.height / 2;
        cairo->begin_new_sub_path();
        // Two half circles, the right one and then the left, joined by straight edges. In a
        // one-digit badge the width equals the height, so both centres fall on the same point and
        // the capsule becomes a circle.
        cairo->arc(badgeArea.x + badgeArea.width - radius, badgeArea.y + radius, radius, -G_PI / 2, G_PI / 2);
        cairo->arc(badgeArea.x + radius, badgeArea.y + radius, radius, G_PI / 2, 3 * G_PI / 2);
        cairo->close_path();
        cairo->set_source_rgb(1, 0, 0);
        cairo->fill();
        // One digit sits half a point right; every count half a point up.
        const double nudge = badge < 10 ? 0.5 : 0;
        cairo->move_to(badgeArea.x + nudge + (badgeArea.width - textWidth) / 2,
                       badgeArea.y - 0.5 + (badgeArea.height - textHeight) / 2);
        cairo->set_source_rgb(1, 1, 1);
        layout->show_in_cairo_context(cairo);
    }

private:
    // The symbolic icon in the accent colour (dimmed with the button).
    void drawIcon(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Rect& place) {
        if (iconName_.empty()) {
            return;
        }
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(Gtk::Widget::gobj()));
        // The lookup hands over a reference that this method owns, hence the unref at its end.
        GtkIconPaintable* icon =
            gtk_icon_theme_lookup_icon(theme, iconName_.c_str(), nullptr, kIconSize, get_scale_factor(),
                                       GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
        if (!icon) {
            return;
        }
        Gdk::RGBA accent;
        // A theme that does not define this colour name leaves the widget's own text colour as the
        // accent.
        if (!get_style_context()->lookup_color("theme_selected_bg_color", accent)) {
            accent = get_style_context()->get_color();
        }
        // On a dark header bar the accent is lightened to stay readable. The
        // button's text colour tells which: this widget's own is the accent.
        const Gdk::RGBA foreground = button_.get_style_context()->get_color();
        // The three channels add up to at most 3, so a sum above 1.5 means light text, hence a
        // dark background. Each accent channel then moves 45% of the way to 1: 0.2 becomes 0.2 +
        // 0.8 * 0.45 = 0.56.
        if (foreground.get_red() + foreground.get_green() + foreground.get_blue() > 1.5) {
            const auto lighter = [](double channel) { return channel + (1 - channel) * 0.45; };
            accent.set_rgba(lighter(accent.get_red()), lighter(accent.get_green()),
                            lighter(accent.get_blue()), accent.get_alpha());
        }
        if (!button_.is_sensitive()) {
            accent.set_alpha(accent.get_alpha() * 0.5);
        }
        // A symbolic icon takes four colours, for foreground, error, warning and success; giving
        // the accent for all four keeps every part of the icon in one colour.
        const GdkRGBA colors[] = {*accent.gobj(), *accent.gobj(), *accent.gobj(), *accent.gobj()};
        graphene_point_t origin =
            GRAPHENE_POINT_INIT(static_cast<float>(place.x), static_cast<float>(place.y));
        gtk_snapshot_save(snapshot->gobj());
        gtk_snapshot_translate(snapshot->gobj(), &origin);
        gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), GDK_SNAPSHOT(snapshot->gobj()),
                                                 place.width, place.height, colors, 4);
        gtk_snapshot_restore(snapshot->gobj());
        g_object_unref(icon);
    }

    ZRBadgedButton& button_;
    std::string iconName_;
};

ZRBadgedButton::Rect ZRBadgedButton::badgeRect(double width, double height, long badge, double textWidth,
                                               double textHeight) {
    // In a button of 48 by 28, a one-digit badge of 13 by 13 lands at x = 48 - 13 - 4 = 31 and y =
    // 7.5.
    const auto [w, h] = grownBadgeSize(badge, textWidth, textHeight);
    return {width - w - 4, (height - h) / 2, w, h};
}

ZRBadgedButton::Rect ZRBadgedButton::imageRect(double width, double height, long badge, double textWidth,
                                               double textHeight, double imageWidth, double imageHeight) {
    if (badge == 0) {
        return {(width - imageWidth) / 2, (height - imageHeight) / 2, imageWidth, imageHeight};
    }
    const auto [w, h] = grownBadgeSize(badge, textWidth, textHeight);
    // This reckons the badge 4 further left than badgeRect() draws it, so the visible gap to the
    // icon is 7, not 3. With the same 48 by 28 button and a 13 wide badge it is 27, and a 16 wide
    // icon goes to x = 27 - 16 - 3 = 8, y = 5.
    const double cellBadgeX = width - w - 8;
    return {std::max(cellBadgeX - imageWidth - 3, 8.0), (height - imageHeight) / 2 - 1, imageWidth,
            imageHeight};
}

std::pair<double, double> ZRBadgedButton::badgeTextSize(Gtk::Widget& widget, long badge) {
    int width = 0, height = 0;
    badgeLayout(widget, badge)->get_pixel_size(width, height);
    return {width, height};
}

std::optional<std::string> ZRBadgedButton::iconNameForSymbol(const std::string& symbolName) {
    static const std::map<std::string, std::string> icons{
        {"speaker.slash", "audio-volume-muted-symbolic"},
        {"speaker.wave.3", "audio-volume-high-symbolic"},
        {"link", "insert-link-symbolic"},
        {"captions.bubble", "media-view-subtitles-symbolic"},
        {"photo", "image-x-generic-symbolic"},
    };
    const auto found = icons.find(symbolName);
    if (found == icons.end()) {
        return std::nullopt;
    }
    return found->second;
}

ZRBadgedButton::ZRBadgedButton() {
    setUp();
}

ZRBadgedButton::ZRBadgedButton(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::Button(object) {
    setUp();
}

ZRBadgedButton::~ZRBadgedButton() = default;

void ZRBadgedButton::setUp() {
    add_css_class("badged-button");
    // The child is managed, so the button owns it and content_ stays a plain pointer.
    content_ = Gtk::make_managed<Content>(*this);
    set_child(*content_);
    // The tooltip from the .ui file is taken as the untranslated title; setTitle() then replaces
    // the shown text with its translation.
    title_ = get_tooltip_text();
    if (!title_.empty()) {
        setTitle(title_);
    }
    // Opacity can change without any call to this class, so the tooltip watches the property
    // itself.
    property_opacity().signal_changed().connect([this] { updateTooltip(); });
}

void ZRBadgedButton::setBadge(long badge) {
    badge_ = badge;
    // The count decides the minimum width, so a redraw alone would leave a longer count in too
    // narrow a button.
    content_->queue_resize();
    content_->queue_draw();
}

void ZRBadgedButton::setSymbolName(std::optional<std::string> name) {
    // The name is recorded even when it is empty or has no icon, so symbolName() can differ from
    // what is drawn.
    symbolName_ = std::move(name);
    if (!symbolName_) {
        return;
    }
    if (const auto icon = iconNameForSymbol(*symbolName_)) {
        content_->setIconName(*icon);
    }
}

std::string ZRBadgedButton::iconName() const {
    return content_->iconName();
}

void ZRBadgedButton::setTitle(std::string title) {
    // title_ keeps the untranslated key, and each use translates it; storing the translation would
    // send it through Localized() a second time.
    title_ = std::move(title);
    const std::string label = Localized(title_);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    updateTooltip();
}

void ZRBadgedButton::updateTooltip() {
    if (get_opacity() > 0 && !title_.empty()) {
        set_tooltip_text(Localized(title_));
    } else {
        // A fully transparent widget still receives the pointer, so the tooltip has to be switched
        // off explicitly.
        set_has_tooltip(false);
    }
}
