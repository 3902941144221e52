#pragma once

#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <optional>
#include <string_view>
#include <tuple>

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/URLRequest.h"
#include "ZRCoreUI/ZRNib.h"

// The user-guided extraction: a browser window that watches what a page
// loads and lists the media among it. One shared window, made on first use
// and released when it closes. So far the window holds the address field
// alone; pages are not loaded yet. Main thread only.
class ZRGuidedExtractionWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRGuidedExtractionWindowController";
    // Where the browser keeps its options (ZRPreferences::encode).
    static constexpr std::string_view kOptionsKey = "ZRUserGuidedExtractionOptions";

    // The saved options of the browser.
    struct Options {
        bool includeCompatibilityLayer = true;
        bool isMuted = true;
        bool isSidebarShown = true;
        URLRequest::UserAgent userAgent;

        friend bool operator==(const Options&, const Options&) = default;
        static auto codingKeys() {
            return std::make_tuple(
                PropertyListCodingKey("includeCompatibilityLayer", &Options::includeCompatibilityLayer),
                PropertyListCodingKey("isMuted", &Options::isMuted),
                PropertyListCodingKey("isSidebarShown", &Options::isSidebarShown),
                PropertyListCodingKey("userAgent", &Options::userAgent));
        }
    };

    // The window controller, made now when there is none.
    static ZRGuidedExtractionWindowController& shared();
    // The window controller while there is one, else null.
    static ZRGuidedExtractionWindowController* existingShared();

    // Loads the URL in the shared window and brings it to the front.
    static void openURLInUserGuidedExtraction(const URL& url);

    // The page last loaded; nothing before the first and once the window closed.
    static std::optional<URL> currentURL();

    // A javascript: URL runs in the page on screen (there is none yet, so it
    // is dropped); any other URL is shown in the address field and loaded.
    void loadURL(const URL& url);

    Gtk::Entry& addressField() const { return outlet<Gtk::Entry>("addressField"); }

    ~ZRGuidedExtractionWindowController() override;

private:
    ZRGuidedExtractionWindowController();
    void windowDidClose();
};
