#pragma once

#include <gdkmm/paintable.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <gtkmm/spinner.h>

#include <memory>
#include <string>

#include "ZRCore/ZRObject.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

// One image of the images popover: a thumbnail decoded off the main thread,
// and on hover its pixel size and a round download button. The grid's list
// items reuse cells, so a decode that ends after the cell moved on to another
// image is dropped. Main thread only.
class ZRUGEImageCollectionViewItem : public Gtk::Overlay, public ZRObject {
public:
    using ImageItem = ZRUGEResourceProcessor::ImageItem;

    static constexpr int kThumbnailWidth = 150;
    static constexpr int kThumbnailHeight = 110;

    ZRUGEImageCollectionViewItem();
    ~ZRUGEImageCollectionViewItem() override;

    const std::shared_ptr<ImageItem>& item() const { return _item; }
    // Shows the image, decoding it first when it is not yet.
    void setItem(std::shared_ptr<ImageItem> item);

    // Saves the shown image; the banner or the error's alert follows.
    void download();
    void mouseEntered();
    void mouseExited();

    // What shows for an image that cannot be loaded or decoded; one for the
    // whole run.
    static Glib::RefPtr<Gdk::Paintable> brokenImage();

    Gtk::Picture& imageView() { return _imageView; }
    Gtk::Box& backgroundView() { return _backgroundView; }
    Gtk::Button& downloadButton() { return _downloadButton; }
    Gtk::Label& sizeInformationLabel() { return _sizeInformationLabel; }
    Gtk::Spinner& progressIndicator() { return _progressIndicator; }
    // The hover text: "Invalid image", "640 x 480" or "Loading...".
    std::string sizeInformation() const;

private:
    void _loadImage(const std::shared_ptr<ImageItem>& item);
    void _show(const Glib::RefPtr<Gdk::Paintable>& image);

    Gtk::Box _backgroundView;
    Gtk::Picture _imageView;
    Gtk::Spinner _progressIndicator;
    Gtk::Button _downloadButton;
    Gtk::Label _sizeInformationLabel;
    std::shared_ptr<ImageItem> _item;
};
