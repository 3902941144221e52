/*
 * Builds a modal form for one integration, checks what the user typed and posts it with the
 * integration attached. The agreement box enables the submit button; submit() then checks link,
 * address and endpoint in turn before it sets sending_ and starts the request. sending_ blocks a
 * second post and closing the window until the answer arrives. The answer leads to finish(), whose
 * alert closes the form after a success and leaves it filled in after a failure. Callbacks of the
 * request and the alert reach the form through a weak reference to self_, so they do nothing once
 * it is destroyed.
 */
#include "ui/preferences/custom_integrations/CustomIntegrationSubmissionViewController.h"

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <clocale>

#include "VarquineUI/VQPreferences.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace {

// The preprocessor picks the answer, so this names the architecture the program was built for, not
// the machine's: an x86_64 build running under emulation still reports x64.
std::string processorKind() {
#if defined(__aarch64__)
    return "ARM64";
#elif defined(__x86_64__)
    return "x64";
#else
    return "Unknown";
#endif
}

// GLib lists the user's languages by preference, and the first is cut at the dot: "de_DE.UTF-8"
// becomes "de_DE". Without a dot, find() gives npos and the whole name stays.
std::string localeIdentifier() {
    const char* const* names = g_get_language_names();
    std::string name = names && names[0] ? names[0] : "C";
    return name.substr(0, name.find('.'));
}

std::string base64(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    // The text is copied before g_free, because GLib hands over a buffer that the caller has to
    // release.
    std::string text = encoded;
    g_free(encoded);
    return text;
}

}  // namespace

CustomIntegrationSubmissionViewController::CustomIntegrationSubmissionViewController(
    std::shared_ptr<CustomIntegration> integration)
    : integration_(std::move(integration)),
      self_(std::make_shared<CustomIntegrationSubmissionViewController*>(this)) {
    window_.set_name("customIntegrationSubmission");
    window_.set_title(Localized("Submit Integration"));
    window_.set_default_size(520, -1);
    window_.set_modal(true);
    // Returning true stops GTK's own close handling, so the window goes away only through
    // cancel(), which also tells the dismiss handler. During a post the request is swallowed, as
    // the cancel button is disabled then too.
    window_.signal_close_request().connect(
        [this] {
            if (!sending_) {
                cancel();
            }
            return true;
        },
        false);

    auto page = ZRPreferencesLayout::makePage();
    page->set_spacing(12);
    auto* heading = Gtk::make_managed<Gtk::Label>(LocalizedFormat("Submit “%@”", {integration_->name}));
    heading->set_xalign(0);
    heading->add_css_class("title-3");
    page->append(*heading);
    auto* text = Gtk::make_managed<Gtk::Label>(Localized(
        "Send the integration to us for review. If it works well, we may offer it to every Lumora user."));
    text->set_xalign(0);
    text->set_wrap(true);
    text->add_css_class("dim-label");
    page->append(*text);

    Gtk::ListBox& fields = ZRPreferencesLayout::addGroup(*page, {});
    _linkTextField = Gtk::make_managed<Gtk::Entry>();
    _linkTextField->set_name("submissionLink");
    _linkTextField->set_hexpand(true);
    _linkTextField->set_placeholder_text("https://www.example.com/watch/1");
    _emailAddressTextField = Gtk::make_managed<Gtk::Entry>();
    _emailAddressTextField->set_name("submissionEmail");
    _emailAddressTextField->set_hexpand(true);
    _emailAddressTextField->set_input_purpose(Gtk::InputPurpose::EMAIL);
    ZRPreferencesLayout::addRow(fields, Localized("Sample Link"), *_linkTextField);
    ZRPreferencesLayout::addRow(fields, Localized("E-mail"), *_emailAddressTextField);

    auto* commentHeading = Gtk::make_managed<Gtk::Label>(Localized("Comment"));
    commentHeading->set_xalign(0);
    commentHeading->add_css_class("heading");
    page->append(*commentHeading);
    auto* commentScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    commentScroller->set_has_frame(true);
    commentScroller->set_size_request(-1, 100);
    _commentTextView = Gtk::make_managed<Gtk::TextView>();
    _commentTextView->set_name("submissionComment");
    _commentTextView->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    _commentTextView->set_top_margin(6);
    _commentTextView->set_left_margin(6);
    commentScroller->set_child(*_commentTextView);
    page->append(*commentScroller);

    _agreementCheckbox = Gtk::make_managed<Gtk::CheckButton>(
        Localized("I agree that the integration may be reviewed, changed and published by the Lumora team."));
    _agreementCheckbox->set_name("submissionAgreement");
    _agreementCheckbox->signal_toggled().connect([this] { toggleAgreement(); });
    page->append(*_agreementCheckbox);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    _progressIndicator = Gtk::make_managed<Gtk::Spinner>();
    _progressIndicator->set_hexpand(true);
    _progressIndicator->set_halign(Gtk::Align::START);
    _cancelButton = Gtk::make_managed<Gtk::Button>(Localized("Cancel"));
    _cancelButton->set_name("submissionCancel");
    _submissionButton = Gtk::make_managed<Gtk::Button>(Localized("Submit"));
    _submissionButton->set_name("submissionSubmit");
    _submissionButton->add_css_class("suggested-action");
    // The agreement box starts unticked, so the button starts disabled; from here on
    // toggleAgreement() decides its state.
    _submissionButton->set_sensitive(false);
    _cancelButton->signal_clicked().connect([this] { cancel(); });
    _submissionButton->signal_clicked().connect([this] { submit(); });
    buttons->append(*_progressIndicator);
    buttons->append(*_cancelButton);
    buttons->append(*_submissionButton);
    page->append(*buttons);
    // release() gives up the local owner's hold; otherwise the page would be destroyed at the end
    // of the constructor while the window still shows it.
    window_.set_child(*page.release());

    // The address is stored by submit() after a successful post, so before the first one the field
    // starts empty.
    _emailAddressTextField->set_text(
        ZRPreferences::shared().get(VQPreferences::lastEmailAddressUsedKey).value_or(""));
}

