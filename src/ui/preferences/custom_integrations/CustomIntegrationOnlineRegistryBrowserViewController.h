#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

class ZRCustomIntegrationsPreferencesViewController;

// The maker's catalogue of integrations in a sheet: fetched again each time
// the sheet opens, searchable by name, host and comment, with one button that
// installs the selected entry's integration or removes the installed one.
// Made per presentation. Main thread only.
class CustomIntegrationOnlineRegistryBrowserViewController {
public:
    using Entry = CustomIntegrationsOnlineRegistry::Entry;

    CustomIntegrationOnlineRegistryBrowserViewController();
    ~CustomIntegrationOnlineRegistryBrowserViewController();
    CustomIntegrationOnlineRegistryBrowserViewController(
        const CustomIntegrationOnlineRegistryBrowserViewController&) = delete;
    CustomIntegrationOnlineRegistryBrowserViewController& operator=(
        const CustomIntegrationOnlineRegistryBrowserViewController&) = delete;

    // Shows the sheet on the pane, which reloads after each install or
    // removal, and fetches the registry.
    void present(ZRCustomIntegrationsPreferencesViewController& presenter);

    // Selected by the first refresh that lists it, then cleared, found or not.
    std::optional<Entry> _selectEntryAfterRefresh;
    // Runs after an integration of this sheet was installed.
    std::function<void(const Entry&)> didInstall;
    // Runs once the sheet has closed; it may let go of the browser.
    std::function<void()> didClose;

    // The actions of the sheet's controls.
    void done();
    void install();
    void search();
    void showHelp();

    // One row of the list.
    struct Wrapper {
        Entry entry;
        bool isInstalled = false;

        std::string name() const { return entry.name; }
        std::string host() const { return entry.host; }
        std::string comment() const { return entry.comment; }
        std::string version() const { return entry.version; }
        // The update's day in the medium date style, without the time.
        std::string lastUpdate() const;
    };
    const std::vector<Wrapper>& rows() const { return wrappers_; }
    // The rows the search lets through, in the registry's order.
    std::vector<std::size_t> listedRows() const;
    std::optional<std::size_t> selectedRow() const;
    void selectRow(std::size_t index);
    bool isLoading() const { return loading_; }
    bool isInstalling() const { return installing_; }

    // The controls, for tests.
    Gtk::Window& window() { return *window_; }
    Gtk::SearchEntry& searchField() { return *_searchField; }
    Gtk::ListBox& tableView() { return *_tableView; }
    Gtk::Button& installButton() { return *installButton_; }
    Gtk::Button& doneButton() { return *_doneButton; }
    Gtk::Button& helpButton() { return *_helpButton; }
    Gtk::Label& agreementLabel() { return *_agreementLabel; }
    Gtk::Spinner& mainProgressIndicator() { return *_mainProgressIndicator; }
    Gtk::Spinner& installationProgressIndicator() { return *_installationProgressIndicator; }
    Gtk::Widget& tableScrollView() { return *scroll_; }

private:
    void refresh();
    void didReload(const CustomIntegrationsOnlineRegistry::Result& result);
    void setControlsEnabled(bool enabled);
    void updateRow(std::size_t index);
    void updateInstallButton();
    bool isListed(std::size_t index) const;
    std::vector<Gtk::Widget*> hideableViews() const;

    Gtk::Window* window_ = Gtk::make_managed<Gtk::Window>();
    Gtk::Label* _agreementLabel = nullptr;
    Gtk::Button* _doneButton = nullptr;
    Gtk::Button* _helpButton = nullptr;
    Gtk::Button* installButton_ = nullptr;
    Gtk::Spinner* _installationProgressIndicator = nullptr;
    Gtk::Separator* _lineView = nullptr;
    Gtk::Spinner* _mainProgressIndicator = nullptr;
    Gtk::SearchEntry* _searchField = nullptr;
    Gtk::ListBox* _tableView = nullptr;
    Gtk::ScrolledWindow* scroll_ = nullptr;

    ZRCustomIntegrationsPreferencesViewController* presenter_ = nullptr;
    std::vector<Wrapper> wrappers_;
    std::string filter_;
    bool hasFilter_ = false;
    bool loading_ = false;
    bool installing_ = false;
    bool closed_ = false;
    // Answers that come back after the sheet went find this false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
