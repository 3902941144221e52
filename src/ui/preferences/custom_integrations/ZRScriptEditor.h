#pragma once

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <string>

typedef struct _GtkSourceBuffer GtkSourceBuffer;

// The script editor of custom integrations: a GtkSourceView with line numbers
// that colours the script with Lumora's own language definition
// ("lumora-integration": double-quoted strings, // and /* */ comments, the
// keywords) and a scheme that follows the light or dark theme. The colours
// are the view's alone: they never enter the text. Main thread only.
class ZRScriptEditor {
public:
    static constexpr const char* kLanguageIdentifier = "lumora-integration";
    static constexpr const char* kLightSchemeIdentifier = "lumora";
    static constexpr const char* kDarkSchemeIdentifier = "lumora-dark";

    // editable false: a read-only view of a script (the import confirmation).
    // Another language than Lumora's own is one of GtkSourceView's ("sh").
    explicit ZRScriptEditor(bool editable = true, const char* languageIdentifier = kLanguageIdentifier);
    ~ZRScriptEditor();
    ZRScriptEditor(const ZRScriptEditor&) = delete;
    ZRScriptEditor& operator=(const ZRScriptEditor&) = delete;

    // The scrolled view, to place in a layout (managed by the caller's container).
    Gtk::ScrolledWindow& widget() { return *scroller_; }
    Gtk::TextView& textView() { return *view_; }
    GtkSourceBuffer* buffer() const;

    std::string text() const;
    // Replaces the text without telling the changed signal.
    void setText(const std::string& text);
    // The user changed the text.
    sigc::signal<void()>& signalChanged() { return changed_; }

    // The identifier of the scheme in use.
    std::string schemeIdentifier() const;
    // The style (as the scheme names it: "lumora-integration:string",
    // "lumora-integration:comment", "lumora-integration:keyword", with the
    // language's own identifier) at a character offset of the text once the
    // colouring reached it; empty for plain code.
    std::string styleAt(int offset) const;
    // Colours the whole text now (the view otherwise does it as it idles).
    void highlightNow() const;

private:
    void applyScheme();

    Gtk::ScrolledWindow* scroller_ = nullptr;
    Gtk::TextView* view_ = nullptr;
    sigc::signal<void()> changed_;
    bool settingText_ = false;
    sigc::connection darkConnection_;
    sigc::connection themeConnection_;
};
