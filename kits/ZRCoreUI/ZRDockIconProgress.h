#pragma once

#include <cairomm/surface.h>
#include <giomm/dbusconnection.h>
#include <glibmm/variant.h>
#include <sigc++/connection.h>

#include <map>
#include <string>

// The progress and badge of the application's launcher icon. Linux desktops
// that show them (docks, task bars) listen for the Unity launcher-entry
// signal, "com.canonical.Unity.LauncherEntry" "Update", which names the
// application by its desktop file; others show nothing. The icon with the
// progress drawn in it is made by createProgressImage() of a subclass, kept
// for whoever takes an icon image.
//
// The count follows ZRDockTile: it is sent again whenever the tile changes.
// Main thread only.
class ZRDockIconProgress {
public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kSignal = "Update";
    static constexpr const char* kObjectPath = "/com/quenbright/Lumora/LauncherEntry";

    // "application://<desktop file name>"
    explicit ZRDockIconProgress(std::string desktopFileName);
    virtual ~ZRDockIconProgress();

    const std::string& applicationURI() const { return applicationURI_; }

    // 0...1, clamped; the fill shows while strictly between. A change smaller
    // than kSmallestVisibleStep from the value last shown is kept but not drawn
    // or sent, unless the fill appears or goes with it.
    static constexpr double kSmallestVisibleStep = 1.0 / 256;
    double progressValue() const { return progressValue_; }
    void setProgressValue(double value);

    // Draws the icon again and sends the launcher entry its values.
    void updateDockIcon();
    unsigned updateCount() const { return updateCount_; }

    // The icon last drawn; null while no custom icon is shown.
    const Cairo::RefPtr<Cairo::ImageSurface>& currentImage() const { return currentImage_; }

    // The properties the next update sends: "progress", "progress-visible",
    // "count", "count-visible".
    std::map<Glib::ustring, Glib::VariantBase> launcherEntryProperties() const;

    // The bus the signal goes out on; without one, the application's
    // connection, else the session bus (when there is one).
    void setConnection(Glib::RefPtr<Gio::DBus::Connection> connection) {
        connection_ = std::move(connection);
    }

    bool isShowingProgress() const { return progressValue_ > 0 && progressValue_ < 1; }

protected:
    // A new picture of the icon with the current values, or null for the
    // plain application icon.
    virtual Cairo::RefPtr<Cairo::ImageSurface> createProgressImage() { return {}; }
    // Whether the custom icon stays while no progress shows.
    virtual bool providesCustomIconEvenWithNoProgress() const { return false; }

private:
    void sendUpdate();
    Glib::RefPtr<Gio::DBus::Connection> connection();

    std::string applicationURI_;
    double progressValue_ = 0;
    double shownValue_ = 0;
    unsigned updateCount_ = 0;
    Cairo::RefPtr<Cairo::ImageSurface> currentImage_;
    Glib::RefPtr<Gio::DBus::Connection> connection_;
    sigc::connection tileConnection_;
};
