/*
 * Builds preference pages from the outside in: makePage() gives the caller a box, addGroup()
 * appends a titled list to it, and addRow() puts a title and a control into that list. The page is
 * the only widget the caller gets to own; the groups, lists and rows are managed by their parents,
 * so the returned references hold only while the page keeps them.
 */
#include "ui/preferences/ZRPreferencesLayout.h"

#include <gtkmm/label.h>

#include "ZRCoreUI/ZRStyleSheet.h"

namespace ZRPreferencesLayout {

namespace {

// A minimum in pixels, not a fixed width: a longer title widens its own row's column and shifts
// that field out of line.
constexpr int kTitleWidth = 180;

}  // namespace

void installStyle() {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRPreferencesLayout.css");
}

std::unique_ptr<Gtk::Box> makePage() {
    installStyle();
    auto page = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 24);
    page->set_margin_top(24);
    page->set_margin_bottom(24);
    page->set_margin_start(24);
    page->set_margin_end(24);
    page->add_css_class("preferences-page");
    return page;
}

Gtk::ListBox& addGroup(Gtk::Box& page, const std::string& title, const std::string& description) {
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    if (!title.empty()) {
        auto* heading = Gtk::make_managed<Gtk::Label>(title);
        heading->set_xalign(0);
        heading->add_css_class("heading");
        group->append(*heading);
    }
    if (!description.empty()) {
        auto* text = Gtk::make_managed<Gtk::Label>(description);
        text->set_xalign(0);
        text->set_wrap(true);
        text->add_css_class("dim-label");
        group->append(*text);
    }
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    list->add_css_class("boxed-list");
    // Adds to the group's spacing of 6, so the list sits 12 below the text above it, while heading
    // and description stay 6 apart.
    list->set_margin_top(6);
    group->append(*list);
    page.append(*group);
    return *list;
}

Gtk::ListBoxRow& addRow(Gtk::ListBox& list, const std::string& title, Gtk::Widget& control,
                        const std::string& subtitle) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box->set_margin_top(8);
    box->set_margin_bottom(8);
    box->set_margin_start(12);
    box->set_margin_end(12);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    // Read once, here: a control that should fill its row needs hexpand set before it is passed
    // in. Otherwise the texts take the spare width and push the control to the end.
    if (control.get_hexpand()) {
        // Fields that fill their row line up under each other.
        texts->set_size_request(kTitleWidth, -1);
    } else {
        texts->set_hexpand(true);
    }
    texts->set_valign(Gtk::Align::CENTER);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    // Ties the title to the control, so that assistive tools can announce a control that has no
    // text of its own.
    label->set_mnemonic_widget(control);
    texts->append(*label);
    if (!subtitle.empty()) {
        auto* sub = Gtk::make_managed<Gtk::Label>(subtitle);
        sub->set_xalign(0);
        sub->set_wrap(true);
        sub->set_max_width_chars(30);
        sub->add_css_class("dim-label");
        sub->add_css_class("caption");
        texts->append(*sub);
    }
    control.set_valign(Gtk::Align::CENTER);
    box->append(*texts);
    box->append(control);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    // Clicks act on the control alone; the row itself does not respond.
    row->set_activatable(false);
    list.append(*row);
    return *row;
}

}  // namespace ZRPreferencesLayout
