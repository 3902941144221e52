#include "ui/status_bar_item/ZRStatusBarItemView.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"
#include "ui/status_bar_item/ZRStatusBarItemPopoverContentViewController.h"
#include "ui/util/ZRDrawing.h"

namespace {

constexpr const char* kIconResource = "/com/quenbright/Lumora/icons/StatusBarItemIcon.svg";
constexpr const char* kFlagOfUkraine = "\U0001F1FA\U0001F1E6";

// The icon as an alpha mask of the given size.
Cairo::RefPtr<Cairo::ImageSurface> iconMask(int size) {
    auto pixbuf = Gdk::Pixbuf::create_from_resource(kIconResource, size, size);
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    auto cr = Cairo::Context::create(surface);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    cr->paint();
    surface->flush();
    return surface;
}

}  // namespace

ZRStatusBarItemView::ZRStatusBarItemView()
    : popover_(std::make_unique<Gtk::Window>()),
      content_(std::make_unique<ZRStatusBarItemPopoverContentViewController>()),
      length_(ZRStatusBarItem::kDefaultWidth) {
    popover_->set_decorated(false);
    popover_->set_resizable(false);
    popover_->set_hide_on_close(true);
    popover_->set_title("Lumora");
    popover_->set_child(content_->view());
    content_->enclosingPopover = popover_.get();
    content_->viewDidLoad();
    // Closed when it loses focus, as a transient popover is.
    popover_->property_is_active().signal_changed().connect([this] {
        if (popover_->is_active()) {
            popoverWasActive_ = true;
        } else if (popoverWasActive_) {
            popoverWasActive_ = false;
            popover_->set_visible(false);
        }
    });
}

ZRStatusBarItemView::~ZRStatusBarItemView() {
    clearWeakReferences();
}

bool ZRStatusBarItemView::isPopoverShown() const {
    return popover_->get_visible();
}

void ZRStatusBarItemView::_togglePopover() {
    if (isPopoverShown()) {
        popover_->set_visible(false);
        return;
    }
    if (!inWindow_) {
        DispatchQueue::main().asyncAfter(DispatchTime::seconds(1.0),
                                         [self = ZRWeakReference<ZRStatusBarItemView>(this)] {
                                             if (auto* view = self.get()) {
                                                 view->showPopover();
                                             }
                                         });
        return;
    }
    showPopover();
}

void ZRStatusBarItemView::togglePopoverAt(int x, int y) {
    requestedPosition_ = std::make_pair(x, y);
    _togglePopover();
}

void ZRStatusBarItemView::showPopover() {
    if (!inWindow_) {
        ZRLog("Attempting to show popover when there's no window.");
        return;
    }
    content_->viewWillAppear();
    if (auto* application = ZRApplication::shared().gtkApplication().get()) {
        if (!popover_->get_application()) {
            application->add_window(*popover_);
        }
    }
    popover_->present();
}

void ZRStatusBarItemView::showGearMenu() {
    if (!isPopoverShown()) {
        if (!inWindow_) {
            return;
        }
        showPopover();
    }
    popoverContent().menuButton().popup();
}

void ZRStatusBarItemView::setProgress(double progress) {
    _progress = std::clamp(progress, 0.0, 1.0);
    if (ZRStatusBarItem::shared().statusBarItem()) {
        const double defaultWidth = ZRStatusBarItem::kDefaultWidth;
        length_ = (_progress == 0 || _progress == 1) ? defaultWidth : defaultWidth + kProgressExtraWidth;
    }
    changed();
}

std::string ZRStatusBarItemView::percentageText() const {
    if (_progress == 0 || _progress == 1) {
        return {};
    }
    return std::to_string(static_cast<int>(std::trunc(_progress * 100))) + "%";
}

void ZRStatusBarItemView::viewDidMoveToWindow(bool inWindow) {
    inWindow_ = inWindow;
    auto& manager = ZRProgressManager::shared();
    if (inWindow) {
        manager.addLinkProcessingProgressObserver(this);
        manager.addOverallProgressObserver(this);
    } else {
        manager.removeLinkProcessingProgressObserver(this);
        manager.removeOverallProgressObserver(this);
    }
}

void ZRStatusBarItemView::overallProgressDidChange(double progress) {
    // Every queue event tells the overall progress; the icon is drawn again only when it moved.
    if (std::clamp(progress, 0.0, 1.0) == _progress) {
        return;
    }
    setProgress(progress);
}

void ZRStatusBarItemView::linkProcessingDidBegin() {
    pulsating_ = true;
    changed();
}

void ZRStatusBarItemView::linkProcessingDidEnd(const std::vector<ZRProcessedURL>&) {
    pulsating_ = false;
    changed();
}

void ZRStatusBarItemView::changed() {
    if (onChange) {
        onChange();
    }
}

Gdk::RGBA ZRStatusBarItemView::statusBarActiveColor() {
    return Gdk::RGBA("#2f7de1");
}

Gdk::RGBA ZRStatusBarItemView::drawingColor() const {
    if (_progress > 0 && _progress < 1) {
        return statusBarActiveColor();
    }
    Gdk::RGBA color("#000000");
    Gtk::Label probe;
    for (const char* name : {"window_fg_color", "theme_fg_color"}) {
        if (probe.get_style_context()->lookup_color(name, color)) {
            break;
        }
    }
    return color;
}

void ZRStatusBarItemView::draw(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
    const auto color = drawingColor();
    const double side = std::min(width, height);
    const ZRDrawing::Rect icon{kIconInset, kIconInset, side - 2 * kIconInset, side - 2 * kIconInset};
    cr->save();
    const int iconSize = std::max(1, static_cast<int>(std::lround(icon.width)));
    ZRDrawing::setColor(cr, color);
    cr->mask(iconMask(iconSize), icon.x, icon.y);
    if (ZRLumoraDockProgress::lumoraDockIconProgress().showFlag()) {
        ZRDrawing::drawCentered(cr, kFlagOfUkraine, icon, ZRDrawing::systemFont(11), color);
    }
    if (const auto text = percentageText(); !text.empty()) {
        // Beside the icon image's own width (not the drawn square).
        const double iconWidth = 16;
        ZRDrawing::drawCentered(cr, text, {iconWidth, 0, width - iconWidth, height},
                                ZRDrawing::systemFont(kPercentageFontSize, Pango::Weight::MEDIUM), color);
    }
    cr->restore();
}

StatusNotifierItem::Pixmap ZRStatusBarItemView::iconPixmap(int size) const {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    {
        auto cr = Cairo::Context::create(surface);
        draw(cr, size, size);
    }
    surface->flush();
    StatusNotifierItem::Pixmap pixmap;
    pixmap.width = size;
    pixmap.height = size;
    pixmap.argb.reserve(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride());
        for (int x = 0; x < size; ++x) {
            const std::uint32_t value = row[x];
            const unsigned alpha = value >> 24;
            // Network byte order A, R, G, B, not premultiplied as cairo's are.
            const auto component = [&](int shift) {
                const unsigned c = (value >> shift) & 0xff;
                return static_cast<std::uint8_t>(alpha == 0 ? 0
                                                            : std::min(255u, (c * 255 + alpha / 2) / alpha));
            };
            pixmap.argb.push_back(static_cast<std::uint8_t>(alpha));
            pixmap.argb.push_back(component(16));
            pixmap.argb.push_back(component(8));
            pixmap.argb.push_back(component(0));
        }
    }
    return pixmap;
}
