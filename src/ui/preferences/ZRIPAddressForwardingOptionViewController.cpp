/*
 * Adds an address label and a refresh button to a boolean option row whose switch reads and writes
 * the site's forwarding setting. refreshIP() sends the request to a background queue and returns
 * to the main queue to update the row. alive_ tells that late answer whether the controller still
 * exists.
 */
#include "ui/preferences/ZRIPAddressForwardingOptionViewController.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"

// The base is initialised before option_, so both lambdas copy siteClass before option is moved
// from.
ZRIPAddressForwardingOptionViewController::ZRIPAddressForwardingOptionViewController(
    std::string title, ZRSiteOption::IPForwarding option, bool reverseLogic, VisibilityRule visibility)
    : VQBooleanOptionViewController(
          std::move(title),
          VQValueBinding<bool>{[site = option.siteClass] { return site->isIPForwardingEnabled(); },
                               [site = option.siteClass](bool on) { site->setIPForwardingEnabled(on); }},
          reverseLogic, std::move(visibility)),
      option_(std::move(option)) {}

// A refresh may still be running; its answer finds the flag cleared or the weak pointer expired
// and leaves the row alone.
ZRIPAddressForwardingOptionViewController::~ZRIPAddressForwardingOptionViewController() {
    *alive_ = false;
}

void ZRIPAddressForwardingOptionViewController::addAccessories(Gtk::Box& row) {
    _currentIPLabel = Gtk::make_managed<Gtk::Label>();
    _currentIPLabel->set_name("currentIP");
    _currentIPLabel->add_css_class("dim-label");
    _currentIPLabel->add_css_class("monospace");
    refreshButton_ = Gtk::make_managed<Gtk::Button>();
    refreshButton_->set_icon_name("view-refresh-symbolic");
    refreshButton_->set_tooltip_text(Localized("Get a New Address"));
    refreshButton_->set_name("refreshIP");
    refreshButton_->signal_clicked().connect([this] { refreshIP(); });
    // Between the title and the switch.
    row.insert_child_after(*_currentIPLabel, *row.get_first_child());
    row.insert_child_after(*refreshButton_, *_currentIPLabel);
    showAddress(option_.siteClass->currentIPAddress());
}

void ZRIPAddressForwardingOptionViewController::showAddress(const std::string& address) {
    _currentIPLabel->set_text(address.empty() ? Localized("No address") : address);
}

// view() comes first because refreshButton_ is null until addAccessories() has run. While one
// refresh is under way, further calls return at once.
void ZRIPAddressForwardingOptionViewController::refreshIP() {
    view();
    if (refreshing_) {
        return;
    }
    refreshing_ = true;
    refreshButton_->set_sensitive(false);
    // The site's service may take long to answer: the window stays usable meanwhile.
    DispatchQueue::global().async([site = option_.siteClass, alive = std::weak_ptr<bool>(alive_), this] {
        site->refreshIPAddress();
        std::string address = site->currentIPAddress();
        // The worker only passes this along; members are touched on the main queue, after the
        // alive check.
        DispatchQueue::main().async([alive, this, address = std::move(address)] {
            if (auto living = alive.lock(); living && *living) {
                refreshing_ = false;
                refreshButton_->set_sensitive(true);
                showAddress(address);
            }
        });
    });
}
