/*
 * Shows the general download settings and writes them to ZRPreferences as they change. loadView()
 * builds the controls and connects their signals, and loadPreferences() fills them inside
 * quietly(), which raises loading_ so that the handlers ignore the pane's own changes. The quality
 * pop-up also talks through a notification: a choice is stored and then posted, and the pane
 * observes the same notification to refresh itself. Sleep is the one setting that waits for an
 * outside answer: switching it on is stored after logind agrees, and sleepQuestion_ with
 * askingSleep_ tells a current answer from a stale one.
 */
#include "ui/preferences/ZRGeneralPreferencesViewController.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>

#include "LumoraCore/ZRCoreWarnings.h"
#include "ZRCore/Localization.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRObject.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/preferences/WebSiteDataManagementViewController.h"
#include "ui/preferences/ZRPreferencesLayout.h"
#include "utils/ZRLogind.h"

namespace {

namespace core = ZRCorePreferences;
using Quality = ZRQualitySelectionPreference;

std::string qualityTitle(Quality quality) {
    switch (quality) {
        case Quality::best:
            return Localized("Best");
        case Quality::uhd4K:
            return Localized("4K");
        case Quality::worst:
            return Localized("Worst");
        case Quality::customSize:
            return Localized("Custom Size Limit");
        default:
            // The remaining qualities are named after their enumerator's number, so one with the
            // value 720 reads "720p". A new quality whose number is not a picture height needs a
            // case of its own above.
            return std::to_string(static_cast<int>(quality)) + "p";
    }
}

void setUpNumberField(Gtk::SpinButton& field, double lowest, double highest) {
    // The range also limits what loading can show: a stored value outside it is clamped by
    // set_value(). The increments are 1 for an arrow click and 10 for a page step.
    field.set_range(lowest, highest);
    field.set_increments(1, 10);
    field.set_digits(0);
    field.set_numeric(true);
    field.set_width_chars(6);
}

int integerValue(const Gtk::SpinButton& field) {
    return field.get_value_as_int();
}

}  // namespace

ZRGeneralPreferencesViewController::~ZRGeneralPreferencesViewController() {
    // A pending answer from logind must not reach a pane half gone.
    clearWeakReferences();
}

std::string ZRGeneralPreferencesViewController::paneName() const {
    return Localized("General");
}

const std::vector<ZRQualitySelectionPreference>& ZRGeneralPreferencesViewController::qualityItems() {
    // The order is that of the pop-up, and a position in this list is the index the pop-up
    // reports: hd720 is item 3. The list is allocated once and never freed, so it stays valid
    // during static destruction at exit.
    static const auto* items = new std::vector<Quality>{
        Quality::best,  Quality::uhd4K,  Quality::fullHD1080, Quality::hd720, Quality::sd480,
        Quality::sd360, Quality::low240, Quality::low144,     Quality::worst, Quality::customSize};
    return *items;
}

template <class Change>
void ZRGeneralPreferencesViewController::quietly(Change&& change) {
    // The former value is restored, not false, because calls nest: loadPreferences() runs
    // _updateQualitySelectionPreference() inside its own quietly(). Were the inner call to clear
    // the flag, the fields filled after it would be taken for the user's input and stored again.
    const bool wasLoading = std::exchange(loading_, true);
    change();
    loading_ = wasLoading;
}

void ZRGeneralPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    // Each control's action, unless the pane itself is setting it.
    const auto act = [this](void (ZRGeneralPreferencesViewController::*action)()) {
        // The flag is tested when the signal fires, not when it is connected. The handler copies
        // the pane's pointer and the action, so it does not depend on act, which ends with
        // loadView().
        return [this, action] {
            if (!loading_) {
                (this->*action)();
            }
        };
    };
    // A checkbox that stores its state under the key, directly or inside perform().
    const auto storeState = [this](Gtk::CheckButton& button, const ZRPreferenceKey<bool>& key,
                                   bool synchronize) {
        // Button and key are captured by reference, so both must outlive the connection. The
        // callers below pass members of the pane and keys of the core namespace, not temporaries.
        button.signal_toggled().connect([this, &button, &key, synchronize] {
            if (loading_) {
                return;
            }
            // The state is written either way. Through perform() it is also synchronised at once;
            // a plain set() leaves that for later.
            if (synchronize) {
                ZRPreferences::shared().perform(
                    [&](ZRPreferences& preferences) { preferences.set(key, button.get_active()); });
            } else {
                ZRPreferences::shared().set(key, button.get_active());
            }
        });
    };

    auto& general = ZRPreferencesLayout::addGroup(*page, Localized("General"));
    std::vector<Glib::ustring> titles;
    for (const auto quality : qualityItems()) {
        titles.push_back(qualityTitle(quality));
    }
    quality_.set_model(Gtk::StringList::create(titles));
    quality_.set_name("qualityPreference");
    ZRPreferencesLayout::addRow(general, Localized("Preferred quality"), quality_,
                                Localized("The quality picked when a video offers several."));
    // Connected after set_model(), which selects the first item and so changes the property.
    // loadPreferences() builds the view before it enters quietly(), so an earlier connection would
    // store "best" over the user's choice and reach customSize_ before its row exists.
    quality_.property_selected().signal_changed().connect(
        act(&ZRGeneralPreferencesViewController::qualityPreferenceChanged));

    auto* size = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    setUpNumberField(width_, 1, 16384);
    setUpNumberField(height_, 1, 16384);
    width_.set_name("customWidth");
    height_.set_name("customHeight");
    width_.set_tooltip_text(Localized("Width"));
    height_.set_tooltip_text(Localized("Height"));
    auto* times = Gtk::make_managed<Gtk::Label>("×");
    times->add_css_class("dim-label");
    size->append(width_);
    size->append(*times);
    size->append(height_);
    // The row is kept, not just the fields in it, so that label, note and fields can be hidden
    // together while another quality is chosen.
    customSize_ = &ZRPreferencesLayout::addRow(general, Localized("Largest size"), *size,
                                               Localized("Width × height in pixels."));
    // Connected after the ranges are set: a new spin button stands at 0, and a lowest value of 1
    // moves it, which would otherwise be stored as a width or height of 1.
    width_.signal_value_changed().connect(act(&ZRGeneralPreferencesViewController::customWidthDidChange));
    height_.signal_value_changed().connect(act(&ZRGeneralPreferencesViewController::customHeightDidChange));

    preferMP4_.set_name("preferMP4Downloads");
    ZRPreferencesLayout::addRow(general, Localized("Prefer MP4"), preferMP4_,
                                Localized("Among equal qualities, the MP4 one."));
    storeState(preferMP4_, core::preferMP4Downloads, true);
    forceMP4_.set_name("forceMP4Downloads");
    ZRPreferencesLayout::addRow(general, Localized("Always MP4"), forceMP4_,
                                Localized("Only MP4 qualities, even when a better one is offered."));
    storeState(forceMP4_, core::forceMP4Downloads, true);

    auto& queue = ZRPreferencesLayout::addGroup(*page, Localized("Downloads"));
    setUpNumberField(concurrent_, 1, 50);
    concurrent_.set_name("maxNumberOfConcurrentDownloads");
    ZRPreferencesLayout::addRow(queue, Localized("Downloads at a time"), concurrent_);
    concurrent_.signal_value_changed().connect(
        act(&ZRGeneralPreferencesViewController::maxNumberOfConcurrentDownloadsChanged));
    setUpNumberField(connections_, 1, 64);
    connections_.set_name("maximumNumberOfConnectionsPerDownload");
    ZRPreferencesLayout::addRow(queue, Localized("Connections per download"), connections_);
    connections_.signal_value_changed().connect(
        act(&ZRGeneralPreferencesViewController::maximumNumberOfConnectionsPerDownloadDidChange));
    startsDownloads_.set_name("automaticallyStartsDownloads");
    ZRPreferencesLayout::addRow(queue, Localized("Start downloads automatically"), startsDownloads_);
    storeState(startsDownloads_, core::automaticallyStartsDownloads, false);
    removeFinished_.set_name("automaticallyRemoveCompletedDownloads");
    ZRPreferencesLayout::addRow(queue, Localized("Remove finished downloads from the queue"),
                                removeFinished_);
    storeState(removeFinished_, core::automaticallyRemoveCompletedDownloads, true);

    auto& done = ZRPreferencesLayout::addGroup(*page, Localized("When Downloads Are Done"));
    postNotification_.set_name("postsNotificationWhenDone");
    ZRPreferencesLayout::addRow(done, Localized("Show a notification"), postNotification_);
    storeState(postNotification_, core::postsNotificationWhenDone, false);
    playSound_.set_name("playsSoundWhenDone");
    ZRPreferencesLayout::addRow(done, Localized("Play a sound"), playSound_);
    storeState(playSound_, core::playsSoundWhenDone, false);
    sleep_.set_name("putComputerToSleep");
    ZRPreferencesLayout::addRow(done, Localized("Put the computer to sleep"), sleep_,
                                Localized("Once every download is done."));
    // This box does not use storeState(), since ticking it must not be stored before logind has
    // answered.
    sleep_.signal_toggled().connect(act(&ZRGeneralPreferencesViewController::togglePutComputerToSleep));
    quit_.set_name("quitWhenDone");
    ZRPreferencesLayout::addRow(done, Localized("Quit Lumora"), quit_,
                                Localized("Once every download is done."));
    storeState(quit_, core::quitWhenDone, false);

    auto& warnings = ZRPreferencesLayout::addGroup(*page, Localized("Warnings"));
    resetWarnings_.set_label(Localized("Reset Warnings"));
    resetWarnings_.set_name("resetWarnings");
    ZRPreferencesLayout::addRow(warnings, Localized("Ask again"), resetWarnings_,
                                Localized("Questions and notices you asked Lumora not to repeat come back."));
    // Buttons need no loading_ test: filling the pane sets values but never clicks.
    resetWarnings_.signal_clicked().connect([this] { resetWarnings(); });

    auto& data = ZRPreferencesLayout::addGroup(*page, Localized("Website Data"));
    clearCookies_.set_label(Localized("Manage..."));
    clearCookies_.set_name("clearCookies");
    ZRPreferencesLayout::addRow(data, Localized("Cookies and website data"), clearCookies_,
                                Localized("What the sites opened in the extraction browser keep."));
    clearCookies_.signal_clicked().connect([this] { clearCookies(); });

    setView(std::move(page));
}

