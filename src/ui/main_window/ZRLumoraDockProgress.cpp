/*
 * Paints the launcher icon in layers: background, white progress fill, foreground, and the flag on
 * top when it is on. The one shared object is made on first use, and its constructor renders both
 * artwork layers and settles whether the flag shows. showQueueProgress() copies the downloads
 * controller's overall value into the base class, and drawIcon() reads it back from there at each
 * drawing.
 */
#include "ui/main_window/ZRLumoraDockProgress.h"

#include <gdkmm/general.h>
#include <glib.h>

#include <cctype>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/util/ZRDrawing.h"

namespace {

constexpr const char* kIconsResourcePrefix = "/com/quenbright/Lumora/icons/";
// The two regional indicators U+1F1FA U+1F1E6.
constexpr const char* kFlagOfUkraine = "\U0001F1FA\U0001F1E6";

Glib::RefPtr<Gdk::Pixbuf> iconAsset(const std::string& name, int size) {
    try {
        // The SVG is rendered at the requested size from the resources built into the program, so
        // a failure to load it cannot be mended at run time and is treated as fatal.
        return Gdk::Pixbuf::create_from_resource(kIconsResourcePrefix + name + ".svg", size, size);
    } catch (const Glib::Error& error) {
        ZRFatalError("The image asset " + name + " is missing: " + std::string(error.what()));
    }
}

}  // namespace

bool ZRLocaleIsRussian(std::string_view localeName) {
    // language[_REGION][.codeset][@modifier]
    const auto end = localeName.find_first_of(".@");
    // Without a codeset or modifier, end is npos and the whole name is kept. "de_RU.UTF-8" becomes
    // "de_RU", then language "de" and region "RU".
    const std::string_view name = localeName.substr(0, end);
    const auto separator = name.find_first_of("_-");
    std::string language(name.substr(0, separator));
    for (auto& c : language) {
        // A plain char may be negative, which std::tolower does not allow, hence the detour
        // through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (language == "ru") {
        return true;
    }
    // Without this exit, npos + 1 would wrap to 0 below and the language would be read as the
    // region.
    if (separator == std::string_view::npos) {
        return false;
    }
    std::string region(name.substr(separator + 1));
    for (auto& c : region) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return region == "RU";
}

std::string ZRCurrentLocaleName() {
    // This is the POSIX precedence for messages: LC_ALL overrides the category, and LANG is the
    // fallback. A variable set to an empty string counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = g_getenv(variable); value && *value) {
            return value;
        }
    }
    return {};
}

namespace {

Cairo::RefPtr<Cairo::ImageSurface> surfaceOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
    if (!pixbuf) {
        return {};
    }
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, pixbuf->get_width(),
                                               pixbuf->get_height());
    auto cr = Cairo::Context::create(surface);
    // Cairo's ARGB32 holds premultiplied alpha and a pixbuf does not, so the picture is painted
    // across instead of copied byte by byte.
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    cr->paint();
    surface->flush();
    return surface;
}

ZRLumoraDockProgress*& sharedDockProgress() {
    static ZRLumoraDockProgress* progress = nullptr;
    return progress;
}

}  // namespace

ZRLumoraDockProgress& ZRLumoraDockProgress::lumoraDockIconProgress() {
    auto*& progress = sharedDockProgress();
    if (!progress) {
        progress = new ZRLumoraDockProgress();
    }
    return *progress;
}

void ZRLumoraDockProgress::resetSharedForTesting() {
    sharedDockProgress() = nullptr;
}

void ZRLumoraDockProgress::showQueueProgress() {
    setProgressValue(ZRDownloadsController::shared().progressValue());
}

// The locale test only supplies the default that goes along with the preference key.
ZRLumoraDockProgress::ZRLumoraDockProgress()
    : ZRDockIconProgress(kDesktopFileName),
      _backgroundImage(surfaceOf(iconAsset("DockIconBackground", kImageSize))),
      _foregroundImage(surfaceOf(iconAsset("DockIconForeground", kImageSize))),
      showFlag_(ZRPreferences::shared().boolean(showSolidarityWithUkraineKey,
                                                ZRLocaleIsRussian(ZRCurrentLocaleName()))) {}

void ZRLumoraDockProgress::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr) const {
    const double size = kImageSize;
    cr->save();
    if (_backgroundImage) {
        cr->set_source(_backgroundImage, 0, 0);
        cr->rectangle(0, 0, size, size);
        cr->fill();
    }

    const double progress = progressValue();
    // 0, 1 and the -1 set at the end of the queue all draw no fill.
    if (progress > 0 && progress < 1) {
        cr->set_source_rgb(1, 1, 1);
        // The left edge is 128 - 56 = 72. The full height equals the width, so a progress of 0.5
        // gives a fill 112 wide and 56 high, from 88 down to 144.
        cr->rectangle(size * 0.5 - kFillWidth / 2, kFillTop, kFillWidth, progress * kFillWidth);
        cr->fill();
    }

    // Painted after the fill, so its opaque parts cover the fill and its transparent parts let it
    // show.
    if (_foregroundImage) {
        cr->set_source(_foregroundImage, 0, 0);
        cr->rectangle(0, 0, size, size);
        cr->fill();
    }

    if (showFlag_) {
        Gdk::RGBA black;
        black.set_rgba(0, 0, 0, 1);
        ZRDrawing::drawCentered(cr, kFlagOfUkraine, {0, 0, size, size}, ZRDrawing::systemFont(196), black);
    }
    cr->restore();
}

Cairo::RefPtr<Cairo::ImageSurface> ZRLumoraDockProgress::createProgressImage() {
    auto image = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, kImageSize, kImageSize);
    drawIcon(Cairo::Context::create(image));
    image->flush();
    return image;
}
