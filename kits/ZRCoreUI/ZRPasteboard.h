#pragma once

#include <gdkmm/clipboard.h>
#include <gdkmm/contentformats.h>
#include <glibmm/value.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// What a drop, a paste or a service hands over: a text, and URL items (the
// files of a file list as file URLs), in the order they came, with the names
// and sizes of the types they came as for the log.
//
// The URL list type is text/uri-list (elsewhere "Apple URL pasteboard type");
// GTK hands it over as a file list, whose entries may be web addresses too.
struct ZRPasteboard {
    static constexpr const char* kURLListType = "text/uri-list";
    static constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

    struct TypeSummary {
        std::string name;
        std::size_t size = 0;  // bytes of a text, entries of a list
    };

    std::optional<std::string> string;
    std::vector<URL> urls;
    std::vector<TypeSummary> types;

    // The kinds of content and how much of each, never the content.
    std::string description() const;

    // The types a drop target of links accepts, the URL list first so that
    // it wins over the text of the same drag.
    static std::vector<GType> acceptedTypes();
    // Whether content in these formats holds a text or a URL list.
    static bool acceptsFormats(const Glib::RefPtr<Gdk::ContentFormats>& formats);

    // A dropped or pasted value: a string, a file list or a single file;
    // anything else gives an empty pasteboard.
    static ZRPasteboard fromValue(const Glib::ValueBase& value);
    static ZRPasteboard fromValue(const GValue* value);

    // Reads the clipboard's URL list or else its text; the completion runs on
    // the main loop, at once when the content is the application's own.
    static void readClipboard(const Glib::RefPtr<Gdk::Clipboard>& clipboard,
                              std::function<void(ZRPasteboard)> completion);
};
