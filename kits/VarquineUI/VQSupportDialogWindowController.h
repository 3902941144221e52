#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarquineUI/VQSettingsWarningProvider.h"
#include "VarquineUI/VQUpdateProvider.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/ZRObject.h"
#include "ZRCore/ZRPreferenceKey.h"

class VQDefaultVacationWarningViewController;

// A half-open span of time: from start up to, not including, end.
struct VQDateRange {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;

    bool contains(std::chrono::system_clock::time_point moment) const {
        return start <= moment && moment < end;
    }

    // The moment's date in the user's short format, without the time.
    static std::string shortDateString(std::chrono::system_clock::time_point moment);
    // A moment of the local calendar; nothing for a date that does not exist.
    static std::optional<std::chrono::system_clock::time_point> date(int day, int month, int year,
                                                                     int hour = 0, int minute = 0,
                                                                     int second = 0);
};

// One pane of the support dialog that composes a report; applications derive
// their panes from it.
class VQReportSendingViewController : public virtual ZRObject {
public:
    ~VQReportSendingViewController() override = default;

    // How the dialog names and selects the pane.
    virtual std::string paneIdentifier() const = 0;
    virtual std::string title() const = 0;
    // A line the dialog shows above the pane's form; empty for none.
    virtual std::string explanation() const { return {}; }
    // Panes that only point somewhere send nothing.
    virtual bool sendsReports() const { return true; }
    // The report's text: the user's message with what the pane adds.
    virtual std::string reportMessage() const { return message_; }
    // The user's own text.
    const std::string& userMessage() const { return message_; }
    void setReportMessage(std::string message) { message_ = std::move(message); }

    // A pane with a form of its own: the dialog shows it in place of its
    // e-mail and message fields, and its Send button calls send().
    virtual Gtk::Widget* paneView() { return nullptr; }
    virtual void send() {}
    // Each time the dialog comes on screen with this pane, or switches to it on screen.
    virtual void viewDidAppear() {}
    // Empties what the user wrote.
    virtual void clear();

    // What reports say of the program and the system.
    static std::string appVersionString();
    static std::string osVersionString();

protected:
    // The dialog's Send and Close buttons and its spinner.
    static Gtk::Button& sendButton();
    static Gtk::Button& cancelButton();
    static Gtk::Spinner& progressIndicator();

    // The e-mail and message fields of the pane's own form; set by the pane.
    Gtk::Entry* _emailField = nullptr;
    Gtk::TextView* _messageView = nullptr;
    std::string emailText() const;
    std::string messageText() const;
    // True when the field may go; otherwise the dialog tells the user why.
    bool checkEmail();
    bool checkMessage();
    // Posts the fields, form-encoded, to the address (https; http only to a
    // loopback address) and tells the user how it went; the completion runs on
    // the main queue, always after the call, with true on success.
    void sendContent(const ZRHTTPClient::FormFields& fields, const std::string& address,
                     std::function<void(bool sent)> completionHandler);

private:
    std::string message_;
};

// The support dialog: the panes of supportControllers, one of them on screen,
// with the settings that may cause problems, a notice while support is on
// vacation, and a form that sends the pane's report with the application's
// state to the support service.
//
// Reports are form-encoded HTTPS posts to kReportAddressKey (plain http only
// to a loopback address) with the fields "application", "version", "pane",
// "email", "message", "state" and "preferences". Made on first use, kept for
// the run; closing hides it. Main thread only.
class VQSupportDialogWindowController {
public:
    static inline const ZRPreferenceKey<std::string> kReportAddressKey{
        "VQSupportReportURL", "https://support.quenbright.com/lumora/report"};
    // A report's message is at most this long.
    static constexpr std::size_t kMaximumMessageLength = 64 * 1024;

    static VQSupportDialogWindowController& shared();

    using Pane = std::shared_ptr<VQReportSendingViewController>;
    const std::vector<Pane>& supportControllers() const { return supportControllers_; }
    void setSupportControllers(std::vector<Pane> controllers);

    // The pane on screen; the first one until another is chosen.
    VQReportSendingViewController* selectedController() const;
    void selectController(VQReportSendingViewController* controller);

    // Held weakly: a provider that is destroyed reads as none.
    VQUpdateProvider* updateProvider() const { return updateProvider_.get(); }
    void setUpdateProvider(VQUpdateProvider* provider);
    VQSettingsWarningProvider* settingsWarningsProvider() const { return settingsWarningsProvider_.get(); }
    void setSettingsWarningsProvider(VQSettingsWarningProvider* provider);
    // The provider's warnings now; none without a provider.
    std::vector<VQSettingsWarning> settingsWarnings() const;

