/*
 * Builds GTK objects from interface descriptions and hands them out by id through controllers.
 * Both loaders set up localization, make a builder tagged with its nib name, then parse; the tag
 * lets later outlet errors say which nib they concern. A window controller passes its builder to
 * the base class first and then fetches its window from it.
 */
#include "ZRCoreUI/ZRNib.h"

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRApplication.h"

namespace {

constexpr const char* kNibNameKey = "zr-nib-name";

void rememberName(const Glib::RefPtr<Gtk::Builder>& builder, std::string_view nibName) {
    // Copied because a string_view need not be zero-terminated. The builder owns the copy and
    // frees it with g_free, so the name stays with the builder wherever it is passed.
    g_object_set_data_full(G_OBJECT(builder->gobj()), kNibNameKey, g_strndup(nibName.data(), nibName.size()),
                           g_free);
}

Glib::RefPtr<Gtk::Builder> makeBuilder(std::string_view nibName) {
    auto builder = Gtk::Builder::create();
    // Must be set before any description is added, as translatable texts are looked up while
    // parsing.
    builder->set_translation_domain(kLocalizationDomain);
    rememberName(builder, nibName);
    return builder;
}

// gtkmm registers a type of its own under each class it wraps; errors name the GTK class.
const char* gtkTypeName(GObject* object) {
    GType type = G_OBJECT_TYPE(object);
    // Climbs past the wrapper types: "gtkmm__GtkLabel" is reported as "GtkLabel".
    while (g_str_has_prefix(g_type_name(type), "gtkmm__") && g_type_parent(type)) {
        type = g_type_parent(type);
    }
    return g_type_name(type);
}

}  // namespace

std::string ZRNib::resourcePath(std::string_view nibName) {
    return std::string(kResourcePrefix) + std::string(nibName) + ".ui";
}

Glib::RefPtr<Gtk::Builder> ZRNib::load(std::string_view nibName) {
    ZRInstallLocalization();
    const std::string path = resourcePath(nibName);
    auto builder = makeBuilder(nibName);
    try {
        builder->add_from_resource(path);
    } catch (const Glib::Error& error) {
        ZRFatalError("cannot load the nib " + std::string(nibName) + " (" + path + "): " + error.what());
    }
    return builder;
}

Glib::RefPtr<Gtk::Builder> ZRNib::loadFromString(std::string_view uiText, std::string_view nibName) {
    ZRInstallLocalization();
    auto builder = makeBuilder(nibName);
    try {
        builder->add_from_string(std::string(uiText));
    } catch (const Glib::Error& error) {
        ZRFatalError("cannot load the nib " + std::string(nibName) + ": " + error.what());
    }
    return builder;
}

std::string ZRNib::nibName(const Glib::RefPtr<Gtk::Builder>& builder) {
    const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(builder->gobj()), kNibNameKey));
    return name ? name : "";
}

bool ZRNib::hasOutlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier) {
    // The C call returns a plain null for an unknown id, and the pointer is borrowed, so there is
    // nothing to release.
    return gtk_builder_get_object(builder->gobj(), identifier) != nullptr;
}

// Runs before the typed getters in outlet() and derivedOutlet(), so a wrong id or type ends here
// with the nib's name in the message.
void ZRNib::checkOutlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier, GType type) {
    ZRAssert(static_cast<bool>(builder), "no builder to look outlets up in");
    GObject* object = gtk_builder_get_object(builder->gobj(), identifier);
    if (!object) {
        ZRFatalError("the nib " + nibName(builder) + " has no outlet \"" + identifier + "\"");
    }
    // A subclass of the expected type passes too: an outlet asked for as a GtkWidget may be a
    // GtkLabel.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(object, type)) {
        ZRFatalError("the outlet \"" + std::string(identifier) + "\" of the nib " + nibName(builder) +
                     " is a " + gtkTypeName(object) + ", not a " + g_type_name(type));
    }
}

ZRNibController::ZRNibController(std::string_view nibName) : ZRNibController(nibName, ZRNib::load(nibName)) {}

ZRNibController::ZRNibController(std::string_view nibName, Glib::RefPtr<Gtk::Builder> builder)
    : nibName_(nibName), builder_(std::move(builder)) {
    ZRAssert(static_cast<bool>(builder_), "a nib controller needs its builder");
}

ZRNibController::~ZRNibController() = default;

ZRWindowController::ZRWindowController(std::string_view nibName)
    : ZRWindowController(nibName, ZRNib::load(nibName)) {}

// The order matters: the base class must own the builder before outlet() reads it. The unique_ptr
// then takes the window, because a top-level window has no parent widget to own it.
ZRWindowController::ZRWindowController(std::string_view nibName, Glib::RefPtr<Gtk::Builder> builder)
    : ZRNibController(nibName, std::move(builder)), window_(&outlet<Gtk::Window>(kWindowOutlet)) {}

// The window is destroyed before the base class lets go of the builder.
ZRWindowController::~ZRWindowController() = default;

void ZRWindowController::showWindow() {
    ZRApplication::shared().addWindow(*window_);
    window_->present();
}

void ZRWindowController::close() {
    // Only hides the window; it lives on with the controller, and showWindow() can present it
    // again.
    window_->set_visible(false);
}
