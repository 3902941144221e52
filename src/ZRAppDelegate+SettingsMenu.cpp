// The settings menu: the default post-processing and the preferred quality,
// and the touch bar's post-processing control, kept in step with the settings.
#include <gio/gio.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRAppDelegate.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRTouchBarController.h"
#include "ui/preferences/ZRGeneralPreferencesViewController.h"

namespace {

// The five post-processing tags run without a gap, and a tag minus 101 is the raw value of the
// preference: 101 stands for 0 and 105 for 4. The order of the tags therefore has to match the raw
// values of ZRPostprocessingPreference.
constexpr int kFirstPostprocessingTag = 101;
constexpr int kLastPostprocessingTag = 105;
// This tag lies inside the post-processing range, so the item is handled like its neighbours. The
// separate name is needed only to switch the item off when the integration is not available.
constexpr int kSendToMorvaneTag = 104;
constexpr const char* kPostprocessingBannerIdentifier = "postprocesssing.changed";
constexpr const char* kQualityBannerIdentifier = "quality.selection.changed";
constexpr const char* kWarningIcon = "dialog-warning-symbolic";

bool isPostprocessingTag(int tag) {
    return tag >= kFirstPostprocessingTag && tag <= kLastPostprocessingTag;
}

// Menu items carry attributes of their own (the tag), which the C++ interface does not reach.
GVariant* attribute(const Glib::RefPtr<Gio::MenuModel>& menu, int index, const char* name, const char* type) {
    // GIO returns a new reference, which the caller must release with g_variant_unref. It returns
    // null both when the attribute is absent and when it has another type than the one asked for.
    return g_menu_model_get_item_attribute_value(menu->gobj(), index, name, G_VARIANT_TYPE(type));
}

std::optional<std::string> stringAttribute(const Glib::RefPtr<Gio::MenuModel>& menu, int index,
                                           const char* name) {
    GVariant* value = attribute(menu, index, name, "s");
    if (!value) {
        return std::nullopt;
    }
    // The pointer from g_variant_get_string belongs to the variant, so the text is copied before
    // the reference is released.
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

std::optional<int> tagAttribute(const Glib::RefPtr<Gio::MenuModel>& menu, int index) {
    // The tag must be stored as a 32-bit integer. A tag written as a string comes back as null
    // here, and the item is then left out of the settings menu's handling.
    GVariant* value = attribute(menu, index, "tag", "i");
    if (!value) {
        return std::nullopt;
    }
    const int tag = g_variant_get_int32(value);
    g_variant_unref(value);
    return tag;
}

// One menu entry as the registration needs it. The action name is kept without its "app." prefix,
// because an action map looks names up without the group.
struct NibItem {
    int tag;
    std::string title;
    std::string action;
};

// The items of the menu and its sections, in menu order: those with a tag and an action.
void collectTaggedItems(const Glib::RefPtr<Gio::MenuModel>& menu, std::vector<NibItem>& items) {
    // An entry is collected before the section or submenu it links to, and the recursion appends
    // to the same vector, which gives the menu order at any depth.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        auto tag = tagAttribute(menu, i);
        auto action = stringAttribute(menu, i, G_MENU_ATTRIBUTE_ACTION);
        if (tag && action) {
            ZRAssert(action->starts_with("app."), "settings menu items act on the application");
            // A missing label becomes an empty title rather than dropping the item. The offset 4
            // is the length of "app.", so "app.example" is stored as "example".
            items.push_back(NibItem{*tag, stringAttribute(menu, i, G_MENU_ATTRIBUTE_LABEL).value_or(""),
                                    action->substr(4)});
        }
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU}) {
            if (auto inner = menu->get_item_link(i, link)) {
                collectTaggedItems(inner, items);
            }
        }
    }
}

}  // namespace

bool ZRAppDelegate::SettingsMenuItem::isOn() const {
    bool on = false;
    // The check mark lives in the action's state alone, so there is no second copy that could
    // drift from what the menu shows.
    action->get_state(on);
    return on;
}

