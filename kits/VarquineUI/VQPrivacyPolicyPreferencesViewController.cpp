/*
 * Shows the privacy rules as check boxes that write straight through their rule. loadView() builds
 * the frame around an empty list_ and then calls loadPreferences(), which empties and refills that
 * list, so a later call brings the pane back in line with the rules and the store.
 */
#include "VarquineUI/VQPrivacyPolicyPreferencesViewController.h"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "ZRCore/Localization.h"

std::string VQPrivacyPolicyPreferencesViewController::paneName() const {
    return Localized("Privacy");
}

void VQPrivacyPolicyPreferencesViewController::loadView() {
    auto scroller = std::make_unique<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the content is held to the pane's width, where the long texts
    // wrap.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_margin(24);
    auto* heading = Gtk::make_managed<Gtk::Label>(Localized("Privacy"));
    heading->set_xalign(0);
    heading->add_css_class("title-2");
    auto* intro = Gtk::make_managed<Gtk::Label>(Localized(
        "Choose which anonymous information may be collected. Nothing personal is ever part of it."));
    intro->set_xalign(0);
    intro->set_wrap(true);
    list_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
    list_->set_margin_top(6);
    content->append(*heading);
    content->append(*intro);
    content->append(*list_);
    scroller->set_child(*content);
    setView(std::move(scroller));
    loadPreferences();
}

void VQPrivacyPolicyPreferencesViewController::loadPreferences() {
    // Before loadView() there is no list to fill; loading the view does it then.
    if (!list_) {
        return;
    }
    while (Gtk::Widget* child = list_->get_first_child()) {
        list_->remove(*child);
    }
    // These pointers own nothing: the boxes belonged to the rows just removed, so the old entries
    // must not be used again.
    checkButtons_.clear();
    for (const auto& rule : VQPrivacyPoliciesProvider::privacyPolicies()) {
        auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        auto* box = Gtk::make_managed<Gtk::CheckButton>(rule.title);
        // Set before the handler is connected, so showing the stored state does not write it back.
        box->set_active(rule.isShownEnabled());
        // The rule is copied: the provider's list may be replaced meanwhile.
        box->signal_toggled().connect([box, rule] { rule.setShownEnabled(box->get_active()); });
        auto* description = Gtk::make_managed<Gtk::Label>(rule.description);
        description->set_xalign(0);
        description->set_wrap(true);
        description->set_max_width_chars(60);
        description->set_margin_start(28);
        description->add_css_class("dim-label");
        entry->append(*box);
        entry->append(*description);
        list_->append(*entry);
        checkButtons_.push_back(box);
    }
}
