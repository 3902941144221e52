/*
 * Loads a CSS resource into a provider and attaches it to the default display, remembering the
 * paths already handled.
 */
#include "ZRCoreUI/ZRStyleSheet.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

void ZRInstallStyleSheet(const std::string& resourcePath) {
    static auto* installed = new std::set<std::string>;
    auto display = Gdk::Display::get_default();
    // The display is tested first, so a call made before there is one does not use up its path.
    if (!display || !installed->insert(resourcePath).second) {
        return;
    }
    auto provider = Gtk::CssProvider::create();
    provider->load_from_resource(resourcePath);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
