#include "ui/support/ZRShake.h"

#include <gdkmm/frameclock.h>

#include <cmath>
#include <cstdint>

void ZRShake(Gtk::Widget& widget) {
    widget.add_css_class("error");
    const int margin = widget.get_margin_start();
    std::int64_t start = 0;
    // Tick callbacks end with the widget, so nothing outlives it.
    widget.add_tick_callback([&widget, margin, start](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
        const std::int64_t now = clock->get_frame_time();
        if (start == 0) {
            start = now;
        }
        const double elapsed = static_cast<double>(now - start) / 1e6;
        if (elapsed < 0.4) {
            const double offset = 6 * std::sin(elapsed * 2 * M_PI * 7) * (1 - elapsed / 0.4);
            widget.set_margin_start(margin + static_cast<int>(std::lround(std::abs(offset))));
            return true;
        }
        widget.set_margin_start(margin);
        if (elapsed < 1.5) {
            return true;
        }
        widget.remove_css_class("error");
        return false;
    });
}