CustomIntegrationSubmissionViewController::~CustomIntegrationSubmissionViewController() = default;

// Text that parses on its own is sent in the URL's absolute form. Otherwise it is tried as a
// reference against a placeholder base, and if that works it is returned as typed, so the
// placeholder host never ends up in the post. Empty text gives nothing.
std::optional<std::string> CustomIntegrationSubmissionViewController::linkText(const std::string& text) {
    if (auto url = URL::fromString(text)) {
        return url->absoluteString();
    }
    // A reference without a scheme ("example.com/video") still names the site.
    static const URL base = *URL::fromString("https://host.invalid/");
    if (!text.empty() && URL::fromString(text, base)) {
        return text;
    }
    return std::nullopt;
}

bool CustomIntegrationSubmissionViewController::isValidEmailAddress(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) {
        return false;
    }
    const std::string domain = text.substr(at + 1);
    const auto dot = domain.find('.');
    // The order matters for "a@": its domain is empty, find() gives npos, and back() is not
    // reached on an empty string.
    if (dot == std::string::npos || dot == 0 || domain.back() == '.') {
        return false;
    }
    // Spaces and control characters are refused. The unsigned type keeps bytes of 0x80 and above,
    // as in UTF-8 letters, from turning negative and being taken for control characters.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

ZRHTTPClient::FormFields CustomIntegrationSubmissionViewController::form(const CustomIntegration& integration,
                                                                         const std::string& link,
                                                                         const std::string& email,
                                                                         const std::string& comment) {
    // The version texts join several parts in one field: version, build number in brackets and
    // build type for the program; system, locale in brackets and processor for the platform.
    const auto& setup = ZRApplicationSetup::shared();
    const std::string appVersion = setup.version() + " [" + setup.buildNumber() + "] - " +
                                   std::string(ZRApplicationSetup::name(setup.buildType()));
    const std::string osVersion = VQReportSendingViewController::osVersionString() + " [" +
                                  localeIdentifier() + "] - " + processorKind();
    return {
        {"message", "Sample link: " + link + "\nComment:\n" + comment},
        {"url", link},
        {"error", ""},
        {"app_name", "Lumora 4"},
        {"app_version", appVersion},
        {"os_version", osVersion},
        {"email", email},
        {"type", "Custom Integration Submission"},
        {"attachment", base64(PropertyList(integration.dictionaryRepresentation()).toXML())},
        {"attachment_name", integration.name + ".lci"},
    };
}