void ZRGeneralPreferencesViewController::loadPreferences() {
    view();
    // loadPreferences() can run again for the same pane. A second observer would repeat the
    // refresh on each notification, so registration happens once, after view() has made the
    // controls the observer touches.
    if (!innerInitDone_) {
        innerInitDone_ = true;
        NotificationCenter::defaultCenter().addObserver(
            this, qualitySelectionPreferenceDidChange, nullptr,
            [this](const Notification&) { _updateQualitySelectionPreference(); });
    }
    const auto& preferences = ZRPreferences::shared();
    quietly([&] {
        removeFinished_.set_active(preferences.get(core::automaticallyRemoveCompletedDownloads));
        startsDownloads_.set_active(preferences.get(core::automaticallyStartsDownloads));
        // Covers the quality, the visibility of the size row and both MP4 boxes, which is why
        // those are not set here. It uses quietly() itself and leaves loading_ raised for the
        // lines that follow.
        _updateQualitySelectionPreference();
        // The size is read as a whole before either field is set, so both fields show the same
        // stored pair.
        const auto size = preferences.get(core::customSizeLimit);
        width_.set_value(size.width);
        height_.set_value(size.height);
        concurrent_.set_value(static_cast<double>(preferences.get(core::maxNumberOfConcurrentDownloads)));
        connections_.set_value(
            static_cast<double>(preferences.get(core::maximumNumberOfConnectionsPerDownload)));
        quit_.set_active(preferences.get(core::quitWhenDone));
        postNotification_.set_active(preferences.get(core::postsNotificationWhenDone));
        playSound_.set_active(preferences.get(core::playsSoundWhenDone));
        sleep_.set_active(preferences.get(ZRPreferencesUI::putComputerToSleepKey));
    });
    // What is shown now is what is stored: an answer still awaited is moot.
    askingSleep_ = false;
}

void ZRGeneralPreferencesViewController::_updateQualitySelectionPreference() {
    const auto quality = ZRPreferences::shared().get(core::qualitySelectionPreference);
    const auto& items = qualityItems();
    const auto found = std::find(items.begin(), items.end(), quality);
    // A stored quality missing from qualityItems() has no position to select. A quality added to
    // the enumeration must therefore be added to that list as well.
    ZRAssert(found != items.end(), "every quality has an item");
    // This also runs in answer to the pane's own notification. Without quietly(), selecting an
    // item here could call qualityPreferenceChanged(), which posts again and leads back to this
    // method.
    quietly([&] {
        // The distance from the start is the pop-up's index: for a stored sd480 it is 4, the fifth
        // item.
        quality_.set_selected(static_cast<guint>(found - items.begin()));
        customSize_->set_visible(quality == Quality::customSize);
        preferMP4_.set_active(ZRPreferences::shared().get(core::preferMP4Downloads));
        forceMP4_.set_active(ZRPreferences::shared().get(core::forceMP4Downloads));
    });
}

void ZRGeneralPreferencesViewController::qualityPreferenceChanged() {
    const auto index = quality_.get_selected();
    // With nothing selected GTK reports its invalid position, the largest guint, which fails this
    // test before it can be used as an index.
    ZRAssert(index < qualityItems().size(), "the quality pop-up has an item selected");
    const auto quality = qualityItems()[index];
    // Stored before the notification is posted, because observers read the preference and not the
    // notification; this pane's own would otherwise put the old quality back.
    ZRPreferences::shared().set(core::qualitySelectionPreference, quality);
    customSize_->set_visible(quality == Quality::customSize);
    NotificationCenter::defaultCenter().post(qualitySelectionPreferenceDidChange);
}

void ZRGeneralPreferencesViewController::customWidthDidChange() {
    // Width and height share one key, so the stored pair is read, one half replaced and the pair
    // written back. With 1920 × 1080 stored, a width of 1280 gives 1280 × 1080.
    auto size = ZRPreferences::shared().get(core::customSizeLimit);
    size.width = integerValue(width_);
    ZRPreferences::shared().set(core::customSizeLimit, size);
}

