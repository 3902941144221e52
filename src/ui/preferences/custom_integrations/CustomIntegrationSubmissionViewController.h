#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/ZRPreferenceKey.h"

// The sheet that sends an integration to the maker for review: a sample link,
// the user's e-mail address, a comment and an agreement; the integration goes
// along as its .lci bytes, Base64-encoded, in a form-encoded POST to the
// support service's report endpoint (a setting; https, or http to a loopback
// address only). Main thread only.
class CustomIntegrationSubmissionViewController {
public:
    static inline const ZRPreferenceKey<std::string> kSubmissionAddressKey{
        "CustomIntegrationSubmissionURL", "https://support.quenbright.com/support/report/lumora_url/"};

    explicit CustomIntegrationSubmissionViewController(std::shared_ptr<CustomIntegration> integration);
    ~CustomIntegrationSubmissionViewController();
    CustomIntegrationSubmissionViewController(const CustomIntegrationSubmissionViewController&) = delete;
    CustomIntegrationSubmissionViewController& operator=(const CustomIntegrationSubmissionViewController&) =
        delete;

    // The fields of the post, every one present.
    static ZRHTTPClient::FormFields form(const CustomIntegration& integration, const std::string& link,
                                         const std::string& email, const std::string& comment);
    // The link as it is sent, or nothing when the text forms no URL.
    static std::optional<std::string> linkText(const std::string& text);
    static bool isValidEmailAddress(const std::string& text);

    const CustomIntegration& integration() const { return *integration_; }
    Gtk::Window& window() { return window_; }
    Gtk::Entry& linkField() { return *_linkTextField; }
    Gtk::Entry& emailField() { return *_emailAddressTextField; }
    Gtk::TextView& commentView() { return *_commentTextView; }
    Gtk::CheckButton& agreementCheckbox() { return *_agreementCheckbox; }
    Gtk::Button& submissionButton() { return *_submissionButton; }
    Gtk::Button& cancelButton() { return *_cancelButton; }
    bool isSending() const { return sending_; }

    void submit();
    void cancel();
    void toggleAgreement();
    // Runs once the sheet has gone (cancelled, or sent).
    void setDismissHandler(std::function<void()> handler) { dismissHandler_ = std::move(handler); }

private:
    void refuse(Gtk::Widget& field);
    void finish(bool sent);

    std::shared_ptr<CustomIntegration> integration_;
    Gtk::Window window_;
    Gtk::CheckButton* _agreementCheckbox = nullptr;
    Gtk::Button* _cancelButton = nullptr;
    Gtk::TextView* _commentTextView = nullptr;
    Gtk::Entry* _emailAddressTextField = nullptr;
    Gtk::Entry* _linkTextField = nullptr;
    Gtk::Spinner* _progressIndicator = nullptr;
    Gtk::Button* _submissionButton = nullptr;
    std::function<void()> dismissHandler_;
    bool sending_ = false;
    // The post's completion holds this weakly: a sheet gone meanwhile hears nothing.
    std::shared_ptr<CustomIntegrationSubmissionViewController*> self_;
};
