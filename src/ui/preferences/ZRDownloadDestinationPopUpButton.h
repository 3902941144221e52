#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// The download folder's pop-up: the user's Downloads folder, the folders
// chosen while the pane lives (the latest first) and "Choose folder...".
// Every choice is stored at once as the engine's download folder.
class ZRDownloadDestinationPopUpButton : public Gtk::MenuButton {
public:
    struct Item {
        enum class Kind { downloads, separator, folder, chooseFolder };
        Kind kind;
        std::string title;
        std::optional<std::filesystem::path> folder;  // downloads and folder items
    };

    ZRDownloadDestinationPopUpButton();

    const std::vector<Item>& items() const { return items_; }
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The one way a choice is made: none for the Downloads folder.
    void setURL(const std::optional<URL>& url);

    // Menu actions.
    void clearPath();
    void folderHasBeenSelected(std::size_t index);
    // Opens the folder chooser on the pane's window.
    void chooseFolder();
    // The chooser's answer: the folder, or none when it was cancelled.
    void folderChooserDidEnd(const std::optional<std::filesystem::path>& chosen);

    static std::filesystem::path defaultFolder();

private:
    void insertFolderItem(const std::filesystem::path& folder);
    void updateSelection();
    void select(std::size_t index);
    void rebuildMenu();

    std::filesystem::path folder_;
    std::vector<Item> items_;
    std::optional<std::size_t> selected_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> selectAction_;
    Glib::RefPtr<Gtk::FileChooserNative> chooser_;
    Gtk::Box content_;
    Gtk::Image icon_;
    Gtk::Label title_;
    Gtk::Image arrow_;
};
