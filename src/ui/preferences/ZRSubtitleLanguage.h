#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/listbox.h>
#include <sigc++/trackable.h>

#include <cstddef>
#include <string>
#include <vector>

// One row of the preferred subtitle languages or audio titles.
struct ZRSubtitleLanguage {
    // A new row: the language the user's locale names ("de" for de_DE.UTF-8),
    // "en" under the C locale.
    ZRSubtitleLanguage();
    explicit ZRSubtitleLanguage(std::string language) : language(std::move(language)) {}

    // The language code of the user's locale, as a new row starts with it.
    static std::string currentLocalizationIdentifier();

    std::string language;
};

// An ordered list of texts edited in a boxed list: one entry per row with a
// remove button, an add button below. The rows are the content, in order;
// nothing is stored by the editor itself. Main thread only.
class ZRSubtitleLanguageListEditor : public sigc::trackable {
public:
    // Fills the group that holds the list: rows go into the list, the add
    // button after it. name names the widgets for tests and accessibility.
    ZRSubtitleLanguageListEditor(Gtk::ListBox& list, const std::string& name, const std::string& addTitle);
    ZRSubtitleLanguageListEditor(const ZRSubtitleLanguageListEditor&) = delete;
    ZRSubtitleLanguageListEditor& operator=(const ZRSubtitleLanguageListEditor&) = delete;

    const std::vector<ZRSubtitleLanguage>& content() const { return content_; }
    // Replaces every row.
    void setContent(std::vector<ZRSubtitleLanguage> content);
    std::vector<std::string> languages() const;

    // A new row at the end, its text selected for typing over.
    void addRow();
    // Removes the row; the rest keep their order.
    void removeRow(std::size_t index);

    std::size_t count() const { return content_.size(); }
    Gtk::Entry& entry(std::size_t index) { return *entries_.at(index); }
    Gtk::Button& removeButton(std::size_t index) { return *removeButtons_.at(index); }
    Gtk::Button& addButton() { return add_; }
    Gtk::ListBox& list() { return list_; }

private:
    void rebuild();

    Gtk::ListBox& list_;
    std::string name_;
    Gtk::Button add_;
    std::vector<ZRSubtitleLanguage> content_;
    std::vector<Gtk::Entry*> entries_;
    std::vector<Gtk::Button*> removeButtons_;
};
