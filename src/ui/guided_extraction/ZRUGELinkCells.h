#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/popovermenu.h>

#include <memory>
#include <optional>
#include <string>

#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

// What a found link's row and its details show.
struct ZRUGELinkTexts {
    using DownloaderItem = ZRUGEResourceProcessor::DownloaderItem;

    std::string name;
    std::string host;
    std::string details;
    // A link to another site than its page, or a media file, stands out.
    bool bold = false;

    static ZRUGELinkTexts forItem(const DownloaderItem& item);
    // The site part of a host ("example" of "www.example.co.uk"); absent
    // for no host or one that does not end in a domain.
    static std::optional<std::string> registrableName(const std::optional<std::string>& host);

    // The details popover's lines.
    struct Details {
        std::string name;
        std::string link;
        std::string referer;
        std::string size;
        std::string format;
    };
    static Details detailsForItem(const DownloaderItem& item);
};

// The information half of a found link's row: name, host and a details line,
// with a context menu to add, rename or remove the link.
class ZRUGEDownloadInfoCellView : public Gtk::Box {
public:
    ZRUGEDownloadInfoCellView();
    ~ZRUGEDownloadInfoCellView() override;

    void setObjectValue(std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item);
    const std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>& objectValue() const { return item_; }

    Gtk::Label& nameField() { return nameField_; }
    Gtk::Label& hostField() { return hostField_; }
    Gtk::Label& additionalInfoField() { return additionalInfoField_; }

    void _addToQueue();
    void _rename();
    void _remove();
    // Shows the context menu (right click, Menu key, Shift+F10).
    void showContextMenu();

private:
    std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item_;
    Gtk::Label nameField_;
    Gtk::Label hostField_;
    Gtk::Label additionalInfoField_;
    Gtk::PopoverMenu menu_;
};

// The actions half: add the link to the queue, or show its details.
class ZRUGEDownloadActionsCellView : public Gtk::Box {
public:
    ZRUGEDownloadActionsCellView();
    ~ZRUGEDownloadActionsCellView() override;

    void setObjectValue(std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item);

    void addLink();
    // Opens the details, or closes them when they show.
    void showDetails();
    Gtk::Button& addButton() { return addButton_; }
    Gtk::Button& detailsButton() { return detailsButton_; }
    // Null before the first details request.
    Gtk::Popover* popover() const { return _popover.get(); }

private:
    std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item_;
    Gtk::Button addButton_;
    Gtk::Button detailsButton_;
    std::unique_ptr<Gtk::Popover> _popover;
};

// One row of the link tables.
class ZRUGELinkRow : public Gtk::Box {
public:
    ZRUGELinkRow();
    void setObjectValue(const std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>& item);
    ZRUGEDownloadInfoCellView& infoCell() { return info_; }
    ZRUGEDownloadActionsCellView& actionsCell() { return actions_; }

private:
    ZRUGEDownloadInfoCellView info_;
    ZRUGEDownloadActionsCellView actions_;
};
