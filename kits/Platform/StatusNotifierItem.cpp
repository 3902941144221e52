/*
 * Puts an icon with a menu into the desktop's status area by serving two D-Bus objects, the item
 * and its menu, and announcing the item to the watcher. show() exports both and then waits for the
 * watcher's name; each appearance of it leads to a registration, and hide() takes everything back.
 * The icon, label and tooltip setters store a value and signal the change, and the host reads the
 * value through the property handlers. setMenu() flattens the menu into a table of numbered
 * entries, where the menu calls look up their ids; clicks go on to the owner's handlers.
 */
#include "Platform/StatusNotifierItem.h"

#include <unistd.h>

#include <atomic>

#include "ZRCore/ZRLog.h"

namespace {

// show() takes the interfaces by position, so the item's has to stay first and the menu's second.
// GDBus checks incoming calls and property reads against this text before the handlers see them.
// That is why they can unpack arguments with fixed format strings, and why a changed signature
// here needs the same change there.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>
)XML";

// Parsed at the first call and kept for the run. A parse error would give null, and show() indexes
// the result directly, so the XML has to stay well-formed.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

std::atomic<int> g_itemCounter{0};

// The icon as the list of sizes the protocol wants, with one entry, or with none when a dimension
// is zero or less. The bytes go out as they are: the protocol expects four for each pixel, alpha
// first, so a 22 by 22 icon needs 1936 of them. The result is floating, and whoever it is handed
// to takes it over.
GVariant* pixmaps(const StatusNotifierItem::Pixmap& pixmap) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (pixmap.width > 0 && pixmap.height > 0) {
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// The user data is the item itself, passed as this in show(), so the object has to stay at its
// address while it is exported. The property setter is null because the XML declares read access
// only.
const GDBusInterfaceVTable kItemVTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
       GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->handleItemCall(method, parameters, invocation);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
       gpointer data) -> GVariant* { return static_cast<StatusNotifierItem*>(data)->itemProperty(name); },
    nullptr,
    {}};

const GDBusInterfaceVTable kMenuVTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
       GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->handleMenuCall(method, parameters, invocation);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
       gpointer data) -> GVariant* { return static_cast<StatusNotifierItem*>(data)->menuProperty(name); },
    nullptr,
    {}};

// Flattens sections into the surrounding list and keeps submenus as children. A section gets a
// separator before it unless the list is empty or already ends in one, and another after it when
// more of the model follows. Two sections holding a and b give a, separator, b: the separator is
// added after the first section, and the second finds it there.
void appendModel(const Glib::RefPtr<Gio::MenuModel>& model, std::vector<StatusNotifierMenuItem>& items) {
    const int count = model->get_n_items();
    for (int i = 0; i < count; ++i) {
        StatusNotifierMenuItem item;
        GMenuModel* menu = const_cast<GMenuModel*>(model->gobj());
        if (gchar* label = nullptr; g_menu_model_get_item_attribute(menu, i, "label", "s", &label)) {
            item.label = label;
            g_free(label);
        }
        if (gchar* action = nullptr; g_menu_model_get_item_attribute(menu, i, "action", "s", &action)) {
            item.action = action;
            g_free(action);
        }
        if (GVariant* target = g_menu_model_get_item_attribute_value(menu, i, "target", nullptr)) {
            // The attribute comes with a reference of its own; false makes the wrapper take that
            // one over instead of adding another, which would leak.
            item.target = Glib::VariantBase(target, false);
        }
        if (auto section = model->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            if (!items.empty() && !items.back().separator) {
                StatusNotifierMenuItem separator;
                separator.separator = true;
                items.push_back(separator);
            }
            appendModel(section, items);
            if (i + 1 < count) {
                StatusNotifierMenuItem separator;
                separator.separator = true;
                items.push_back(separator);
            }
            // The section's own entry is only a container: its contents are in the list by now, so
            // it must not be added as an item.
            continue;
        }
        if (auto submenu = model->get_item_link(i, Gio::MenuModel::Link::SUBMENU)) {
            appendModel(submenu, item.children);
        }
        items.push_back(std::move(item));
    }
}

}  // namespace

// A null model gives an empty menu. Separators at the end of the top level are dropped: a section
// holding a, followed by an empty last section, first comes out as a, separator and ends as just
// a.
std::vector<StatusNotifierMenuItem> StatusNotifierMenuItem::fromMenuModel(
    const Glib::RefPtr<Gio::MenuModel>& model) {
    std::vector<StatusNotifierMenuItem> items;
    if (model) {
        appendModel(model, items);
    }
    while (!items.empty() && items.back().separator) {
        items.pop_back();
    }
    return items;
}

