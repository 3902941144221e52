#pragma once

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"

#include <giomm/menu.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Gtk {
class Button;
class Image;
class Label;
}  // namespace Gtk

// The hand-over of downloads to the converter product Morvane. Morvane is a
// macOS program with no Linux edition: here it is never installed, offers no
// installation and no preset, and nothing is ever sent to it. The interface
// stays whole so that the panes and menus that ask about it get their answers.
class ZRMorvaneIntegration {
public:
    // The editions of the converter; raw values fixed.
    enum class InstallationType : int { appStore = 0, direct = 1, vantor = 2 };

    struct Installation {
        InstallationType type = InstallationType::direct;
        std::string bundleIdentifier;
        std::optional<URL> preferencesFileURL;

        std::string localizedName() const;
        // "direct": how reports name the edition.
        std::string description() const;
    };

    static ZRMorvaneIntegration& shared();

    // Installed and of a version the integration supports.
    static bool isAvailable();
    // The bundle identifiers of the editions, in order.
    static const std::vector<std::string>& allowedMorvaneBundleIdentifiers();
    static std::string localizedName(InstallationType type);

    bool isInstalled() const { return false; }
    bool isIntegrable() const { return false; }
    // Version 3.4 or later of an installed copy; never on Linux.
    std::optional<std::string> integrableVersion() const { return std::nullopt; }
    std::vector<Installation> availableInstallations() const { return {}; }
    std::vector<ZRMorvanePreset> availablePresets() const { return {}; }

    // What the panes show about the converter.
    std::string availabilityText() const;

    // Sends the file to the converter; false, with a log line, as it is not there.
    bool convertFile(const URL& fileURL, const std::optional<ZRMorvanePreset>& preset) const;

    // A menu of the presets whose items run the action with the preset's
    // identifier as target; it has no items here.
    Glib::RefPtr<Gio::Menu> presetMenu(std::string_view action,
                                       const std::optional<ZRMorvanePreset>& selectedPreset) const;

    struct IntegrationUI {
        struct AvailabilityUIElements {
            Gtk::Image* image = nullptr;
            Gtk::Label* label = nullptr;
            Gtk::Button* button = nullptr;
        };
        // The status picture, the status text and the learn-more button for
        // the converter's availability: here "not available", and a button
        // that offers nothing.
        static void fillAvailabilityInformation(const AvailabilityUIElements& elements);
        // The converter's page in the subscription store: there is no such
        // store on Linux, so only a log line.
        static void openMorvaneProductPageInVantor();
    };

    ZRMorvaneIntegration(const ZRMorvaneIntegration&) = delete;
    ZRMorvaneIntegration& operator=(const ZRMorvaneIntegration&) = delete;

private:
    ZRMorvaneIntegration();
};

template <>
struct ZRRawRepresentable<ZRMorvaneIntegration::InstallationType>
    : ZRRawRepresentableCases<
          ZRMorvaneIntegration::InstallationType, ZRMorvaneIntegration::InstallationType::appStore,
          ZRMorvaneIntegration::InstallationType::direct, ZRMorvaneIntegration::InstallationType::vantor> {};

namespace ZRCorePreferences {
inline const ZRPreferenceKey<ZRMorvaneIntegration::InstallationType> preferredMorvaneInstallation{
    "ZRPreferredMorvaneInstallation", ZRMorvaneIntegration::InstallationType::direct};
inline const ZRPreferenceKey<bool> morvaneShouldRemoveOriginalAfterConversion{
    "ZRMorvaneShouldRemoveOriginalAfterConversion", false};
}  // namespace ZRCorePreferences