void ZRGeneralPreferencesViewController::customHeightDidChange() {
    auto size = ZRPreferences::shared().get(core::customSizeLimit);
    // Only the height comes from its field; the width stays as stored, the mirror of
    // customWidthDidChange().
    size.height = integerValue(height_);
    ZRPreferences::shared().set(core::customSizeLimit, size);
}

void ZRGeneralPreferencesViewController::maxNumberOfConcurrentDownloadsChanged() {
    // Needs no check here: the spin button's range keeps the number between 1 and 50.
    ZRPreferences::shared().set(core::maxNumberOfConcurrentDownloads, integerValue(concurrent_));
}

void ZRGeneralPreferencesViewController::maximumNumberOfConnectionsPerDownloadDidChange() {
    // The threshold itself passes without a question; one more asks. As this runs on each change
    // of value, every further step above the threshold asks again.
    if (integerValue(connections_) > kConnectionsWithoutConfirmation) {
        ZRAlert alert;
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(
            Localized("You have set the value to a fairly high number which can have a great negative "
                      "impact on the downloads."));
        alert.setInformativeText(
            Localized("Creating too many connections to a single host can cause the host to refuse "
                      "connections and can even lead to them blocking your IP address. When this happens, "
                      "the downloads will fail. It is not recommended to set this value above 8."));
        alert.addCancelButton();
        alert.addButton(Localized("Continue"));
        // Cancel was added first, so Continue is the second button. Any other answer returns
        // before the write, and the preference keeps its former number.
        if (alert.runModal() != ZRAlert::kSecondButtonReturn) {
            return;
        }
    }
    // Read again: the field may have changed while the alert was up.
    ZRPreferences::shared().set(core::maximumNumberOfConnectionsPerDownload, integerValue(connections_));
}

void ZRGeneralPreferencesViewController::togglePutComputerToSleep() {
    // Each toggle by the user takes a new number, which makes earlier questions void. Ticked,
    // cleared and ticked again gives 1, 2 and 3; a late answer to 1 no longer matches and is
    // dropped.
    const unsigned question = ++sleepQuestion_;
    if (!sleep_.get_active()) {
        askingSleep_ = false;
        // Switching off needs no permission, so it is stored at once and nothing is left to wait
        // for.
        ZRPreferences::shared().perform([](ZRPreferences& preferences) {
            preferences.set(ZRPreferencesUI::putComputerToSleepKey, false);
        });
        return;
    }
    // The queue suspends through logind: ask it now whether it will let us.
    askingSleep_ = true;
    // The answer may come after the pane is closed, hence the weak reference: self.get() is then
    // null and the answer is ignored. The question's number travels along for sleepAnswered() to
    // compare.
    ZRLogind::canSuspend([self = ZRWeakReference<ZRGeneralPreferencesViewController>(this),
                          question](const std::string& answer) {
        if (auto* pane = self.get()) {
            pane->sleepAnswered(question, answer);
        }
    });
}

void ZRGeneralPreferencesViewController::sleepAnswered(unsigned question, const std::string& answer) {
    // Both tests are needed. A new toggle changes the number, but loadPreferences() sets the box
    // quietly and leaves the number alone, so there the cleared askingSleep_ is what rejects the
    // answer.
    if (question != sleepQuestion_ || !askingSleep_) {
        return;  // turned off or loaded again meanwhile
    }
    askingSleep_ = false;
    if (ZRLogind::allowsSuspend(answer)) {
        // The box is already ticked, so just the preference has to catch up with it.
        ZRPreferences::shared().perform([](ZRPreferences& preferences) {
            preferences.set(ZRPreferencesUI::putComputerToSleepKey, true);
        });
        return;
    }
    ZRAlert alert;
    alert.setMessageText(
        Localized("Lumora has been denied to communicate with System Events via Apple Script."));
    alert.setInformativeText(
        Localized("Please make sure that Lumora is allowed to communicate with System Events in System "
                  "Preferences > Security & Privacy > Privacy > Automation."));
    alert.addOKButton();
    alert.runModal();
    // Nothing was stored for this question, so only the box goes back. Done quietly, or the toggle
    // would count as the user's, take a new question number and write the preference.
    quietly([&] { sleep_.set_active(false); });
}

void ZRGeneralPreferencesViewController::clearCookies() {
    WebSiteDataManagementViewController::presentSheet(*this);
}

void ZRGeneralPreferencesViewController::resetWarnings() {
    // Two separate sets of warnings are cleared, those of guided extraction and those of the core.
    // Both calls must stay qualified: a bare resetWarnings() would call this method again without
    // end.
    ZRGuidedExtractionWindowController::resetWarnings();
    ZRCorePreferences::resetWarnings();
}
