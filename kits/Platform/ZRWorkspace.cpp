/*
 * Hands files to the desktop through GIO. openFile turns an absolute path into a file URI and
 * launches the default program for it. selectFile asks the file manager on the session bus to
 * highlight the file, and falls back to openFile on the parent folder when there is no URI, no bus
 * or no successful answer. Code that goes through shared() gets the replacement while one is set.
 */
#include "Platform/ZRWorkspace.h"

#include <gio/gio.h>

#include <memory>

#include "ZRCore/ZRLog.h"

namespace {

ZRWorkspace* g_replacement = nullptr;

bool openURI(const std::string& uri) {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (!opened) {
        ZRLog("Could not open " + uri + ": " + std::string(error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
    return opened;
}

std::string fileURI(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

}  // namespace

ZRWorkspace& ZRWorkspace::shared() {
    static auto* desktop = new ZRWorkspace();
    return g_replacement ? *g_replacement : *desktop;
}

void ZRWorkspace::setShared(ZRWorkspace* workspace) {
    g_replacement = workspace;
}

bool ZRWorkspace::openFile(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return false;
    }
    const std::string uri = fileURI(path);
    return !uri.empty() && openURI(uri);
}

void ZRWorkspace::selectFile(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return;
    }
    const std::string uri = fileURI(path);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (uri.empty() || !bus) {
        if (bus) {
            g_object_unref(bus);
        }
        openFile(path.parent_path());
        return;
    }
    // g_variant_new copies the strings of this null-terminated array, so uri and uris may go out
    // of scope while the call is pending.
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The answer arrives after this function has returned, so the folder lives on the heap; the
    // callback's unique_ptr frees it on success and failure alike.
    auto* folder = new std::filesystem::path(path.parent_path());
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> folder(static_cast<std::filesystem::path*>(data));
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (value) {
                g_variant_unref(value);
                return;
            }
            // No file manager that selects files: its folder is the next best.
            ZRWorkspace::shared().openFile(*folder);
        },
        folder);
    // The pending call holds its own reference to the connection, so this one can be dropped here.
    g_object_unref(bus);
}
