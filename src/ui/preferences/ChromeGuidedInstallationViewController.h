#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ZRCore/ZRObject.h"
#include "ui/preferences/ChromeGuidedInstallation.h"

// The guided installation's window: one page per step over a row of
// buttons (Cancel and Manual Installation... at the start, Back and
// Continue, or Done on the last page, at the end). Escape cancels, Return
// continues. One at a time; it is released when it closes.
class ChromeGuidedInstallationViewController : public ZRObject {
public:
    using Step = ChromeGuidedInstallation::Step;

    // Shows the window modal to the parent (when visible), or brings the open one forward.
    static void present(Gtk::Window* parent, std::filesystem::path bundledExtension);
    // The open one, else null.
    static ChromeGuidedInstallationViewController* current();

    ~ChromeGuidedInstallationViewController() override;

    ChromeGuidedInstallation& installation() { return _installation; }
    Gtk::Window& window() { return _window; }
    Gtk::Stack& steps() { return _steps; }
    Gtk::Button& cancelButton() { return _cancel; }
    Gtk::Button& manualInstallationButton() { return _manual; }
    Gtk::Button& backButton() { return _back; }
    Gtk::Button& continueButton() { return _continue; }
    Gtk::Button& selectFolderButton() { return _selectFolder; }
    Gtk::Button& newFolderButton() { return _newFolder; }
    Gtk::Button& openExtensionsPageButton() { return _openExtensionsPage; }
    Gtk::Label& copiedLabel() { return _copiedLabel; }

    // The folder picker's answer.
    void folderChosen(const std::filesystem::path& folder);
    void dismiss();

private:
    explicit ChromeGuidedInstallationViewController(std::filesystem::path bundledExtension);
    void _build();
    Gtk::Widget& _initialBody();
    Gtk::Widget& _saveFolderBody();
    Gtk::Widget& _copyingBody();
    Gtk::Widget& _postinstallationBody();
    void _update();
    void _chooseFolder();
    // Continue, or Done on the last step.
    void _proceed();

    ChromeGuidedInstallation _installation;
    Gtk::Window _window;
    Gtk::Stack _steps;
    Gtk::Button _cancel;
    Gtk::Button _manual;
    Gtk::Button _back;
    Gtk::Button _continue;
    Gtk::Button _selectFolder;
    Gtk::Button _newFolder;
    Gtk::Button _openExtensionsPage;
    Gtk::Spinner _spinner;
    Gtk::Image _check;
    Gtk::Label _copiedLabel;
    Glib::RefPtr<Gtk::FileChooserNative> _chooser;
    std::optional<std::string> _shownError;
    std::optional<std::filesystem::path> _revealedFolder;
};
