#include "ui/status_bar_item/ZRStatusBarItemView.h"

#include <gdkmm/display.h>
#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <giomm/file.h>
#include <giomm/resource.h>
#include <glibmm/miscutils.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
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

Cairo::RefPtr<Cairo::ImageSurface> maskOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int size) {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    auto cr = Cairo::Context::create(surface);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    cr->paint();
    surface->flush();
    return surface;
}

// The icon as an alpha mask of the given size.
Cairo::RefPtr<Cairo::ImageSurface> iconMask(int size) {
    return maskOf(Gdk::Pixbuf::create_from_resource(kIconResource, size, size), size);
}

// The symbolic icon as the icon theme has it (a theme may draw its own),
// else the bundled artwork.
Cairo::RefPtr<Cairo::ImageSurface> themedIconMask(int size) {
    if (auto display = Gdk::Display::get_default()) {
        auto theme = Gtk::IconTheme::get_for_display(display);
        if (theme->has_icon(ZRStatusBarItemView::kSymbolicIconName)) {
            auto icon = theme->lookup_icon(ZRStatusBarItemView::kSymbolicIconName, size);
            if (auto file = icon ? icon->get_file() : Glib::RefPtr<Gio::File>()) {
                try {
                    return maskOf(Gdk::Pixbuf::create_from_stream_at_scale(file->read(), size, size, true),
                                  size);
                } catch (const Glib::Error& error) {
                    ZRLog("The themed status icon cannot be read: " + std::string(error.what()));
                }
            }
        }
    }
    return iconMask(size);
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
    if (gearMenu_) {
        gearMenu_->unparent();
    }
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
    if (isPopoverShown()) {
        popoverContent().menuButton().popup();
        return;
    }
    if (inWindow_) {
        showGearMenuAlone();
    }
}

void ZRStatusBarItemView::showGearMenuAlone() {
    if (!menuWindow_) {
        menuWindow_ = std::make_unique<Gtk::Window>();
        menuWindow_->set_decorated(false);
        menuWindow_->set_resizable(false);
        menuWindow_->set_hide_on_close(true);
        menuWindow_->set_title("Lumora");
        menuWindow_->set_default_size(1, 1);
        menuAnchor_ = Gtk::make_managed<Gtk::Box>();
        menuWindow_->set_child(*menuAnchor_);
        menuWindow_->insert_action_group(ZRStatusBarItemPopoverContentViewController::kActionGroupName,
                                         content_->actions());
        gearMenu_ = Gtk::make_managed<Gtk::PopoverMenu>(content_->_menu());
        gearMenu_->set_parent(*menuAnchor_);
        gearMenu_->set_has_arrow(false);
        // The window is only there to hold the menu.
        gearMenu_->signal_closed().connect([this] { menuWindow_->set_visible(false); });
    }
    if (auto* application = ZRApplication::shared().gtkApplication().get()) {
        if (!menuWindow_->get_application()) {
            application->add_window(*menuWindow_);
        }
    }
    menuWindow_->present();
    gearMenu_->popup();
}

void ZRStatusBarItemView::closeGearMenu() {
    if (auto* menu = content_->menuButton().get_popover()) {
        menu->popdown();
    }
    if (gearMenu_) {
        gearMenu_->popdown();
    }
}

bool ZRStatusBarItemView::isGearMenuShown() const {
    if (isPopoverShown()) {
        auto* menu = content_->menuButton().get_popover();
        return menu && menu->get_visible();
    }
    return gearMenu_ && gearMenu_->get_visible();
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

std::string ZRStatusBarItemView::iconName() const {
    return ZRLumoraDockProgress::lumoraDockIconProgress().showFlag() ? std::string() : kSymbolicIconName;
}

std::string ZRStatusBarItemView::iconThemePath() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(Glib::get_user_cache_dir()) / "lumora" / "icons";
    const fs::path file =
        folder / "hicolor" / "scalable" / "apps" / (std::string(kSymbolicIconName) + ".svg");
    try {
        const auto bytes = Gio::Resource::lookup_data_global(kSymbolicIconResource);
        gsize size = 0;
        const auto* data = static_cast<const char*>(bytes->get_data(size));
        const std::string_view icon(data, size);
        std::error_code missing;
        if (!fs::exists(file, missing) || ZRFileUtilities::readFile(file) != icon) {
            ZRFileUtilities::createDirectories(file.parent_path());
            ZRFileUtilities::writeFileAtomically(file, icon);
        }
        return folder.string();
    } catch (const std::exception& error) {
        ZRLog("The status icon cannot be offered to the desktop's theme: " + std::string(error.what()));
        return {};
    }
}

Gdk::RGBA ZRStatusBarItemView::pixmapColor() {
    return Gdk::RGBA("#f6f5f4");
}

Gdk::RGBA ZRStatusBarItemView::pixmapActiveColor() {
    return Gdk::RGBA("#62a0ea");
}

Gdk::RGBA ZRStatusBarItemView::pixmapRimColor() {
    return Gdk::RGBA("rgba(0, 0, 0, 0.85)");
}

StatusNotifierItem::Pixmap ZRStatusBarItemView::iconPixmap(int size) const {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    {
        auto cr = Cairo::Context::create(surface);
        // The view's inset, scaled from its 22 points to the pixmap.
        const double inset = std::round(size * kIconInset / ZRStatusBarItem::kDefaultWidth);
        const int iconSize = std::max(1, size - 2 * static_cast<int>(inset));
        if (!iconMask_ || iconMaskSize_ != iconSize) {
            iconMask_ = themedIconMask(iconSize);
            iconMaskSize_ = iconSize;
        }
        const auto& mask = iconMask_;
        ZRDrawing::setColor(cr, pixmapRimColor());
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx != 0 || dy != 0) {
                    cr->mask(mask, inset + dx, inset + dy);
                }
            }
        }
        const bool active = _progress > 0 && _progress < 1;
        ZRDrawing::setColor(cr, active ? pixmapActiveColor() : pixmapColor());
        cr->mask(mask, inset, inset);
        if (ZRLumoraDockProgress::lumoraDockIconProgress().showFlag()) {
            ZRDrawing::drawCentered(cr, kFlagOfUkraine, {inset, inset, double(iconSize), double(iconSize)},
                                    ZRDrawing::systemFont(11.0 * size / ZRStatusBarItem::kDefaultWidth),
                                    pixmapColor());
        }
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
