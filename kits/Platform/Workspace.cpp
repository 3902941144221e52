/*
 * Hands URIs to a desktop application over the session bus and answers whether one is running or
 * can be started. A caller takes a connection from sessionBus() and passes it to the other
 * functions. Both queries go through callBus() to the bus itself and treat a failed query as "no",
 * while openURLs() calls the application directly and turns a failed Open into an Error. Nothing
 * is kept between calls.
 */
#include "Platform/Workspace.h"

#include <glib.h>

#include <cstdlib>

namespace Workspace {

namespace {

// Owns the GError a GLib call fills in through &error and frees it at scope end, also when an
// exception is thrown. The message must be copied out with text() before that.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string text() const { return error ? error->message : "unknown error"; }
    bool isServiceUnknown() const {
        // A timeout or other local failure carries no D-Bus error name, so it counts as a
        // different failure and not as a missing service.
        if (!error || !g_dbus_error_is_remote_error(error)) {
            return false;
        }
        gchar* name = g_dbus_error_get_remote_error(error);
        const bool unknown = name && (std::string(name) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                      std::string(name) == "org.freedesktop.DBus.Error.NameHasNoOwner");
        // The name is a newly allocated copy, so it is freed after the comparison.
        g_free(name);
        return unknown;
    }
};

// What the desktop handed the program for raising a window, passed on so the
// application may come to the front.
GVariant* platformData() {
    // With neither variable set or both empty, the result is an empty dictionary, which is still a
    // valid argument. The returned variant is floating: the g_variant_new() call that takes it in
    // becomes its owner, so each message needs a fresh one.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    }
    if (const char* startup = std::getenv("DESKTOP_STARTUP_ID"); startup && *startup) {
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    }
    return g_variant_builder_end(&builder);
}

// Waits up to 10 seconds for the bus. On success the caller owns *reply and must unref it; on
// failure *reply is untouched and the reason is dropped.
bool callBus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* replyType,
             GVariant** reply) {
    GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, parameters, replyType,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!result) {
        return false;
    }
    *reply = result;
    return true;
}

}  // namespace

std::string objectPath(const std::string& applicationID) {
    // For example "org.example.My-App" becomes "/org/example/My_App", since a D-Bus object path
    // allows no dash.
    std::string path = "/" + applicationID;
    for (char& c : path) {
        if (c == '.') {
            c = '/';
        } else if (c == '-') {
            c = '_';
        }
    }
    return path;
}

GDBusConnection* sessionBus() {
    ErrorHolder failure;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
    if (!bus) {
        throw Error(Error::Kind::noSessionBus, "There is no session bus: " + failure.text());
    }
    return bus;
}

std::optional<std::string> runningApplication(GDBusConnection* bus,
                                              const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
        GVariant* reply = nullptr;
        if (!callBus(bus, "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
                     &reply)) {
            // A query that fails is passed over like a name without an owner, so later identifiers
            // still get their turn.
            continue;
        }
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned) {
            return identifier;
        }
    }
    return std::nullopt;
}

bool isActivatable(GDBusConnection* bus, const std::string& applicationID) {
    GVariant* reply = nullptr;
    if (!callBus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), &reply)) {
        return false;
    }
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    // "&s" lends a pointer into the reply instead of copying, so names are compared here, before
    // the reply is released.
    while (g_variant_iter_loop(names, "&s", &name)) {
        found = found || applicationID == name;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

void openURLs(GDBusConnection* bus, const std::string& applicationID, const std::vector<std::string>& uris,
              bool activate, std::chrono::milliseconds timeout) {
    std::vector<const gchar*> list;
    list.reserve(uris.size() + 1);
    for (const auto& uri : uris) {
        list.push_back(uri.c_str());
    }
    // "^as" reads a null-terminated array. The pointers borrow from uris, which outlives the call.
    list.push_back(nullptr);
    const std::string path = objectPath(applicationID);
    // Applies to each call separately: with 60000 ms, Open and Activate together may wait up to
    // 120 seconds.
    const int milliseconds = static_cast<int>(timeout.count());
    ErrorHolder failure;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, applicationID.c_str(), path.c_str(), "org.freedesktop.Application",
                                    "Open", g_variant_new("(^as@a{sv})", list.data(), platformData()),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, milliseconds, nullptr, &failure.error);
    if (!reply) {
        // Told apart from other failures because here the bus found neither an owner nor a way to
        // start one.
        if (failure.isServiceUnknown()) {
            throw Error(Error::Kind::applicationNotFound,
                        "No application " + applicationID + " is running, and none can be started.");
        }
        throw Error(Error::Kind::openFailed, applicationID + " did not take the links: " + failure.text());
    }
    g_variant_unref(reply);
    if (!activate) {
        return;
    }
    ErrorHolder activation;
    reply =
        g_dbus_connection_call_sync(bus, applicationID.c_str(), path.c_str(), "org.freedesktop.Application",
                                    "Activate", g_variant_new("(@a{sv})", platformData()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, milliseconds, nullptr, &activation.error);
    // The links arrived; a window that stays behind is no failure.
    if (reply) {
        g_variant_unref(reply);
    }
}

}  // namespace Workspace
