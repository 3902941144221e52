/*
 * Turns messages of the custom integration log into timestamped lines in a read-only text view.
 * The constructor builds the window and then takes over the log's handler, which calls append();
 * that measures the time since _initialDate, has line() format it and adds the result to the
 * buffer. The buffer is the console's only store of past messages, and text() reads it back.
 */
#include "ui/preferences/custom_integrations/ZRCustomIntegrationsConsoleViewController.h"

#include <gtkmm/scrolledwindow.h>

#include <cstdio>

#include "LumoraCore/CustomIntegrationRegistry.h"

ZRCustomIntegrationsConsoleViewController::ZRCustomIntegrationsConsoleViewController()
    : _initialDate(Clock::now()), self_(std::make_shared<ZRCustomIntegrationsConsoleViewController*>(this)) {
    window_.set_title("Console");
    window_.set_default_size(640, 400);
    // Closing only hides the window, so the text stays and later messages are still added.
    window_.set_hide_on_close(true);
    window_.set_name("customIntegrationsConsole");
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    textView_ = Gtk::make_managed<Gtk::TextView>();
    textView_->set_name("consoleText");
    textView_->set_editable(false);
    textView_->set_monospace(true);
    textView_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    textView_->set_left_margin(8);
    textView_->set_right_margin(8);
    textView_->set_top_margin(8);
    textView_->set_bottom_margin(8);
    scroller->set_child(*textView_);
    window_.set_child(*scroller);

    std::weak_ptr<ZRCustomIntegrationsConsoleViewController*> weak = self_;
    CustomIntegration::Log::shared().handler = [weak](const std::string& message) {
        if (auto console = weak.lock()) {
            (*console)->append(message);
        }
    };
}

ZRCustomIntegrationsConsoleViewController::~ZRCustomIntegrationsConsoleViewController() {
    // Replaced by a callable that does nothing, so messages can still be sent.
    CustomIntegration::Log::shared().handler = [](const std::string&) {};
}

std::string ZRCustomIntegrationsConsoleViewController::line(double secondsSinceStart,
                                                            const std::string& message) {
    char prefix[64];
    // The width of 3 never pads a finite time: two decimals already make four characters, so 0.5
    // gives "0.50 - ".
    std::snprintf(prefix, sizeof prefix, "%03.2f - ", secondsSinceStart);
    return prefix + message + "\n";
}

void ZRCustomIntegrationsConsoleViewController::append(const std::string& message) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - _initialDate).count();
    auto buffer = textView_->get_buffer();
    buffer->insert(buffer->end(), line(elapsed, message));
}

std::string ZRCustomIntegrationsConsoleViewController::text() const {
    return textView_->get_buffer()->get_text(true);
}
