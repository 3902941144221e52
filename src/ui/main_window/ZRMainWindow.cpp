/*
 * Builds the window's content and its own ways of taking in links. The constructor places a new
 * drop zone and a new grid in the nib's containers; awakeFromNib() has to follow, since it
 * attaches the drop target and the Ctrl+V shortcut. Both lead to ZRDragOperationProcessor.
 */
#include "ui/main_window/ZRMainWindow.h"

#include <gtkmm/editable.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/text.h>
#include <gtkmm/textview.h>

#include "ui/main_window/ZRDragOperationProcessor.h"

ZRMainWindow::ZRMainWindow(const ZRNibController& nib)
    : window_(&nib.outlet<Gtk::Window>("window")),
      scrollView_(&nib.outlet<Gtk::ScrolledWindow>("queueScrollView")),
      canvas_(Gtk::make_managed<ZRDropZoneView>()),
      collectionView_(Gtk::make_managed<ZRCollectionView>()) {
    // Both widgets are managed, so the containers own them and the members are plain pointers.
    nib.outlet<Gtk::Overlay>("canvasOverlay").set_child(*canvas_);
    scrollView_->set_child(*collectionView_);
}

ZRMainWindow::~ZRMainWindow() = default;

void ZRMainWindow::awakeFromNib() {
    // A second run would add the controllers again.
    if (awoken_) {
        return;
    }
    awoken_ = true;
    canvas_->awakeFromNib();

    // Drops outside the zone and the grid (the header bar, the bottom bar).
    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    dropTarget_->set_gtypes(ZRPasteboard::acceptedTypes());
    // The final false connects the handler ahead of the default one, so that its result tells GTK
    // whether the drop was taken.
    dropTarget_->signal_drop().connect(
        [](const Glib::ValueBase& value, double, double) {
            return ZRDragOperationProcessor().handlePasteboardContent(ZRPasteboard::fromValue(value));
        },
        false);
    window_->add_controller(dropTarget_);

    // Bubbling: a text field with the focus pastes into itself first.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
    shortcuts->add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string("<Control>v"),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
            auto* focus = window_->get_focus();
            // Returning false leaves the key unhandled. With no focus at all the casts give null,
            // and the paste goes to the queue.
            if (dynamic_cast<Gtk::Editable*>(focus) || dynamic_cast<Gtk::Text*>(focus) ||
                dynamic_cast<Gtk::TextView*>(focus)) {
                return false;
            }
            paste();
            return true;
        })));
    window_->add_controller(shortcuts);
}

void ZRMainWindow::paste() {
    ZRPasteboard::readClipboard(window_->get_clipboard(), [](ZRPasteboard pasteboard) {
        ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
    });
}
