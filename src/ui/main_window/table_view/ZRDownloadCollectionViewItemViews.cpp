/*
 * Draws the row's spinner and holds the helpers that fade widgets and build sectioned menus.
 * Starting, stopping, mapping and unmapping an indicator all lead to updateTicking, which keeps
 * the set of running, mapped indicators and the single timeout that exists only while that set has
 * members. A tick moves the steps on and queues redraws; snapshot_vfunc then takes its picture
 * from a cache that is rebuilt when colour or pixel size changes. Set, timer and cache are shared
 * without a lock, so they rely on staying on one thread.
 */
#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"

#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/memorytexture.h>
#include <glibmm/bytes.h>
#include <glibmm/main.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

// ---- Progress indicator ----

namespace {

using Indicator = ZRDownloadCollectionViewItemProgressIndicator;

// The running indicators on screen, and the one timer that steps them.
std::set<Indicator*>& ticking() {
    // Holds plain pointers that tick() follows, so an indicator has to be taken out before it is
    // destroyed.
    static std::set<Indicator*> indicators;
    return indicators;
}

sigc::connection& timer() {
    static sigc::connection connection;
    return connection;
}

// The steps' pictures for the last colour and size asked for: every row's
// indicator has the same, so one set serves them all.
struct StepPictures {
    Gdk::RGBA color;
    int pixels = 0;
    std::vector<Glib::RefPtr<Gdk::Texture>> textures;
};

const Glib::RefPtr<Gdk::Texture>& stepPicture(int step, const Gdk::RGBA& color, int pixels) {
    static StepPictures pictures;
    // The size is in device pixels: at scale 2 a picture is 16 * 2 = 32 pixels wide, and a move to
    // a display of another scale redraws the whole set.
    if (pictures.pixels != pixels || !(pictures.color == color) || pictures.textures.empty()) {
        pictures.color = color;
        pictures.pixels = pixels;
        pictures.textures.clear();
        for (int index = 0; index < Indicator::kSpokes; ++index) {
            const auto surface = Indicator::drawStep(index, color, pixels);
            const auto stride = static_cast<gsize>(surface->get_stride());
            // The bytes are copied here, so the surface may go at the end of the pass. At 32
            // pixels a row takes 128 bytes and the picture 128 * 32 = 4096.
            auto bytes = Glib::Bytes::create(surface->get_data(), stride * static_cast<gsize>(pixels));
            // Cairo's ARGB32 is a premultiplied 32-bit word in the machine's byte order, so a
            // little-endian machine has blue first in memory; the wrong format would swap the
            // channels.
            pictures.textures.push_back(Gdk::MemoryTexture::create(
                pixels, pixels,
                G_BYTE_ORDER == G_LITTLE_ENDIAN ? Gdk::MemoryTexture::Format::B8G8R8A8_PREMULTIPLIED
                                                : Gdk::MemoryTexture::Format::A8R8G8B8_PREMULTIPLIED,
                bytes, stride));
        }
    }
    return pictures.textures[static_cast<std::size_t>(step % Indicator::kSpokes)];
}

}  // namespace

ZRDownloadCollectionViewItemProgressIndicator::ZRDownloadCollectionViewItemProgressIndicator()
    : Glib::ObjectBase("ZRDownloadCollectionViewItemProgressIndicator") {
    add_css_class("download-row-spinner");
    // Pointer events go through to the widget underneath.
    set_can_target(false);
    // spinning_ is left alone when the widget is unmapped, so a running indicator resumes by
    // itself once it is mapped again.
    signal_map().connect([this] { updateTicking(); });
    signal_unmap().connect([this] { updateTicking(); });
}

ZRDownloadCollectionViewItemProgressIndicator::~ZRDownloadCollectionViewItemProgressIndicator() {
    // Cleared first, so that an updateTicking during the rest of the teardown cannot put the dying
    // indicator back into the set.
    spinning_ = false;
    ticking().erase(this);
    if (ticking().empty()) {
        timer().disconnect();
    }
}

// Calling it twice does no harm: the set holds an indicator once and the timer is connected once.
// The step is kept from the last run.
void ZRDownloadCollectionViewItemProgressIndicator::start() {
    spinning_ = true;
    updateTicking();
    queue_draw();
}

void ZRDownloadCollectionViewItemProgressIndicator::stop() {
    spinning_ = false;
    updateTicking();
    // The redraw clears the last picture, as snapshot_vfunc draws nothing when stopped. The
    // measured size stays, so the row's layout does not move.
    queue_draw();
}

bool ZRDownloadCollectionViewItemProgressIndicator::isTicking() const {
    return ticking().count(const_cast<Indicator*>(this)) > 0;
}

void ZRDownloadCollectionViewItemProgressIndicator::updateTicking() {
    if (spinning_ && get_mapped()) {
        ticking().insert(this);
        if (!timer().connected()) {
            timer() = Glib::signal_timeout().connect(
                [] {
                    tick();
                    // True keeps the timeout going; it ends through disconnect() when the last
                    // indicator leaves the set.
                    return true;
                },
                kStepMilliseconds);
        }
    } else {
        ticking().erase(this);
        if (ticking().empty()) {
            timer().disconnect();
        }
    }
}

void ZRDownloadCollectionViewItemProgressIndicator::tick() {
    for (auto* indicator : ticking()) {
        indicator->step_ = (indicator->step_ + 1) % kSpokes;
        indicator->queue_draw();
    }
}

void ZRDownloadCollectionViewItemProgressIndicator::measure_vfunc(Gtk::Orientation orientation, int,
                                                                  int& minimum, int& natural,
                                                                  int& minimumBaseline,
                                                                  int& naturalBaseline) const {
    // The size is fixed whatever space is offered, and -1 reports that there is no baseline.
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? kWidth : kHeight;
    minimumBaseline = naturalBaseline = -1;
}

