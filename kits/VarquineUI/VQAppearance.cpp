/*
 * Turns changes of two GTK settings, the dark preference and the theme name, into one notification
 * that does not say which of them changed. The stored connections double as the record that
 * observing has begun.
 */
#include "VarquineUI/VQAppearance.h"

#include <gtkmm/settings.h>

#include "ZRCore/NotificationCenter.h"

VQAppearance& VQAppearance::shared() {
    static auto* appearance = new VQAppearance();
    return *appearance;
}

void VQAppearance::startObserving() {
    if (isObserving()) {
        return;
    }
    auto settings = Gtk::Settings::get_default();
    // Without settings nothing is connected, so isObserving() stays false and a later call tries
    // again.
    if (!settings) {
        return;
    }
    auto post = [] { NotificationCenter::defaultCenter().post(AppearanceSettingsDidChange); };
    connections_.push_back(
        settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(post));
    connections_.push_back(settings->property_gtk_theme_name().signal_changed().connect(post));
}

bool VQAppearance::prefersDarkAppearance() {
    auto settings = Gtk::Settings::get_default();
    return settings && settings->property_gtk_application_prefer_dark_theme().get_value();
}
