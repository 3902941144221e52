#pragma once

#include <gtkmm/widget.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VarquineUI/VQSupportDialogWindowController.h"

// The pane to write to support about anything. Its reports end with what the
// application adds through additionalReportStringProvider().
class VQGenericSupportViewController : public VQReportSendingViewController {
public:
    static constexpr const char* kPaneIdentifier = "VQGenericSupportViewController";
    using AdditionalReportStringProvider = std::function<std::string()>;

    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string title() const override;

    // Asked each time a report is composed; empty for none.
    static AdditionalReportStringProvider& additionalReportStringProvider();

    // The user's text, then the additional text.
    std::string reportMessage() const override;
};

// The pane that points to the help pages; it sends nothing.
class VQShowHelpSupportViewController : public VQReportSendingViewController {
public:
    static constexpr const char* kPaneIdentifier = "VQShowHelpSupportViewController";

    std::string paneIdentifier() const override { return kPaneIdentifier; }
    std::string title() const override;
    bool sendsReports() const override { return false; }
    std::string explanation() const override;

    // Opens the help's first page.
    void showHelp() const;
};

// The notice the dialog shows while support is on vacation. Applications may
// derive their own (VQSupportDialogWindowController::setCustomVacationWarningViewControllerClass).
class VQDefaultVacationWarningViewController {
public:
    explicit VQDefaultVacationWarningViewController(VQDateRange dateRange, std::string nibName = {});
    virtual ~VQDefaultVacationWarningViewController() = default;
    VQDefaultVacationWarningViewController(const VQDefaultVacationWarningViewController&) = delete;
    VQDefaultVacationWarningViewController& operator=(const VQDefaultVacationWarningViewController&) = delete;

    const VQDateRange& dateRange() const { return dateRange_; }
    // The nib the notice's view is named after; the view itself is built in code.
    const std::string& nibName() const { return nibName_; }
    // "Support is on vacation from … until …": the first and the last day.
    virtual std::string message() const;
    virtual Gtk::Widget& view();

private:
    VQDateRange dateRange_;
    std::string nibName_;
    std::unique_ptr<Gtk::Widget> view_;
};
