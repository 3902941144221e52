#include "ZRAppDelegate.h"

#include <gdkmm/display.h>
#include <glibmm/miscutils.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/stylecontext.h>

#include <mutex>

#include "ZRCore/ZRLog.h"

namespace {

ZRAppDelegate* g_sharedDelegate = nullptr;

constexpr const char* kIconName = "com.quenbright.Lumora";
constexpr const char* kIconsResourcePath = "/com/quenbright/Lumora/icons";
constexpr const char* kStyleResourcePath = "/com/quenbright/Lumora/css/lumora.css";

// The icons and the style sheet come from the GResource, so an uninstalled
// build looks like an installed one.
void installResources() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        Glib::set_application_name("Lumora");
        auto display = Gdk::Display::get_default();
        if (!display) {
            return;
        }
        Gtk::IconTheme::get_for_display(display)->add_resource_path(kIconsResourcePath);
        Gtk::Window::set_default_icon_name(kIconName);
        auto style = Gtk::CssProvider::create();
        style->load_from_resource(kStyleResourcePath);
        Gtk::StyleContext::add_provider_for_display(display, style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    });
}

}  // namespace

ZRAppDelegate::ZRAppDelegate() {
    installResources();
    mainWindowController_ = std::make_unique<ZRWindowController>(kMainWindowNib);
    ZRApplication::shared().setMainWindow(&mainWindowController_->window());
    g_sharedDelegate = this;
}

ZRAppDelegate::~ZRAppDelegate() {
    if (g_sharedDelegate == this) {
        g_sharedDelegate = nullptr;
    }
}

ZRAppDelegate* ZRAppDelegate::sharedDelegate() {
    return g_sharedDelegate;
}

void ZRAppDelegate::showMainWindow() {
    mainWindowController_->showWindow();
}

void ZRAppDelegate::applicationWillFinishLaunching() {
    ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
    ZRURLHandlerRegistry::shared().registerHandler(*this, kURLSchemes);
}

void ZRAppDelegate::applicationDidFinishLaunching() {
    showMainWindow();
}

void ZRAppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        handlerShouldProcessURL(url);
    }
}

bool ZRAppDelegate::applicationShouldHandleReopen(bool) {
    showMainWindow();
    return true;
}

void ZRAppDelegate::handlerShouldProcessURL(const std::string& url) {
    ZRLog("Opened URL: " + ZRRedactedURLForLog(url));
}
