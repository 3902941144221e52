#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <memory>
#include <string>
#include <string_view>

#include "LumoraCore/FileNameTokenizer.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"
#include "ui/preferences/FileNameTokenField.h"
#include "ui/preferences/ZRDownloadDestinationPopUpButton.h"

// The Destination pane: the download folder, subfolders, the files saved
// beside a download and the file-name template. Switches are stored the
// moment they change; the template when editing ends with a valid one.
class ZRFilePreferencesViewController : public ZRPreferencePaneViewController {
public:
    using Tokens = FileNameTokenizer::Tokens;

    // Posted on the default centre, without user info, after a valid file-name template was saved.
    static constexpr std::string_view fileNameFormatDidChangeNotification =
        "ZRFilePreferencesViewController.fileNameFormatDidChangeNotification";

    ZRFilePreferencesViewController() = default;

    std::string className() const override { return "ZRFilePreferencesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "folder-download-symbolic"; }

    void loadPreferences() override;
    // Stores the template as it stands, without validation.
    void savePreferences() override;
    bool validateEditing() override;

    // The insert menu's action.
    void insertPlaceholder(Tokens token);
    // Whether editing of the template may end: with a title or original-name
    // token it is stored and announced; without, a deferred alert explains and
    // a title token is put in at the caret.
    bool textShouldEndEditing();

    // Checkbox actions.
    void toggleAskForDestination();
    void toggleSortByHost();
    void toggleSortByPlaylist();
    void toggleSavingExternalMetadataFile();
    void toggleSaveThumbnails();

    // For tests and the window.
    Gtk::CheckButton& askForDestinationButton() { return askForDestination_; }
    Gtk::CheckButton& sortFilesByHostButton() { return sortByHost_; }
    Gtk::CheckButton& sortFilesByPlaylistButton() { return sortByPlaylist_; }
    Gtk::CheckButton& saveExternalMetadataFileButton() { return saveMetadata_; }
    Gtk::CheckButton& saveThumbnailsButton() { return saveThumbnails_; }
    FileNameTokenField& fileNameFormatTextField() { return field_; }
    Gtk::MenuButton& insertPlaceholderPopUpButton() { return insert_; }
    ZRDownloadDestinationPopUpButton& downloadFolderPopUpButton() { return *folder_; }
    Gtk::Label& examplePreviewLabel() { return example_; }

protected:
    void loadView() override;

private:
    void populatePlaceholderMenu();
    void storeTemplate(bool announce);
    void updateExample();

    Gtk::CheckButton askForDestination_;
    Gtk::CheckButton sortByHost_;
    Gtk::CheckButton sortByPlaylist_;
    Gtk::CheckButton saveMetadata_;
    Gtk::CheckButton saveThumbnails_;
    FileNameTokenField field_;
    Gtk::MenuButton insert_;
    Gtk::Label example_;
    ZRDownloadDestinationPopUpButton* folder_ = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    bool menuFilled_ = false;
    bool loading_ = false;
    // While an alert of the pane is up, the focus it takes ends no editing.
    bool alertShown_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
