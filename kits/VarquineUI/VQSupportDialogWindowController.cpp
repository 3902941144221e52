/*
 * Runs the support dialog and the helpers its panes call. Setters change the state and call
 * update(), which redraws from selectedController() once window() has built the widgets. Send goes
 * through pressSend(), either to a pane with its own view or to the dialog's form, where send()
 * checks, composes and passes the report to sendReport(). That path and a pane's sendContent()
 * meet in postForm(), which checks the address before posting. The sending_ flag guards the
 * dialog's own form, and results come back through completions that write the status line.
 */
#include "VarquineUI/VQSupportDialogWindowController.h"

#include <glib.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>

#include <algorithm>

#include "VarquineUI/VQPreferences.h"
#include "VarquineUI/VQSupportPanes.h"
#include "VarquineUI/VQUpdateProvider.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"

namespace {

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

void removeChildren(Gtk::Box& box) {
    // The first child is fetched anew on each turn, because removing a managed widget can destroy
    // it and a saved sibling pointer would be harder to keep valid.
    while (auto* child = box.get_first_child()) {
        box.remove(*child);
    }
}

}  // namespace

VQSupportDialogWindowController& VQSupportDialogWindowController::shared() {
    // The instance is never deleted, so signal handlers and completions that capture this stay
    // valid for the whole run.
    static auto* controller = new VQSupportDialogWindowController();
    return *controller;
}

VQSupportDialogWindowController::VQSupportDialogWindowController() = default;
// Defined here because the header only forward-declares the vacation notice type, and the
// unique_ptr member needs the complete type to delete it.
VQSupportDialogWindowController::~VQSupportDialogWindowController() = default;

void VQSupportDialogWindowController::setSupportControllers(std::vector<Pane> controllers) {
    supportControllers_ = std::move(controllers);
    // selectedController() already falls back to the first pane, so the remembered choice is
    // dropped only when the new list yields no pane at all.
    if (!selectedController()) {
        selected_.reset();
    }
    update();
}

// The remembered pane counts only while it is alive and still listed. With panes A and B and B
// selected, a new list of A and C gives A; an empty list gives null.
VQReportSendingViewController* VQSupportDialogWindowController::selectedController() const {
    auto* selected = selected_.get();
    const bool listed = std::any_of(supportControllers_.begin(), supportControllers_.end(),
                                    [&](const Pane& pane) { return pane.get() == selected; });
    if (selected && listed) {
        return selected;
    }
    return supportControllers_.empty() ? nullptr : supportControllers_.front().get();
}

// Compares the effective pane before and after, not the argument. Passing null or an unlisted pane
// therefore falls back to the first one, and viewDidAppear() runs only if that really changes what
// a visible dialog shows.
void VQSupportDialogWindowController::selectController(VQReportSendingViewController* controller) {
    auto* before = selectedController();
    selected_ = controller;
    update();
    auto* after = selectedController();
    if (after && after != before && isShown()) {
        after->viewDidAppear();
    }
}

void VQSupportDialogWindowController::setUpdateProvider(VQUpdateProvider* provider) {
    updateProvider_ = provider;
    update();
}

void VQSupportDialogWindowController::setSettingsWarningsProvider(VQSettingsWarningProvider* provider) {
    settingsWarningsProvider_ = provider;
    update();
}

std::vector<VQSettingsWarning> VQSupportDialogWindowController::settingsWarnings() const {
    auto* provider = settingsWarningsProvider();
    return provider ? provider->potentiallyMisconfiguredSettings() : std::vector<VQSettingsWarning>{};
}

void VQSupportDialogWindowController::setKnownVacationDateRange(std::optional<VQDateRange> range) {
    vacationRange_ = range;
    vacationWarning_.reset();
    update();
}

void VQSupportDialogWindowController::setCustomVacationWarningViewControllerClass(
    VacationWarningFactory factory) {
    vacationFactory_ = std::move(factory);
    vacationWarning_.reset();
    update();
}

// Returns null outside the range or without one. A factory, when set, replaces the default notice
// completely, and update() hides the box if the factory returns null.
std::unique_ptr<VQDefaultVacationWarningViewController> VQSupportDialogWindowController::makeVacationWarning(
    std::chrono::system_clock::time_point now) const {
    if (!vacationRange_ || !vacationRange_->contains(now)) {
        return nullptr;
    }
    if (vacationFactory_) {
        return vacationFactory_(*vacationRange_);
    }
    return std::make_unique<VQDefaultVacationWarningViewController>(*vacationRange_);
}

