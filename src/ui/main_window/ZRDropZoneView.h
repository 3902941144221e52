#pragma once

#include <giomm/simpleactiongroup.h>

#include "VarquineUI/VQDropZoneView.h"

// The drop zone of the main window: the outline of Lumora's icon over a line
// of help while the queue is empty; links dropped on it, or added from its
// context menu, go to the one intake.
class ZRDropZoneView : public VQDropZoneView {
public:
    static constexpr const char* kBackgroundImageName = "LumoraIconOutline";
    static constexpr const char* kActionGroupName = "dropzone";

    ZRDropZoneView();

    Glib::RefPtr<Gdk::Paintable> backgroundImage() const override;
    std::string helpOverlayText() const override;
    Gdk::DragAction dragOperation(const Glib::RefPtr<Gdk::ContentFormats>& formats) const override;
    bool processContents(const ZRPasteboard& pasteboard) override;
    void registerRequiredDragTypes() override;
    // "Add From Pasteboard" while the clipboard holds a text or links, and
    // "Clear Finished Downloads" while a download is finished.
    Glib::RefPtr<Gio::MenuModel> menu() override;
    std::string accessibilityTitle() const override;

    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};
