#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

// The application's own settings in ZRPreferences, over the engine's
// (LumoraCore/ZRCorePreferences.h) and the kits' ones. Nothing is cached:
// every read asks the store. Any thread.
namespace ZRPreferencesUI {

inline constexpr ZRPreferenceKey<bool> showIconInDockKey{"ZRShowIconInDock", true};
inline constexpr ZRPreferenceKey<bool> putComputerToSleepKey{"ZRPutComputerToSleep", false};
inline constexpr ZRPreferenceKey<bool> disableGridKey{"ZRDisableGrid", false};
inline constexpr ZRPreferenceKey<std::int64_t> queueSortingKey{"ZRQueueSorting", 0};
inline constexpr ZRPreferenceKey<std::int64_t> queueSortingDirectionKey{"ZRQueueSortingDirection", 0};
inline constexpr ZRPreferenceKey<bool> disableThumbnailsKey{"ZRDisableThumbnails", false};
inline constexpr ZRPreferenceKey<bool> showLumoraInMenuBarKey{"ZRShowLumoraInMenuBar", true};
inline constexpr ZRPreferenceKey<bool> didWarnAboutNoMorvanePresetsKey{"ZRDidWarnAboutNoMorvanePresets",
                                                                       false};
// Older forms of the extraction browser's options, read while it has saved none.
inline constexpr ZRPreferenceKey<bool> userGuidedExtractionMuteKey{"ZRUserGuidedExtractionMute", true};
inline constexpr ZRPreferenceKey<bool> userGuidedExtractionSidebarShownKey{
    "ZRUserGuidedExtractionSidebarShown", true};
// One-time notices.
inline constexpr ZRPreferenceKey<bool> didInformAboutAdlockKey{"ZRDidInformAboutAdlock", false};

struct Key {
    static constexpr std::string_view disableGrid = "ZRDisableGrid";
    static constexpr std::string_view queueSorting = "ZRQueueSorting";
};

bool showIconInDock();
void setShowIconInDock(bool show);
bool putComputerToSleepWhenDone();
void setPutComputerToSleepWhenDone(bool sleep);

// The saved options of the extraction browser, or, before it saved any, the
// ones the older settings give; retired user agents read as their successors.
ZRGuidedExtractionWindowController::Options userGuidedExtractionOptions();

// One setting of the report table.
class Option {
public:
    virtual ~Option() = default;
    virtual bool isDefault() const = 0;
    virtual std::string name() const = 0;
    // The current value as the report prints it.
    virtual std::string value() const = 0;
};

// The report table, in report order; built once.
const std::vector<std::unique_ptr<Option>>& options();

// The settings summary of support reports: ten settings that always show,
// then those of the report table that differ from their defaults. Never a
// password, a cookie or a token.
std::string shortenedLogString();

// The preferences of the kit's state report: the engine's and the
// application's, each under its name.
PropertyList::Dictionary dictionaryRepresentation();

// What the store answers when the kit composes its report.
class ReflectablePreferences : public ZRReflectablePreferences {
public:
    PropertyList::Dictionary dictionaryRepresentation() const override {
        return ZRPreferencesUI::dictionaryRepresentation();
    }
};

}  // namespace ZRPreferencesUI

// Posted by the preference panes after either sort setting changed.
inline constexpr std::string_view QueueOrderingDidChange = "ZRQueueOrderingDidChange";
inline constexpr std::string_view gridDisabledDidChange = "ZRGridDisabledDidChange";
// Posted by the preference panes after the grid or the thumbnail setting changed.
inline constexpr std::string_view thumbnailsDisabledDidChange = "ZRThumbnailsDisabledDidChange";
