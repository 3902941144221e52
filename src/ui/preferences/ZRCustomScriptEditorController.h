#pragma once

#include <gtkmm/box.h>

#include <memory>
#include <string>

#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"

class ZRScriptEditor;

// The editor of the user's post-processing script, shown in the
// Postprocessing pane's popover: a shell-coloured source view. It reads the
// script when it is made and stores it, exactly as typed, each time its
// popover closes. The engine hands the script the file's path as its
// argument ("$1"), never inside its text. Main thread only.
class ZRPostprocessingPreferencesViewController::CustomScriptEditorController {
public:
    static constexpr const char* kClassName =
        "ZRPostprocessingPreferencesViewControllerCustomScriptEditorController";
    static constexpr const char* kLanguageIdentifier = "sh";

    CustomScriptEditorController();
    ~CustomScriptEditorController();
    CustomScriptEditorController(const CustomScriptEditorController&) = delete;
    CustomScriptEditorController& operator=(const CustomScriptEditorController&) = delete;

    // The view, to be the popover's child (the controller keeps it alive).
    Gtk::Widget& view() { return box_; }
    ZRScriptEditor& textView() { return *_textView; }

    // Stores the text, unchanged: the popover closed.
    void viewWillDisappear();

private:
    void viewDidLoad();

    Gtk::Box box_;
    std::unique_ptr<ZRScriptEditor> _textView;
};
