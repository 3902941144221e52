#pragma once

#include <optional>

#include "VarquineUI/VQOptionBaseViewController.h"

// A paragraph of explanation between option rows; it edits nothing.
class VQInformationLabelOptionViewController : public VQOptionBaseViewController {
public:
    // maximumWidth: in characters; without it the text fills the list's width.
    explicit VQInformationLabelOptionViewController(std::string text,
                                                    std::optional<int> maximumWidth = std::nullopt,
                                                    VisibilityRule visibility = alwaysVisible());

protected:
    std::unique_ptr<Gtk::Widget> makeView() override;

private:
    std::optional<int> maximumWidth_;
};
