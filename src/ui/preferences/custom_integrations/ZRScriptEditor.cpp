/*
 * Wraps a GtkSourceView as a gtkmm text view inside a scroller, with syntax colours that follow
 * the desktop theme. Two managers, made at first use and shared by the editors, supply the
 * language and the colour schemes. The constructor picks the language, builds the view, applies a
 * scheme and then listens to the GTK settings, so that a theme change runs applyScheme() again.
 * Text goes in through setText(), which stays silent, while other changes of the buffer reach
 * signalChanged().
 */
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

#include <giomm/resource.h>
#include <gtkmm/settings.h>
#include <gtksourceview/gtksource.h>

#include <filesystem>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

namespace {

constexpr const char* kLanguagePath = "resource:///com/quenbright/Lumora/gtksourceview/languages";
constexpr const char* kSchemeResource = "/com/quenbright/Lumora/gtksourceview/styles/";

// Managers of our own: the system's languages and schemes are no concern here.
GtkSourceLanguageManager* languages() {
    // A function-local static: built once at first use and never freed, so the languages it hands
    // out stay valid for later editors.
    static GtkSourceLanguageManager* manager = [] {
        gtk_source_init();
        GtkSourceLanguageManager* made = gtk_source_language_manager_new();
        const char* path[] = {kLanguagePath, nullptr};
        gtk_source_language_manager_set_search_path(made, path);
        return made;
    }();
    return manager;
}

// GtkSourceView lists schemes in a resource folder but reads them only from
// files: ours are copied into the cache folder and read from there, once,
// beside the system's (they derive from its Adwaita schemes).
GtkSourceStyleSchemeManager* schemes() {
    // The setup runs once and is not retried: after a failure the manager is still returned, but
    // without our folder, and looking up our schemes can then give null.
    static GtkSourceStyleSchemeManager* manager = [] {
        gtk_source_init();
        GtkSourceStyleSchemeManager* made = gtk_source_style_scheme_manager_new();
        try {
            const std::filesystem::path folder = ZRFileUtilities::applicationCacheDirectory() / "styles";
            ZRFileUtilities::createDirectories(folder);
            for (const char* name : {"lumora.xml", "lumora-dark.xml"}) {
                auto bytes = Gio::Resource::lookup_data_global(std::string(kSchemeResource) + name);
                gsize size = 0;
                const auto* data = static_cast<const char*>(bytes->get_data(size));
                // Written anew in each run that gets here, so a copy left by an earlier run cannot
                // outlive a change of the bundled scheme.
                ZRFileUtilities::writeFileAtomically(folder / name, std::string_view(data, size));
            }
            // Appended, not set: replacing the search path would lose the system's folders.
            gtk_source_style_scheme_manager_append_search_path(made, folder.c_str());
            // Read now: the folder may go (a test's home), the schemes stay.
            gtk_source_style_scheme_manager_get_scheme_ids(made);
        } catch (const std::exception& error) {
            ZRLog(std::string("The script colours are not available: ") + error.what());
        }
        return made;
    }();
    return manager;
}

// The length is checked first because size() - 5 would wrap around for a shorter name and substr
// would throw. "adwaita-dark" and "Adwaita:dark" pass, "dark" alone does not.
bool endsDark(std::string_view theme) {
    return theme.size() >= 5 &&
           (theme.substr(theme.size() - 5) == "-dark" || theme.substr(theme.size() - 5) == ":dark");
}

bool prefersDark() {
    // GTK_THEME=Adwaita:dark picks the dark variant without telling the settings.
    if (const char* forced = g_getenv("GTK_THEME"); forced && endsDark(forced)) {
        return true;
    }
    auto settings = Gtk::Settings::get_default();
    if (!settings) {
        return false;
    }
    if (settings->property_gtk_application_prefer_dark_theme().get_value()) {
        return true;
    }
    // Lowercased so that a theme named "Something-Dark" counts too.
    return endsDark(settings->property_gtk_theme_name().get_value().lowercase().raw());
}

}  // namespace

