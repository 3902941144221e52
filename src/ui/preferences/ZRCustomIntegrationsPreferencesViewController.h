#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/spinbutton.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/URL.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

class ZRScriptEditor;
class ZRCustomIntegrationsConsoleViewController;
class ZRCustomIntegrationImportSheet;
class CustomIntegrationSubmissionViewController;
class CustomIntegrationOnlineRegistryBrowserViewController;

// The Custom Integrations pane: the installed integrations in a list, and the
// selected one's name, URL pattern (green while it compiles, red while it
// does not), delay and script. Script edits are saved at once; name, pattern
// and delay edits when the pane saves. Buttons add (create, import from a
// file), remove (at once, without a question), export to an .lci file,
// submit to the maker, and open the help page and the log console. Above
// them, while there are any, a notice names the integrations the registry
// updated during this run, until the user closes it. Main thread only.
class ZRCustomIntegrationsPreferencesViewController : public ZRPreferencePaneViewController {
public:
    static constexpr const char* kPaneIdentifier = "com.quenbright.preferences.custom.integration";
    static constexpr const char* kFileExtension = "lci";
    static constexpr const char* kValidPatternClass = "pattern-valid";
    static constexpr const char* kInvalidPatternClass = "pattern-invalid";

    ZRCustomIntegrationsPreferencesViewController();
    ~ZRCustomIntegrationsPreferencesViewController() override;

    std::string className() const override { return "ZRCustomIntegrationsPreferencesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "applications-engineering-symbolic"; }
    bool supportsDynamicSize() const override { return true; }
    void loadPreferences() override;
    void savePreferences() override;

    // Rebuilds the rows from the registry.
    void reload();
    // An .lci file opened from outside or chosen in the import panel: shows
    // the integration and installs it once the user confirms; a file that is
    // not one is told in an alert and installs nothing.
    void importIntegration(const URL& from);
    // The confirmation on screen, if any.
    ZRCustomIntegrationImportSheet* importSheet() const { return importSheet_.get(); }

    // The rows, in the registry's order.
    const std::vector<CustomIntegrationRegistry::Integration>& integrations() const { return rows_; }
    CustomIntegrationRegistry::Integration selectedIntegration() const;
    void selectRow(std::size_t index);

    // Presents the market's browser as a sheet on the pane; it lives until it closes.
    CustomIntegrationOnlineRegistryBrowserViewController& showRegistryBrowser();
    CustomIntegrationOnlineRegistryBrowserViewController* registryBrowser() const {
        return registryBrowser_.get();
    }

    // The notice of the registry's updates, and its lines, one per update.
    Gtk::Widget& updateNotice() const { return *updateNotice_; }
    std::vector<std::string> updateNoticeLines() const;
    // The notice's close button: the updates are dismissed.
    void closeUpdateNotice();

    // The buttons' commands.
    void createIntegration();
    void removeSelected();
    void chooseImportFile();
    void chooseExportFile();
    void submitSelected();
    void showHelp();
    void showConsole();
    // Writes the selected integration as an .lci file; an alert tells a failure.
    bool exportSelected(const std::filesystem::path& to);

    // Controls, for tests.
    Gtk::ListBox& list() const { return *list_; }
    Gtk::Entry& nameField() const { return *nameField_; }
    Gtk::Entry& patternField() const { return *patternField_; }
    Gtk::SpinButton& delayField() const { return *delayField_; }
    ZRScriptEditor& editor() const { return *editor_; }
    Gtk::Button& removeButton() const { return *removeButton_; }
    Gtk::Button& exportButton() const { return *exportButton_; }
    Gtk::Button& submitButton() const { return *submitButton_; }
    Gtk::MenuButton& addButton() const { return *addButton_; }
    ZRCustomIntegrationsConsoleViewController* console() const { return _consoleController.get(); }
    CustomIntegrationSubmissionViewController* submission() const { return submission_.get(); }

protected:
    void loadView() override;

private:
    void appendRow(const CustomIntegrationRegistry::Integration& integration);
    void showSelection();
    void updatePatternStyle();
    void updateRowTexts(std::size_t index);
    void showUpdates();
    // Rows whose integration the registry replaced take the new record.
    void adoptReplacedIntegrations();
    std::optional<std::size_t> selectedIndex() const;
    // An open or save panel for .lci files on the preferences window.
    Glib::RefPtr<Gtk::FileChooserNative> makePanel(const std::string& title, Gtk::FileChooser::Action action,
                                                   const std::string& accept) const;

    std::vector<CustomIntegrationRegistry::Integration> rows_;
    sigc::connection selectionConnection_;
    Gtk::ListBox* list_ = nullptr;
    Gtk::Entry* nameField_ = nullptr;
    Gtk::Entry* patternField_ = nullptr;
    Gtk::SpinButton* delayField_ = nullptr;
    Gtk::Widget* details_ = nullptr;
    Gtk::Widget* emptyNote_ = nullptr;
    Gtk::Button* removeButton_ = nullptr;
    Gtk::Button* exportButton_ = nullptr;
    Gtk::Button* submitButton_ = nullptr;
    Gtk::MenuButton* addButton_ = nullptr;
    Gtk::Widget* updateNotice_ = nullptr;
    Gtk::Box* updateLines_ = nullptr;
    std::unique_ptr<ZRScriptEditor> editor_;
    std::unique_ptr<ZRCustomIntegrationsConsoleViewController> _consoleController;
    std::unique_ptr<ZRCustomIntegrationImportSheet> importSheet_;
    std::unique_ptr<CustomIntegrationSubmissionViewController> submission_;
    std::unique_ptr<CustomIntegrationOnlineRegistryBrowserViewController> registryBrowser_;
    // Work queued for later holds this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Filling the controls from a record writes nothing back.
    bool showing_ = false;
    // Last, so that it goes first: no post reaches a pane half destroyed.
    NotificationCenter::ObserverToken updatesObserver_;
};
