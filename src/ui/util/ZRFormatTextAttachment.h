#pragma once

#include <giomm/menuitem.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>

#include <string>
#include <utility>
#include <vector>

// The small format badge ("MP4", "1080p") drawn after a menu item's title:
// white bold text on a dark grey rounded background, 8 points wider than its
// text. Made only with its text. Main thread only.
class ZRFormatTextAttachmentCell : public Gtk::DrawingArea {
public:
    static constexpr double kFontSize = 11;
    static constexpr double kExtraWidth = 8;
    static constexpr double kVerticalOffset = 3;
    static constexpr double kCornerRadius = 2;

    explicit ZRFormatTextAttachmentCell(std::string string);

    const std::string& stringValue() const { return string_; }

    // The text's size with the badge's font, plus 8 in width.
    void cellSize(double& width, double& height) const;
    // The rectangle the badge fills within a cell frame.
    struct Frame {
        double x, y, width, height;
    };
    static Frame badgeRect(const Frame& cellFrame);

    void drawWithFrame(const Cairo::RefPtr<Cairo::Context>& cr, const Frame& cellFrame) const;

private:
    std::string string_;
};

// A badge for a menu item's title. A Gio::Menu item holds no attachment, so
// the item becomes a custom one: its place in the popover menu holds a
// button with the title and the badge as a second label, which runs the
// item's action.
class ZRFormatTextAttachment {
public:
    explicit ZRFormatTextAttachment(std::string string) : string_(std::move(string)) {}

    const std::string& string() const { return string_; }

    // The cell that draws the badge (a new widget, managed by its parent).
    ZRFormatTextAttachmentCell* makeCell() const;

    // A menu item whose "custom" attribute names `identifier`; its label and
    // action stay set for menus that show the plain title.
    static Glib::RefPtr<Gio::MenuItem> menuItem(const Glib::ustring& title,
                                                const Glib::ustring& detailedAction,
                                                const Glib::ustring& identifier);
    // The widget for that place (Gtk::PopoverMenu::add_child(widget, identifier)):
    // a flat button with the title and the badge that activates the action
    // and closes the menu. Managed.
    Gtk::Button* makeMenuItemWidget(const Glib::ustring& title, const Glib::ustring& detailedAction) const;

private:
    std::string string_;
};

class ZRBadgedMenuItem;

// The custom item of a popover menu whose title mixes text and badges, in
// the menu font of 11 points: one blank before a badge and two before text
// that follow another piece. A popover menu draws no check mark for custom
// items, so the item draws its own (its place is kept when it is off).
// Activating it runs the detailed action and closes the menu. Managed.
class ZRBadgedMenuItem final : public Gtk::Button {
public:
    // Each piece: its text, and whether it is a badge.
    using Pieces = std::vector<std::pair<std::string, bool>>;

    static constexpr double kFontSize = 11;

    ZRBadgedMenuItem(const Pieces& pieces, const Glib::ustring& detailedAction, bool checked);

    bool isChecked() const { return checked_; }
    // The title as plain text, blanks included.
    const std::string& plainTitle() const { return plainTitle_; }
    // The badges' texts, in order.
    std::vector<std::string> badges() const;

private:
    Gtk::Image* checkMark_ = nullptr;
    std::vector<ZRFormatTextAttachmentCell*> cells_;
    std::string plainTitle_;
    bool checked_ = false;
};