// ---- The window ----

Gtk::Window& VQSupportDialogWindowController::window() {
    // window_ is assigned before the closing update(), so a pane whose paneView() asks for
    // sendButton() during that update gets this window back instead of starting a second build.
    if (window_) {
        return *window_;
    }
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title(Localized("Contact Support"));
    window_->set_default_size(520, 460);
    // Closing hides the window rather than destroying it, which keeps the form's contents and the
    // raw widget pointers in the members usable.
    window_->set_hide_on_close(true);
    window_->set_titlebar(*Gtk::make_managed<Gtk::HeaderBar>());
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(24);

    // Managed widgets belong to the container they are added to. The members are non-owning
    // pointers that live as long as window_ keeps its children.
    paneChooser_ = Gtk::make_managed<Gtk::DropDown>();
    paneChooser_->property_selected().signal_changed().connect([this] {
        // update() changes the chooser itself; without this check those changes would come back
        // here as if the user had picked a pane.
        if (updatingChooser_) {
            return;
        }
        const auto index = paneChooser_->get_selected();
        // With nothing selected GTK reports the largest guint value, which this bound also
        // rejects.
        if (index < supportControllers_.size()) {
            selectController(supportControllers_[index].get());
        }
    });
    vacationBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    warningsBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    paneLabel_ = Gtk::make_managed<Gtk::Label>();
    paneLabel_->add_css_class("title-3");
    paneLabel_->set_halign(Gtk::Align::START);
    explanationLabel_ = Gtk::make_managed<Gtk::Label>();
    explanationLabel_->set_wrap(true);
    explanationLabel_->set_halign(Gtk::Align::FILL);
    explanationLabel_->set_xalign(0);
    // Wrapped at the dialog's width, not at the shortest line it could take.
    explanationLabel_->set_max_width_chars(80);
    messageLabel_ = Gtk::make_managed<Gtk::Label>();
    messageLabel_->set_wrap(true);
    messageLabel_->set_halign(Gtk::Align::START);
    messageLabel_->set_selectable(true);

    paneBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    paneBox_->set_vexpand(true);
    formBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    emailEntry_ = Gtk::make_managed<Gtk::Entry>();
    emailEntry_->set_placeholder_text(Localized("Your e-mail address, for the answer"));
    emailEntry_->set_input_purpose(Gtk::InputPurpose::EMAIL);
    messageView_ = Gtk::make_managed<Gtk::TextView>();
    messageView_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_child(*messageView_);
    scroller->set_vexpand(true);
    scroller->set_min_content_height(140);
    auto* sentAlong = Gtk::make_managed<Gtk::Label>(
        Localized("A summary of your settings and of Lumora's state is sent along with your message."));
    sentAlong->set_wrap(true);
    sentAlong->set_halign(Gtk::Align::START);
    sentAlong->add_css_class("dim-label");
    statusLabel_ = Gtk::make_managed<Gtk::Label>();
    statusLabel_->set_wrap(true);
    statusLabel_->set_halign(Gtk::Align::START);
    formBox_->append(*emailEntry_);
    formBox_->append(*scroller);
    formBox_->append(*sentAlong);
    formBox_->append(*statusLabel_);
    formBox_->set_vexpand(true);

    helpButton_ = Gtk::make_managed<Gtk::Button>(Localized("Open Help"));
    helpButton_->set_halign(Gtk::Align::START);
    helpButton_->signal_clicked().connect([this] {
        // The type is tested at the click, since the selected pane may have changed after the
        // button was built.
        if (auto* help = dynamic_cast<VQShowHelpSupportViewController*>(selectedController())) {
            help->showHelp();
        }
    });

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    updatesButton_ = Gtk::make_managed<Gtk::Button>(Localized("Check for Updates"));
    updatesButton_->signal_clicked().connect([this] {
        // The provider is held weakly, so it is looked up again on each click and may be gone by
        // then.
        if (auto* provider = updateProvider()) {
            provider->checkForUpdates(this);
        }
    });
    // An empty box that takes the spare width, pushing the spinner, Close and Send to the far end
    // of the row.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    spinner_ = Gtk::make_managed<Gtk::Spinner>();
    // The dialog places the spinner but does not switch it on; panes reach it through
    // progressIndicator().
    spinner_->set_visible(false);
    closeButton_ = Gtk::make_managed<Gtk::Button>(Localized("Close"));
    closeButton_->signal_clicked().connect([this] { close(); });
    sendButton_ = Gtk::make_managed<Gtk::Button>(Localized("Send"));
    sendButton_->add_css_class("suggested-action");
    sendButton_->signal_clicked().connect([this] { pressSend(); });
    buttons->append(*updatesButton_);
    buttons->append(*spacer);
    buttons->append(*spinner_);
    buttons->append(*closeButton_);
    buttons->append(*sendButton_);

    // The order of this list is the order from top to bottom. Parts that do not apply to the
    // current pane stay in the box and are hidden by update().
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
             paneChooser_, vacationBox_, warningsBox_, paneLabel_, explanationLabel_, messageLabel_, paneBox_,
             formBox_, helpButton_, buttons}) {
        box->append(*widget);
    }
    window_->set_child(*box);
    // Calls to update() made before this point returned early, so this one brings in the panes,
    // providers and dates set before the window existed.
    update();
    return *window_;
}

