#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

#include <glibmm/main.h>

#include <memory>

#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"

namespace {

std::unique_ptr<ZRGuidedExtractionWindowController>& sharedController() {
    static auto* controller = new std::unique_ptr<ZRGuidedExtractionWindowController>();
    return *controller;
}

std::optional<URL>& lastURL() {
    static auto* url = new std::optional<URL>();
    return *url;
}

}  // namespace

ZRGuidedExtractionWindowController& ZRGuidedExtractionWindowController::shared() {
    auto& controller = sharedController();
    if (!controller) {
        controller.reset(new ZRGuidedExtractionWindowController());
    }
    return *controller;
}

ZRGuidedExtractionWindowController* ZRGuidedExtractionWindowController::existingShared() {
    return sharedController().get();
}

void ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(const URL& url) {
    auto& controller = shared();
    controller.loadURL(url);
    controller.showWindow();
}

std::optional<URL> ZRGuidedExtractionWindowController::currentURL() {
    return lastURL();
}

ZRGuidedExtractionWindowController::ZRGuidedExtractionWindowController() : ZRWindowController(kNibName) {
    // The browser stores its whole options whenever its window loads, the
    // older settings and retired user agents read as their successors.
    ZRPreferences::shared().encode(ZRPreferencesUI::userGuidedExtractionOptions(), kOptionsKey);
    window().signal_hide().connect([this] { windowDidClose(); });
}

ZRGuidedExtractionWindowController::~ZRGuidedExtractionWindowController() = default;

void ZRGuidedExtractionWindowController::loadURL(const URL& url) {
    if (url.scheme() == "javascript") {
        // Scripts run in the page on screen; without a page there is nowhere to run one.
        ZRDebugLog("No page to run a script in");
        return;
    }
    addressField().set_text(url.absoluteString());
    lastURL() = url;
}

void ZRGuidedExtractionWindowController::windowDidClose() {
    lastURL().reset();
    // Released once the signal that hid the window has returned.
    Glib::signal_idle().connect_once([] {
        auto& controller = sharedController();
        if (controller && !controller->window().get_visible()) {
            controller.reset();
        }
    });
}
