#pragma once

#include <gio/gio.h>
#include <giomm/dbusconnection.h>

#include <functional>
#include <memory>
#include <string>

// One interface exported at an object path of a D-Bus connection, described
// by introspection XML from the application's GResource. The registration
// ends when the object is destroyed. Calls arrive on the main thread.
class ZRDBusObject {
public:
    // Answers one call; it must return a value or an error on the invocation.
    using MethodHandler = std::function<void(const std::string& method, GVariant* parameters,
                                             GDBusMethodInvocation* invocation)>;

    // Exports the first interface of the description at interfaceResource;
    // null when the bus refused it (error says why) or there is no connection.
    static std::unique_ptr<ZRDBusObject> exportInterface(
        const Glib::RefPtr<Gio::DBus::Connection>& connection, const std::string& objectPath,
        const std::string& interfaceResource, MethodHandler handler, std::string* error = nullptr);
    ~ZRDBusObject();

    ZRDBusObject(const ZRDBusObject&) = delete;
    ZRDBusObject& operator=(const ZRDBusObject&) = delete;

    const Glib::RefPtr<Gio::DBus::Connection>& connection() const { return connection_; }

private:
    explicit ZRDBusObject(MethodHandler handler) : handler_(std::move(handler)) {}

    Glib::RefPtr<Gio::DBus::Connection> connection_;
    unsigned registration_ = 0;
    MethodHandler handler_;
};
