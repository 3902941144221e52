#pragma once

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Proxy Server pane: the engine's proxy, stored as each control changes;
// its password goes to the user's keyring, never to the preferences file.
class ZRNetworkPreferencesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRNetworkPreferencesViewController";

    ZRNetworkPreferencesViewController() = default;

    std::string className() const override { return "ZRNetworkPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "network-server-symbolic"; }

    void loadPreferences() override;
    // Unticks the box of an incomplete proxy, which stores no proxy.
    void savePreferences() override;

    // The checkbox's action; asks first when it was just ticked.
    void toggleUseProxy();
    void proxyTypeDidChange();

    // For tests and the window.
    Gtk::CheckButton& useProxyButton() { return useProxy_; }
    Gtk::DropDown& proxyTypePopUpButton() { return type_; }
    Gtk::Entry& proxyHostTextField() { return host_; }
    Gtk::Entry& proxyPortTextField() { return port_; }
    Gtk::Entry& proxyUsernameTextField() { return user_; }
    Gtk::PasswordEntry& proxyPasswordTextField() { return password_; }
    Gtk::Widget& proxyConfigurationView() { return *configuration_; }
    Gtk::Widget& proxyInfoView() { return info_; }
    Gtk::Widget& proxyUserConfigurationView() { return *userConfiguration_; }

    // The port field's integer value: its leading digits, 0 without any.
    static long long integerValue(const std::string& text);

protected:
    void loadView() override;

private:
    void showConfiguration(bool shown);
    // Stores what the controls hold: a record when the box is ticked and the
    // host and port are given, else none.
    void storeProxy();

    Gtk::CheckButton useProxy_;
    Gtk::DropDown type_;
    Gtk::Entry host_;
    Gtk::Entry port_;
    Gtk::Entry user_;
    Gtk::PasswordEntry password_;
    Gtk::Label info_;
    Gtk::Widget* configuration_ = nullptr;
    Gtk::Widget* userConfiguration_ = nullptr;
    bool loading_ = false;
    // What the keyring was last given (or held at loading).
    std::string keptPassword_;
};
