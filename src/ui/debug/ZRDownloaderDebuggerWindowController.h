#pragma once

#include <gtkmm/entry.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <string>

#include "LumoraCore/ZRParsedSource.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"

// The extractor debugger, an internal tool of debug mode: runs the extractor
// of the class that handles a URL over a pasted page source. The engine's test
// logs what it found; the window keeps the last source and URL.
class ZRDownloaderDebuggerWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRDownloaderDebuggerWindowController";
    static inline const ZRPreferenceKey<std::string> kLastSourceKey{
        "ZRDownloaderDebuggerWindowController.lastSource", ""};
    static inline const ZRPreferenceKey<std::string> kLastURLKey{
        "ZRDownloaderDebuggerWindowController.lastURL", ""};

    ZRDownloaderDebuggerWindowController();

    // The format each of the four segments stands for.
    static ZRParsedSource::Format format(int segment);

    void windowDidLoad();
    void debug();

    int selectedSegment() const;
    void setSelectedSegment(int segment);
    Gtk::TextView& sourceTextView() const { return *_sourceTextView; }
    Gtk::Entry& urlTextField() const { return *_urlTextField; }
    // What the last test found, as the window shows it.
    std::string resultText() const;

private:
    std::array<Gtk::ToggleButton*, 4> _sourceTypeSegmentedControl{};
    Gtk::TextView* _sourceTextView;
    Gtk::Entry* _urlTextField;
};
