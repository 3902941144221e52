#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LumoraCore/ZRDownloader.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/URL.h"

// The report-a-link pane of the support dialog: the link that fails and what
// the user says about it. So far it composes the report's text; sending
// comes with the support dialog.
class ZRURLReportingController : public VQReportSendingViewController {
public:
    static constexpr const char* kPaneIdentifier = "ZRURLReportingController";

    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string title() const override;

    const std::optional<std::string>& reportedURL() const { return reportedURL_; }
    // The link as the report shows it: without user information or secret query values.
    void setReportedURL(const URL& url);

    // Filled from a failed download: its link and its error, never its cookies.
    void fill(const ZRDownloader& downloader);

    // The user's text with the link, then the settings summary.
    std::string reportMessage() const override;

private:
    std::optional<std::string> reportedURL_;
};

// What the application adds to the kit's support dialog.
namespace ZRSupportDialog {

// The report pane of the dialog; it joins the dialog's panes, first, when it
// is not among them yet.
ZRURLReportingController& reportingController(VQSupportDialogWindowController& dialog);

// Fills the report pane from the download and shows the dialog on that pane.
void reportDownloader(VQSupportDialogWindowController& dialog,
                      const std::shared_ptr<ZRDownloader>& downloader);

// Fills the report pane with the link and the message and shows the dialog on it.
void showDialogReportingURL(VQSupportDialogWindowController& dialog, const URL& url,
                            const std::string& withDefaultMessage);

}  // namespace ZRSupportDialog
