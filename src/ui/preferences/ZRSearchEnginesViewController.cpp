/*
 * Lists the available search engines with a check button each and writes a toggle straight to the
 * engine object. loadView() fills _engines and _buttons in the same order, so one row number
 * serves both. It must run once only, as it appends to _buttons without clearing; before it runs,
 * enabledButton() returns null for any row.
 */
#include "ui/preferences/ZRSearchEnginesViewController.h"

#include <glibmm/miscutils.h>
#include <gtkmm/label.h>

#include "LumoraCore/ZRSearchEngine.h"
#include "ZRCore/Localization.h"
#include "ZRCore/URL.h"
#include "ui/preferences/ZRPreferencesLayout.h"

std::string ZRSearchEnginesViewController::paneName() const {
    return Localized("Search Engines");
}

Gtk::CheckButton* ZRSearchEnginesViewController::enabledButton(std::size_t row) const {
    return row < _buttons.size() ? _buttons[row] : nullptr;
}

void ZRSearchEnginesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    std::string folder = ZRSearchEngine::userDefinitionsFolder().string();
    // Shortens the path for display: with home /home/me, /home/me/engines becomes ~/engines. The
    // added slash keeps /home/meg/engines from matching.
    if (const std::string home = Glib::get_home_dir(); !home.empty() && folder.starts_with(home + "/")) {
        folder = "~" + folder.substr(home.size());
    }
    auto& list = ZRPreferencesLayout::addGroup(
        *page, Localized("Search Engines"),
        LocalizedFormat("The search asks the engines switched on here. Definitions of your own go in %@.",
                        {folder}));
    _tableView = &list;
    _tableView->set_name("searchEngines");

    _engines = ZRSearchEngine::availableSearchEngines();
    for (const auto& engine : _engines) {
        auto* button = Gtk::make_managed<Gtk::CheckButton>();
        button->set_name("engine-" + engine->identifier());
        // Set before the handler is connected, so showing the stored state does not count as a
        // toggle.
        button->set_active(engine->isEnabled());
        // Held weakly: the row must not keep an engine that a reload dropped.
        button->signal_toggled().connect([button, weak = std::weak_ptr<ZRSearchEngine>(engine)] {
            // Writes only when the two states differ, so an engine already in the wanted state is
            // not set again.
            if (auto engine = weak.lock(); engine && engine->isEnabled() != button->get_active()) {
                engine->setEnabled(button->get_active());
            }
        });
        // The site it asks, to tell engines of one name apart.
        const auto query = URL::fromString(engine->queryURL({}));
        // Without a parsable address or a host the subtitle is empty, and addRow() then leaves it
        // out.
        const auto host = query ? query->host() : std::nullopt;
        ZRPreferencesLayout::addRow(list, engine->displayName(), *button, host.value_or(std::string()));
        _buttons.push_back(button);
    }
    // The list shows its placeholder only while it has no rows.
    if (_engines.empty()) {
        auto* none = Gtk::make_managed<Gtk::Label>(Localized("No search engines"));
        none->add_css_class("dim-label");
        none->set_margin_top(12);
        none->set_margin_bottom(12);
        _tableView->set_placeholder(*none);
    }
    setView(std::move(page));
}
