/*
 * Stacks rows in one vertical box: the constructor keeps the controllers and passes plain pointers
 * to populateStackView(), which builds each view on first use.
 */
#include "VarquineUI/VQOptionsBaseViewController.h"

VQOptionsBaseViewController::VQOptionsBaseViewController(
    std::vector<std::unique_ptr<VQOptionBaseViewController>> controllers)
    : controllers_(std::move(controllers)) {
    box_.add_css_class("option-rows");
    std::vector<VQOptionBaseViewController*> rows;
    for (const auto& controller : controllers_) {
        rows.push_back(controller.get());
    }
    populateStackView(box_, rows);
}

// box_ is declared last and would by itself be destroyed before controllers_, hence the explicit
// clearing.
VQOptionsBaseViewController::~VQOptionsBaseViewController() {
    // The rows leave the box before it goes.
    controllers_.clear();
}

void VQOptionsBaseViewController::populateStackView(
    Gtk::Box& stack, const std::vector<VQOptionBaseViewController*>& controllers) {
    for (auto* controller : controllers) {
        auto& row = controller->view();
        // A widget can have one parent, so it must be detached before it is appended.
        VQOptionBaseViewController::removeFromParent(row);
        stack.append(row);
    }
}