void VQSupportDialogWindowController::showSheetDialog(Gtk::Window* from,
                                                      VQReportSendingViewController* showingController,
                                                      std::string_view withMessage) {
    // Must come first: the lines below use messageView_ and statusLabel_, which are null until the
    // window is built.
    Gtk::Window& dialog = window();
    if (showingController) {
        selected_ = showingController;
    }
    message_ = std::string(withMessage);
    // Loads the pane's stored user text into the dialog's form. A pane with its own view manages
    // its own fields and is left alone.
    if (auto* pane = selectedController(); pane && !pane->paneView()) {
        messageView_->get_buffer()->set_text(pane->userMessage());
    }
    statusLabel_->set_text("");
    update();
    // A hidden parent counts as none. The parent left over from an earlier showing is then
    // cleared, and the dialog is modal only when it has a parent.
    const bool sheet = from && from->get_visible();
    if (sheet) {
        dialog.set_transient_for(*from);
    } else {
        dialog.unset_transient_for();
    }
    dialog.set_modal(sheet);
    ZRApplication::shared().addWindow(dialog);
    dialog.present();
    // Runs after present(), so the pane finds the dialog on screen, for instance when it wants to
    // move the focus.
    if (auto* pane = selectedController()) {
        pane->viewDidAppear();
    }
}

// The message given to showSheetDialog() takes precedence; without one this is the selected pane's
// composed report text.
std::string VQSupportDialogWindowController::shownMessage() const {
    if (!message_.empty()) {
        return message_;
    }
    auto* pane = selectedController();
    return pane ? pane->reportMessage() : std::string();
}

std::string VQSupportDialogWindowController::statusText() const {
    return statusLabel_ ? std::string(statusLabel_->get_text()) : std::string();
}

// Only hides the dialog. A report under way continues, and its completion still resets sending_
// and writes the status line.
void VQSupportDialogWindowController::close() {
    if (window_) {
        window_->set_visible(false);
    }
}

void VQSupportDialogWindowController::update() {
    // The label stands for the whole set of widgets: setters may be called before window(), and
    // then there is nothing to redraw yet.
    if (!paneLabel_) {
        return;
    }
    auto* pane = selectedController();
    // The flag has to cover both set_model() and set_selected(), because a new model can move the
    // selection to the first entry and would otherwise switch panes.
    updatingChooser_ = true;
    std::vector<Glib::ustring> titles;
    guint selected = 0;
    for (std::size_t i = 0; i < supportControllers_.size(); ++i) {
        titles.push_back(supportControllers_[i]->title());
        if (supportControllers_[i].get() == pane) {
            selected = static_cast<guint>(i);
        }
    }
    paneChooser_->set_model(Gtk::StringList::create(titles));
    paneChooser_->set_selected(selected);
    paneChooser_->set_visible(titles.size() > 1);
    updatingChooser_ = false;

    paneLabel_->set_text(pane ? pane->title() : Localized("Contact Support"));
    const std::string explanation = pane ? pane->explanation() : std::string();
    explanationLabel_->set_text(explanation);
    explanationLabel_->set_visible(!explanation.empty());
    messageLabel_->set_text(message_);
    messageLabel_->set_visible(!message_.empty());
    const bool sends = pane && pane->sendsReports();
    Gtk::Widget* own = pane ? pane->paneView() : nullptr;
    // The view is swapped only when it differs, since taking it out and putting it back on every
    // update would disturb the focus in the pane's fields.
    if (paneBox_->get_first_child() != own) {
        removeChildren(*paneBox_);
        if (own) {
            paneBox_->append(*own);
        }
    }
    paneBox_->set_visible(own != nullptr);
    // A reporting pane uses either the dialog's form or its own view, not both, while the Send
    // button serves the two cases.
    formBox_->set_visible(sends && !own);
    sendButton_->set_visible(sends);
    // With its own view the pane controls the button through sendButton(), so update() leaves its
    // state alone. For the dialog's form it is disabled while a report is under way.
    if (!own) {
        sendButton_->set_sensitive(!sending_);
    }
    helpButton_->set_visible(dynamic_cast<VQShowHelpSupportViewController*>(pane) != nullptr);
    updatesButton_->set_visible(updateProvider() != nullptr);

    removeChildren(*vacationBox_);
    // Made anew on each update, so the range is compared with the current time. A dialog left open
    // keeps its notice until something calls update().
    vacationWarning_ = makeVacationWarning();
    if (vacationWarning_) {
        vacationBox_->append(vacationWarning_->view());
    }
    vacationBox_->set_visible(vacationWarning_ != nullptr);
    updateWarnings();
}

