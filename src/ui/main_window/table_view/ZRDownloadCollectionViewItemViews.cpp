#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"

#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>

#include <algorithm>
#include <memory>

namespace ZRDownloadRowViews {

namespace {

constexpr gint64 kFadeMicroseconds = 200000;

// Moves the opacity towards the goal on each frame, then runs the end.
void fade(Gtk::Widget& widget, double from, double to, std::function<void()> end) {
    widget.set_opacity(from);
    if (!widget.get_mapped()) {
        widget.set_opacity(to);
        if (end) {
            end();
        }
        return;
    }
    auto start = std::make_shared<gint64>(0);
    widget.add_tick_callback([&widget, from, to, start, end](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const gint64 now = clock->get_frame_time();
        if (*start == 0) {
            *start = now;
        }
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
    widget.set_visible(true);
    fade(widget, 0.0, 1.0, {});
}

void hideWithFadeOut(Gtk::Widget& widget) {
    fade(widget, widget.get_opacity(), 0.0, [&widget] {
        widget.set_visible(false);
        widget.set_opacity(1.0);
    });
}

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
        section().append_item(Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(items->gobj()), i)));
    }
}

void MenuBuilder::addSubmenu(const std::string& title, const Glib::RefPtr<Gio::MenuModel>& submenu) {
    section().append_submenu(title, submenu);
}

}  // namespace ZRDownloadRowViews
