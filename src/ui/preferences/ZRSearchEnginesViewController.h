#pragma once

#include <string>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Search Engines pane; its controls are still to come.
class ZRSearchEnginesViewController : public ZRPreferencePaneViewController {
public:
    ZRSearchEnginesViewController() = default;

    std::string className() const override { return "ZRSearchEnginesViewController"; }
    std::string paneName() const override;
    std::string paneIcon() const override { return "system-search-symbolic"; }
    bool supportsDynamicSize() const override { return true; }

protected:
    void loadView() override;
};