void ZRAppDelegate::registerForSettingsMenuAndTouchBarUpdates() {
    // A second run would append the same items again and connect further handlers and observers,
    // so later calls return at once.
    if (settingsMenuRegistered_) {
        return;
    }
    settingsMenuRegistered_ = true;
    const auto settingsMenu = mainWindowController_->outlet<Gio::Menu>("settingsMenu");
    std::vector<NibItem> nibItems;
    collectTaggedItems(settingsMenu, nibItems);
    auto& actions = actionMap();
    for (const auto& nibItem : nibItems) {
        if (!isPostprocessingTag(nibItem.tag)) {
            // A tag outside 101 to 105 is taken as the raw value of a quality preference, with no
            // offset. Quality raw values must therefore stay clear of that range.
            ZRAssert(ZRRawRepresentable<ZRQualitySelectionPreference>::fromRawValue(nibItem.tag).has_value(),
                     "every quality item's tag is a quality preference");
        }
        auto action = Gio::SimpleAction::create_bool(nibItem.action, false);
        // The handler keeps an index and not a reference, because later push_back calls can move
        // the vector's elements. The size before the append is the position the new item gets: the
        // third item gets index 2.
        const std::size_t index = settingsMenuItems_.size();
        // With a handler on activate, a boolean GSimpleAction no longer toggles itself. A click
        // therefore leaves the check mark alone until _updateSettingsMenu sets it from the stored
        // preference, which also keeps a refused choice from looking selected.
        action->signal_activate().connect([this, index](const Glib::VariantBase&) {
            const SettingsMenuItem& item = settingsMenuItems_.at(index);
            if (isPostprocessingTag(item.tag)) {
                setPostprocessingOption(item);
            } else {
                setQualitySelectionPreference(item);
            }
        });
        actions.add_action(action);
        settingsMenuItems_.push_back(SettingsMenuItem{nibItem.tag, nibItem.title, action});
    }

    _updateSettingsMenuAndTouchBar();

    // The converter is there or not for the whole run.
    for (auto& item : settingsMenuItems_) {
        if (item.tag == kSendToMorvaneTag) {
            item.action->set_enabled(ZRMorvaneIntegration::isAvailable());
        }
    }

    // The refresh derives everything from the stored preferences, so running it again after a
    // setter has already updated the menu gives the same result.
    auto refresh = [this](const Notification&) { _updateSettingsMenuAndTouchBar(); };
    NotificationCenter::defaultCenter().addObserver(this, PostprocessingOptionsDidChange, nullptr, refresh);
    NotificationCenter::defaultCenter().addObserver(this, qualitySelectionPreferenceDidChange, nullptr,
                                                    refresh);

    // The check marks are checked again each time the menu opens.
    auto& menuButton = mainWindowController_->outlet<Gtk::MenuButton>("primaryMenuButton");
    if (auto* popover = menuButton.get_popover()) {
        popover->signal_show().connect([this] { _updateSettingsMenu(); });
    }
}

void ZRAppDelegate::_updateSettingsMenuAndTouchBar() {
    _updateSettingsMenu();
    auto* control = ZRTouchBarController::shared().touchBar().item<TouchBarSegmentedItem>(
        TouchBarItemIdentifier::postprocessing);
    if (control) {
        // The touch bar item may be absent, so the segment is looked up and set only when the
        // control was found.
        control->setSelectedSegment(ZRTouchBarController::segmentForStoredPostprocessing(*control));
    }
}

void ZRAppDelegate::_updateSettingsMenu() {
    const auto& preferences = ZRPreferences::shared();
    const int postprocessing = static_cast<int>(preferences.get(ZRCorePreferences::postprocessingPreference));
    const int quality = static_cast<int>(preferences.get(ZRCorePreferences::qualitySelectionPreference));
    for (const auto& item : settingsMenuItems_) {
        if (isPostprocessingTag(item.tag)) {
            // Each post-processing item is switched on or off by comparison, so the old choice is
            // cleared in the same pass. With a stored value of 2 the item tagged 103 is on, since
            // 103 - 101 = 2, and the others go off.
            item.action->change_state(item.tag - kFirstPostprocessingTag == postprocessing);
        } else if (item.isEnabled()) {
            // Quality tags are compared directly with the raw value. An item that is not enabled
            // is passed over and keeps the state it had.
            item.action->change_state(item.tag == quality);
        }
    }
}

// Returns whether the choice was stored. Choosing morvane without a preset shows a warning and
// leaves the preference, the menu and the touch bar as they were.
bool ZRAppDelegate::setPostprocessingOption(ZRPostprocessingPreference preference) {
    auto& preferences = ZRPreferences::shared();
    if (preference == ZRPostprocessingPreference::morvane &&
        !preferences.get(ZRCorePreferences::morvanePreset)) {
        ZRSystemNotificationCenter::shared().showNotification(
            ZRSystemNotification::iconMessage(kWarningIcon, Localized("No Morvane preset set."), std::nullopt,
                                              ZRSystemNotification::uniqueIdentifier()));
        return false;
    }
    preferences.set(ZRCorePreferences::postprocessingPreference, preference);
    // The update comes after the preference is set because it reads the stored value and not the
    // argument.
    _updateSettingsMenuAndTouchBar();
    return true;
}

void ZRAppDelegate::setPostprocessingOption(const SettingsMenuItem& sender) {
    // The tag is turned back into a raw value, the reverse of the comparison in
    // _updateSettingsMenu: 103 gives 2.
    const auto preference =
        ZRRawRepresentable<ZRPostprocessingPreference>::fromRawValue(sender.tag - kFirstPostprocessingTag);
    ZRAssert(preference.has_value(), "post-processing items have the tags 101 to 105");
    // A refused choice has its own banner; the confirmation would say the opposite.
    if (setPostprocessingOption(*preference)) {
        ZRSystemNotificationCenter::shared().showNotification(
            ZRSystemNotification::confirmation(sender.title, std::nullopt, kPostprocessingBannerIdentifier));
    }
}

void ZRAppDelegate::setQualitySelectionPreference(const SettingsMenuItem& sender) {
    const auto quality = ZRRawRepresentable<ZRQualitySelectionPreference>::fromRawValue(sender.tag);
    ZRAssert(quality.has_value(), "quality items are tagged with a quality preference");
    ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
        preferences.set(ZRCorePreferences::qualitySelectionPreference, *quality);
    });
    _updateSettingsMenu();
    ZRSystemNotificationCenter::shared().showNotification(
        ZRSystemNotification::confirmation(sender.title, std::nullopt, kQualityBannerIdentifier));
    // Posted after the preference is stored, so observers read the new value. The observer
    // registered above also answers it and refreshes the touch bar, which the direct call to
    // _updateSettingsMenu leaves out.
    NotificationCenter::defaultCenter().post(qualitySelectionPreferenceDidChange);
}
