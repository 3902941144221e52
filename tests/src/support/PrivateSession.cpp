#include "src/support/PrivateSession.h"

#include <gtest/gtest.h>

#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "testkit/TestEnvironment.h"
#include "ui/status_bar_item/ZRStatusBarItem.h"

namespace apptest {

namespace {

// Waits until nothing holds the process's session connection any more (it
// goes away with its last reference); false when something still does.
bool letGoOfTheSessionConnection() {
    auto& item = ZRStatusBarItem::shared();
    item.itemView().closeGearMenu();
    item._hide();
    ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, false);
    item.updateVisibility();
    testkit::runMainLoopUntilIdle();
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) {
        return true;
    }
    g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
    g_object_unref(session);
    const bool gone = testkit::runMainLoopUntil([&] { return session == nullptr; });
    if (session) {
        g_object_remove_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
    }
    return gone;
}

}  // namespace

PrivateSession::PrivateSession(bool withStatusArea) {
    // An earlier test's status item may still hold the shared bus.
    EXPECT_TRUE(letGoOfTheSessionConnection()) << "something still holds the session connection";
    ready_ = bus_->makeSessionBus();
    EXPECT_TRUE(ready_) << "the process's session connection was made before the test";
    if (!ready_ || !withStatusArea) {
        return;
    }
    // A desktop's status area owns the watcher's name.
    bool owned = false;
    owner_ = g_bus_own_name(
        G_BUS_TYPE_SESSION, ZRStatusBarItem::kStatusNotifierWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
        &owned, nullptr);
    ready_ = testkit::runMainLoopUntil([&] { return owned; });
    EXPECT_TRUE(ready_) << "the status area's name";
}

PrivateSession::~PrivateSession() {
    if (owner_) {
        g_bus_unown_name(owner_);
    }
    ZRPreferences::shared().set(ZRPreferencesUI::showLumoraInMenuBarKey, false);
    ZRStatusBarItem::shared().updateVisibility();
    testkit::runMainLoopUntilIdle();
    // The connection notices that its bus went away; then nothing holds it.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
    g_object_unref(session);
    bus_.reset();
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return session == nullptr; }))
        << "something still holds the session connection";
    if (session) {
        g_object_remove_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&session));
    }
}

}  // namespace apptest
