#pragma once

#include <gtkmm/box.h>

#include <memory>
#include <string>
#include <vector>

#include "VarquineUI/VQOptionBaseViewController.h"
#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// The Experimental pane: the engine's features still being tried out (a
// per-download bandwidth throttle, downloading subtitles only), as option
// rows that store their values as they change.
class ZRExperimentalFeaturesViewController : public ZRPreferencePaneViewController {
public:
    // Settings warnings point at the pane by its class name.
    static constexpr const char* kPaneIdentifier = "ZRExperimentalFeaturesViewController";
    // What switching the throttle on stores, in bytes per second.
    static constexpr std::int64_t kDefaultThrottle = 5000000;

    ZRExperimentalFeaturesViewController();
    ~ZRExperimentalFeaturesViewController() override;

    std::string className() const override { return "ZRExperimentalFeaturesViewController"; }
    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string paneName() const override { return "Experimental"; }
    std::string paneIcon() const override { return "applications-science-symbolic"; }
    void loadPreferences() override;

    // The rows, in the order shown.
    const std::vector<std::unique_ptr<VQOptionBaseViewController>>& controllers() const {
        return _controllers;
    }
    Gtk::Box& stackView() { return *_stackView; }

protected:
    void loadView() override;

private:
    void _revalidate();

    Gtk::Box* _stackView = nullptr;
    std::vector<std::unique_ptr<VQOptionBaseViewController>> _controllers;
    // The rows' observers hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
