#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

#include "LumoraCore/ZRSiteOptions.h"
#include "VarquineUI/VQBooleanOptionViewController.h"

// The switch of a site's IP-address forwarding, with the address in use and
// a button that asks the site for a new one. The question goes over the
// network, so it runs on a worker; the row shows the new address when it
// comes back.
class ZRIPAddressForwardingOptionViewController : public VQBooleanOptionViewController {
public:
    ZRIPAddressForwardingOptionViewController(std::string title, ZRSiteOption::IPForwarding option,
                                              bool reverseLogic = false,
                                              VisibilityRule visibility = alwaysVisible());
    ~ZRIPAddressForwardingOptionViewController() override;

    void refreshIP();
    bool isRefreshing() const { return refreshing_; }
    Gtk::Label& currentIPLabel() {
        view();
        return *_currentIPLabel;
    }
    Gtk::Button& refreshButton() {
        view();
        return *refreshButton_;
    }

protected:
    void addAccessories(Gtk::Box& row) override;

private:
    void showAddress(const std::string& address);

    ZRSiteOption::IPForwarding option_;
    Gtk::Label* _currentIPLabel = nullptr;
    Gtk::Button* refreshButton_ = nullptr;
    bool refreshing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
