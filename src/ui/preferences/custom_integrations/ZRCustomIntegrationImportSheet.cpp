/*
 * Shows an integration in a modal window and turns the buttons, Escape and a close request into a
 * single yes or no. The constructor builds the widgets from the stored integration and wires those
 * inputs to answer(), which hides the window and queues the completion on the main queue. The code
 * is displayed through a read-only ZRScriptEditor, and shownCode() reads it back from there, not
 * from the integration.
 */
#include "ui/preferences/custom_integrations/ZRCustomIntegrationImportSheet.h"

#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

ZRCustomIntegrationImportSheet::ZRCustomIntegrationImportSheet(CustomIntegration integration,
                                                               Completion completion)
    : integration_(std::move(integration)), completion_(std::move(completion)) {
    window_.set_name("customIntegrationImport");
    window_.set_title(Localized("Install Integration"));
    window_.set_default_size(560, 480);
    window_.set_modal(true);
    // Runs before the default handler, and true stops it there: closing counts as a refusal, and
    // hiding is left to answer(), so the window lives on as long as this sheet.
    window_.signal_close_request().connect(
        [this] {
            answer(false);
            return true;
        },
        false);

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(24);
    auto* heading =
        Gtk::make_managed<Gtk::Label>(LocalizedFormat("Install the integration “%@”?", {integration_.name}));
    heading->set_xalign(0);
    heading->set_wrap(true);
    heading->add_css_class("title-3");
    box->append(*heading);
    auto* explanation = Gtk::make_managed<Gtk::Label>(
        Localized("Its script runs on the pages whose address matches this pattern. Install only "
                  "integrations you trust."));
    explanation->set_xalign(0);
    explanation->set_wrap(true);
    explanation->add_css_class("dim-label");
    box->append(*explanation);
    patternLabel_ = Gtk::make_managed<Gtk::Label>(integration_.urlRegex().empty() ? Localized("No pattern")
                                                                                  : integration_.urlRegex());
    patternLabel_->set_name("importPattern");
    patternLabel_->set_xalign(0);
    patternLabel_->set_selectable(true);
    patternLabel_->set_wrap(true);
    patternLabel_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    patternLabel_->add_css_class("monospace");
    box->append(*patternLabel_);

    // code_ is declared after window_, so it is destroyed first, while the widgets it made are
    // still held by the window.
    code_ = std::make_unique<ZRScriptEditor>(false);
    code_->setText(integration_.code);
    code_->textView().set_name("importCode");
    box->append(code_->widget());

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    buttons->set_halign(Gtk::Align::END);
    cancelButton_ = Gtk::make_managed<Gtk::Button>(Localized("Cancel"));
    cancelButton_->set_name("importCancel");
    installButton_ = Gtk::make_managed<Gtk::Button>(Localized("Install"));
    installButton_->set_name("importInstall");
    installButton_->add_css_class("suggested-action");
    cancelButton_->signal_clicked().connect([this] { answer(false); });
    installButton_->signal_clicked().connect([this] { answer(true); });
    buttons->append(*cancelButton_);
    buttons->append(*installButton_);
    box->append(*buttons);
    window_.set_child(*box);
    // The choice has the focus, not the pattern (whose text focus would select).
    window_.set_default_widget(*installButton_);
    window_.set_focus(*cancelButton_);

    // Escape is a refusal and goes no further; false passes the other keys on to the usual
    // handling.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Escape) {
                answer(false);
                return true;
            }
            return false;
        },
        false);
    window_.add_controller(keys);
}

// Defined here because the header only declares ZRScriptEditor, and unique_ptr needs the complete
// type to delete it.
ZRCustomIntegrationImportSheet::~ZRCustomIntegrationImportSheet() = default;

std::string ZRCustomIntegrationImportSheet::shownCode() const {
    return code_->text();
}

// The exchange empties completion_ at once, before the queued call runs, so a second answer, such
// as Escape right after Install, returns at the check and changes nothing.
void ZRCustomIntegrationImportSheet::answer(bool install) {
    if (!completion_) {
        return;
    }
    window_.set_visible(false);
    // The completion may let go of this sheet: it runs after the handler returned.
    DispatchQueue::main().async(
        [completion = std::exchange(completion_, nullptr), install] { completion(install); });
}
