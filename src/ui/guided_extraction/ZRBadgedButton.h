#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/button.h>

#include <optional>
#include <string>

// A header-bar button with a symbolic icon in the accent colour and a count
// in a red badge at its right edge; a count of 0 shows no badge, and while
// a count shows the icon moves to the badge's left. Its title (the
// tooltip text given in the .ui file) is its accessible label and its
// tooltip, which a transparent button does not show. Main thread only.
class ZRBadgedButton : public Gtk::Button {
public:
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // The badge's place in a button of the given size, for a count whose text
    // measures textWidth by textHeight: one digit makes a circle (the larger
    // side plus 2), more a capsule 6 wider and 2 taller than the text; 4
    // from the right edge, centred vertically.
    static Rect badgeRect(double width, double height, long badge, double textWidth, double textHeight);
    // The icon's place: where a plain button puts it without a count; with
    // one, 3 left of the badge as the cell reckons it (8 from the right
    // edge), never nearer than 8 to the left edge, and 1 above the middle.
    static Rect imageRect(double width, double height, long badge, double textWidth, double textHeight,
                          double imageWidth, double imageHeight);
    // The size of a count's text in the badge's font.
    static std::pair<double, double> badgeTextSize(Gtk::Widget& widget, long badge);

    // The icon names of the symbols the window uses; nothing for others.
    static std::optional<std::string> iconNameForSymbol(const std::string& symbolName);

    ZRBadgedButton();
    ZRBadgedButton(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
    ~ZRBadgedButton() override;

    long badge() const { return badge_; }
    void setBadge(long badge);

    const std::optional<std::string>& symbolName() const { return symbolName_; }
    // A symbol the window does not know keeps the icon shown.
    void setSymbolName(std::optional<std::string> name);
    // The icon shown.
    std::string iconName() const;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);

private:
    class Content;
    void setUp();
    void updateTooltip();

    long badge_ = 0;
    std::optional<std::string> symbolName_;
    std::string title_;
    Content* content_ = nullptr;
};
