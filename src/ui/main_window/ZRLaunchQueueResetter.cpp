/*
 * Asks at most one question at launch about resetting the saved queue, then has the queue loaded.
 * The key state and the crash record go through offer(), which picks the question, and
 * askToReset() puts it in a modal alert. A yes travels through the static flag resetQueueOnLoad,
 * so the flag must be set before restorePreviousSessionOrResetQueue(), which runs whatever was
 * asked or answered.
 */
#include "ui/main_window/ZRLaunchQueueResetter.h"

#include <gdkmm/device.h>
#include <gdkmm/display.h>
#include <gdkmm/seat.h>

#include "LumoraCore/ZRDownloadsController.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"

namespace {

// Allocated once and not freed, so no static destructor takes it away at exit. An empty function
// means that the real keyboard is asked.
std::function<bool()>& optionKeyState() {
    static auto* state = new std::function<bool()>();
    return *state;
}

// "Cancel" first; the reset button second, marked as the destructive one.
bool askToReset(const std::string& message, const std::string& informative, const std::string& resetTitle) {
    ZRAlert alert;
    alert.setAlertStyle(ZRAlert::Style::Warning);
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.addCancelButton();
    alert.addButton(resetTitle).add_css_class("destructive-action");
    // Only the reset button's response counts as a yes; any other way of ending the dialog keeps
    // the queue.
    return alert.runModal() == ZRAlert::kSecondButtonReturn;
}

}  // namespace

bool ZRLaunchQueueResetter::isOptionKeyDown() {
    if (optionKeyState()) {
        return optionKeyState()();
    }
    auto display = Gdk::Display::get_default();
    if (!display) {
        return false;
    }
    auto seat = display->get_default_seat();
    auto keyboard = seat ? seat->get_keyboard() : nullptr;
    if (!keyboard) {
        return false;
    }
    // Masking first ignores other modifiers held at the same time: Ctrl+Alt still counts as Alt.
    return (keyboard->get_modifier_state() & Gdk::ModifierType::ALT_MASK) == Gdk::ModifierType::ALT_MASK;
}

void ZRLaunchQueueResetter::setOptionKeyStateForTesting(std::function<bool()> state) {
    optionKeyState() = std::move(state);
}

ZRLaunchQueueResetter::Offer ZRLaunchQueueResetter::offer(bool optionKeyDown, bool lastLaunchDidCrash,
                                                          std::int64_t numberOfConsecutiveCrashes) {
    if (optionKeyDown) {
        return Offer::optionKey;
    }
    // Both conditions are needed: 3 crashes with the last launch crashed give the question, 2 do
    // not, and neither do 5 when the last launch ended well.
    if (lastLaunchDidCrash && numberOfConsecutiveCrashes >= kCrashesBeforeOffering) {
        return Offer::crashes;
    }
    return Offer::none;
}

void ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash() {
    bool reset = false;
    // The key is sampled once, before the alert opens, so letting go of it while the alert is up
    // changes nothing.
    const Offer question = offer(isOptionKeyDown(), VQPreferences::lastLaunchDidCrash(),
                                 VQPreferences::numberOfConsecutiveCrashes());
    if (question == Offer::optionKey) {
        reset = askToReset(
            Localized("Do you want to reset the download queue?"),
            Localized(
                "You have been holding the Option key during Lumora's launch, which is why you are getting "
                "this dialog. It is useful if your download queue includes a download that causes Lumora "
                "to crash, which makes it impossible to launch Lumora."),
            Localized("Reset"));
    } else if (question == Offer::crashes) {
        reset = askToReset(
            Localized("Lumora detected that it's been crashing a lot on you lately. If this is caused by "
                      "something that's saved in the queue, the queue can be reset now."),
            Localized("If you are experiencing crashes of Lumora, please report them to ") +
                kSupportEmailAddress + ".",
            Localized("Reset Queue"));
    }
    if (reset) {
        ZRLog("Resetting the download queue at the user's request");
        ZRDownloadsController::resetQueueOnLoad = true;
    }
    ZRDownloadsController::shared().restorePreviousSessionOrResetQueue();
}
