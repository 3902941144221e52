#include "ZRCoreUI/ZRSystemNotification.h"

#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

ZRSystemNotification ZRSystemNotification::confirmation(std::string message, std::string subtitle,
                                                        std::string identifier) {
    return {std::move(message), std::move(subtitle), std::move(identifier)};
}

ZRSystemNotificationCenter& ZRSystemNotificationCenter::shared() {
    static auto* center = new ZRSystemNotificationCenter();
    return *center;
}

void ZRSystemNotificationCenter::showNotification(const ZRSystemNotification& notification) {
    shown_.push_back(notification);
    banner_ = std::make_unique<Gtk::Window>();
    banner_->set_decorated(false);
    banner_->set_resizable(false);
    banner_->add_css_class("osd");
    banner_->add_css_class("zr-system-notification");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    box->set_margin(14);
    auto* message = Gtk::make_managed<Gtk::Label>(notification.message);
    message->add_css_class("heading");
    box->append(*message);
    if (!notification.subtitle.empty()) {
        box->append(*Gtk::make_managed<Gtk::Label>(notification.subtitle));
    }
    banner_->set_child(*box);
    if (auto application = Gtk::Application::get_default()) {
        if (auto gtkApplication = std::dynamic_pointer_cast<Gtk::Application>(application)) {
            if (auto* active = gtkApplication->get_active_window()) {
                banner_->set_transient_for(*active);
            }
        }
    }
    banner_->present();
    const unsigned generation = ++generation_;
    Glib::signal_timeout().connect_once(
        [this, generation] {
            if (generation == generation_) {
                banner_.reset();
            }
        },
        2000);
}
