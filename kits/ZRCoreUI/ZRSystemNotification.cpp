#include "ZRCoreUI/ZRSystemNotification.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>

#include "ZRCoreUI/ZRApplication.h"

ZRSystemNotification ZRSystemNotification::confirmation(std::string message,
                                                        std::optional<std::string> subtitle,
                                                        std::string identifier) {
    return ZRSystemNotification{
        std::move(identifier), Kind::confirmation, std::move(message), std::move(subtitle), {}};
}

ZRSystemNotification ZRSystemNotification::iconMessage(std::string iconName, std::string message,
                                                       std::optional<std::string> subtitle,
                                                       std::string identifier) {
    return ZRSystemNotification{std::move(identifier), Kind::icon, std::move(message), std::move(subtitle),
                                std::move(iconName)};
}

std::string ZRSystemNotification::uniqueIdentifier() {
    gchar* uuid = g_uuid_string_random();
    std::string identifier = uuid;
    g_free(uuid);
    return identifier;
}

ZRSystemNotificationCenter& ZRSystemNotificationCenter::shared() {
    static auto* center = new ZRSystemNotificationCenter();
    return *center;
}

std::optional<ZRSystemNotification> ZRSystemNotificationCenter::currentNotification() const {
    return current_;
}

void ZRSystemNotificationCenter::makeWindow() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_decorated(false);
    window_->set_resizable(false);
    window_->set_focusable(false);
    window_->add_css_class("osd");
    window_->add_css_class("lumora-banner");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box->set_margin(16);
    image_ = Gtk::make_managed<Gtk::Image>();
    image_->set_pixel_size(32);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    message_ = Gtk::make_managed<Gtk::Label>();
    message_->add_css_class("heading");
    message_->set_halign(Gtk::Align::START);
    subtitle_ = Gtk::make_managed<Gtk::Label>();
    subtitle_->set_halign(Gtk::Align::START);
    texts->append(*message_);
    texts->append(*subtitle_);
    box->append(*image_);
    box->append(*texts);
    window_->set_child(*box);
}

void ZRSystemNotificationCenter::showNotification(const ZRSystemNotification& notification) {
    history_.push_back(notification);
    while (history_.size() > kHistoryLength) {
        history_.pop_front();
    }
    current_ = notification;
    if (!window_) {
        makeWindow();
    }
    image_->set_from_icon_name(notification.kind == ZRSystemNotification::Kind::icon
                                   ? notification.iconName
                                   : "object-select-symbolic");
    message_->set_text(notification.message);
    subtitle_->set_text(notification.subtitle.value_or(""));
    subtitle_->set_visible(notification.subtitle.has_value() && !notification.subtitle->empty());
    Gtk::Window* main = ZRApplication::shared().mainWindow();
    if (main && main->get_visible()) {
        window_->set_transient_for(*main);
    } else {
        window_->unset_transient_for();
    }
    window_->present();
    timer_.disconnect();
    timer_ = Glib::signal_timeout().connect(
        [this] {
            hide();
            return false;
        },
        kDisplayMilliseconds);
}

void ZRSystemNotificationCenter::hide() {
    current_.reset();
    if (window_) {
        window_->set_visible(false);
    }
}
