/*
 * Converts clipboard and drag values into a plain pasteboard of URLs or text, with a list of the
 * types found. fromValue() does the conversion for one GValue; readClipboard() finds such a value,
 * at once from the application's own content or asynchronously from another's, and hands the
 * result to a completion. acceptedTypes() sets the order of preference for both ways.
 */
#include "ZRCoreUI/ZRPasteboard.h"

#include <gdk/gdk.h>

#include <memory>

#include "ZRCore/ZRLog.h"

namespace {

void appendFiles(ZRPasteboard& pasteboard, GSList* files) {
    for (GSList* entry = files; entry; entry = entry->next) {
        char* uri = g_file_get_uri(G_FILE(entry->data));
        if (uri) {
            // A URI that URL does not accept is left out, so fewer URLs than files may result.
            if (auto url = URL::fromString(uri)) {
                pasteboard.urls.push_back(*url);
            }
            g_free(uri);
        }
    }
}

}  // namespace

std::string ZRPasteboard::description() const {
    std::string text = "<pasteboard:";
    // Recorded types take precedence; the text and URL counts are used only without them. Text of
    // 5 bytes and two URLs then give "<pasteboard: text of 5 bytes, 2 URL items>".
    if (!types.empty()) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            text += (i ? ", " : " ") + types[i].name + " (" + std::to_string(types[i].size) + ")";
        }
        return text + ">";
    }
    if (string) {
        text += " text of " + std::to_string(string->size()) + " bytes";
    }
    if (!urls.empty()) {
        text += (string ? ", " : " ") + std::to_string(urls.size()) + " URL items";
    }
    if (!string && urls.empty()) {
        text += " empty";
    }
    return text + ">";
}

std::vector<GType> ZRPasteboard::acceptedTypes() {
    // The order matters: readers take the first type that fits, so content offered both as files
    // and as text is read as files.
    return {GDK_TYPE_FILE_LIST, G_TYPE_FILE, G_TYPE_STRING};
}

bool ZRPasteboard::acceptsFormats(const Glib::RefPtr<Gdk::ContentFormats>& formats) {
    if (!formats) {
        return false;
    }
    GdkContentFormats* raw = formats->gobj();
    for (GType type : acceptedTypes()) {
        if (gdk_content_formats_contain_gtype(raw, type)) {
            return true;
        }
    }
    // Other applications may offer just MIME names, with no GType among the formats.
    for (const char* mimeType :
         {kURLListType, "text/plain", kPlainTextType, "UTF8_STRING", "STRING", "TEXT"}) {
        if (gdk_content_formats_contain_mime_type(raw, mimeType)) {
            return true;
        }
    }
    return false;
}

ZRPasteboard ZRPasteboard::fromValue(const Glib::ValueBase& value) {
    return fromValue(value.gobj());
}

// Null, or a value of another type, gives an empty pasteboard. The result copies what it needs, so
// the caller may unset the value straight afterwards.
ZRPasteboard ZRPasteboard::fromValue(const GValue* value) {
    ZRPasteboard pasteboard;
    if (!value) {
        return pasteboard;
    }
    if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
        auto* files = static_cast<GSList*>(g_value_get_boxed(value));
        appendFiles(pasteboard, files);
        // For URLs the size is the number of items kept, for text it is the number of bytes. The
        // type is recorded even when no URL was kept.
        pasteboard.types.push_back({kURLListType, pasteboard.urls.size()});
    } else if (G_VALUE_HOLDS(value, G_TYPE_FILE)) {
        if (auto* file = g_value_get_object(value)) {
            // A one-entry list on the stack lets a single file share the loop above; the file is
            // borrowed from the value, so neither is freed.
            GSList single = {file, nullptr};
            appendFiles(pasteboard, &single);
        }
        pasteboard.types.push_back({kURLListType, pasteboard.urls.size()});
    } else if (G_VALUE_HOLDS_STRING(value)) {
        if (const char* text = g_value_get_string(value)) {
            pasteboard.string = text;
            pasteboard.types.push_back({kPlainTextType, pasteboard.string->size()});
        }
    }
    return pasteboard;
}

// The completion may run before this returns (no clipboard, own content, nothing acceptable) or
// later from the main loop, so callers must be ready for both. A failed read still completes, with
// an empty pasteboard.
void ZRPasteboard::readClipboard(const Glib::RefPtr<Gdk::Clipboard>& clipboard,
                                 std::function<void(ZRPasteboard)> completion) {
    if (!clipboard) {
        completion({});
        return;
    }
    GdkClipboard* raw = clipboard->gobj();
    // The application's own content is there to read without a round trip.
    if (GdkContentProvider* local = gdk_clipboard_get_content(raw)) {
        for (GType type : acceptedTypes()) {
            GValue value = G_VALUE_INIT;
            // The provider fills a value of the type it was initialised with and fails if it
            // cannot supply that type; then the next one is tried. The value is unset on both
            // paths.
            g_value_init(&value, type);
            if (gdk_content_provider_get_value(local, &value, nullptr)) {
                auto pasteboard = fromValue(&value);
                g_value_unset(&value);
                completion(std::move(pasteboard));
                return;
            }
            g_value_unset(&value);
        }
        // Own content that fits none of the types ends here, without an asynchronous read.
        completion({});
        return;
    }
    GdkContentFormats* formats = gdk_clipboard_get_formats(raw);
    GType chosen = G_TYPE_INVALID;
    for (GType type : acceptedTypes()) {
        if (gdk_content_formats_contain_gtype(formats, type)) {
            chosen = type;
            break;
        }
    }
    if (chosen == G_TYPE_INVALID) {
        // Text offered only under its MIME names is still text.
        if (!acceptsFormats(clipboard->get_formats())) {
            completion({});
            return;
        }
        chosen = G_TYPE_STRING;
    }
    // The read outlasts this call, so the completion moves to the heap. The callback takes it into
    // a unique_ptr at once, which frees it after success and failure alike.
    auto pending = new std::function<void(ZRPasteboard)>(std::move(completion));
    gdk_clipboard_read_value_async(
        raw, chosen, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(ZRPasteboard)>> done(
                static_cast<std::function<void(ZRPasteboard)>*>(data));
            GError* error = nullptr;
            // The value still belongs to the clipboard: it is converted right away and not unset
            // here.
            const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, &error);
            if (!value) {
                ZRLog("Could not read the clipboard: " + std::string(error ? error->message : "no value"));
                g_clear_error(&error);
                (*done)({});
                return;
            }
            (*done)(fromValue(value));
        },
        pending);
}