// Needs both the agreement and no post under way. It serves as the checkbox's handler and also
// restores the button after an answer, so a tick removed meanwhile is respected.
void CustomIntegrationSubmissionViewController::toggleAgreement() {
    _submissionButton->set_sensitive(_agreementCheckbox->get_active() && !sending_);
}

// Marks and focuses one field. The mark stays until the next submit(), which clears both fields
// before checking them again.
void CustomIntegrationSubmissionViewController::refuse(Gtk::Widget& field) {
    field.add_css_class("error");
    field.error_bell();
    field.grab_focus();
}

void CustomIntegrationSubmissionViewController::submit() {
    if (sending_) {
        return;
    }
    _linkTextField->remove_css_class("error");
    _emailAddressTextField->remove_css_class("error");
    // The checks stop at the first bad field, so the link is reported before the e-mail address
    // and just one field is marked at a time.
    const auto link = linkText(_linkTextField->get_text());
    if (!link) {
        refuse(*_linkTextField);
        return;
    }
    const std::string email = _emailAddressTextField->get_text();
    if (email.empty() || !isValidEmailAddress(email)) {
        refuse(*_emailAddressTextField);
        return;
    }
    const auto fields = form(*integration_, *link, email, _commentTextView->get_buffer()->get_text(true));
    const std::string address = ZRPreferences::shared().get(kSubmissionAddressKey);
    if (!VQSupportDialogWindowController::isAcceptableReportAddress(address)) {
        // Never sent in the clear to a far server.
        ZRLog("Not submitting the integration: its address is not a secure one");
        finish(false);
        return;
    }
    auto request = ZRHTTPClient::Request::postForm(address, fields);
    request.timeout = std::chrono::seconds(20);
    // Set only after the checks have passed: the early returns above leave the form usable, while
    // from here on only the completion clears the flag.
    sending_ = true;
    _submissionButton->set_sensitive(false);
    _cancelButton->set_sensitive(false);
    _progressIndicator->start();
    // The weak pointer watches self_, which dies with the form. Locking it tells whether the form
    // still exists but does not keep it alive.
    std::weak_ptr<CustomIntegrationSubmissionViewController*> weak = self_;
    ZRHTTPClient::shared().start(std::move(request), [weak, email](ZRHTTPClient::Result result) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& sheet = **self;
        // Has to come before toggleAgreement(), which reads the flag and would otherwise leave the
        // submit button disabled.
        sheet.sending_ = false;
        sheet._cancelButton->set_sensitive(true);
        sheet.toggleAgreement();
        sheet._progressIndicator->stop();
        // An answer from the server is not enough: 204 counts as sent, 302 or 500 does not. Only a
        // sent form has its address remembered for next time.
        const bool sent =
            result.ok() && result.response.statusCode >= 200 && result.response.statusCode <= 299;
        if (sent) {
            ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
                preferences.set(VQPreferences::lastEmailAddressUsedKey, std::optional<std::string>(email));
            });
        }
        sheet.finish(sent);
    });
}

void CustomIntegrationSubmissionViewController::finish(bool sent) {
    ZRAlert alert;
    if (sent) {
        alert.setMessageText(Localized("Thank you for the submission!"));
        alert.setInformativeText(Localized("We'll review it as soon as possible!"));
    } else {
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(Localized("Could not post your submission."));
        alert.setInformativeText(Localized("Check your Internet connection and try again."));
    }
    alert.addOKButton();
    // The alert may outlast the form, so its callback looks the form up anew instead of capturing
    // this.
    std::weak_ptr<CustomIntegrationSubmissionViewController*> weak = self_;
    alert.beginSheetModal(&window_, [weak, sent](int) {
        if (auto self = weak.lock(); self && sent) {
            (*self)->cancel();
        }
    });
}

// Also the way out after a successful post. The handler is moved out of the member before it is
// called, so it runs at most once per setting, and it may destroy the form: the running function
// is a local and no member is touched afterwards.
void CustomIntegrationSubmissionViewController::cancel() {
    window_.set_visible(false);
    if (auto handler = std::exchange(dismissHandler_, nullptr)) {
        handler();
    }
}
