#include "VarquineUI/VQSupportDialogWindowController.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <algorithm>

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRApplication.h"

VQSupportDialogWindowController& VQSupportDialogWindowController::shared() {
    static auto* controller = new VQSupportDialogWindowController();
    return *controller;
}

void VQSupportDialogWindowController::setSupportControllers(std::vector<Pane> controllers) {
    supportControllers_ = std::move(controllers);
    if (!selectedController()) {
        selected_.reset();
    }
    update();
}

VQReportSendingViewController* VQSupportDialogWindowController::selectedController() const {
    auto* selected = selected_.get();
    const bool listed = std::any_of(supportControllers_.begin(), supportControllers_.end(),
                                    [&](const Pane& pane) { return pane.get() == selected; });
    if (selected && listed) {
        return selected;
    }
    return supportControllers_.empty() ? nullptr : supportControllers_.front().get();
}

void VQSupportDialogWindowController::selectController(VQReportSendingViewController* controller) {
    selected_ = controller;
    update();
}

Gtk::Window& VQSupportDialogWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_title(Localized("Contact Support"));
        window_->set_default_size(440, 260);
        window_->set_hide_on_close(true);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
        box->set_margin(24);
        paneLabel_ = Gtk::make_managed<Gtk::Label>();
        paneLabel_->add_css_class("title-3");
        paneLabel_->set_halign(Gtk::Align::START);
        messageLabel_ = Gtk::make_managed<Gtk::Label>();
        messageLabel_->set_wrap(true);
        messageLabel_->set_halign(Gtk::Align::START);
        messageLabel_->set_valign(Gtk::Align::START);
        messageLabel_->set_vexpand(true);
        messageLabel_->set_selectable(true);
        auto* closeButton = Gtk::make_managed<Gtk::Button>(Localized("Close"));
        closeButton->set_halign(Gtk::Align::END);
        closeButton->signal_clicked().connect([this] { close(); });
        box->append(*paneLabel_);
        box->append(*messageLabel_);
        box->append(*closeButton);
        window_->set_child(*box);
        update();
    }
    return *window_;
}

void VQSupportDialogWindowController::showSheetDialog(Gtk::Window* from,
                                                      VQReportSendingViewController* showingController,
                                                      std::string_view withMessage) {
    Gtk::Window& dialog = window();
    if (showingController) {
        selected_ = showingController;
    }
    message_ = std::string(withMessage);
    update();
    const bool sheet = from && from->get_visible();
    if (sheet) {
        dialog.set_transient_for(*from);
    } else {
        dialog.unset_transient_for();
    }
    dialog.set_modal(sheet);
    ZRApplication::shared().addWindow(dialog);
    dialog.present();
}

std::string VQSupportDialogWindowController::shownMessage() const {
    if (!message_.empty()) {
        return message_;
    }
    auto* pane = selectedController();
    return pane ? pane->reportMessage() : std::string();
}

void VQSupportDialogWindowController::close() {
    if (window_) {
        window_->set_visible(false);
    }
}

void VQSupportDialogWindowController::update() {
    if (!paneLabel_) {
        return;
    }
    auto* pane = selectedController();
    paneLabel_->set_text(pane ? pane->title() : Localized("Contact Support"));
    messageLabel_->set_text(shownMessage());
}
