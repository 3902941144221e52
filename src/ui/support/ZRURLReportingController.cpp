#include "ui/support/ZRURLReportingController.h"

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRURLHandler.h"
#include "ZRPreferences+UI.h"

std::string ZRURLReportingController::title() const {
    return Localized("Report a Link");
}

void ZRURLReportingController::setReportedURL(const URL& url) {
    reportedURL_ = ZRRedactedURLForLog(url.absoluteString());
}

void ZRURLReportingController::fill(const ZRDownloader& downloader) {
    setReportedURL(downloader.url());
    std::string message;
    if (auto error = downloader.error()) {
        message = Localized("The download failed: ") + error->description();
    }
    setReportMessage(message);
}

std::string ZRURLReportingController::reportMessage() const {
    std::string text = VQReportSendingViewController::reportMessage();
    if (reportedURL_) {
        text += (text.empty() ? "" : "\n\n") + *reportedURL_;
    }
    return text + "\n\n" + ZRPreferencesUI::shortenedLogString();
}

namespace ZRSupportDialog {

ZRURLReportingController& reportingController(VQSupportDialogWindowController& dialog) {
    for (const auto& pane : dialog.supportControllers()) {
        if (auto* reporting = dynamic_cast<ZRURLReportingController*>(pane.get())) {
            return *reporting;
        }
    }
    auto panes = dialog.supportControllers();
    auto reporting = std::make_shared<ZRURLReportingController>();
    panes.insert(panes.begin(), reporting);
    dialog.setSupportControllers(std::move(panes));
    return *reporting;
}

void reportDownloader(VQSupportDialogWindowController& dialog,
                      const std::shared_ptr<ZRDownloader>& downloader) {
    auto& reporting = reportingController(dialog);
    if (downloader) {
        reporting.fill(*downloader);
    }
    dialog.selectController(&reporting);
    dialog.showSheetDialog(nullptr, &reporting, "");
}

void showDialogReportingURL(VQSupportDialogWindowController& dialog, const URL& url,
                            const std::string& withDefaultMessage) {
    auto& reporting = reportingController(dialog);
    reporting.setReportedURL(url);
    reporting.setReportMessage(withDefaultMessage);
    dialog.selectController(&reporting);
    dialog.showSheetDialog(nullptr, &reporting, "");
}

}  // namespace ZRSupportDialog
