#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

#include "LumoraCore/CustomIntegrationRegistry.h"

class ZRScriptEditor;

// Asks before an integration from a file is installed: it shows the name, the
// pattern of the pages it serves and its whole code, read-only. Nothing of it
// runs. The completion runs once with the answer, after the sheet has gone.
// Main thread only.
class ZRCustomIntegrationImportSheet {
public:
    using Completion = std::function<void(bool install)>;

    ZRCustomIntegrationImportSheet(CustomIntegration integration, Completion completion);
    ~ZRCustomIntegrationImportSheet();
    ZRCustomIntegrationImportSheet(const ZRCustomIntegrationImportSheet&) = delete;
    ZRCustomIntegrationImportSheet& operator=(const ZRCustomIntegrationImportSheet&) = delete;

    const CustomIntegration& integration() const { return integration_; }
    Gtk::Window& window() { return window_; }
    Gtk::Button& installButton() { return *installButton_; }
    Gtk::Button& cancelButton() { return *cancelButton_; }
    Gtk::Label& patternLabel() { return *patternLabel_; }
    std::string shownCode() const;

private:
    void answer(bool install);

    CustomIntegration integration_;
    Completion completion_;
    Gtk::Window window_;
    std::unique_ptr<ZRScriptEditor> code_;
    Gtk::Button* installButton_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Label* patternLabel_ = nullptr;
};
