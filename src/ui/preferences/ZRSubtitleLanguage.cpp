/*
 * Keeps an ordered list of texts and shows it as rows of entries that can be typed in, added to
 * and removed. The vector content_ is the single source: setContent(), addRow() and removeRow()
 * change it and then call rebuild(), which throws away the widgets and makes them anew. Typing
 * goes the other way, from an entry straight into its element, without a rebuild. languages()
 * therefore returns the current texts at any moment. A row added by the user starts with the
 * language code taken from the locale.
 */
#include "ui/preferences/ZRSubtitleLanguage.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>

#include "ZRCore/Localization.h"

ZRSubtitleLanguage::ZRSubtitleLanguage() : language(currentLocalizationIdentifier()) {}

std::string ZRSubtitleLanguage::currentLocalizationIdentifier() {
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        // GLib lists the names by preference, and the first usable one wins. With "de_DE.UTF-8" in
        // front the cut at "_" leaves "de"; "C.UTF-8" becomes "C" and is passed over below.
        std::string locale = *name;
        // "de_DE.UTF-8@euro": the language alone.
        locale = locale.substr(0, locale.find_first_of("_.@"));
        if (!locale.empty() && locale != "C" && locale != "POSIX") {
            return locale;
        }
    }
    return "en";
}

ZRSubtitleLanguageListEditor::ZRSubtitleLanguageListEditor(Gtk::ListBox& list, const std::string& name,
                                                           const std::string& addTitle)
    : list_(list), name_(name) {
    auto* empty = Gtk::make_managed<Gtk::Label>(Localized("None"));
    empty->add_css_class("dim-label");
    empty->set_margin_top(12);
    empty->set_margin_bottom(12);
    list_.set_placeholder(*empty);
    list_.set_name(name_);

    add_.set_name(name_ + "Add");
    add_.set_label(addTitle);
    add_.set_halign(Gtk::Align::START);
    add_.set_margin_top(6);
    add_.signal_clicked().connect([this] { addRow(); });
    // The button lands below the list just when the list's parent is a Gtk::Box; with another
    // parent it stays unplaced.
    if (auto* group = dynamic_cast<Gtk::Box*>(list_.get_parent())) {
        group->append(add_);
    }
}

void ZRSubtitleLanguageListEditor::setContent(std::vector<ZRSubtitleLanguage> content) {
    content_ = std::move(content);
    rebuild();
}

std::vector<std::string> ZRSubtitleLanguageListEditor::languages() const {
    std::vector<std::string> texts;
    texts.reserve(content_.size());
    for (const auto& row : content_) {
        texts.push_back(row.language);
    }
    return texts;
}

void ZRSubtitleLanguageListEditor::addRow() {
    content_.emplace_back();
    rebuild();
    // The rebuild has replaced all entries, so the new one must be fetched after it; content_ has
    // at least one element here, so back() is valid.
    auto& added = *entries_.back();
    added.grab_focus();
    added.select_region(0, -1);
}

void ZRSubtitleLanguageListEditor::removeRow(std::size_t index) {
    if (index >= content_.size()) {
        return;
    }
    content_.erase(content_.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild();
}

// The handlers capture a row's index, which is right only as long as content_ keeps its length.
// Code that inserts or erases elements must therefore call this afterwards. The pointers in
// entries_ and removeButtons_ belong to managed widgets and go stale with the old rows.
void ZRSubtitleLanguageListEditor::rebuild() {
    while (auto* row = list_.get_row_at_index(0)) {
        list_.remove(*row);
    }
    entries_.clear();
    removeButtons_.clear();
    for (std::size_t i = 0; i < content_.size(); ++i) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        box->set_margin_top(6);
        box->set_margin_bottom(6);
        box->set_margin_start(12);
        box->set_margin_end(6);
        auto* entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_hexpand(true);
        entry->set_has_frame(false);
        entry->set_text(content_[i].language);
        gtk_accessible_update_property(GTK_ACCESSIBLE(entry->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       std::string(name_ + " " + std::to_string(i + 1)).c_str(), -1);
        // Connected after set_text(), so filling the entry does not write back.
        entry->signal_changed().connect([this, i, entry] { content_[i].language = entry->get_text(); });
        auto* remove = Gtk::make_managed<Gtk::Button>();
        remove->set_icon_name("list-remove-symbolic");
        remove->add_css_class("flat");
        remove->set_tooltip_text(Localized("Remove"));
        gtk_accessible_update_property(GTK_ACCESSIBLE(remove->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       std::string(Localized("Remove")).c_str(), -1);
        // Rebuilding destroys the button: do it after the click is over.
        remove->signal_clicked().connect([this, i] {
            Glib::signal_idle().connect_once(
                sigc::bind(sigc::mem_fun(*this, &ZRSubtitleLanguageListEditor::removeRow), i));
        });
        box->append(*entry);
        box->append(*remove);
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_activatable(false);
        row->set_child(*box);
        list_.append(*row);
        entries_.push_back(entry);
        removeButtons_.push_back(remove);
    }
}