StatusNotifierItem::StatusNotifierItem(std::string identifier, std::string title, Handlers handlers)
    : identifier_(std::move(identifier)), title_(std::move(title)), handlers_(std::move(handlers)) {
    // The process id and a running number keep the names of several items apart: the first item of
    // process 4321 ends in -4321-1, the next in -4321-2.
    busName_ =
        "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_itemCounter);
    // Makes the root entry even before a menu is set, so that a host asking for entry 0 gets an
    // empty menu and not an error.
    rebuildEntries();
}

StatusNotifierItem::~StatusNotifierItem() {
    hide();
}

// Returns true once the objects are exported, which does not mean that a status area shows the
// item: the watcher may be absent or appear later. A null connection stands for the session bus.
// GDBus delivers the calls and watch callbacks in the main context that is the thread's default
// here, so call this on the thread meant to run the handlers.
bool StatusNotifierItem::show(GDBusConnection* connection) {
    if (isExported()) {
        return true;
    }
    // Either way one reference is held afterwards, a new one on the caller's connection or the one
    // g_bus_get_sync returns, so hide() can release it without knowing which it was.
    if (connection) {
        connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    } else {
        GError* error = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!connection_) {
            ZRLog("No session bus for the status item: " + std::string(error ? error->message : ""));
            g_clear_error(&error);
            return false;
        }
    }
    GError* error = nullptr;
    itemRegistration_ = g_dbus_connection_register_object(
        connection_, kItemPath, introspection()->interfaces[0], &kItemVTable, this, nullptr, &error);
    // The menu is tried only after the item succeeded, so error is still unset for the second call
    // and keeps the message of whichever failed.
    if (itemRegistration_ != 0) {
        menuRegistration_ = g_dbus_connection_register_object(
            connection_, kMenuPath, introspection()->interfaces[1], &kMenuVTable, this, nullptr, &error);
    }
    if (itemRegistration_ == 0 || menuRegistration_ == 0) {
        ZRLog("The status item could not be exported: " + std::string(error ? error->message : ""));
        g_clear_error(&error);
        // Takes back whatever part did succeed, so a later show() starts from nothing.
        hide();
        return false;
    }
    nameOwner_ = g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    cancellable_ = g_cancellable_new();
    // Comes after the export, as the appearance callback registers the item and the host may then
    // read its properties at once. The callback runs again when the watcher comes back after a
    // restart, which registers the item anew.
    watcherWatch_ = g_bus_watch_name_on_connection(
        connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* self = static_cast<StatusNotifierItem*>(data);
            self->hasWatcher_ = true;
            self->knowsWatcher_ = true;
            self->registerWithWatcher();
            if (self->watcherChanged) {
                self->watcherChanged(true);
            }
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<StatusNotifierItem*>(data);
            // A disappearance is news if the watcher was there before or if this is the first
            // answer at all. So an owner hears false once when there is no watcher from the start,
            // and a repeated absence stays quiet.
            const bool news = self->hasWatcher_ || !self->knowsWatcher_;
            self->hasWatcher_ = false;
            self->knowsWatcher_ = true;
            self->registeredWithWatcher_ = false;
            if (news && self->watcherChanged) {
                self->watcherChanged(false);
            }
        },
        this, nullptr);
    return true;
}

// Undoes show() at any stage, since each handle is tested before it is released, and a second call
// does nothing more. Also run by the destructor, because the callbacks hold a bare pointer to this
// object. The owner is not told through watcherChanged.
void StatusNotifierItem::hide() {
    // Cancelled first, so that a registration still under way ends in its error branch, which does
    // not touch the item.
    if (cancellable_) {
        g_cancellable_cancel(cancellable_);
        g_clear_object(&cancellable_);
    }
    if (watcherWatch_) {
        g_bus_unwatch_name(watcherWatch_);
        watcherWatch_ = 0;
    }
    if (nameOwner_) {
        g_bus_unown_name(nameOwner_);
        nameOwner_ = 0;
    }
    // The objects can only be unregistered through the connection, so its reference goes last.
    if (connection_) {
        if (menuRegistration_) {
            g_dbus_connection_unregister_object(connection_, menuRegistration_);
        }
        if (itemRegistration_) {
            g_dbus_connection_unregister_object(connection_, itemRegistration_);
        }
        g_clear_object(&connection_);
    }
    menuRegistration_ = itemRegistration_ = 0;
    hasWatcher_ = registeredWithWatcher_ = knowsWatcher_ = false;
}

void StatusNotifierItem::registerWithWatcher() {
    // Our unique name: the watcher finds the item at its usual path.
    const char* service = g_dbus_connection_get_unique_name(connection_);
    // Does not wait for the answer. The cancellable ties the call to this export: its callback
    // gets a bare pointer, which must not be used once hide() has run. The well-known name stands
    // in when the connection has no unique name, as on a peer-to-peer connection.
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service ? service : busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                static_cast<StatusNotifierItem*>(data)->registeredWithWatcher_ = true;
            } else {
                // Cancellation is the ordinary result of hide() and not worth a log line.
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    ZRLog("The status area did not take the item: " + std::string(error->message));
                }
                g_clear_error(&error);
            }
        },
        this);
}

