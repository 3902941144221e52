#pragma once

#include <gtkmm/window.h>

#include <functional>

#include "ZRCoreUI/ZRAlert.h"

// Shows one alert as a sheet on a window that is there and visible, else as
// a modal dialog; the handler hears the answer the same way in both cases.
// Main thread only.
class AlertProxy {
public:
    explicit AlertProxy(ZRAlert alert) : alert_(std::move(alert)) {}

    const ZRAlert& alert() const { return alert_; }

    void beginAlert(
        Gtk::Window* window, ZRAlert::Completion completionHandler = [](int) {});

private:
    ZRAlert alert_;
};
