#pragma once

#include <gtkmm/box.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gridview.h>

#include <functional>
#include <memory>
#include <set>

#include "ZRCoreUI/ZRPasteboard.h"

class ZRDownloadCollectionViewItem;
class ZRCollectionView;

// The widget of one list item: it owns the row and gives it the height the
// layout chose.
class ZRQueueCell : public Gtk::Box {
public:
    explicit ZRQueueCell(ZRCollectionView& collectionView);
    ~ZRQueueCell() override;

    ZRDownloadCollectionViewItem& item() const { return *item_; }

private:
    friend class ZRCollectionView;
    void applyItemHeight();
    ZRCollectionView* collectionView_;
    std::unique_ptr<ZRDownloadCollectionViewItem> item_;
};

// The grid the downloads are listed in (the main window's queue, and the base
// of the history's grid). It takes dropped and pasted links for the one
// intake, lets a press on its background move the window, and tells its
// owner when its width changed so the layout can size the cells again.
// Main thread only.
class ZRCollectionView : public Gtk::GridView {
public:
    ZRCollectionView();
    ~ZRCollectionView() override;

    // Called on the main loop after the width changed.
    std::function<void(int width)> onWidthChange;

    // The width the layout sizes the cells from: the grid's content and the
    // padding that makes its margins.
    int frameWidth() const;

    // The height of every cell.
    double itemHeight() const { return itemHeight_; }
    void setItemHeight(double height);
    void setColumns(int columns);

    // Hands the clipboard to the intake, only in the main window.
    void paste();
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }
    // What a drop of this value does: true when its links went to the engine.
    bool performDragOperation(const ZRPasteboard& pasteboard);

private:
    friend class ZRQueueCell;

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void pressed(int count, double x, double y);

    double itemHeight_ = 96;
    int lastWidth_ = -1;
    bool widthChangePending_ = false;
    std::set<ZRQueueCell*> cells_;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    Glib::RefPtr<Gtk::GestureClick> backgroundPress_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