// Asks the provider again on each update and rebuilds all rows, so a setting corrected in the
// meantime drops out of the list.
void VQSupportDialogWindowController::updateWarnings() {
    removeChildren(*warningsBox_);
    const auto warnings = settingsWarnings();
    warningsBox_->set_visible(!warnings.empty());
    if (warnings.empty()) {
        return;
    }
    auto* heading = Gtk::make_managed<Gtk::Label>(Localized("These settings may be the cause of problems:"));
    heading->set_halign(Gtk::Align::START);
    heading->add_css_class("heading");
    warningsBox_->append(*heading);
    for (const auto& warning : warnings) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        auto* title = Gtk::make_managed<Gtk::Label>(warning.title);
        title->set_halign(Gtk::Align::START);
        title->add_css_class("heading");
        auto* message = Gtk::make_managed<Gtk::Label>(warning.message);
        message->set_halign(Gtk::Align::START);
        message->set_wrap(true);
        message->set_xalign(0);
        texts->append(*title);
        texts->append(*message);
        auto* show = Gtk::make_managed<Gtk::Button>(Localized("Show"));
        show->set_valign(Gtk::Align::CENTER);
        // The identifier is captured by value because the warnings vector is local and gone by the
        // time the button is clicked.
        show->signal_clicked().connect([pane = warning.paneIdentifier] {
            if (auto* preferences = ZRPreferencePanesWindowController::shared()) {
                preferences->selectPane(pane);
                preferences->showWindow();
            }
        });
        row->append(*texts);
        row->append(*show);
        warningsBox_->append(*row);
    }
}

// ---- Sending ----

std::optional<std::string> VQSupportDialogWindowController::problemWithReport(const Report& report) {
    const std::string email = ZRString::trimmingWhitespaceAndNewlines(report.email);
    const auto at = email.find('@');
    const bool plausible = !email.empty() && email.size() <= 254 && at != std::string::npos && at > 0 &&
                           at == email.rfind('@') && email.find('.', at) != std::string::npos &&
                           email.back() != '.' &&
                           std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' '; });
    if (!plausible) {
        return Localized("Please enter your e-mail address, so that support can answer you.");
    }
    if (ZRString::trimmingWhitespaceAndNewlines(report.message).empty()) {
        return Localized("Please describe the problem.");
    }
    // size() counts bytes, not characters, so text outside ASCII reaches the limit sooner. Exactly
    // 65536 bytes still pass.
    if (report.message.size() > kMaximumMessageLength) {
        return Localized("The message is too long.");
    }
    return std::nullopt;
}

bool VQSupportDialogWindowController::isAcceptableReportAddress(std::string_view address) {
    auto url = URL::fromString(address);
    if (!url || !url->host() || url->host()->empty()) {
        return false;
    }
    return url->scheme() == "https" || (url->scheme() == "http" && isLoopbackHost(*url->host()));
}

// A missing state provider or missing preferences leave their text empty, but the field is still
// in the post, so the set of field names stays the same.
ZRHTTPClient::FormFields VQSupportDialogWindowController::formFields(const Report& report) {
    const auto& setup = ZRApplicationSetup::shared();
    std::string state;
    if (auto provider = setup.applicationStateProvider()) {
        for (const auto& item : provider->stateItems()) {
            state += item.description() + "\n";
        }
    }
    std::string preferences;
    if (auto reflectable = ZRPreferences::shared().reflectablePreferences()) {
        preferences = PropertyList(reflectable->dictionaryRepresentation()).toXML();
    }
    return {
        {"application", setup.applicationIdentifier()},
        {"version", setup.versionDescription()},
        {"pane", report.paneIdentifier},
        {"email", ZRString::trimmingWhitespaceAndNewlines(report.email)},
        {"message", report.message},
        {"state", state},
        {"preferences", preferences},
    };
}

