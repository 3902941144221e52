#pragma once

#include <cairomm/context.h>
#include <gdkmm/pixbuf.h>

#include <string>
#include <string_view>

#include "ZRCoreUI/ZRDockIconProgress.h"

// Whether a locale name ("ru_RU.UTF-8", "ru", "de_RU") is Russian: its
// language is "ru", or its region is "RU".
bool ZRLocaleIsRussian(std::string_view localeName);
// The locale the user's messages are in (LC_ALL, LC_MESSAGES, LANG).
std::string ZRCurrentLocaleName();

// Lumora's launcher icon: the progress as a white fill in the icon's window
// while downloads run, and the flag of Ukraine when asked for. The launcher
// entry carries the progress itself. Main thread only.
class ZRLumoraDockProgress : public ZRDockIconProgress {
public:
    static constexpr std::string_view showSolidarityWithUkraineKey = "ZRShowSolidarityWithUkraine";
    static constexpr const char* kDesktopFileName = "com.quenbright.Lumora.desktop";
    static constexpr int kImageSize = 256;
    static constexpr double kFillWidth = 112;
    // The fill's top edge, from the image's top; it grows downward.
    static constexpr double kFillTop = 88;

    static ZRLumoraDockProgress& lumoraDockIconProgress();
    // Tests: the next lumoraDockIconProgress() makes the icon afresh, as a new
    // launch does (the one before is kept: callers may still hold it).
    static void resetSharedForTesting();

    // Shows the download queue's overall progress.
    void showQueueProgress();

    // Read from "ZRShowSolidarityWithUkraine" once, at creation.
    bool showFlag() const { return showFlag_; }
    void setShowFlag(bool show) { showFlag_ = show; }

    // The picture of the icon with the current values, 256 × 256.
    Cairo::RefPtr<Cairo::ImageSurface> makeImage() { return createProgressImage(); }

    // Draws the icon in a 256 × 256 rectangle.
    void drawIcon(const Cairo::RefPtr<Cairo::Context>& cr) const;

protected:
    Cairo::RefPtr<Cairo::ImageSurface> createProgressImage() override;
    bool providesCustomIconEvenWithNoProgress() const override { return showFlag_; }

private:
    ZRLumoraDockProgress();

    // Converted once: turning a pixbuf into a cairo source is most of a draw.
    Cairo::RefPtr<Cairo::ImageSurface> _backgroundImage;
    Cairo::RefPtr<Cairo::ImageSurface> _foregroundImage;
    bool showFlag_ = false;
};
