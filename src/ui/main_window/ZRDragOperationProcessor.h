#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// What a drop, a paste or a service hands over: a text, and URL items (file
// URLs for dropped files), in the order they came.
struct ZRPasteboard {
    std::optional<std::string> string;
    std::vector<URL> urls;

    // For the log: the kinds of content and how much of each, never the content.
    std::string description() const;
};

// The one intake of links: turns a pasteboard into URLs and hands URLs to the
// engine's link processing. Holds nothing between calls. Main thread only.
struct ZRDragOperationProcessor {
    // True when the URLs went to the engine during the call.
    bool handlePasteboardContent(const ZRPasteboard& pasteboard) const;

    // One URL item (parsed again), or the links in one dropped file (a
    // .webloc gives its "URL" entry), else the text: one URL when the whole
    // text is one, else every link found in it. Nothing instead of an empty list.
    std::optional<std::vector<URL>> extractURLs(const ZRPasteboard& pasteboard) const;

    // Hands the links, unchanged and in order, to the engine with no custom
    // destination and the default post-processing. False for an empty list.
    bool processURLs(const std::vector<URL>& urls) const;

private:
    static std::optional<URL> _urlInWebLoc(const URL& file);
};
