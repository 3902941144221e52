#pragma once

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>

#include <vector>

#include "VarquineCore/VQPrivacyPolicyRule.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Privacy pane: one check box per rule of VQPrivacyPoliciesProvider, in
// order, with the rule's description below it. An inverted rule shows the
// opposite of its stored value; toggling a box writes through the rule's key
// and stores it at once. The view is built in code.
class VQPrivacyPolicyPreferencesViewController : public ZRPreferencePaneViewController {
public:
    VQPrivacyPolicyPreferencesViewController() = default;

    std::string paneName() const override;
    std::string paneIcon() const override { return "security-high-symbolic"; }

    // Lists the current rules again, their boxes set from the store.
    void loadPreferences() override;

    // The boxes in the order of the rules, once the view is loaded.
    const std::vector<Gtk::CheckButton*>& checkButtons() const { return checkButtons_; }

protected:
    void loadView() override;

private:
    Gtk::Box* list_ = nullptr;
    std::vector<Gtk::CheckButton*> checkButtons_;
};
