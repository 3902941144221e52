/*
 * Edits the proxy settings and stores them at each change of a control. The signal handlers lead
 * to storeProxy(), which builds a record from the controls, hands on the password and applies the
 * result. loadPreferences() goes the other way, with loading_ set so that filling the controls
 * stores nothing. savePreferences() stores once more and brings the checkbox in line with what was
 * kept.
 */
#include "ui/preferences/ZRNetworkPreferencesViewController.h"

#include <gtkmm/stringlist.h>

#include <cctype>
#include <limits>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRPreferencesLayout.h"
#include "utils/ZRProxyKeyring.h"

namespace {

using ProxyConfiguration = ZRDownloadCenter::ProxyConfiguration;

}  // namespace

std::string ZRNetworkPreferencesViewController::paneName() const {
    return Localized("Proxy Server");
}

// Skips leading white space, then reads digits up to the first other character: " 8080abc" gives
// 8080, while "abc", "-1" and an empty text give 0, which storeProxy() takes as no port.
long long ZRNetworkPreferencesViewController::integerValue(const std::string& text) {
    std::size_t index = 0;
    // The cast matters: std::isspace and std::isdigit are undefined for negative values, which a
    // plain char of a UTF-8 text can have.
    while (index < text.size() && std::isspace(static_cast<unsigned char>(text[index]))) {
        ++index;
    }
    long long value = 0;
    for (; index < text.size() && std::isdigit(static_cast<unsigned char>(text[index])); ++index) {
        // Tested before another digit is added: the bound is 214748363, so the largest possible
        // result is 2147483639, which still fits an int.
        if (value > (std::numeric_limits<int>::max() - 9) / 10) {
            return 0;  // no port is that large
        }
        value = value * 10 + (text[index] - '0');
    }
    return value;
}

void ZRNetworkPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    auto& main = ZRPreferencesLayout::addGroup(*page, Localized("Proxy Server"));
    useProxy_.set_name("useProxy");
    ZRPreferencesLayout::addRow(main, Localized("Use a proxy server"), useProxy_,
                                Localized("For every download and the extraction browser."));
    useProxy_.signal_toggled().connect([this] {
        if (!loading_) {
            toggleUseProxy();
        }
    });

    info_.set_text(Localized("Lumora connects to websites directly."));
    info_.set_xalign(0);
    info_.set_wrap(true);
    info_.add_css_class("dim-label");
    page->append(info_);

    auto& server = ZRPreferencesLayout::addGroup(*page, Localized("Server"));
    // The widget around the rows is kept, so that showConfiguration() can show or hide the group
    // in one go.
    configuration_ = server.get_parent();
    type_.set_model(Gtk::StringList::create({Localized("HTTP"), Localized("SOCKS5")}));
    type_.set_name("proxyType");
    ZRPreferencesLayout::addRow(server, Localized("Kind"), type_);
    type_.property_selected().signal_changed().connect([this] {
        if (!loading_) {
            proxyTypeDidChange();
        }
    });
    host_.set_hexpand(true);
    port_.set_hexpand(true);
    host_.set_name("proxyHost");
    host_.set_placeholder_text("proxy.example.com");
    port_.set_name("proxyPort");
    port_.set_input_purpose(Gtk::InputPurpose::DIGITS);
    port_.set_placeholder_text("8080");
    ZRPreferencesLayout::addRow(server, Localized("Host"), host_);
    ZRPreferencesLayout::addRow(server, Localized("Port"), port_);

    auto& credentials = ZRPreferencesLayout::addGroup(*page, Localized("Authentication"),
                                                      Localized("The password is kept in your keyring."));
    userConfiguration_ = credentials.get_parent();
    user_.set_name("proxyUsername");
    user_.set_hexpand(true);
    password_.set_name("proxyPassword");
    password_.set_hexpand(true);
    password_.set_show_peek_icon(true);
    ZRPreferencesLayout::addRow(credentials, Localized("User Name"), user_);
    ZRPreferencesLayout::addRow(credentials, Localized("Password"), password_);
    // Each edit in any of the four fields stores the proxy anew, so storeProxy() must cope with
    // half-typed values.
    for (Gtk::Editable* field : std::initializer_list<Gtk::Editable*>{&host_, &port_, &user_, &password_}) {
        field->signal_changed().connect([this] {
            if (!loading_) {
                storeProxy();
            }
        });
    }

    setView(std::move(page));
}

// The info text and the server group are never visible together. Item 0 is HTTP, for which the
// authentication group stays hidden.
void ZRNetworkPreferencesViewController::showConfiguration(bool shown) {
    configuration_->set_visible(shown);
    info_.set_visible(!shown);
    userConfiguration_->set_visible(shown && type_.get_selected() != 0);
}

