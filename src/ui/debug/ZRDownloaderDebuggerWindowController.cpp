/*
 * Runs an extractor by hand over pasted page source and shows how many links it found. The
 * constructor binds the widgets and fills in the stored source and address; the button and the
 * Enter key in the address field both lead to debug(). That method stores the inputs, looks up the
 * downloader class for the address, runs its test with the chosen format and writes the outcome to
 * the result label, from which resultText() reads it back.
 */
#include "ui/debug/ZRDownloaderDebuggerWindowController.h"

#include <gtkmm/label.h>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/support/ZRShake.h"

ZRDownloaderDebuggerWindowController::ZRDownloaderDebuggerWindowController()
    : ZRWindowController(kNibName),
      _sourceTextView(&outlet<Gtk::TextView>("_sourceTextView")),
      _urlTextField(&outlet<Gtk::Entry>("_urlTextField")) {
    // The order fixes the indexes that format() and setSelectedSegment() work with. The list needs
    // one name for each button of the array, since the loop runs over the array's size.
    const char* segments[] = {"htmlSegment", "jsonSegment", "javaScriptSegment", "xmlSegment"};
    for (std::size_t i = 0; i < _sourceTypeSegmentedControl.size(); ++i) {
        _sourceTypeSegmentedControl[i] = &outlet<Gtk::ToggleButton>(segments[i]);
    }
    outlet<Gtk::Button>("debugButton").signal_clicked().connect([this] { debug(); });
    _urlTextField->signal_activate().connect([this] { debug(); });
    // Comes last, because it writes into the widgets bound above.
    windowDidLoad();
}

ZRParsedSource::Format ZRDownloaderDebuggerWindowController::format(int segment) {
    using F = ZRParsedSource::Format;
    // The third segment is JavaScript, the fourth XML: their raw values are 3 and 2.
    static constexpr F formats[] = {F::html, F::json, F::javaScript, F::xml};
    // An index outside 0 to 3 reads as HTML.
    return segment >= 0 && segment < 4 ? formats[segment] : F::html;
}

void ZRDownloaderDebuggerWindowController::windowDidLoad() {
    const auto& preferences = ZRPreferences::shared();
    _sourceTextView->get_buffer()->set_text(preferences.get(kLastSourceKey));
    _urlTextField->set_text(preferences.get(kLastURLKey));
    _sourceTextView->set_monospace(true);
}

// Asks the buttons themselves, as no index is stored. With none active the answer is 0, so the
// test runs as HTML.
int ZRDownloaderDebuggerWindowController::selectedSegment() const {
    for (std::size_t i = 0; i < _sourceTypeSegmentedControl.size(); ++i) {
        if (_sourceTypeSegmentedControl[i]->get_active()) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

void ZRDownloaderDebuggerWindowController::setSelectedSegment(int segment) {
    if (segment >= 0 && segment < 4) {
        _sourceTypeSegmentedControl[static_cast<std::size_t>(segment)]->set_active(true);
    }
}

std::string ZRDownloaderDebuggerWindowController::resultText() const {
    return outlet<Gtk::Label>("resultLabel").get_text();
}

void ZRDownloaderDebuggerWindowController::debug() {
    const std::string source = _sourceTextView->get_buffer()->get_text();
    const std::string address = _urlTextField->get_text();
    // Kept whether or not the test runs.
    ZRPreferences::shared().perform([&](ZRPreferences& store) {
        store.set(kLastSourceKey, source);
        store.set(kLastURLKey, address);
    });
    auto& result = outlet<Gtk::Label>("resultLabel");
    const auto url = URL::fromString(address);
    // An address that does not parse and one that no class handles both leave this null and share
    // the message below. Past that check, url is known to hold a value.
    const ZRDownloaderClass* type = url ? ZRDownloader::downloaderClass(*url) : nullptr;
    if (!type) {
        ZRShake(*_urlTextField);
        result.set_text(Localized("No extractor handles this URL."));
        return;
    }
    const auto report = type->performTest(*url, source, format(selectedSegment()));
    // Only unreadable source ends here. Source that was read but held no links goes on and is
    // reported with counts of 0.
    if (!report.parsed) {
        result.set_text(Localized("The source could not be read: ") + report.error);
        return;
    }
    const std::string name(type->name);
    const std::string links = std::to_string(report.links.size());
    const std::string handled = std::to_string(report.handledLinks.size());
    result.set_text(LocalizedFormat("%@: %@ links, %@ handled", {name, links, handled}));
}
