/*
 * Turns double clicks on a label into an action. A gesture for the primary button claims each
 * press and hands the click count of the release to mouseUp(), while setDoubleAction() stores the
 * action and makes the label a target for clicks just as long as there is one.
 */
#include "ui/util/ZRDownloadTitleTextField.h"

ZRDownloadTitleTextField::ZRDownloadTitleTextField() {
    setUp();
}

ZRDownloadTitleTextField::ZRDownloadTitleTextField(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::Label(object) {
    setUp();
}

void ZRDownloadTitleTextField::setUp() {
    click_ = Gtk::GestureClick::create();
    click_->set_button(GDK_BUTTON_PRIMARY);
    // The title keeps its clicks to itself while it has an action.
    click_->signal_pressed().connect(
        [this](int, double, double) { click_->set_state(Gtk::EventSequenceState::CLAIMED); });
    click_->signal_released().connect([this](int clickCount, double, double) { mouseUp(clickCount); });
    add_controller(click_);
    set_can_target(false);
}

void ZRDownloadTitleTextField::setDoubleAction(Action action) {
    doubleAction_ = std::move(action);
    set_can_target(static_cast<bool>(doubleAction_));
}

void ZRDownloadTitleTextField::mouseUp(int clickCount) {
    // A third quick click arrives with a count of 3 and so does not run the action again.
    if (clickCount == 2 && doubleAction_) {
        doubleAction_();
    }
}
