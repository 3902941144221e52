#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <optional>
#include <string>

#include "LumoraCore/ZRCompletedDownload.h"
#include "ZRCoreUI/ZRNib.h"

class ZRCompletedDownloadObject;
class ZRCompletedDownloadsCollectionView;
class ZRDownloadTitleTextField;
class ZRThumbnailImageView;

// One cell of the history's grid: the entry's preview picture, its title and
// a details line (date • host • pixel size), the entry's actions in a menu,
// and the click selection. Loaded from its .ui file; main thread only.
class ZRHistoryCollectionViewItem : public ZRNibController {
public:
    static constexpr const char* kNibName = "ZRHistoryCollectionViewItem";
    static constexpr const char* kDetailsSeparator = " \u2022 ";

    // The selection frame, drawn inside the cell's edge in the accent colour;
    // a press on it is a click on the item.
    class SelectionView : public Gtk::DrawingArea {
    public:
        static constexpr double kCornerRadius = 9;
        static constexpr double kLineWidth = 3;

        SelectionView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

        bool isSelected() const { return isSelected_; }
        void setSelected(bool selected);
        // Gets the modifiers held at the press.
        std::function<void(Gdk::ModifierType)> action;

        void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) const;

    private:
        bool isSelected_ = false;
        Glib::RefPtr<Gtk::GestureClick> click_;
    };

    ZRHistoryCollectionViewItem();
    ~ZRHistoryCollectionViewItem() override;

    Gtk::Widget& view() { return *_view; }

    // The grid that holds the item (for the selection), and what it shows.
    void setCollectionView(ZRCompletedDownloadsCollectionView* collectionView) {
        collectionView_ = collectionView;
    }
    const Glib::RefPtr<ZRCompletedDownloadObject>& representedObject() const { return representedObject_; }
    void setRepresentedObject(Glib::RefPtr<ZRCompletedDownloadObject> object);

    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    // Empties the item for another cell: building one from its interface
    // file costs more than a grid can spend on each cell a filter replaces.
    void prepareForReuse();

    // The details line of an entry.
    static std::string detailsLine(const ZRCompletedDownload& entry);
    // The host the details line shows: the referring page's, else the page address's.
    static std::optional<std::string> host(const ZRCompletedDownload& entry);

    // Actions.
    void copyDownloadURL();
    void openInBrowser();
    void redownload();
    void remove();
    void showInFinder();
    // A click with the modifiers held then (Ctrl as Command, Shift).
    void toggleSelection(bool commandHeld, bool shiftHeld);

    ZRDownloadTitleTextField& titleLabel() const { return *_titleLabel; }
    Gtk::Label& hostLabel() const { return *_hostLabel; }
    ZRThumbnailImageView& thumbnailImageView() const { return *_thumbnailImageView; }
    SelectionView& selectionView() const { return *_selectionView; }
    Gtk::MenuButton& actionsButton() const { return *_actionsButton; }

private:
    void _updateUI();
    // The picture of the entry, once it has been read.
    void showPreview();
    const ZRCompletedDownload* entry() const;

    Gtk::Widget* _view = nullptr;
    ZRDownloadTitleTextField* _titleLabel = nullptr;
    Gtk::Label* _hostLabel = nullptr;
    ZRThumbnailImageView* _thumbnailImageView = nullptr;
    SelectionView* _selectionView = nullptr;
    Gtk::MenuButton* _actionsButton = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    ZRCompletedDownloadsCollectionView* collectionView_ = nullptr;
    Glib::RefPtr<ZRCompletedDownloadObject> representedObject_;
    sigc::connection textureLoaded_;
    bool isSelected_ = false;
};