void VQSupportDialogWindowController::sendReport(const Report& report, SendCompletion completion) {
    // Takes a copy of the completion, which lets the last line move the original. Going through
    // the main queue means a refused report also answers after the call has returned, as a posted
    // one does.
    const auto finish = [completion](std::optional<std::string> failure) {
        DispatchQueue::main().async([completion, failure] { completion(failure); });
    };
    if (auto problem = problemWithReport(report)) {
        finish(problem);
        return;
    }
    postForm(ZRPreferences::shared().get(kReportAddressKey), formFields(report), std::move(completion));
}

void VQSupportDialogWindowController::postForm(const std::string& address,
                                               const ZRHTTPClient::FormFields& fields,
                                               SendCompletion completion) {
    // Checked here rather than in sendReport(), because sendContent() comes straight to this
    // method with an address chosen by the pane.
    if (!isAcceptableReportAddress(address)) {
        ZRLog("Not sending the support report: its address is not a secure one");
        DispatchQueue::main().async([completion] {
            completion(Localized("The support service's address is not secure; nothing was sent."));
        });
        return;
    }
    // client_ is a plain pointer that this class does not own; whoever sets it must keep it alive
    // while it is in use.
    ZRHTTPClient& client = client_ ? *client_ : ZRHTTPClient::shared();
    auto request = ZRHTTPClient::Request::postForm(address, fields);
    request.timeout = std::chrono::seconds(30);
    client.start(std::move(request), [completion](ZRHTTPClient::Result result) {
        // Covers requests that got no usable reply. The log receives the detailed error and the
        // user the shorter text.
        if (!result.ok()) {
            ZRLog("The support report could not be sent: " + result.error->detail);
            completion(ZRString::replacingOccurrences(Localized("The report could not be sent: %@"), "%@",
                                                      result.error->text));
            return;
        }
        const long status = result.response.statusCode;
        // A reply alone is not success: 204 passes, but 302 or 500 is reported as a refusal. The
        // %li in the text is replaced as a plain string, so translations must keep it exactly.
        if (status < 200 || status >= 300) {
            ZRLog("The support service refused the report with status " + std::to_string(status));
            completion(ZRString::replacingOccurrences(
                Localized(
                    "The support service did not take the report (status %li). Please try again later."),
                "%li", std::to_string(status)));
            return;
        }
        completion(std::nullopt);
    });
}

void VQSupportDialogWindowController::setStatusText(const std::string& text) {
    // Builds the window if needed, since a pane may report a status before the dialog was ever
    // shown.
    window();
    statusLabel_->set_text(text);
}

void VQSupportDialogWindowController::pressSend() {
    auto* pane = selectedController();
    // Having its own view is what decides who sends: such a pane reads its own fields, any other
    // relies on the dialog's form.
    if (pane && pane->paneView()) {
        pane->send();
        return;
    }
    send();
}

void VQSupportDialogWindowController::send() {
    auto* pane = selectedController();
    // sending_ stops a second send while the first is unanswered, including one that does not come
    // from the disabled button.
    if (!pane || !pane->sendsReports() || sending_) {
        return;
    }
    const std::string text = messageView_->get_buffer()->get_text();
    Report report{pane->paneIdentifier(), emailEntry_->get_text(), text};
    // The user's own text is checked before the pane adds to it, so an empty message is caught
    // even when the pane's additions would fill it.
    if (auto problem = problemWithReport(report)) {
        statusLabel_->set_text(*problem);
        return;
    }
    // The pane stores the raw text first, and reportMessage() then returns it with any additions.
    // sendReport() checks the result again, so the additions count towards the length limit.
    pane->setReportMessage(text);
    report.message = pane->reportMessage();
    // Set before update(), which reads it to disable the Send button.
    sending_ = true;
    statusLabel_->set_text(Localized("Sending…"));
    update();
    // The pane is captured weakly because it may be destroyed before the answer arrives; the
    // controller itself lives for the whole run.
    sendReport(report, [this, pane = ZRWeakReference<VQReportSendingViewController>(pane)](
                           std::optional<std::string> failure) {
        sending_ = false;
        // The text is cleared only on success. After a failure it stays in the form and in the
        // pane, ready for another try.
        if (!failure) {
            if (auto* sent = pane.get()) {
                sent->setReportMessage({});
            }
            messageView_->get_buffer()->set_text("");
        }
        statusLabel_->set_text(failure.value_or(Localized("Thank you! Your report was sent.")));
        update();
    });
}

