#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"

// The "Report a Link" pane of the support dialog: the link that does not
// download, the error the user saw, whether the site needs an account, a
// message and an optional file. It checks all of it, makes sure Lumora is up
// to date, shows the user the whole report and posts it to the support
// service's URL-report endpoint.
//
// One instance lives for the run (the launch makes it); main thread only.
class ZRURLReportingController : public VQReportSendingViewController {
public:
    static constexpr const char* kPaneIdentifier = "ZRURLReportingController";
    static constexpr const char* kNibName = "ZRURLReportingController";
    static inline const ZRPreferenceKey<std::string> kReportAddressKey{
        "ZRURLReportAddress", "https://support.quenbright.com/support/report/lumora_url/"};
    // Larger files are refused: a report is no file transfer.
    static constexpr std::uintmax_t kMaximumAttachmentSize = 8 * 1024 * 1024;

    enum class UpdateCheckResult { noUpdateAvailable, checkFailed, updateAvailable };
    using UpdateCheckCompletion = std::function<void(UpdateCheckResult)>;
    // Starts a check and answers once, on the main thread.
    using UpdateChecker = std::function<void(UpdateCheckCompletion)>;

    ZRURLReportingController();
    ~ZRURLReportingController() override;

    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string title() const override { return reportTitle(); }
    std::string explanation() const override { return subtitle(); }
    std::string reportTitle() const;
    std::string subtitle() const;
    static constexpr const char* kIconName = "ReportLink";

    Gtk::Widget* paneView() override;
    void send() override;
    void viewDidAppear() override;
    void clear() override;

    // Prefills (each loads the view first and clears the pane).
    void fill(const ZRDownloader& downloader);
    void fill(const URL& url, const std::string& defaultMessage);

    void toggleAccountRequired();
    void showAccountHelp();

    // The link field's text; nothing while it is empty.
    std::optional<std::string> reportedURL() const;
    // The report as it would be posted now.
    ZRHTTPClient::FormFields reportForm() const;
    // The report as the user reviews it before it goes: every field but the
    // attachment's contents.
    std::string reportMessage() const override;
    // What the "error" field says now.
    std::string errorText() const;

    // ---- Outlets ----
    Gtk::Entry& urlField() const { return *_urlField; }
    Gtk::Box& errorTypeContainerView() const { return *_errorTypeContainerView; }
    Gtk::DropDown& errorTypePopUpButton() const { return *_errorTypePopUpButton; }
    Gtk::DropDown& accountRequiredPopUpButton() const { return *_accountRequiredPopUpButton; }
    Gtk::Button& accountRequiredHelpButton() const { return *_accountRequiredHelpButton; }
    Gtk::Label& messageLabel() const { return *_messageLabel; }
    Gtk::ScrolledWindow& messageScroller() const { return *_messageScroller; }
    Gtk::Label& attachmentLabel() const { return *_attachmentLabel; }
    Gtk::Box& attachmentEnclosingView() const { return *_attachmentEnclosingView; }
    Gtk::Entry& emailField() const { return *_emailField; }
    Gtk::TextView& messageView() const { return *_messageView; }
    // The popover that explains why the link cannot go, or the account help.
    Gtk::Popover* helpPopover() const { return helpPopover_.get(); }
    std::string helpPopoverText() const;

    // The error kind the pop-up's item carries; nothing for "None".
    std::optional<ZRError::ErrorType> selectedErrorType() const;
    void selectErrorType(std::optional<ZRError::ErrorType> type);

    // The attached file; the drop on the message view and the chooser set it.
    const std::optional<std::filesystem::path>& attachment() const { return attachment_; }
    // False, with an alert, for a file that cannot be attached.
    bool attachFile(const std::filesystem::path& path);

    // State the Parts name.
    bool didCheckForUpdates() const { return _didCheckForUpdates; }
    bool didFindUpdates() const { return _didFindUpdates; }
    bool didWarnAboutDirectFile() const { return _didWarnAboutDirectFile; }
    std::int64_t drmWarningCount() const { return _drmWarningCount; }
    const ZRDownloaderClass* downloaderClass() const { return _downloaderClass; }
    const std::optional<ZRError>& error() const { return _error; }
    static const std::vector<std::string>& drmProtectedHosts();
    // Hosts reported successfully in this run.
    static std::vector<std::string>& hostsOfSentReports();

    // The checks (PLUpdateProvider's background check unless set).
    void setUpdateChecker(UpdateChecker checker) { _updater = std::move(checker); }
    void proceedWithUpdateResult(UpdateCheckResult result, bool sendEmail);

private:
    void loadView();
    void controlTextDidChange();
    void validateLink();
    bool warnDRM();
    bool checkURL();
    bool checkError();
    void checkForUpdates(bool sendEmail);
    void showUpdateAvailableAlert();
    void reviewAndSend();
    void sendEmail();
    void showHelpPopover(Gtk::Widget& anchor, const std::string& text,
                         const std::vector<std::pair<std::string, std::function<void()>>>& actions);
    void setDetailsVisible(bool visible);
    void chooseAttachment();
    void updateAttachmentLabel();
    std::optional<URL> linkURL() const;
    Gtk::Window* paneWindow() const;
    void setMessageText(const std::string& text);

    Glib::RefPtr<Gtk::Builder> builder_;
    Gtk::Widget* view_ = nullptr;
    Gtk::Entry* _urlField = nullptr;
    Gtk::Box* _errorTypeContainerView = nullptr;
    Gtk::DropDown* _errorTypePopUpButton = nullptr;
    Gtk::Label* _accountRequiredLabel = nullptr;
    Gtk::DropDown* _accountRequiredPopUpButton = nullptr;
    Gtk::Button* _accountRequiredHelpButton = nullptr;
    Gtk::Label* _messageLabel = nullptr;
    Gtk::ScrolledWindow* _messageScroller = nullptr;
    Gtk::Label* _attachmentLabel = nullptr;
    Gtk::Box* _attachmentEnclosingView = nullptr;
    Gtk::Label* attachmentNameLabel_ = nullptr;
    Gtk::Button* removeAttachmentButton_ = nullptr;
    std::unique_ptr<Gtk::Popover> helpPopover_;
    std::string helpPopoverText_;

    std::vector<std::optional<ZRError::ErrorType>> errorItems_;
    std::optional<std::filesystem::path> attachment_;
    bool _didCheckForUpdates = false;
    bool _didFindUpdates = false;
    bool _didWarnAboutDirectFile = false;
    UpdateChecker _updater;
    const ZRDownloaderClass* _downloaderClass = nullptr;
    std::int64_t _drmWarningCount = 0;
    std::optional<ZRError> _error;
    bool editingLink_ = false;
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the application adds to the kit's support dialog.
namespace ZRSupportDialog {

// The report pane of the dialog; it joins the dialog's panes, first, when it
// is not among them yet.
ZRURLReportingController& reportingController(VQSupportDialogWindowController& dialog);

// Fills the report pane from the failed download and shows the dialog on it.
void reportDownloader(VQSupportDialogWindowController& dialog,
                      const std::shared_ptr<ZRDownloader>& downloader);

// Fills the report pane with the link and the message and shows the dialog on it.
void showDialogReportingURL(VQSupportDialogWindowController& dialog, const URL& url,
                            const std::string& withDefaultMessage);

// Shows the dialog on the pane it has.
void requestURLSupport(VQSupportDialogWindowController& dialog);

// Selects the report pane for the next time the dialog shows; shows nothing.
void showURLReporting(VQSupportDialogWindowController& dialog);

}  // namespace ZRSupportDialog
