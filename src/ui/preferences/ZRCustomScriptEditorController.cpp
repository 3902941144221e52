/*
 * Lays out an editor with a hint below it and ties its text to one stored preference, the custom
 * post-processing script. The text is read from ZRPreferences once, at the end of construction,
 * and written back by viewWillDisappear; in between, edits live only in the view.
 */
#include "ui/preferences/ZRCustomScriptEditorController.h"

#include <gtkmm/label.h>

#include "LumoraCore/ZRPostprocessor.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

using Controller = ZRPostprocessingPreferencesViewController::CustomScriptEditorController;

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 320;

}  // namespace

Controller::CustomScriptEditorController()
    : box_(Gtk::Orientation::VERTICAL, 6),
      _textView(std::make_unique<ZRScriptEditor>(true, kLanguageIdentifier)) {
    box_.set_name(kClassName);
    box_.set_size_request(kWidth, kHeight);
    box_.set_margin_top(6);
    box_.set_margin_bottom(6);
    box_.set_margin_start(6);
    box_.set_margin_end(6);
    auto& view = _textView->textView();
    view.set_name("customPostprocessingScript");
    // The view has no visible caption, so assistive tools get its name here; -1 ends the property
    // list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(view.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(Localized("Custom script")).c_str(), -1);
    box_.append(_textView->widget());
    auto* hint = Gtk::make_managed<Gtk::Label>(
        Localized("Runs after each download that asks for it, with the downloaded file's path as \"$1\". "
                  "Without a \"#!\" line it is run by /bin/sh."));
    hint->set_xalign(0);
    hint->set_wrap(true);
    hint->set_max_width_chars(60);
    hint->add_css_class("dim-label");
    hint->add_css_class("caption");
    box_.append(*hint);
    viewDidLoad();
}

// Defined here because destroying the unique_ptr needs the complete ZRScriptEditor, which the
// header only forward-declares.
Controller::~CustomScriptEditorController() = default;

void Controller::viewDidLoad() {
    _textView->setText(ZRPreferences::shared().get(ZRCorePreferences::customPostprocssingShellScript));
}

void Controller::viewWillDisappear() {
    ZRPreferences::shared().set(ZRCorePreferences::customPostprocssingShellScript, _textView->text());
}