// Takes over the parameters, which callers pass as a fresh floating value or leave null. While
// nothing is exported they still have to be freed: sinking turns the floating reference into a
// real one, and the unref then releases it.
void StatusNotifierItem::emitItemSignal(const char* name, GVariant* parameters) {
    if (!isExported()) {
        if (parameters) {
            g_variant_unref(g_variant_ref_sink(parameters));
        }
        return;
    }
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
}

// The name and the theme path change together under one signal. As in the other setters for the
// icon, label and tooltip, an equal value sends nothing, which spares the host a needless reload
// when the owner sets the same state repeatedly.
void StatusNotifierItem::setIconName(const std::string& name, const std::string& themePath) {
    if (name == iconName_ && themePath == iconThemePath_) {
        return;
    }
    iconName_ = name;
    iconThemePath_ = themePath;
    emitItemSignal("NewIcon");
}

void StatusNotifierItem::setIcon(Pixmap pixmap) {
    if (pixmap.width == icon_.width && pixmap.height == icon_.height && pixmap.argb == icon_.argb) {
        return;
    }
    icon_ = std::move(pixmap);
    // The same signal as for a changed name, as the protocol has one for the icon in any form. It
    // carries no data; the host reads the properties again.
    emitItemSignal("NewIcon");
}

void StatusNotifierItem::setLabel(const std::string& label) {
    if (label == label_) {
        return;
    }
    label_ = label;
    // This signal carries the new values itself. The second one has to agree with what
    // itemProperty() answers for XAyatanaLabelGuide.
    emitItemSignal("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), "100%"));
}

void StatusNotifierItem::setToolTip(const std::string& text) {
    if (text == toolTip_) {
        return;
    }
    toolTip_ = text;
    emitItemSignal("NewToolTip");
}

// Replaces the whole menu. The entries point into menu_, so they must be rebuilt straight after
// the assignment, before any call can look one up. The revision rises even while nothing is
// exported and even for an equal menu. The 0 in the signal names the root: the host should fetch
// the entire layout again.
void StatusNotifierItem::setMenu(std::vector<StatusNotifierMenuItem> items) {
    menu_ = std::move(items);
    rebuildEntries();
    ++revision_;
    if (isExported()) {
        g_dbus_connection_emit_signal(connection_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
    }
}

// Numbers the menu so that an entry's id is also its index in entries_, with the root at 0, no
// parent and no item. A menu of A holding B and C, followed by D, gives A 1, B 2, C 3 and D 4; the
// root's children are then 1 and 4, and A's are 2 and 3. Ids hold only until the next rebuild.
void StatusNotifierItem::rebuildEntries() {
    entries_.clear();
    entries_.push_back({0, -1, nullptr, {}});
    // Depth-first, ids in order of appearance; children fill in as they come.
    std::function<void(const std::vector<StatusNotifierMenuItem>&, int)> add =
        [&](const std::vector<StatusNotifierMenuItem>& items, int parent) {
            for (const auto& item : items) {
                const int id = static_cast<int>(entries_.size());
                entries_.push_back({id, parent, &item, {}});
                // Looked up by index each time, since a push_back may move the entries and leave a
                // kept reference dangling.
                entries_[static_cast<std::size_t>(parent)].children.push_back(id);
                add(item.children, id);
            }
        };
    add(menu_, 0);
}

// Ids come from the host and may be negative or left over from a longer, earlier menu; those give
// null. The pointer is good until the next setMenu().
const StatusNotifierItem::Entry* StatusNotifierItem::entry(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= entries_.size()) {
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(id)];
}

// An entry without an item is the root, which says only that it has children. A separator carries
// its type alone, with no label or enabled state. Labels must be valid UTF-8, as
// g_variant_new_string demands.
GVariant* StatusNotifierItem::entryProperties(const Entry& entry) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (!entry.item) {
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (entry.item->separator) {
        g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(entry.item->label.c_str()));
        g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(entry.item->enabled));
        if (!entry.children.empty()) {
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        }
    }
    return g_variant_builder_end(&builder);
}

// Builds the subtree from the entry down, and the id must exist: GetLayout checks it first. Depth
// counts the levels of children to include. With 0 there are none, with 1 the direct children come
// with empty lists of their own, and a negative depth stays negative all the way down, so it
// covers everything.
GVariant* StatusNotifierItem::layout(int id, int depth) const {
    const Entry* node = entry(id);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        for (int child : node->children) {
            g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1));
        }
    }
    // The nested builder is used up here, also when no child was added, so it needs no clearing.
    return g_variant_new("(i@a{sv}av)", id, entryProperties(*node), &children);
}

