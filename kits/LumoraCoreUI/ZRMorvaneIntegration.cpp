/*
 * Answers for Morvane on a system that does not have it: requests to convert a file or show its
 * product page end in a log line, and the interface elements are set to say it is unavailable. The
 * static queries and the interface helpers go through one shared object. Presets, where there are
 * some, become menu items that carry their identifiers.
 */
#include "LumoraCoreUI/ZRMorvaneIntegration.h"

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

// Created on the first call and never deleted, so code that runs during exit can still use it.
ZRMorvaneIntegration& ZRMorvaneIntegration::shared() {
    static auto* integration = new ZRMorvaneIntegration();
    return *integration;
}

ZRMorvaneIntegration::ZRMorvaneIntegration() {
    ZRDebugLog("Morvane is not available on this system");
}

// Both conditions must hold; isIntegrable() is not asked when nothing is installed.
bool ZRMorvaneIntegration::isAvailable() {
    const auto& integration = shared();
    return integration.isInstalled() && integration.isIntegrable();
}

const std::vector<std::string>& ZRMorvaneIntegration::allowedMorvaneBundleIdentifiers() {
    static const std::vector<std::string> identifiers = {
        "com.quenbright.Morvane-appstore", "com.quenbright.Morvane", "com.quenbright.Morvane-vantor"};
    return identifiers;
}

std::string ZRMorvaneIntegration::localizedName(InstallationType type) {
    switch (type) {
        case InstallationType::appStore:
            return Localized("Morvane (App Store)");
        case InstallationType::direct:
            return Localized("Morvane");
        case InstallationType::vantor:
            return Localized("Morvane (Vantor)");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn here when a type is added.
    return {};
}

std::string ZRMorvaneIntegration::Installation::localizedName() const {
    return ZRMorvaneIntegration::localizedName(type);
}

// Fixed names that do not change with the language, unlike localizedName().
std::string ZRMorvaneIntegration::Installation::description() const {
    switch (type) {
        case InstallationType::appStore:
            return "appStore";
        case InstallationType::direct:
            return "direct";
        case InstallationType::vantor:
            return "vantor";
    }
    return "unknown";
}

std::string ZRMorvaneIntegration::availabilityText() const {
    return Localized("Morvane is not available on Linux, so downloads cannot be sent to it.");
}

bool ZRMorvaneIntegration::convertFile(const URL& fileURL,
                                       const std::optional<ZRMorvanePreset>& preset) const {
    ZRLog("Morvane is not available on this system; " + fileURL.lastPathComponent() + " was not sent to it");
    // False tells the caller that the file was not handed over.
    return false;
}

Glib::RefPtr<Gio::Menu> ZRMorvaneIntegration::presetMenu(
    std::string_view action, const std::optional<ZRMorvanePreset>& selectedPreset) const {
    auto menu = Gio::Menu::create();
    for (const auto& preset : availablePresets()) {
        auto item = Gio::MenuItem::create(preset.name, "");
        // Passing the identifier as a variant avoids parsing it as part of a detailed action name,
        // so its characters need no escaping. The action has to take a string parameter, or GTK
        // leaves the items disabled.
        item->set_action_and_target(std::string(action),
                                    Glib::Variant<Glib::ustring>::create(preset.identifier));
        menu->append_item(item);
    }
    return menu;
}

void ZRMorvaneIntegration::IntegrationUI::fillAvailabilityInformation(
    const AvailabilityUIElements& elements) {
    // Each element is optional, and a null one is skipped without affecting the others.
    if (elements.image) {
        elements.image->set_from_icon_name("action-unavailable-symbolic");
    }
    if (elements.label) {
        elements.label->set_text(shared().availabilityText());
    }
    if (elements.button) {
        elements.button->set_sensitive(false);
        elements.button->set_tooltip_text(Localized("Morvane has no Linux edition."));
    }
}

void ZRMorvaneIntegration::IntegrationUI::openMorvaneProductPageInVantor() {
    ZRLog("There is no subscription store on this system to show Morvane in");
}
