#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>
#include <gtkmm/box.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/StatusNotifierItem.h"
#include "ui/main_window/ZRProgressObservers.h"

class ZRStatusBarItemPopoverContentViewController;

// What the status item shows and does: the icon, the overall progress in the
// item's label while downloads run, the pulsing while links are processed,
// and the popover with the queue. It hears the progress manager while the
// item is held ("in a window"). Main thread only.
class ZRStatusBarItemView final : public ZRLinkProcessingProgressObserver, public ZROverallProgressObserver {
public:
    static constexpr double kProgressExtraWidth = 30;
    static constexpr double kIconInset = 3;
    static constexpr double kPercentageFontSize = 11;
    static constexpr int kPixmapSize = 32;
    // The icon the desktop draws in its panel's colours.
    static constexpr const char* kSymbolicIconName = "com.quenbright.Lumora-symbolic";
    static constexpr const char* kSymbolicIconResource =
        "/com/quenbright/Lumora/icons/com.quenbright.Lumora-symbolic.svg";

    ZRStatusBarItemView();
    ~ZRStatusBarItemView() override;

    // The popover: an undecorated window that closes when it loses focus.
    bool isPopoverShown() const;
    // Opens the popover, or closes it when it is open.
    void _togglePopover();
    // The same, asked at a place on the screen (the item's Activate).
    void togglePopoverAt(int x, int y);
    // The gear menu: over the popover while it is open, else alone.
    void showGearMenu();
    bool isGearMenuShown() const;
    void closeGearMenu();
    Gtk::Window& popoverWindow() { return *popover_; }
    ZRStatusBarItemPopoverContentViewController& popoverContent() { return *content_; }
    // Where the popover was last asked to open; GTK 4 lets the desktop place it.
    std::optional<std::pair<int, int>> requestedPopoverPosition() const { return requestedPosition_; }

    // 0...1, clamped; sets the item's length and redraws.
    double progress() const { return _progress; }
    void setProgress(double progress);
    // The item's default width while the progress is exactly 0 or 1, else 30 more.
    double itemLength() const { return length_; }
    // "42%" while 0 < progress < 1, else empty.
    std::string percentageText() const;
    bool isPulsating() const { return pulsating_; }

    // The item is held (true) or withdrawn (false).
    void viewDidMoveToWindow(bool inWindow);
    bool isInWindow() const { return inWindow_; }

    void overallProgressDidChange(double progress) override;
    void linkProcessingDidBegin() override;
    void linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failedLinks) override;

    std::string accessibilityValueDescription() const { return "Lumora"; }

    // "StatusBarActiveColor" while 0 < progress < 1, else the theme's text colour.
    Gdk::RGBA drawingColor() const;
    static Gdk::RGBA statusBarActiveColor();
    // The view of a given size: icon in the leftmost square, flag, percentage.
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;

    // The themed name the item offers the desktop; none while the flag is
    // shown, which only the pixmap carries.
    std::string iconName() const;
    // A folder with the symbolic icon in a theme's layout, for desktops whose
    // theme lacks it (an uninstalled Lumora); empty when it cannot be written.
    static std::string iconThemePath();
    // The pixmap for desktops that look up no icon name: the themed icon
    // alone (and the flag), light with a dark rim so that it reads on light
    // and dark panels alike; the percentage is the label's.
    StatusNotifierItem::Pixmap iconPixmap(int size = kPixmapSize) const;
    static Gdk::RGBA pixmapColor();
    // The active colour, light enough for a dark panel.
    static Gdk::RGBA pixmapActiveColor();
    static Gdk::RGBA pixmapRimColor();

    // Called after anything the item shows changed.
    std::function<void()> onChange;

    ZRStatusBarItemView(const ZRStatusBarItemView&) = delete;
    ZRStatusBarItemView& operator=(const ZRStatusBarItemView&) = delete;

private:
    void showPopover();
    void showGearMenuAlone();
    void changed();

    std::unique_ptr<Gtk::Window> popover_;
    std::unique_ptr<ZRStatusBarItemPopoverContentViewController> content_;
    // The gear menu alone pops up from a small window of its own.
    std::unique_ptr<Gtk::Window> menuWindow_;
    Gtk::Box* menuAnchor_ = nullptr;
    Gtk::PopoverMenu* gearMenu_ = nullptr;
    double _progress = 0;
    double length_;
    bool pulsating_ = false;
    bool inWindow_ = false;
    bool popoverWasActive_ = false;
    std::optional<std::pair<int, int>> requestedPosition_;
    // The themed icon read once per size: the pixmap is made on every progress change.
    mutable Cairo::RefPtr<Cairo::ImageSurface> iconMask_;
    mutable int iconMaskSize_ = 0;
};
