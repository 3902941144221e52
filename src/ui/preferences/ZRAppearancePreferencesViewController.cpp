/*
 * Builds the settings rows for the window, the status item, the queue and the flag, and applies a
 * change as it stores it. Handlers are connected through a guard that ignores them while loading_
 * is set, so loadPreferences can fill the controls without storing anything. Two settings are tied
 * together: turning off the window at launch first turns on the status item. The status area's
 * answer and the deferred raise of the window may come late, so they hold weak references to the
 * pane.
 */
#include "ui/preferences/ZRAppearancePreferencesViewController.h"

#include <gtkmm/stringlist.h>

#include <utility>

#include "VarquineUI/VQAppearance.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRObject.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRPreferences+UI.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/preferences/ZRPreferencesLayout.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace {

namespace ui = ZRPreferencesUI;

// Stores a setting and posts what the queue listens for, in one synchronised change.
template <class T>
void storeAndPost(const ZRPreferenceKey<T>& key, const T& value, std::string_view notification) {
    // The value is set before the post, so an observer that reads the setting finds the new one. T
    // is deduced from both the key and the value, so their types must match exactly; hence the
    // casts to std::int64_t in the sorting handlers.
    ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
        preferences.set(key, value);
        NotificationCenter::defaultCenter().post(notification);
    });
}

}  // namespace

ZRAppearancePreferencesViewController::~ZRAppearancePreferencesViewController() {
    // Answers of the status area and the deferred raise find the pane gone.
    clearWeakReferences();
}

std::string ZRAppearancePreferencesViewController::paneName() const {
    return Localized("Appearance");
}

template <class Change>
void ZRAppearancePreferencesViewController::quietly(Change&& change) {
    // Puts back the earlier value, not false, so a call made inside another one does not lift the
    // outer guard too soon.
    const bool wasLoading = std::exchange(loading_, true);
    change();
    loading_ = wasLoading;
}

void ZRAppearancePreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    // Turns a member function into a handler that does nothing while loading_ is set. The inner
    // lambda copies this and action, because the connected handler outlives the call that made it.
    const auto act = [this](void (ZRAppearancePreferencesViewController::*action)()) {
        return [this, action] {
            if (!loading_) {
                (this->*action)();
            }
        };
    };

    auto& appearance = ZRPreferencesLayout::addGroup(*page, Localized("Appearance"));
    showInDock_.set_name("showIconInDock");
    ZRPreferencesLayout::addRow(appearance, Localized("Open the window at launch"), showInDock_,
                                Localized("Off: Lumora starts in its status item."));
    showInDock_.signal_toggled().connect(act(&ZRAppearancePreferencesViewController::toggleShowIconInDock));
    showInMenuBar_.set_name("showLumoraInMenuBar");
    // The row is kept so that it can be greyed together with its text. The pointer is null until
    // here, so updateMenuBarButtonSensitivity needs a loaded view.
    menuBarRow_ =
        &ZRPreferencesLayout::addRow(appearance, Localized("Show Lumora in the status area"), showInMenuBar_,
                                     Localized("Always on while the window does not open at launch."));
    showInMenuBar_.signal_toggled().connect(
        act(&ZRAppearancePreferencesViewController::toggleShowLumoraInMenuBar));
    // Under the group, readable while the status item's row is greyed.
    statusAreaNote_.set_text(
        Localized("This desktop shows no status items: Lumora's window opens at launch all the same."));
    statusAreaNote_.set_xalign(0);
    statusAreaNote_.set_wrap(true);
    statusAreaNote_.add_css_class("dim-label");
    statusAreaNote_.set_name("statusAreaNote");
    statusAreaNote_.set_visible(false);

    solidarity_.set_name("showSolidarityWithUkraine");
    moreInformation_.set_label(Localized("More Information"));
    moreInformation_.set_name("moreInformationAboutUkraine");
    moreInformation_.set_uri(ZRPreferences::shared().get(kSolidarityArticleAddressKey));
    auto& solidarityRow = ZRPreferencesLayout::addRow(appearance, Localized("Show the flag of Ukraine"),
                                                      solidarity_, Localized("On the launcher icon."));
    // The cast is unchecked: it relies on addRow putting a Gtk::Box with at least one child into
    // the row. The link goes right behind that first child.
    if (auto* box = solidarityRow.get_child()) {
        static_cast<Gtk::Box*>(box)->insert_child_after(moreInformation_, *box->get_first_child());
    }
    solidarity_.signal_toggled().connect(
        act(&ZRAppearancePreferencesViewController::toggleShowSolidarityWithUkraine));
    darkMode_.set_name("useDarkMode");
    // No handler is connected to this box; it displays a state and stores none.
    darkMode_.set_sensitive(false);
    darkMode_.set_tooltip_text(Localized("Lumora follows the desktop's style."));
    // Greyed whole: the desktop's settings decide it, not this pane.
    ZRPreferencesLayout::addRow(appearance, Localized("Dark style"), darkMode_,
                                Localized("As the desktop's settings choose."))
        .set_sensitive(false);
    NotificationCenter::defaultCenter().addObserver(
        this, AppearanceSettingsDidChange, nullptr, [this](const Notification&) {
            quietly([this] { darkMode_.set_active(VQAppearance::prefersDarkAppearance()); });
        });

    // This cast relies on the group's list sitting in a Gtk::Box; the note goes to the end of that
    // box.
    static_cast<Gtk::Box*>(appearance.get_parent())->append(statusAreaNote_);

    auto& queue = ZRPreferencesLayout::addGroup(*page, Localized("Download Queue"));
    disableGrid_.set_name("disableGrid");
    ZRPreferencesLayout::addRow(queue, Localized("Show downloads in a single column"), disableGrid_);
    disableGrid_.signal_toggled().connect(act(&ZRAppearancePreferencesViewController::toggleDisableGrid));
    disableThumbnails_.set_name("disableThumbnails");
    ZRPreferencesLayout::addRow(queue, Localized("Hide preview images"), disableThumbnails_);
    disableThumbnails_.signal_toggled().connect(
        act(&ZRAppearancePreferencesViewController::toggleDisableThumbnails));
    // The position of an item is what gets stored, so the order is fixed: "Name" is 1 and
    // "Progress" is 2. The model is set before the handler is connected, so filling it stores
    // nothing.
    sorting_.set_model(
        Gtk::StringList::create({Localized("Queue Order"), Localized("Name"), Localized("Progress")}));
    sorting_.set_name("queueSorting");
    ZRPreferencesLayout::addRow(queue, Localized("Sort by"), sorting_);
    sorting_.property_selected().signal_changed().connect(
        act(&ZRAppearancePreferencesViewController::queueSortingDidChange));
    direction_.set_model(Gtk::StringList::create({Localized("Ascending"), Localized("Descending")}));
    direction_.set_name("queueSortingDirection");
    ZRPreferencesLayout::addRow(queue, Localized("Order"), direction_);
    direction_.property_selected().signal_changed().connect(
        act(&ZRAppearancePreferencesViewController::queueSortingDirectionDidChange));

    setView(std::move(page));
}