void ZRNetworkPreferencesViewController::loadPreferences() {
    view();
    // Without the flag, ticking the box would raise the warning of toggleUseProxy(), and setting
    // the host while the port is still empty would make storeProxy() replace the stored proxy with
    // none.
    loading_ = true;
    const auto stored = ZRCorePreferences::proxyWithPassword();
    useProxy_.set_active(stored.has_value());
    if (stored) {
        host_.set_text(stored->host);
        port_.set_text(std::to_string(stored->port));
        // The pop-up has two items for a wider range of types: values below 2 select HTTP, all
        // others SOCKS5.
        type_.set_selected(static_cast<int>(stored->type) < 2 ? 0 : 1);
        user_.set_text(stored->credentials ? stored->credentials->user : std::string());
        password_.set_text(stored->credentials ? stored->credentials->password : std::string());
    }
    // The starting point for storeProxy(), which calls the keyring only when the password differs
    // from this one.
    keptPassword_ = stored && stored->credentials ? stored->credentials->password : std::string();
    showConfiguration(stored.has_value());
    loading_ = false;
}

void ZRNetworkPreferencesViewController::toggleUseProxy() {
    if (useProxy_.get_active()) {
        ZRAlert alert;
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(
            Localized("Misconfiguring the proxy server settings may lead to unexpected "
                      "behavior and inability to download anything."));
        alert.setInformativeText(Localized("Unless you know what you are doing, do not enable this option."));
        alert.addButton(Localized("Continue"));
        alert.addCancelButton();
        alert.addButton(Localized("Help"));
        int answer = alert.runModal();
        // Help is the third button added. It opens the page and asks again, so the loop ends only
        // with another answer.
        while (answer == ZRAlert::kThirdButtonReturn) {
            HelpBookManager::shared().openPage("preferences", "html");
            answer = alert.runModal();
        }
        if (answer != ZRAlert::kFirstButtonReturn) {
            // Anything but Continue unticks the box again. loading_ keeps that from running this
            // method a second time, and the return leaves the stored proxy untouched.
            loading_ = true;
            useProxy_.set_active(false);
            loading_ = false;
            return;
        }
    }
    showConfiguration(useProxy_.get_active());
    storeProxy();
}

void ZRNetworkPreferencesViewController::proxyTypeDidChange() {
    userConfiguration_->set_visible(useProxy_.get_active() && type_.get_selected() != 0);
    storeProxy();
}

// Makes a record only if the box is ticked, the host is not empty and the port is not 0. Otherwise
// proxy stays empty and replaces the one stored before.
void ZRNetworkPreferencesViewController::storeProxy() {
    std::optional<ProxyConfiguration> proxy;
    const std::string host = host_.get_text();
    const long long port = integerValue(port_.get_text());
    if (useProxy_.get_active() && !host.empty() && port != 0) {
        ProxyConfiguration made;
        made.type = type_.get_selected() == 0 ? ProxyConfiguration::ProxyType::http
                                              : ProxyConfiguration::ProxyType::socks5;
        made.host = host;
        made.port = port;
        const std::string user = user_.get_text();
        const std::string password = password_.get_text();
        // Credentials need both parts; a user name without a password is not stored.
        if (!user.empty() && !password.empty()) {
            made.credentials = ProxyConfiguration::Credentials{user, password};
        }
        proxy = made;
    }
    const std::string password = proxy && proxy->credentials ? proxy->credentials->password : std::string();
    ZRCorePreferences::setProxyPassword(password);
    // The keyring hears only of changes: a save with nothing new would wake it for nothing.
    if (password != keptPassword_) {
        keptPassword_ = password;
        ZRProxyKeyring::storePassword(password);
    }
    // The record's encoding leaves the password out.
    ZRPreferences::shared().set(ZRCorePreferences::proxy, proxy);
    // Comes last, when the password and the record have both been set.
    ZRProxyKeyring::applyProxy();
}

void ZRNetworkPreferencesViewController::savePreferences() {
    // Without a view the controls were never filled, and storing their empty state would wipe the
    // stored proxy.
    if (!isViewLoaded()) {
        return;
    }
    storeProxy();
    // A host with an empty port, for example, yields port 0 and no record, so the ticked box would
    // promise a proxy that is not there.
    if (useProxy_.get_active() && !ZRPreferences::shared().get(ZRCorePreferences::proxy)) {
        loading_ = true;
        useProxy_.set_active(false);
        loading_ = false;
        // Called here because loading_ kept the toggle handler, which normally does this, from
        // running.
        showConfiguration(false);
    }
}
