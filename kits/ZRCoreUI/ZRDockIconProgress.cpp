/*
 * Turns a progress value and the tile's badge count into launcher-entry signals on D-Bus. A
 * visible change of progress goes through updateDockIcon(), which redraws the custom image and
 * then sends; a change of the dock tile sends without redrawing. Both ways end in sendUpdate(),
 * which reads the current values afresh and quietly does nothing when no bus is found.
 */
#include "ZRCoreUI/ZRDockIconProgress.h"

#include <giomm/application.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRDockTile.h"

ZRDockIconProgress::ZRDockIconProgress(std::string desktopFileName)
    : applicationURI_("application://" + std::move(desktopFileName)) {
    tileConnection_ = ZRDockTile::shared().signalChanged().connect([this] { sendUpdate(); });
}

ZRDockIconProgress::~ZRDockIconProgress() {
    // The shared tile outlives this object, and its slot captures this, so the slot must go first.
    tileConnection_.disconnect();
}

void ZRDockIconProgress::setProgressValue(double value) {
    const double clamped = std::clamp(value, 0.0, 1.0);
    if (clamped == progressValue_) {
        return;
    }
    // Taken before the new value is stored, to notice the fill appearing or going: 0.999 to 1 is a
    // tiny step but still has to be sent.
    const bool wasShowing = isShowingProgress();
    progressValue_ = clamped;
    // A batch of small files moves the overall value many times a second by
    // steps no icon can show; the next visible step sends the value then.
    if (wasShowing == isShowingProgress() && std::abs(clamped - shownValue_) < kSmallestVisibleStep) {
        return;
    }
    updateDockIcon();
}

void ZRDockIconProgress::updateDockIcon() {
    ++updateCount_;
    // Steps are measured from the value last drawn, so small ones add up: after 0.5, a value of
    // 0.502 is only kept, while 0.504 is more than 1/256 away and is drawn.
    shownValue_ = progressValue_;
    if (isShowingProgress() || providesCustomIconEvenWithNoProgress()) {
        currentImage_ = createProgressImage();
    } else {
        currentImage_.reset();
    }
    sendUpdate();
}

// Reads progressValue_, not shownValue_, so a badge change also sends progress that was held back
// as too small. Without a count, 0 is sent and marked invisible.
std::map<Glib::ustring, Glib::VariantBase> ZRDockIconProgress::launcherEntryProperties() const {
    const auto count = ZRDockTile::shared().badgeCount();
    return {
        {"progress", Glib::Variant<double>::create(progressValue_)},
        {"progress-visible", Glib::Variant<bool>::create(isShowingProgress())},
        {"count", Glib::Variant<std::int64_t>::create(count.value_or(0))},
        {"count-visible", Glib::Variant<bool>::create(count.has_value())},
    };
}

Glib::RefPtr<Gio::DBus::Connection> ZRDockIconProgress::connection() {
    if (connection_) {
        return connection_;
    }
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        if (auto connection = application->get_dbus_connection()) {
            // Not stored in connection_, so the application is asked again for each update.
            return connection;
        }
    }
    // Only a bus that already exists: a launcher entry is no reason to start one.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        return {};
    }
    try {
        connection_ = Gio::DBus::Connection::get_sync(Gio::DBus::BusType::SESSION);
    } catch (const Glib::Error& error) {
        ZRDebugLog("No session bus for the launcher entry: " + std::string(error.what()));
    }
    // Still null after a failed attempt, so the next update tries again.
    return connection_;
}

void ZRDockIconProgress::sendUpdate() {
    auto bus = connection();
    if (!bus) {
        return;
    }
    using Properties = std::map<Glib::ustring, Glib::VariantBase>;
    const auto parameters = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<Glib::ustring>::create(applicationURI_),
         Glib::Variant<Properties>::create(launcherEntryProperties())});
    try {
        // The empty destination makes this a broadcast to whoever listens.
        bus->emit_signal(kObjectPath, kInterface, kSignal, {}, parameters);
    } catch (const Glib::Error& error) {
        ZRDebugLog("The launcher entry could not be updated: " + std::string(error.what()));
    }
}
