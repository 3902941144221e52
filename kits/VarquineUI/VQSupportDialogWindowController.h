#pragma once

#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/ZRObject.h"

// One pane of the support dialog that composes a report; applications derive
// their panes from it.
class VQReportSendingViewController : public virtual ZRObject {
public:
    ~VQReportSendingViewController() override = default;

    // How the dialog names and selects the pane.
    virtual std::string paneIdentifier() const = 0;
    virtual std::string title() const = 0;
    // The text the report starts with.
    virtual std::string reportMessage() const { return message_; }
    void setReportMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// The support dialog: the panes of supportControllers, one of them on screen.
// Until the report sending arrives it shows the chosen pane's title and
// message and sends nothing. Made on first use, kept for the run; closing
// hides it. Main thread only.
class VQSupportDialogWindowController {
public:
    static VQSupportDialogWindowController& shared();

    using Pane = std::shared_ptr<VQReportSendingViewController>;
    const std::vector<Pane>& supportControllers() const { return supportControllers_; }
    void setSupportControllers(std::vector<Pane> controllers);

    // The pane on screen; the first one until another is chosen.
    VQReportSendingViewController* selectedController() const;
    void selectController(VQReportSendingViewController* controller);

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

    VQSupportDialogWindowController(const VQSupportDialogWindowController&) = delete;
    VQSupportDialogWindowController& operator=(const VQSupportDialogWindowController&) = delete;

private:
    VQSupportDialogWindowController() = default;
    void update();

    std::vector<Pane> supportControllers_;
    ZRWeakReference<VQReportSendingViewController> selected_;
    std::string message_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Label* paneLabel_ = nullptr;
    Gtk::Label* messageLabel_ = nullptr;
};
