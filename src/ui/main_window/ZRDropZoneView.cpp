/*
 * Passes links from drops and from the context menu to ZRDragOperationProcessor, with ZRPasteboard
 * deciding which types are advertised and which drags are welcome. The menu is put together afresh
 * at each request, from the clipboard's formats and the downloaders' states. Its entries run
 * through the action group that the constructor installs on the view, so the group has to be in
 * place before the menu is used.
 */
#include "ui/main_window/ZRDropZoneView.h"

#include <gdkmm/display.h>
#include <giomm/menu.h>
#include <gtkmm/icontheme.h>

#include <algorithm>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ui/main_window/ZRDragOperationProcessor.h"

ZRDropZoneView::ZRDropZoneView()
    : Glib::ObjectBase("ZRDropZoneView"), actions_(Gio::SimpleActionGroup::create()) {
    // The inner callback captures nothing of the view, so it does not matter whether the view
    // still exists when the clipboard's content is delivered.
    actions_->add_action("add-from-pasteboard", [this] {
        ZRPasteboard::readClipboard(get_clipboard(), [](ZRPasteboard pasteboard) {
            ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
        });
    });
    actions_->add_action("clear-finished", [] { ZRApplicationActions::activate("clear-finished"); });
    insert_action_group(kActionGroupName, actions_);
}

Glib::RefPtr<Gdk::Paintable> ZRDropZoneView::backgroundImage() const {
    auto display = const_cast<ZRDropZoneView*>(this)->get_display();
    if (!display) {
        return {};
    }
    // 128 is the size in logical pixels; the scale factor lets the theme pick a sharper variant
    // for a HiDPI display.
    return Gtk::IconTheme::get_for_display(display)->lookup_icon(kBackgroundImageName, 128,
                                                                 get_scale_factor());
}

std::string ZRDropZoneView::helpOverlayText() const {
    return Localized("Drag & drop a link here to start.");
}

Gdk::DragAction ZRDropZoneView::dragOperation(const Glib::RefPtr<Gdk::ContentFormats>& formats) const {
    // An action of 0 is the empty set, which refuses the drag.
    return ZRPasteboard::acceptsFormats(formats) ? Gdk::DragAction::COPY : Gdk::DragAction(0);
}

bool ZRDropZoneView::processContents(const ZRPasteboard& pasteboard) {
    return ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
}

void ZRDropZoneView::registerRequiredDragTypes() {
    // The URL list first, then text.
    registerForDraggedTypes(ZRPasteboard::acceptedTypes());
}

Glib::RefPtr<Gio::MenuModel> ZRDropZoneView::menu() {
    // The formats tell what the clipboard offers without reading its content, so the menu need not
    // wait for it.
    if (!ZRPasteboard::acceptsFormats(get_clipboard()->get_formats())) {
        return VQDropZoneView::menu();
    }
    auto menu = Gio::Menu::create();
    auto paste = Gio::Menu::create();
    // GTK finds the action by its prefix, so the full name "dropzone.add-from-pasteboard" must
    // start with the name given to insert_action_group().
    paste->append(Localized("Add From Pasteboard"), std::string(kActionGroupName) + ".add-from-pasteboard");
    menu->append_section(paste);
    const auto downloaders = ZRDownloadsController::shared().downloaders();
    const bool anyFinished = std::any_of(downloaders.begin(), downloaders.end(), [](const auto& downloader) {
        return downloader->state() == ZRDownloader::State::finished;
    });
    if (anyFinished) {
        auto clear = Gio::Menu::create();
        clear->append(Localized("Clear Finished Downloads"),
                      std::string(kActionGroupName) + ".clear-finished");
        menu->append_section(clear);
    }
    return menu;
}

std::string ZRDropZoneView::accessibilityTitle() const {
    return Localized("Drop zone. There are currently no downloads in the queue.");
}
