#pragma once

#include <gdkmm/contentformats.h>
#include <gdkmm/paintable.h>
#include <giomm/menumodel.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRPasteboard.h"

// The area that invites the user to drop something on an empty window: a
// faint picture and a line of help, a highlight while a drag that it accepts
// hovers, and a context menu of its own. What it accepts and what it does
// with a drop are its subclass's. Drawn by itself. Main thread only.
class VQDropZoneView : public Gtk::Widget {
public:
    // Raw values fixed.
    enum class Mode : int {
        // Picture and help text: nothing else is in the window.
        full = 0,
        // The picture alone, smaller.
        compact = 1,
        // Draws nothing; other content lies over it. Drops are still taken.
        hidden = 2,
    };

    // Set once any drop zone handed content on; kept by the settings store.
    static constexpr ZRPreferenceKey<bool> dropZoneDidProcessAnyContentKey{"VQDropZoneDidProcessAnyContent",
                                                                           false};

    VQDropZoneView();
    ~VQDropZoneView() override;

    // Registers the drag types and the accessible title; once, after the
    // subclass is made (its overrides are not reached from the constructor).
    void awakeFromNib();

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    // Whether an accepted drag hovers now.
    bool isHighlighted() const { return highlighted_; }

    // ---- For subclasses ----
    virtual Glib::RefPtr<Gdk::Paintable> backgroundImage() const { return {}; }
    virtual std::string helpOverlayText() const { return {}; }
    // The action offered for a drag of content in these formats.
    virtual Gdk::DragAction dragOperation(const Glib::RefPtr<Gdk::ContentFormats>& formats) const;
    // Whether the dropped content was used.
    virtual bool processContents(const ZRPasteboard& pasteboard);
    // Calls registerForDraggedTypes() with the types the zone takes.
    virtual void registerRequiredDragTypes() {}
    // The context menu; built afresh each time. The kit's own has nothing in it.
    virtual Glib::RefPtr<Gio::MenuModel> menu();
    virtual std::string accessibilityTitle() const { return helpOverlayText(); }

    void registerForDraggedTypes(const std::vector<GType>& types);
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }

    // Opens the context menu at the point, as a secondary click does; false
    // when there is no menu.
    bool showMenu(double x, double y);
    Gtk::PopoverMenu* menuPopover() const { return popover_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;

private:
    bool onDrop(const Glib::ValueBase& value);

    Mode mode_ = Mode::full;
    bool highlighted_ = false;
    bool awoken_ = false;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    Glib::RefPtr<Gtk::GestureClick> secondaryClick_;
    Gtk::PopoverMenu* popover_ = nullptr;
};
