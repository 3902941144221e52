#pragma once

#include <string>

#include "VarquineUI/VQHistoryPreferencesViewController.h"

// The History pane; its controls are still to come.
class ZRHistoryPreferencesViewController : public VQHistoryPreferencesViewController {
public:
    ZRHistoryPreferencesViewController() = default;

    std::string className() const override { return "ZRHistoryPreferencesViewController"; }

protected:
    void loadView() override;
};
