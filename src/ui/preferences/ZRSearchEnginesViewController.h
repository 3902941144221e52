#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/listbox.h>

#include <memory>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

class ZRSearchEngine;

// The Search Engines pane: the engine's search engines in their order, each
// switched on or off on the engine object itself, which the search popover
// asks at its next query. The pane keeps no settings of its own.
class ZRSearchEnginesViewController : public ZRPreferencePaneViewController {
public:
    ZRSearchEnginesViewController() = default;

    std::string className() const override { return "ZRSearchEnginesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "system-search-symbolic"; }
    bool supportsDynamicSize() const override { return true; }

    // The engines the table shows, taken once when the view was made.
    const std::vector<std::shared_ptr<ZRSearchEngine>>& arrangedObjects() const { return _engines; }
    // The switch of the engine in that row; null past the last.
    Gtk::CheckButton* enabledButton(std::size_t row) const;

protected:
    void loadView() override;

private:
    std::vector<std::shared_ptr<ZRSearchEngine>> _engines;
    std::vector<Gtk::CheckButton*> _buttons;
    Gtk::ListBox* _tableView = nullptr;
};