void ZRAppearancePreferencesViewController::loadPreferences() {
    // Makes sure loadView has run, since menuBarRow_ is used below.
    view();
    const auto& preferences = ZRPreferences::shared();
    quietly([&] {
        solidarity_.set_active(preferences.boolean(ZRLumoraDockProgress::showSolidarityWithUkraineKey,
                                                   ZRLocaleIsRussian(ZRCurrentLocaleName())));
        darkMode_.set_active(VQAppearance::prefersDarkAppearance());
        disableGrid_.set_active(preferences.get(ui::disableGridKey));
        disableThumbnails_.set_active(preferences.get(ui::disableThumbnailsKey));
        showInMenuBar_.set_active(preferences.get(ui::showLumoraInMenuBarKey));
        updateMenuBarButtonSensitivity();
        showInDock_.set_active(preferences.get(ui::showIconInDockKey));
        const auto sorting = preferences.get(ui::queueSortingKey);
        // A stored number outside 0 to 2 shows the first item: 2 selects "Progress", while 7 or -1
        // selects "Queue Order". Testing the signed value before the cast keeps -1 from becoming a
        // huge position. The stored number itself is left alone.
        sorting_.set_selected(sorting >= 0 && sorting <= 2 ? static_cast<guint>(sorting) : 0);
        direction_.set_selected(preferences.get(ui::queueSortingDirectionKey) == 1 ? 1 : 0);
    });
    moreInformation_.set_uri(preferences.get(kSolidarityArticleAddressKey));
    updateStatusAreaNote();
}

void ZRAppearancePreferencesViewController::updateMenuBarButtonSensitivity() {
    // Reads the stored setting, not the checkbox, so a caller that changes it must store it first,
    // as toggleShowIconInDock does.
    const bool free = ZRPreferences::shared().get(ui::showIconInDockKey);
    showInMenuBar_.set_sensitive(free);
    menuBarRow_->set_sensitive(free);
}