void ZRDownloadCollectionViewItemProgressIndicator::snapshot_vfunc(
    const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!spinning_) {
        return;
    }
    const int scale = std::max(1, get_scale_factor());
    const auto& picture = stepPicture(step_, get_style_context()->get_color(), kDiameter * scale);
    // Centres the picture in the widget: at 32 by 20 it starts at x = (32 - 16) / 2 = 8 and y =
    // (20 - 16) / 2 = 2.
    const graphene_rect_t bounds{{(get_width() - kDiameter) / 2.0F, (get_height() - kDiameter) / 2.0F},
                                 {static_cast<float>(kDiameter), static_cast<float>(kDiameter)}};
    snapshot->append_texture(picture, &bounds);
}

Cairo::RefPtr<Cairo::ImageSurface> ZRDownloadCollectionViewItemProgressIndicator::drawStep(
    int step, const Gdk::RGBA& color, int pixels) {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, pixels, pixels);
    auto cr = Cairo::Context::create(surface);
    const double radius = pixels / 2.0;
    cr->translate(radius, radius);
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    cr->set_line_width(std::max(1.5, radius / 4));
    // Half a line width is left free so that the round ends stay inside the picture: 32 pixels
    // give radius 16, line width 4 and outer 14.
    const double outer = radius - cr->get_line_width() / 2;
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The step's spoke brightest, those behind it fading.
        const int behind = (step - spoke + kSpokes) % kSpokes;
        // For step 2, spoke 2 is 0 behind and keeps the full alpha, spoke 1 is 1 behind with about
        // 0.89 of it, and spoke 3 is 7 behind with 0.2.
        const double alpha = color.get_alpha() * (1.0 - 0.8 * behind / (kSpokes - 1));
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, the spokes
        // follow clockwise.
        const double angle = 2 * std::numbers::pi * spoke / kSpokes - std::numbers::pi / 2;
        cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), alpha);
        cr->move_to(std::cos(angle) * outer * 0.45, std::sin(angle) * outer * 0.45);
        cr->line_to(std::cos(angle) * outer, std::sin(angle) * outer);
        cr->stroke();
    }
    // Pending drawing must reach the memory before stepPicture reads it through get_data().
    surface->flush();
    return surface;
}

namespace ZRDownloadRowViews {

namespace {

constexpr gint64 kFadeMicroseconds = 200000;

// Moves the opacity towards the goal on each frame, then runs the end.
void fade(Gtk::Widget& widget, double from, double to, std::function<void()> end) {
    widget.set_opacity(from);
    // A widget that is not mapped gets no frames and its fade would never end, so the goal is set
    // and the end run at once.
    if (!widget.get_mapped()) {
        widget.set_opacity(to);
        if (end) {
            end();
        }
        return;
    }
    // Zero means that no frame has come yet. Time counts from the first frame, not from the call,
    // so a late first frame does not skip part of the fade.
    auto start = std::make_shared<gint64>(0);
    widget.add_tick_callback([&widget, from, to, start, end](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const gint64 now = clock->get_frame_time();
        if (*start == 0) {
            *start = now;
        }
        // 50000 microseconds after the first frame t is 0.25, and a fade from 0 to 1 stands at
        // opacity 0.25.
        const double t = std::clamp(static_cast<double>(now - *start) / kFadeMicroseconds, 0.0, 1.0);
        widget.set_opacity(from + (to - from) * t);
        if (t >= 1.0) {
            if (end) {
                end();
            }
            return false;
        }
        return true;
    });
}

}  // namespace

void showWithFadeIn(Gtk::Widget& widget) {
    // Comes before the fade, which would jump to its end on a widget that is still hidden.
    widget.set_visible(true);
    fade(widget, 0.0, 1.0, {});
}

void hideWithFadeOut(Gtk::Widget& widget) {
    // Starts from the present opacity, so a half-shown widget does not flash up first.
    fade(widget, widget.get_opacity(), 0.0, [&widget] {
        widget.set_visible(false);
        // Restored once hidden, or a later plain set_visible(true) would show an invisible widget.
        widget.set_opacity(1.0);
    });
}

// Makes the section only when an item needs it. The menu links to the section, so items added to
// it later still appear.
Gio::Menu& MenuBuilder::section() {
    if (!section_) {
        section_ = Gio::Menu::create();
        menu_->append_section(section_);
    }
    return *section_;
}

void MenuBuilder::addItem(const std::string& title, const std::string& detailedAction,
                          std::optional<Glib::VariantBase> target) {
    auto item = Gio::MenuItem::create(title, "");
    if (!detailedAction.empty()) {
        if (target) {
            item->set_action_and_target(detailedAction, *target);
        } else {
            item->set_action(detailedAction);
        }
    } else {
        // No action: GTK shows the item insensitive.
        item->set_action("row.none");
    }
    section().append_item(item);
}

void MenuBuilder::addItem(const Glib::RefPtr<Gio::MenuItem>& item) {
    section().append_item(item);
}

void MenuBuilder::appendItems(const Glib::RefPtr<Gio::Menu>& items) {
    for (int i = 0; i < items->get_n_items(); ++i) {
        // The new item takes over the attributes and links of the old one, so submenus are shared
        // with the source menu, not copied. The wrapper takes the reference that the C call
        // returns.
        section().append_item(Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(items->gobj()), i)));
    }
}

void MenuBuilder::addSubmenu(const std::string& title, const Glib::RefPtr<Gio::MenuModel>& submenu) {
    section().append_submenu(title, submenu);
}

}  // namespace ZRDownloadRowViews
