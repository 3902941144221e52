/*
 * Fills a reusable thumbnail cell from a shared ImageItem. An image already cached is shown at
 * once; otherwise the load runs on the global queue and its result returns to the main queue,
 * where it is dropped if the cell is gone or holds another item. Both halves compare against
 * `_item`, so it is set before the load starts. Hovering reveals the size text and the download
 * button, and saving is left to the item, whose callback reports success as a notification and
 * failure as an alert.
 */
#include "ui/guided_extraction/ZRUGEImageCollectionViewItem.h"

#include <gdkmm/display.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/icontheme.h>

#include <utility>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRSystemNotification.h"

ZRUGEImageCollectionViewItem::ZRUGEImageCollectionViewItem() {
    add_css_class("uge-image-cell");
    _backgroundView.add_css_class("uge-image-background");
    // The extra 12 pixels are the picture's margin of 6 on both sides: 150 + 12 = 162 wide, 110 +
    // 12 = 122 high.
    _backgroundView.set_size_request(kThumbnailWidth + 12, kThumbnailHeight + 12);
    _imageView.set_size_request(kThumbnailWidth, kThumbnailHeight);
    // Without shrinking, a large image would demand its full pixel size and stretch the cell. With
    // CONTAIN the proportions stay: in an area of 150 by 110, a 640 by 480 image is drawn at about
    // 147 by 110.
    _imageView.set_can_shrink(true);
    gtk_picture_set_content_fit(_imageView.gobj(), GTK_CONTENT_FIT_CONTAIN);
    _imageView.set_halign(Gtk::Align::CENTER);
    _imageView.set_valign(Gtk::Align::CENTER);
    _imageView.set_hexpand(true);
    _imageView.set_vexpand(true);
    _imageView.set_margin(6);
    _imageView.set_overflow(Gtk::Overflow::HIDDEN);
    _imageView.add_css_class("uge-image");
    set_child(_backgroundView);
    _backgroundView.append(_imageView);

    _progressIndicator.set_halign(Gtk::Align::CENTER);
    _progressIndicator.set_valign(Gtk::Align::CENTER);
    _progressIndicator.set_visible(false);
    add_overlay(_progressIndicator);

    _downloadButton.set_icon_name("folder-download-symbolic");
    _downloadButton.set_tooltip_text(Localized("Download"));
    _downloadButton.add_css_class("uge-image-download");
    _downloadButton.set_halign(Gtk::Align::CENTER);
    _downloadButton.set_valign(Gtk::Align::CENTER);
    _downloadButton.set_visible(false);
    _downloadButton.signal_clicked().connect([this] { download(); });
    add_overlay(_downloadButton);

    _sizeInformationLabel.add_css_class("uge-image-size");
    _sizeInformationLabel.add_css_class("numeric");
    _sizeInformationLabel.set_halign(Gtk::Align::CENTER);
    _sizeInformationLabel.set_valign(Gtk::Align::END);
    _sizeInformationLabel.set_margin_bottom(10);
    _sizeInformationLabel.set_visible(false);
    add_overlay(_sizeInformationLabel);

    // The controller sits on the whole cell, so moving the pointer onto the download button inside
    // it does not count as leaving.
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { mouseEntered(); });
    motion->signal_leave().connect([this] { mouseExited(); });
    add_controller(motion);
}

ZRUGEImageCollectionViewItem::~ZRUGEImageCollectionViewItem() {
    clearWeakReferences();
}

Glib::RefPtr<Gdk::Paintable> ZRUGEImageCollectionViewItem::brokenImage() {
    // Looked up once and kept, because sizeInformation() recognises a broken image by comparing
    // pointers. The first call needs a default display.
    static auto* image = new Glib::RefPtr<Gdk::Paintable>(
        Gtk::IconTheme::get_for_display(Gdk::Display::get_default())->lookup_icon("image-missing", 64));
    return *image;
}

void ZRUGEImageCollectionViewItem::setItem(std::shared_ptr<ImageItem> item) {
    _item = std::move(item);
    // A reused cell may still carry the hover look of its previous item.
    mouseExited();
    if (!_item) {
        _progressIndicator.stop();
        _progressIndicator.set_visible(false);
        _imageView.set_paintable({});
        return;
    }
    if (auto image = _item->cachedImage()) {
        _show(image);
        return;
    }
    // A load that failed leaves didCacheImage() false, so such an item passes this check and is
    // tried again.
    if (_item->didCacheImage()) {
        _show(brokenImage());
        return;
    }
    // Removes the previous item's thumbnail, which would otherwise stay visible during the load.
    _imageView.set_paintable({});
    _progressIndicator.set_visible(true);
    _progressIndicator.start();
    _loadImage(_item);
}

void ZRUGEImageCollectionViewItem::_loadImage(const std::shared_ptr<ImageItem>& item) {
    // The worker half touches only `item`, which it co-owns; the cell's members are used only
    // after `alive` has been tested on the main thread.
    ZRWeakReference<ZRObject> alive(this);
    DispatchQueue::global().async([this, alive, item] {
        auto image = item->cacheImage();
        DispatchQueue::main().async([this, alive, item, image] {
            // The cell may show another image by now, or be gone.
            if (!alive || _item != item) {
                return;
            }
            _show(image ? Glib::RefPtr<Gdk::Paintable>(image) : brokenImage());
        });
    });
}

void ZRUGEImageCollectionViewItem::_show(const Glib::RefPtr<Gdk::Paintable>& image) {
    _progressIndicator.stop();
    _progressIndicator.set_visible(false);
    _imageView.set_paintable(image);
}

std::string ZRUGEImageCollectionViewItem::sizeInformation() const {
    // Tested before the cache, since a failed load leaves nothing there and would read
    // "Loading..." forever. An empty picture is ruled out first.
    if (_imageView.get_paintable() && _imageView.get_paintable() == brokenImage()) {
        return Localized("Invalid image");
    }
    if (_item) {
        if (auto image = _item->cachedImage()) {
            return std::to_string(image->get_width()) + " x " + std::to_string(image->get_height());
        }
    }
    return Localized("Loading...");
}

void ZRUGEImageCollectionViewItem::mouseEntered() {
    _backgroundView.add_css_class("hovered");
    _downloadButton.set_visible(_item != nullptr);
    _sizeInformationLabel.set_text(sizeInformation());
    _sizeInformationLabel.set_visible(true);
}

void ZRUGEImageCollectionViewItem::mouseExited() {
    _backgroundView.remove_css_class("hovered");
    _downloadButton.set_visible(false);
    _sizeInformationLabel.set_visible(false);
}

void ZRUGEImageCollectionViewItem::download() {
    if (!_item) {
        return;
    }
    // The callback captures nothing of the cell, which may be reused or destroyed before the save
    // ends.
    _item->download(true, [](std::optional<std::string> error) {
        if (!error) {
            ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
                Localized("Downloaded"), std::nullopt, ZRSystemNotification::uniqueIdentifier()));
            return;
        }
        ZRAlert alert;
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(Localized("The image could not be saved."));
        alert.setInformativeText(*error);
        alert.addOKButton();
        alert.show([](int) {});
    });
}