void VQSupportDialogWindowController::sendFromDialog(std::string email, std::string message) {
    window();
    emailEntry_->set_text(email);
    messageView_->get_buffer()->set_text(message);
    send();
}

// ---- What panes use of the dialog ----

void VQReportSendingViewController::clear() {
    // The stored text and the field are separate copies, so both are emptied; panes without their
    // own field have just the first.
    message_.clear();
    if (_messageView) {
        _messageView->get_buffer()->set_text("");
    }
}

std::string VQReportSendingViewController::appVersionString() {
    return ZRApplicationSetup::shared().versionDescription();
}

std::string VQReportSendingViewController::osVersionString() {
    // Found by its title, so this text must match the one the state provider uses. Without a match
    // the result is empty.
    for (const auto& item : ZRBasicApplicationStateProvider().stateItems()) {
        if (item.title == "Operating System") {
            return item.value;
        }
    }
    return {};
}

Gtk::Button& VQReportSendingViewController::sendButton() {
    auto& dialog = VQSupportDialogWindowController::shared();
    // The buttons and the spinner exist only once the window is built, so each of these accessors
    // makes sure of that before dereferencing.
    dialog.window();
    return *dialog.sendButton_;
}

Gtk::Button& VQReportSendingViewController::cancelButton() {
    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.window();
    return *dialog.closeButton_;
}

Gtk::Spinner& VQReportSendingViewController::progressIndicator() {
    auto& dialog = VQSupportDialogWindowController::shared();
    dialog.window();
    return *dialog.spinner_;
}

std::string VQReportSendingViewController::emailText() const {
    return _emailField ? std::string(_emailField->get_text()) : std::string();
}

std::string VQReportSendingViewController::messageText() const {
    // The pane's own field wins when there is one; otherwise this is the text last stored with
    // setReportMessage().
    return _messageView ? std::string(_messageView->get_buffer()->get_text()) : message_;
}

bool VQReportSendingViewController::checkEmail() {
    // Judged as the dialog judges its own form, with a message that passes.
    auto problem = VQSupportDialogWindowController::problemWithReport({paneIdentifier(), emailText(), "-"});
    if (problem) {
        VQSupportDialogWindowController::shared().setStatusText(*problem);
        // The focus moves to the field at fault, so the user can correct it right after reading
        // the status line.
        if (_emailField) {
            _emailField->grab_focus();
        }
    }
    return !problem;
}

bool VQReportSendingViewController::checkMessage() {
    // The fixed address passes the test, so whatever problem comes back concerns the message.
    auto problem = VQSupportDialogWindowController::problemWithReport(
        {paneIdentifier(), "someone@example.com", messageText()});
    if (problem) {
        VQSupportDialogWindowController::shared().setStatusText(*problem);
        if (_messageView) {
            _messageView->grab_focus();
        }
    }
    return !problem;
}

// Does not check the fields or touch sending_: the pane calls checkEmail() and checkMessage()
// beforehand and disables sendButton() itself if a second press must be blocked.
void VQReportSendingViewController::sendContent(const ZRHTTPClient::FormFields& fields,
                                                const std::string& address,
                                                std::function<void(bool sent)> completionHandler) {
    auto& dialog = VQSupportDialogWindowController::shared();
    // Read now, because the user may edit the field before the answer arrives. The completion
    // captures this copy and not the pane, which may be gone by then.
    const std::string email = ZRString::trimmingWhitespaceAndNewlines(emailText());
    dialog.setStatusText(Localized("Sending…"));
    dialog.postForm(
        address, fields,
        [email, completionHandler = std::move(completionHandler)](std::optional<std::string> failure) {
            auto& dialog = VQSupportDialogWindowController::shared();
            // The address is remembered only after a successful post, and an empty one does not
            // overwrite the stored one.
            if (!failure && !email.empty()) {
                ZRPreferences::shared().set(VQPreferences::lastEmailAddressUsedKey,
                                            std::optional<std::string>(email));
            }
            dialog.setStatusText(failure.value_or(Localized("Thank you! Your report was sent.")));
            // Runs after the status text is set, so the pane's handler can replace that text with
            // its own. An empty handler is allowed.
            if (completionHandler) {
                completionHandler(!failure);
            }
        });
}