void ZRAppearancePreferencesViewController::updateStatusAreaNote() {
    // Hidden until an answer arrives, so that a note from an earlier state is not left standing.
    statusAreaNote_.set_visible(false);
    ZRStatusBarItem::shared().whenStatusAreaIsKnown(
        [self = ZRWeakReference<ZRAppearancePreferencesViewController>(this)](bool shown) {
            auto* pane = self.get();
            if (!pane) {
                return;
            }
            // The item is asked again because a false answer can have two causes. If the status
            // area is known and absent, the note appears; if nothing is known yet, it stays
            // hidden.
            const auto& item = ZRStatusBarItem::shared();
            // Withdrawn before the desktop answered says nothing of the desktop.
            pane->statusAreaNote_.set_visible(!shown && item.knowsStatusArea() && !item.hasStatusArea());
        });
}

void ZRAppearancePreferencesViewController::toggleDisableGrid() {
    storeAndPost(ui::disableGridKey, disableGrid_.get_active(), gridDisabledDidChange);
}

void ZRAppearancePreferencesViewController::toggleDisableThumbnails() {
    storeAndPost(ui::disableThumbnailsKey, disableThumbnails_.get_active(), thumbnailsDisabledDidChange);
}

void ZRAppearancePreferencesViewController::queueSortingDidChange() {
    storeAndPost(ui::queueSortingKey, static_cast<std::int64_t>(sorting_.get_selected()),
                 QueueOrderingDidChange);
}

void ZRAppearancePreferencesViewController::queueSortingDirectionDidChange() {
    storeAndPost(ui::queueSortingDirectionKey, static_cast<std::int64_t>(direction_.get_selected()),
                 QueueOrderingDidChange);
}

void ZRAppearancePreferencesViewController::toggleShowLumoraInMenuBar() {
    ZRPreferences::shared().perform([this](ZRPreferences& preferences) {
        preferences.set(ui::showLumoraInMenuBarKey, showInMenuBar_.get_active());
        ZRStatusBarItem::shared().updateVisibility();
    });
    // Showing or withdrawing the item can change whether the note applies.
    updateStatusAreaNote();
}

void ZRAppearancePreferencesViewController::toggleShowIconInDock() {
    const bool show = showInDock_.get_active();
    // Comes before the window setting is stored, so the two are not both stored as off even for a
    // moment. If the status item is already on, this step is skipped. Turning the window back on
    // later unlocks the status item's switch but leaves it on.
    if (!show && !ZRPreferences::shared().get(ui::showLumoraInMenuBarKey)) {
        ZRPreferences::shared().perform([](ZRPreferences& preferences) {
            preferences.set(ui::showLumoraInMenuBarKey, true);
            ZRStatusBarItem::shared().updateVisibility();
        });
        // Without the guard this would run toggleShowLumoraInMenuBar and store the same value
        // again.
        quietly([&] { showInMenuBar_.set_active(true); });
        updateStatusAreaNote();
    }
    ZRPreferences::shared().perform(
        [show](ZRPreferences& preferences) { preferences.set(ui::showIconInDockKey, show); });
    updateMenuBarButtonSensitivity();
    ZRApplication::shared().setActivationPolicy(show ? ZRApplication::ActivationPolicy::Regular
                                                     : ZRApplication::ActivationPolicy::Accessory);
    // The preferences window stays in front once the change has settled.
    DispatchQueue::main().async([self = ZRWeakReference<ZRAppearancePreferencesViewController>(this)] {
        // The block is queued, so by the time it runs the pane may be destroyed or have no window;
        // both are checked.
        if (auto* pane = self.get()) {
            if (auto* window = pane->window()) {
                window->present();
            }
        }
    });
}

void ZRAppearancePreferencesViewController::toggleShowSolidarityWithUkraine() {
    const bool show = solidarity_.get_active();
    // This key is a plain name, not a ZRPreferenceKey, so the value is wrapped in a PropertyList
    // by hand.
    ZRPreferences::shared().perform([show](ZRPreferences& preferences) {
        preferences.set(std::string(ZRLumoraDockProgress::showSolidarityWithUkraineKey), PropertyList(show));
    });
    auto& progress = ZRLumoraDockProgress::lumoraDockIconProgress();
    // The flag is passed on before the icon is updated, so that the update uses the new choice.
    progress.setShowFlag(show);
    progress.updateDockIcon();
    auto& item = ZRStatusBarItem::shared();
    // The status item may not exist at this point. If it does, its view is handed the progress it
    // already has, so the number shown stays the same.
    if (item.statusBarItem()) {
        // The item's picture carries the flag too.
        item.itemView().setProgress(item.itemView().progress());
    }
}
