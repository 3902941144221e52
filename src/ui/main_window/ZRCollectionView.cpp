#include "ui/main_window/ZRCollectionView.h"

#include <gdkmm/surface.h>
#include <gdkmm/toplevel.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/native.h>
#include <gtkmm/root.h>

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

// ---- Cell ----

ZRQueueCell::ZRQueueCell(ZRCollectionView& collectionView)
    : collectionView_(&collectionView), item_(std::make_unique<ZRDownloadCollectionViewItem>()) {
    add_css_class("queue-cell");
    auto& view = item_->view();
    view.set_hexpand(true);
    view.set_vexpand(true);
    append(view);
    collectionView_->cells_.insert(this);
    applyItemHeight();
}

// A box measures through its layout manager, never a measure override: the
// height the layout chose is the cell's size request.
void ZRQueueCell::applyItemHeight() {
    if (collectionView_) {
        set_size_request(-1, static_cast<int>(collectionView_->itemHeight()));
    }
}

ZRQueueCell::~ZRQueueCell() {
    // The list item goes before or after the view, as GTK tears down.
    if (collectionView_) {
        collectionView_->cells_.erase(this);
    }
    // When GTK tears the cell down it has let go of the row's view already.
    if (gobj() && item_->view().get_parent() == this) {
        remove(item_->view());
    }
}

// ---- Collection view ----

ZRCollectionView::ZRCollectionView() : Glib::ObjectBase("ZRCollectionView") {
    ZRDownloadCollectionViewItem::installStyle();
    add_css_class("queue-view");
    set_hexpand(true);
    set_vexpand(true);
    set_max_columns(1);
    const std::string label = Localized("Downloads");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);

    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    dropTarget_->set_gtypes(ZRPasteboard::acceptedTypes());
    dropTarget_->signal_enter().connect(
        [this](double, double) {
            return ZRPasteboard::acceptsFormats(dropTarget_->get_formats()) ? Gdk::DragAction::COPY
                                                                            : Gdk::DragAction(0);
        },
        false);
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) {
            return performDragOperation(ZRPasteboard::fromValue(value));
        },
        false);
    add_controller(dropTarget_);

    // Before the rows see the press, to tell the background from a row.
    backgroundPress_ = Gtk::GestureClick::create();
    backgroundPress_->set_button(GDK_BUTTON_PRIMARY);
    backgroundPress_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    backgroundPress_->signal_pressed().connect(sigc::mem_fun(*this, &ZRCollectionView::pressed));
    add_controller(backgroundPress_);
}

ZRCollectionView::~ZRCollectionView() {
    for (auto* cell : cells_) {
        cell->collectionView_ = nullptr;
    }
}

int ZRCollectionView::frameWidth() const {
    GtkBorder padding{};
    gtk_style_context_get_padding(gtk_widget_get_style_context(GTK_WIDGET(gobj())), &padding);
    return get_width() + padding.left + padding.right;
}

void ZRCollectionView::setItemHeight(double height) {
    if (itemHeight_ == height) {
        return;
    }
    itemHeight_ = height;
    for (auto* cell : cells_) {
        cell->applyItemHeight();
    }
}

void ZRCollectionView::setColumns(int columns) {
    const auto count = static_cast<guint>(std::max(1, columns));
    if (get_max_columns() != count || get_min_columns() != count) {
        // The minimum first when growing, the maximum first when shrinking, so
        // GTK never sees a minimum above the maximum.
        if (count > get_max_columns()) {
            set_max_columns(count);
            set_min_columns(count);
        } else {
            set_min_columns(count);
            set_max_columns(count);
        }
    }
}

void ZRCollectionView::size_allocate_vfunc(int width, int height, int baseline) {
    Gtk::GridView::size_allocate_vfunc(width, height, baseline);
    if (frameWidth() == lastWidth_ || widthChangePending_) {
        return;
    }
    // Changing the columns from inside the allocation would resize it again at once.
    widthChangePending_ = true;
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.lock()) {
            return;
        }
        widthChangePending_ = false;
        const int width = frameWidth();
        if (width == lastWidth_) {
            return;
        }
        lastWidth_ = width;
        if (onWidthChange) {
            onWidthChange(width);
        }
    });
}

void ZRCollectionView::pressed(int, double x, double y) {
    Gtk::Widget* hit = pick(x, y, Gtk::PickFlags::DEFAULT);
    if (hit != this) {
        backgroundPress_->set_state(Gtk::EventSequenceState::DENIED);
        return;
    }
    // The gaps between and around the rows move the window.
    auto* native = get_native();
    auto surface = native ? native->get_surface() : Glib::RefPtr<Gdk::Surface>();
    auto toplevel = std::dynamic_pointer_cast<Gdk::Toplevel>(surface);
    auto event = backgroundPress_->get_current_event();
    if (!toplevel || !event) {
        return;
    }
    double nativeX = 0, nativeY = 0;
    translate_coordinates(*dynamic_cast<Gtk::Widget*>(native), x, y, nativeX, nativeY);
    double surfaceX = 0, surfaceY = 0;
    native->get_surface_transform(surfaceX, surfaceY);
    backgroundPress_->set_state(Gtk::EventSequenceState::CLAIMED);
    toplevel->begin_move(backgroundPress_->get_current_event_device(), static_cast<int>(GDK_BUTTON_PRIMARY),
                         nativeX + surfaceX, nativeY + surfaceY, backgroundPress_->get_current_event_time());
}

bool ZRCollectionView::performDragOperation(const ZRPasteboard& pasteboard) {
    return ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
}

void ZRCollectionView::paste() {
    // The history's grid shares this class; pasting there adds nothing.
    auto* root = dynamic_cast<Gtk::Window*>(get_root());
    if (!root || root != ZRApplication::shared().mainWindow()) {
        return;
    }
    ZRPasteboard::readClipboard(get_clipboard(), [](ZRPasteboard pasteboard) {
        ZRDragOperationProcessor().handlePasteboardContent(pasteboard);
    });
}