void StatusNotifierItem::handleItemCall(const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation) {
    const std::string name = method;
    // Has to be handled before the unpacking below: its arguments are a number and a string, while
    // the other methods of the interface all take two numbers.
    if (name == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: what the handler does may run a nested main loop.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        if (handlers_.activate) {
            handlers_.activate(x, y);
        }
    } else if (name == "SecondaryActivate" || name == "ContextMenu") {
        if (handlers_.secondaryActivate) {
            handlers_.secondaryActivate(x, y);
        }
    }
}

// GDBus only asks for properties the XML declares, and each of those has a branch, so the null at
// the end is not reached as long as the two agree. A property added to the XML needs its answer
// here.
GVariant* StatusNotifierItem::itemProperty(const gchar* property) {
    const std::string name = property;
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        return g_variant_new_string(identifier_.c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(title_.c_str());
    }
    if (name == "Status") {
        return g_variant_new_string("Active");
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (name == "IconName") {
        return g_variant_new_string(iconName_.c_str());
    }
    if (name == "IconThemePath") {
        return g_variant_new_string(iconThemePath_.c_str());
    }
    if (name == "IconPixmap") {
        return pixmaps(icon_);
    }
    if (name == "ToolTip") {
        GVariantBuilder empty;
        g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
        // The fields are icon name, icon pixmaps, heading and text. The first two stay empty, the
        // item's title serves as the heading, and only the text changes with setToolTip().
        return g_variant_new("(sa(iiay)ss)", "", &empty, title_.c_str(), toolTip_.c_str());
    }
    if (name == "ItemIsMenu") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        return g_variant_new_object_path(kMenuPath);
    }
    if (name == "XAyatanaLabel") {
        return g_variant_new_string(label_.c_str());
    }
    if (name == "XAyatanaLabelGuide") {
        return g_variant_new_string("100%");
    }
    return nullptr;
}

// Each branch answers the invocation exactly once before it returns, which GDBus requires, as the
// caller waits for the reply. Names of no known method fall through to the error at the end.
void StatusNotifierItem::handleMenuCall(const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = -1;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        if (!entry(parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "No menu entry %d", parent);
            return;
        }
        // The names of wanted properties are not read, so the layout carries all that
        // entryProperties() gives. The revision goes along so that the host can match the layout
        // with a LayoutUpdated signal.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth)));
        return;
    }
    if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(aias)", &ids, nullptr);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_loop(ids, "i", &id)) {
            // Unknown ids are left out instead of failing the whole call, so one stale id does not
            // cost the host the other answers.
            if (const Entry* node = entry(id)) {
                g_variant_builder_add(&builder, "(i@a{sv})", id, entryProperties(*node));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
        return;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        const Entry* node = entry(id);
        GVariant* value = nullptr;
        if (node) {
            // Sinking gives this function a reference to release. The value looked up has a
            // reference of its own and outlives the dictionary.
            GVariant* properties = g_variant_ref_sink(entryProperties(*node));
            value = g_variant_lookup_value(properties, property, nullptr);
            g_variant_unref(properties);
        }
        // Covers both an unknown entry and a property the entry does not carry, such as the label
        // of a separator or of the root.
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "No property %s", property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Looked up only now, and possibly null. Only a click on an enabled, ordinary item goes
        // further; other events, the root and separators are answered and dropped.
        const Entry* node = entry(id);
        if (std::string(event) == "clicked" && node && node->item && !node->item->separator &&
            node->item->enabled && handlers_.menuItemActivated) {
            // A copy: the handler may replace the menu.
            const StatusNotifierMenuItem chosen = *node->item;
            handlers_.menuItemActivated(chosen);
        }
        return;
    }
    if (name == "EventGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        // The handler runs before the answer here, unlike for a click, because the answer depends
        // on it. If it calls setMenu(), the revision goes from, say, 4 to 5, and the reply is
        // true, so the host fetches the new layout. Only the root triggers it; opening a submenu
        // answers false.
        const unsigned before = revision_;
        if (id == 0 && handlers_.menuAboutToShow) {
            handlers_.menuAboutToShow();
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", revision_ != before));
        return;
    }
    if (name == "AboutToShowGroup") {
        GVariant* empty = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
        GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", empty, none));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No method %s", method);
}

// Fixed answers for the menu object, under the same rule as itemProperty(): every property
// declared in the XML needs a branch.
GVariant* StatusNotifierItem::menuProperty(const gchar* property) {
    const std::string name = property;
    if (name == "Version") {
        return g_variant_new_uint32(3);
    }
    if (name == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (name == "Status") {
        return g_variant_new_string("normal");
    }
    if (name == "IconThemePath") {
        return g_variant_new_strv(nullptr, 0);
    }
    return nullptr;
}
