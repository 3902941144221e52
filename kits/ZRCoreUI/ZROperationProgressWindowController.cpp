/*
 * Shows one operation's progress in a small window and lets the user cancel it. The controller
 * makes itself the operation's delegate, redraws its labels and bar on each update, and on
 * finishing detaches, hides the window and runs the completion. Cancel, Escape and a close request
 * all go through the Cancel button, whose sensitivity records whether cancelling was already asked
 * for.
 */
#include "ZRCoreUI/ZROperationProgressWindowController.h"

#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>

#include <algorithm>
#include <string>

#include "ZRCore/Localization.h"

std::unique_ptr<ZROperationProgressWindowController>
ZROperationProgressWindowController::operationProgressWindowController(
    std::shared_ptr<ZRProgressableOperation> operation) {
    return std::unique_ptr<ZROperationProgressWindowController>(
        new ZROperationProgressWindowController(std::move(operation)));
}

ZROperationProgressWindowController::ZROperationProgressWindowController(
    std::shared_ptr<ZRProgressableOperation> operation)
    : operation_(std::move(operation)), cancelButton_(Localized("Cancel")) {
    operation_->setDelegate(this);

    window_.set_resizable(false);
    window_.set_deletable(false);
    window_.set_default_size(360, -1);
    window_.set_title(operation_->currentActionName());
    window_.add_css_class("operation-progress");

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(18);
    actionLabel_.set_xalign(0);
    actionLabel_.add_css_class("heading");
    stepLabel_.set_xalign(0);
    stepLabel_.add_css_class("dim-label");
    stepLabel_.add_css_class("numeric");
    progressBar_.set_hexpand(true);
    cancelButton_.set_halign(Gtk::Align::END);
    cancelButton_.signal_clicked().connect([this] {
        // Disabled first, so that Escape and close requests, which test the sensitivity, do not
        // ask again. The window stays until the operation reports its end.
        cancelButton_.set_sensitive(false);
        operation_->cancel();
    });
    box->append(actionLabel_);
    box->append(progressBar_);
    box->append(stepLabel_);
    box->append(cancelButton_);
    window_.set_child(*box);

    // The window can only go by finishing; Escape asks for that like Cancel.
    window_.signal_close_request().connect(
        [this] {
            if (!finished_ && cancelButton_.get_sensitive()) {
                cancelButton_.activate();
            }
            // True stops the close. The handler is connected to run before GTK's default one,
            // which would otherwise take the window down while the operation still runs.
            return !finished_;
        },
        false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Escape && cancelButton_.get_sensitive()) {
                cancelButton_.activate();
                return true;
            }
            return false;
        },
        false);
    window_.add_controller(keys);
    // Fills the labels and bar from the present state, as the operation may send no update before
    // the window is shown.
    update();
}

ZROperationProgressWindowController::~ZROperationProgressWindowController() {
    // The operation is shared and may outlive this controller. It is cleared only if still ours,
    // so a delegate set by someone else in the meantime is kept.
    if (operation_->delegate() == this) {
        operation_->setDelegate(nullptr);
    }
}

void ZROperationProgressWindowController::beginSheet(Gtk::Window* parent, std::function<void()> completion) {
    completion_ = std::move(completion);
    // A hidden parent is treated like none; the window is modal either way.
    if (parent && parent->get_visible()) {
        window_.set_transient_for(*parent);
        window_.set_modal(true);
    } else {
        window_.unset_transient_for();
        window_.set_modal(true);
    }
    window_.present();
}

void ZROperationProgressWindowController::update() {
    const std::size_t steps = operation_->numberOfSteps();
    // Keeps the bar within its range: step 7 of 5 shows as "5 of 5" and a full bar.
    const std::size_t step = std::min(operation_->currentStep(), steps);
    actionLabel_.set_text(Localized(operation_->currentActionName()));
    // Without steps there is no fraction to compute, and dividing would be 0 by 0.
    if (steps == 0) {
        progressBar_.set_fraction(0);
        stepLabel_.set_text("");
    } else {
        progressBar_.set_fraction(static_cast<double>(step) / static_cast<double>(steps));
        stepLabel_.set_text(LocalizedFormat("%@ of %@", {std::to_string(step), std::to_string(steps)}));
    }
}

void ZROperationProgressWindowController::progressableOperationDidUpdate(ZRProgressableOperation&) {
    if (!finished_) {
        update();
    }
}

void ZROperationProgressWindowController::progressableOperationDidFinish(ZRProgressableOperation&) {
    if (finished_) {
        return;
    }
    // Set before anything else, so a second finish report returns early and the completion runs
    // only once. It also lets close requests through from here on.
    finished_ = true;
    update();
    operation_->setDelegate(nullptr);
    window_.set_visible(false);
    // Last: the completion may destroy this controller.
    if (auto completion = std::move(completion_)) {
        // A moved-from function has no guaranteed state, so it is emptied explicitly. The call
        // below runs the local copy, which survives even if the controller and its members are
        // destroyed; no member may be used after it.
        completion_ = nullptr;
        completion();
    }
}