    // While support is on vacation the dialog says so.
    const std::optional<VQDateRange>& knownVacationDateRange() const { return vacationRange_; }
    void setKnownVacationDateRange(std::optional<VQDateRange> range);
    using VacationWarningFactory =
        std::function<std::unique_ptr<VQDefaultVacationWarningViewController>(const VQDateRange&)>;
    // Makes the application's own notice instead of the default one.
    void setCustomVacationWarningViewControllerClass(VacationWarningFactory factory);
    // The notice for the moment: nothing outside the known range.
    std::unique_ptr<VQDefaultVacationWarningViewController> makeVacationWarning(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

    // Shows the dialog, as a sheet of the window when it is given and
    // visible, on the pane when one is given, with the message when it is not
    // empty.
    void showSheetDialog(Gtk::Window* from, VQReportSendingViewController* showingController,
                         std::string_view withMessage);

    // The dialog, made now when it was not yet.
    Gtk::Window& window();
    bool isShown() const { return window_ && window_->get_visible(); }
    // What the dialog shows, for tests and the report.
    std::string shownMessage() const;
    void close();

    // ---- Sending ----
    struct Report {
        std::string paneIdentifier;
        std::string email;
        std::string message;
    };
    // What keeps the report from being sent, for the user; nothing when it may go.
    static std::optional<std::string> problemWithReport(const Report& report);
    // https anywhere; http only to 127.0.0.1, ::1 and localhost.
    static bool isAcceptableReportAddress(std::string_view address);
    // The fields of the post: the report with the application's state items
    // and preferences as the application describes them.
    static ZRHTTPClient::FormFields formFields(const Report& report);
    // Nothing on success, else what to tell the user. The completion runs on
    // the main queue, always after the call.
    using SendCompletion = std::function<void(std::optional<std::string> failure)>;
    void sendReport(const Report& report, SendCompletion completion);
    // The client the reports go through (the shared one unless set).
    void setHTTPClient(ZRHTTPClient* client) { client_ = client; }
    // Posts the fields to the address; nothing on success, else what to tell
    // the user. The completion runs on the main queue, always after the call.
    void postForm(const std::string& address, const ZRHTTPClient::FormFields& fields,
                  SendCompletion completion);
    // The line under the form that tells how sending went.
    void setStatusText(const std::string& text);
    // Presses Send as the user does.
    void pressSend();

    // The form of the dialog, for tests: fills it and presses Send.
    void sendFromDialog(std::string email, std::string message);
    // What the form says about the last sending.
    std::string statusText() const;

    VQSupportDialogWindowController(const VQSupportDialogWindowController&) = delete;
    VQSupportDialogWindowController& operator=(const VQSupportDialogWindowController&) = delete;

private:
    VQSupportDialogWindowController();
    ~VQSupportDialogWindowController();
    void update();
    void updateWarnings();
    void send();

    std::vector<Pane> supportControllers_;
    ZRWeakReference<VQReportSendingViewController> selected_;
    std::string message_;
    ZRWeakReference<VQUpdateProvider> updateProvider_;
    ZRWeakReference<VQSettingsWarningProvider> settingsWarningsProvider_;
    std::optional<VQDateRange> vacationRange_;
    VacationWarningFactory vacationFactory_;
    std::unique_ptr<VQDefaultVacationWarningViewController> vacationWarning_;
    ZRHTTPClient* client_ = nullptr;
    bool sending_ = false;
    friend class VQReportSendingViewController;

    std::unique_ptr<Gtk::Window> window_;
    Gtk::DropDown* paneChooser_ = nullptr;
    Gtk::Box* vacationBox_ = nullptr;
    Gtk::Box* warningsBox_ = nullptr;
    Gtk::Label* paneLabel_ = nullptr;
    Gtk::Label* explanationLabel_ = nullptr;
    Gtk::Label* messageLabel_ = nullptr;
    Gtk::Box* formBox_ = nullptr;
    Gtk::Box* paneBox_ = nullptr;
    Gtk::Button* closeButton_ = nullptr;
    Gtk::Spinner* spinner_ = nullptr;
    Gtk::Entry* emailEntry_ = nullptr;
    Gtk::TextView* messageView_ = nullptr;
    Gtk::Label* statusLabel_ = nullptr;
    Gtk::Button* sendButton_ = nullptr;
    Gtk::Button* helpButton_ = nullptr;
    Gtk::Button* updatesButton_ = nullptr;
    bool updatingChooser_ = false;
};
