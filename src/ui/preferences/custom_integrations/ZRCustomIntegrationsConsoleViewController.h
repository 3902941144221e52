#pragma once

#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>

// The log console of custom integrations: a window titled "Console" whose
// text grows by one line per message of CustomIntegration::Log, each line
// the seconds since the console was made ("%03.2f - ") and the message.
// Making one installs its handler as the log's; destroying it puts back a
// handler that drops messages. Main thread only.
class ZRCustomIntegrationsConsoleViewController {
public:
    using Clock = std::chrono::steady_clock;

    ZRCustomIntegrationsConsoleViewController();
    ~ZRCustomIntegrationsConsoleViewController();
    ZRCustomIntegrationsConsoleViewController(const ZRCustomIntegrationsConsoleViewController&) = delete;
    ZRCustomIntegrationsConsoleViewController& operator=(const ZRCustomIntegrationsConsoleViewController&) =
        delete;

    // One line of the console: "1.50 - message\n".
    static std::string line(double secondsSinceStart, const std::string& message);

    Gtk::Window& window() { return window_; }
    Gtk::TextView& textView() { return *textView_; }
    std::string text() const;
    // What the handler does with a message.
    void append(const std::string& message);
    Clock::time_point initialDate() const { return _initialDate; }
    // Tests: the console behaves as if made at that time.
    void setInitialDateForTesting(Clock::time_point date) { _initialDate = date; }

private:
    Clock::time_point _initialDate;
    Gtk::Window window_;
    Gtk::TextView* textView_ = nullptr;
    // The handler holds this weakly: once the console is gone it does nothing.
    std::shared_ptr<ZRCustomIntegrationsConsoleViewController*> self_;
};
