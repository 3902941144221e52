#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

#include "ZRCoreUI/ZRProgressableOperation.h"

// A small modal window over another that follows one operation: its action
// name, a bar and "step of steps", and a Cancel button (Escape too) that asks
// the operation to stop. The window goes when the operation says it has
// finished; then the completion given to beginSheet() runs, once, and may
// destroy the controller. Main thread only.
class ZROperationProgressWindowController final : public ZRProgressableOperationDelegate {
public:
    static std::unique_ptr<ZROperationProgressWindowController> operationProgressWindowController(
        std::shared_ptr<ZRProgressableOperation> operation);

    ~ZROperationProgressWindowController() override;
    ZROperationProgressWindowController(const ZROperationProgressWindowController&) = delete;
    ZROperationProgressWindowController& operator=(const ZROperationProgressWindowController&) = delete;

    // Shows the window transient for and modal to the parent (a window of its
    // own without one).
    void beginSheet(Gtk::Window* parent, std::function<void()> completion);

    const std::shared_ptr<ZRProgressableOperation>& operation() const { return operation_; }
    Gtk::Window& window() { return window_; }
    Gtk::Label& actionLabel() { return actionLabel_; }
    Gtk::Label& stepLabel() { return stepLabel_; }
    Gtk::ProgressBar& progressBar() { return progressBar_; }
    Gtk::Button& cancelButton() { return cancelButton_; }

    void progressableOperationDidFinish(ZRProgressableOperation& operation) override;
    void progressableOperationDidUpdate(ZRProgressableOperation& operation) override;

private:
    explicit ZROperationProgressWindowController(std::shared_ptr<ZRProgressableOperation> operation);
    void update();

    std::shared_ptr<ZRProgressableOperation> operation_;
    std::function<void()> completion_;
    Gtk::Window window_;
    Gtk::Label actionLabel_;
    Gtk::Label stepLabel_;
    Gtk::ProgressBar progressBar_;
    Gtk::Button cancelButton_;
    bool finished_ = false;
};