ZRScriptEditor::ZRScriptEditor(bool editable, const char* languageIdentifier) {
    GtkSourceLanguage* language = gtk_source_language_manager_get_language(languages(), languageIdentifier);
    // Our manager searches only our own folder, so an identifier such as "sh" is found in the
    // default manager.
    if (!language) {
        language = gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(),
                                                            languageIdentifier);
    }
    GtkSourceBuffer* buffer = gtk_source_buffer_new_with_language(language);
    gtk_source_buffer_set_highlight_syntax(buffer, TRUE);
    gtk_source_buffer_set_highlight_matching_brackets(buffer, editable);
    GtkWidget* source = gtk_source_view_new_with_buffer(buffer);
    // The view holds its own reference to the buffer; this gives up the one from its creation.
    g_object_unref(buffer);
    GtkSourceView* sourceView = GTK_SOURCE_VIEW(source);
    gtk_source_view_set_show_line_numbers(sourceView, TRUE);
    gtk_source_view_set_tab_width(sourceView, 4);
    gtk_source_view_set_auto_indent(sourceView, editable);
    gtk_source_view_set_highlight_current_line(sourceView, editable);
    // The wrapper gives the C widget a gtkmm face, and manage() leaves its lifetime to the
    // scroller it is put into below.
    view_ = Gtk::manage(Glib::wrap(GTK_TEXT_VIEW(source)));
    view_->set_monospace(true);
    view_->set_editable(editable);
    view_->set_cursor_visible(editable);
    view_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    view_->set_top_margin(6);
    view_->set_bottom_margin(6);
    view_->set_left_margin(6);
    view_->add_css_class("script-editor");
    // The buffer emits this for changes by code as well as by typing; settingText_ filters out
    // those made by setText().
    view_->get_buffer()->signal_changed().connect([this] {
        if (!settingText_) {
            changed_.emit();
        }
    });

    scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller_->set_child(*view_);
    scroller_->set_has_frame(true);
    scroller_->set_vexpand(true);
    scroller_->set_hexpand(true);

    applyScheme();
    if (auto settings = Gtk::Settings::get_default()) {
        // This class is not sigc::trackable, so the slots do not end with it: both connections are
        // kept for the destructor to cut.
        auto reapply = sigc::mem_fun(*this, &ZRScriptEditor::applyScheme);
        darkConnection_ =
            settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(reapply);
        themeConnection_ = settings->property_gtk_theme_name().signal_changed().connect(reapply);
    }
}

// The settings object outlives the editor, and a theme change after this point would otherwise
// call applyScheme() on a destroyed object.
ZRScriptEditor::~ZRScriptEditor() {
    darkConnection_.disconnect();
    themeConnection_.disconnect();
}

GtkSourceBuffer* ZRScriptEditor::buffer() const {
    // The C getter takes a non-const view though it changes nothing, hence the cast. The buffer is
    // borrowed from the view: callers must not unref it.
    return GTK_SOURCE_BUFFER(gtk_text_view_get_buffer(const_cast<GtkTextView*>(view_->gobj())));
}

void ZRScriptEditor::applyScheme() {
    const char* identifier = prefersDark() ? kDarkSchemeIdentifier : kLightSchemeIdentifier;
    gtk_source_buffer_set_style_scheme(buffer(),
                                       gtk_source_style_scheme_manager_get_scheme(schemes(), identifier));
}

std::string ZRScriptEditor::schemeIdentifier() const {
    GtkSourceStyleScheme* scheme = gtk_source_buffer_get_style_scheme(buffer());
    // No scheme is set when the lookup in applyScheme() gave null; the result is then empty.
    return scheme ? gtk_source_style_scheme_get_id(scheme) : "";
}

std::string ZRScriptEditor::text() const {
    return view_->get_buffer()->get_text(true);
}

void ZRScriptEditor::setText(const std::string& text) {
    // The buffer emits its signal within set_text, possibly once for the removal and once for the
    // insertion, so the flag has to cover the whole call.
    settingText_ = true;
    view_->get_buffer()->set_text(text);
    settingText_ = false;
}

// Blocks until the whole buffer is analysed; calling it before styleAt() makes that answer
// independent of idle time.
void ZRScriptEditor::highlightNow() const {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer()), &start, &end);
    gtk_source_buffer_ensure_highlight(buffer(), &start, &end);
}

std::string ZRScriptEditor::styleAt(int offset) const {
    GtkTextIter iter;
    // The offset counts characters, not bytes of the UTF-8 that text() returns: after "é" it is 1,
    // not 2. An offset past the end lands on the end.
    gtk_text_buffer_get_iter_at_offset(GTK_TEXT_BUFFER(buffer()), &iter, offset);
    // The first class that applies wins, so a spot that is both string and keyword is reported as
    // string.
    for (const char* kind : {"string", "comment", "keyword"}) {
        if (gtk_source_buffer_iter_has_context_class(buffer(), &iter, kind)) {
            GtkSourceLanguage* language = gtk_source_buffer_get_language(buffer());
            return std::string(language ? gtk_source_language_get_id(language) : "") + ":" + kind;
        }
    }
    return {};
}
