#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/switch.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "VarquineUI/VQOptionsBaseViewController.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Supported Sites pane: every site class of the engine (its downloaders
// and extractors) in a searchable list, adult sites behind the age
// question, and the options of the selected site in row editors that store
// them as they change. Main thread only.
class ZRSupportedSitesViewController : public ZRPreferencePaneViewController {
public:
    static inline const ZRPreferenceKey<bool> kDidShowHelpKey{"ZRDidShowSupportedSitesHelp", false};
    // The maker's page about sites that are not listed.
    static inline const ZRPreferenceKey<std::string> kSupportedSitesPageKey{
        "ZRSupportedSitesPageURL", "https://www.quenbright.com/lumora-and-supported-sites/"};

    // One row of the list.
    struct ZRDownloaderClassWrapper {
        const ZRDownloaderClass* downloaderClass = nullptr;
        std::string downloaderName() const { return std::string(downloaderClass->downloaderName); }
        std::string urlHost() const;
        bool isAdultSite() const;
    };

    ZRSupportedSitesViewController();
    ~ZRSupportedSitesViewController() override;

    std::string className() const override { return "ZRSupportedSitesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "view-list-symbolic"; }
    bool supportsDynamicSize() const override { return true; }
    void loadPreferences() override;

    // The actions of the pane's controls.
    void search();
    void toggleAdultSites();
    void followLink(std::size_t row);
    void showHelp();
    void requestSiteSupport();
    // The once-only help, a quarter second after the pane first shows.
    void viewDidAppear();

    // The rows in the list's order, and those the filter lets through.
    const std::vector<ZRDownloaderClassWrapper>& rows() const { return rows_; }
    std::vector<std::size_t> listedRows() const;
    std::optional<std::size_t> selectedRow() const;
    void selectRow(std::size_t index);
    // The filter as the list applies it, in words.
    const std::string& filterFormat() const { return filterFormat_; }

    // The controls, for tests.
    Gtk::SearchEntry& searchField() { return *_searchField; }
    Gtk::Switch& includeAdultSitesButton() { return *_includeAdultSitesButton; }
    Gtk::Label& supportedSitesCountTextField() { return *_supportedSitesCountTextField; }
    Gtk::Label& noSelectionOrSettingsLabel() { return *_noSelectionOrSettingsLabel; }
    Gtk::ListBox& tableView() { return *_tableView; }
    VQOptionsBaseViewController* currentSettingsController() const {
        return _currentSettingsController.get();
    }

protected:
    void loadView() override;

private:
    void awakeFromNib();
    void refilter();
    void _updateSettingsView();
    void _updateAdultSites();
    bool isListed(std::size_t index) const;
    // The site classes of the engine that download (not only extract).
    bool isDownloader(const ZRDownloaderClass& type) const;

    std::unique_ptr<VQOptionsBaseViewController> _currentSettingsController;
    bool _didAwakeFromNib = false;
    Gtk::Switch* _includeAdultSitesButton = nullptr;
    Gtk::Widget* adultSitesRow_ = nullptr;
    Gtk::Label* _noSelectionOrSettingsLabel = nullptr;
    Gtk::SearchEntry* _searchField = nullptr;
    Gtk::Box* _settingsBox = nullptr;
    Gtk::Label* _supportedSitesCountTextField = nullptr;
    Gtk::ListBox* _tableView = nullptr;

    std::vector<ZRDownloaderClassWrapper> rows_;
    std::vector<const ZRDownloaderClass*> downloaders_;
    // What the filter lets through.
    std::string filterText_;
    bool filterAdultOnly_ = false;
    bool filterIncludesAdult_ = false;
    std::string filterFormat_;
    bool hasFilter_ = false;
    bool loadingSwitch_ = false;
    NotificationCenter::ObserverToken parentalControlsObserver_;
    // The pane asks the age when nothing else does, for as long as it lives.
    bool ownsAgeQuestion_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
