/*
 * Drives a StatusNotifierItem over a private bus the way a desktop would. The fixture exports the
 * item on one connection and addresses it from a second one, while both are served by the test's
 * own thread. Calls therefore go out asynchronously and the main loop runs until the answer is in,
 * because a blocking call would keep the item from answering. FakeWatcher plays the status area on
 * the client connection and records what registers. The item's handlers only append to fixture
 * fields, which the tests compare afterwards.
 */
#include <gtest/gtest.h>

#include <giomm/init.h>
#include <giomm/menu.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/StatusNotifierItem.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

// A desktop's status area: owns the watcher's name and keeps what registers.
class FakeWatcher {
public:
    // Registers the object before asking for the name, so whoever sees the name appear can already
    // call the method. The name itself arrives through the main loop, so it is not yet held when
    // the constructor returns.
    explicit FakeWatcher(GDBusConnection* connection) : connection_(connection) {
        static const char* xml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        // The callbacks are plain C function pointers and cannot capture anything, so the watcher
        // reaches them through the user data argument.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                const gchar* service = nullptr;
                // "&s" only borrows the text from the parameters; push_back copies it before the
                // invocation is finished.
                g_variant_get(parameters, "(&s)", &service);
                auto* self = static_cast<FakeWatcher*>(data);
                self->registered.push_back(service);
                self->senders.push_back(sender);
                // A null value is sent as an empty reply, which fits a method without out
                // arguments. Without a reply the caller would wait until its timeout.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // GDBus keeps the raw this pointer as user data, so the watcher must stay at one address
        // until the destructor unregisters it.
        registration_ =
            g_dbus_connection_register_object(connection_, StatusNotifierItem::kWatcherPath,
                                              info_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            connection_, StatusNotifierItem::kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                static_cast<FakeWatcher*>(data)->owned = true;
            },
            nullptr, this, nullptr);
    }
    // Undoes the constructor in reverse: the name goes first, so that a client sees the watcher
    // leave before its object stops answering.
    ~FakeWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(info_);
    }

    // The argument of each registration in order of arrival; senders holds the caller's bus name
    // at the same index.
    std::vector<std::string> registered;
    std::vector<std::string> senders;
    // The bus has given the name: that takes a round trip, not just an idle main loop.
    bool owned = false;

private:
    // Borrowed without taking a reference, so a watcher has to be gone before the fixture's
    // TearDown releases the client.
    GDBusConnection* connection_;
    GDBusNodeInfo* info_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
};

// Keeps the item and its caller on separate connections, so each call really crosses the bus
// instead of staying inside one connection.
class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // giomm needs its wrapper types registered before a class such as Gio::Menu is used.
        Gio::init();
        ASSERT_TRUE(bus.isRunning());
        itemConnection = bus.connect();
        client = bus.connect();
        ASSERT_TRUE(itemConnection && client);
        // The handlers capture the fixture and write into its fields, which must stay valid for as
        // long as the item exists.
        StatusNotifierItem::Handlers handlers;
        handlers.activate = [this](int x, int y) { activations.push_back({x, y}); };
        handlers.secondaryActivate = [this](int x, int y) { secondary.push_back({x, y}); };
        handlers.menuAboutToShow = [this] { ++aboutToShow; };
        handlers.menuItemActivated = [this](const StatusNotifierMenuItem& item) {
            chosen.push_back(item.action);
        };
        item.emplace("com.example.Tray", "Example", handlers);
    }
    // The item goes first because it is exported on itemConnection and may still need it to
    // withdraw.
    void TearDown() override {
        item.reset();
        g_object_unref(client);
        g_object_unref(itemConnection);
    }

    // The item's address for calls, and also the text it is expected to pass when it registers
    // with a watcher.
    std::string owner() const { return g_dbus_connection_get_unique_name(itemConnection); }

    // A call as a desktop makes it: the item answers on this thread's loop.
    GVariant* callAndWait(const char* path, const char* interface, const char* method, GVariant* parameters,
                          std::string* failure) {
        // Filled in by the callback below; done is set last and separately, since a failed call
        // leaves reply null as well.
        struct Outcome {
            bool done = false;
            GVariant* reply = nullptr;
            std::string error;
        } outcome;
        // The callback writes into a local, so this function has to stay until it has run. After
        // 5000 ms GDBus gives up and reports an error through the same callback, so done is set
        // even if nobody answers. A floating parameters value is consumed by the call, which is
        // why callers pass g_variant_new results without releasing them.
        g_dbus_connection_call(
            client, owner().c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                GError* error = nullptr;
                out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!out->reply) {
                    out->error = error->message;
                    g_clear_error(&error);
                }
                out->done = true;
            },
            &outcome);
        testkit::runMainLoopUntil([&] { return outcome.done; });
        if (failure) {
            *failure = outcome.error;
        }
        // Null when the call failed; otherwise the caller owns the reply and must release it.
        return outcome.reply;
    }

    // A property of the item as a desktop reads it.
    GVariant* property(const char* interface, const char* path, const char* name) {
        std::string failure;
        GVariant* reply = callAndWait(path, "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", interface, name), &failure);
        // A failed read, such as one from a withdrawn item, becomes null without failing the test.
        if (!reply) {
            return nullptr;
        }
        // Get answers with the value boxed in a variant, "(v)". Unpacking gives a reference of its
        // own, so the reply can be released and the caller is left owning just the value.
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    // Gives nullopt when the read failed, which keeps it apart from a property that is an empty
    // string. A value of another type comes back as its type in angle brackets, so an int32 reads
    // "<i>" and a failed comparison shows what was really sent.
    std::optional<std::string> stringProperty(const char* name) {
        GVariant* value = property(StatusNotifierItem::kItemInterface, StatusNotifierItem::kItemPath, name);
        if (!value) {
            return std::nullopt;
        }
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(value, nullptr)
                               : "<" + std::string(g_variant_get_type_string(value)) + ">";
        g_variant_unref(value);
        return text;
    }

    // Unlike callAndWait, this records a test failure with the method's name when the call fails,
    // then still returns the null.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        std::string failure;
        GVariant* reply = callAndWait(path, interface, method, parameters, &failure);
        if (!reply) {
            ADD_FAILURE() << method << ": " << failure;
        }
        return reply;
    }

    // Declared first and so destroyed last, after the fields that depend on the bus.
    testkit::PrivateBus bus;
    GDBusConnection* itemConnection = nullptr;
    GDBusConnection* client = nullptr;
    // Optional so that SetUp can build it once the connections exist and TearDown can destroy it
    // before they go.
    std::optional<StatusNotifierItem> item;
    std::vector<std::pair<int, int>> activations, secondary;
    std::vector<std::string> chosen;
    int aboutToShow = 0;
};

TEST_F(StatusNotifierItemTest, ThePropertiesReadBackOverTheBus) {
    ASSERT_TRUE(item->show(itemConnection));
    item->setLabel("42%");
    // Two pixels in one row at four bytes each make the 8 bytes that are counted below.
    StatusNotifierItem::Pixmap pixmap{2, 1, {255, 1, 2, 3, 255, 4, 5, 6}};
    item->setIcon(pixmap);
    EXPECT_EQ(stringProperty("Id"), "com.example.Tray");
    EXPECT_EQ(stringProperty("Title"), "Example");
    EXPECT_EQ(stringProperty("Category"), "ApplicationStatus");
    EXPECT_EQ(stringProperty("Status"), "Active");
    EXPECT_EQ(stringProperty("XAyatanaLabel"), "42%");
    EXPECT_EQ(stringProperty("Menu"), StatusNotifierItem::kMenuPath);

    GVariant* icon =
        property(StatusNotifierItem::kItemInterface, StatusNotifierItem::kItemPath, "IconPixmap");
    ASSERT_TRUE(icon);
    // The property is an array of (width, height, bytes) entries, and one pixmap was set.
    ASSERT_EQ(g_variant_n_children(icon), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out the byte array as a new reference, so both it and the icon need releasing.
    g_variant_get_child(icon, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(g_variant_n_children(bytes), 8u);
    g_variant_unref(bytes);
    g_variant_unref(icon);

    // A cleared label must read back as an empty string, not as a failed read.
    item->setLabel("");
    EXPECT_EQ(stringProperty("XAyatanaLabel"), "");

    // The themed icon comes first for the desktop; the pixmap is its fallback.
    EXPECT_EQ(stringProperty("IconName"), "");
    EXPECT_EQ(stringProperty("IconThemePath"), "");
    item->setIconName("com.example.Tray-symbolic", "/tmp/example-icons");
    EXPECT_EQ(item->iconName(), "com.example.Tray-symbolic");
    EXPECT_EQ(stringProperty("IconName"), "com.example.Tray-symbolic");
    EXPECT_EQ(stringProperty("IconThemePath"), "/tmp/example-icons");

    item->hide();
    EXPECT_FALSE(item->isExported());
    // The item's connection is still open, so the read fails because the object is gone and not
    // because the address is.
    EXPECT_EQ(stringProperty("Id"), std::nullopt) << "withdrawn from the bus";
}

TEST_F(StatusNotifierItemTest, ItRegistersWithAWatcherWhenOneRunsAndActivationReachesTheHandlers) {
    ASSERT_TRUE(item->show(itemConnection));
    // Gives the bus time to answer that nobody owns the watcher's name; checked at once, the two
    // expectations would hold before the item had learned anything.
    testkit::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(item->hasWatcher());
    EXPECT_FALSE(item->isRegisteredWithWatcher()) << "no status area, nothing to register with";

    // The status area appears after show, so the item has to notice the name and register without
    // being shown again.
    FakeWatcher watcher(client);
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return item->isRegisteredWithWatcher(); }));
    ASSERT_EQ(watcher.registered.size(), 1u);
    EXPECT_EQ(watcher.registered[0], owner());

    g_variant_unref(call(StatusNotifierItem::kItemPath, StatusNotifierItem::kItemInterface, "Activate",
                         g_variant_new("(ii)", 640, 12)));
    g_variant_unref(call(StatusNotifierItem::kItemPath, StatusNotifierItem::kItemInterface,
                         "SecondaryActivate", g_variant_new("(ii)", 1, 2)));
    g_variant_unref(call(StatusNotifierItem::kItemPath, StatusNotifierItem::kItemInterface, "ContextMenu",
                         g_variant_new("(ii)", 3, 4)));
    // Lets work that is still queued on the loop finish before the records are compared.
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(activations, (std::vector<std::pair<int, int>>{{640, 12}}));
    // ContextMenu goes to the secondary handler as well, so its 3, 4 follows the 1, 2 of
    // SecondaryActivate.
    EXPECT_EQ(secondary, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
}

// What the item is told of the watcher: its first answer whatever it is, then every change.
TEST_F(StatusNotifierItemTest, TheBussFirstAnswerAboutTheWatcherIsToldEvenWhenThereIsNone) {
    // firstAnswers is the whole list of notifications expected before the status area changes, so
    // a repeated answer fails as much as a wrong one.
    const struct {
        const char* name;
        bool watcherFirst;
        std::vector<bool> firstAnswers;
    } cases[] = {
        {"no status area", false, {false}},
        {"a status area", true, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeWatcher> watcher;
        if (c.watcherFirst) {
            watcher.emplace(client);
            // Without this wait the item could ask before the name is held and be told false and
            // then true, where the case expects a single true.
            ASSERT_TRUE(testkit::runMainLoopUntil([&] { return watcher->owned; }));
        }
        std::vector<bool> answers;
        // Set before show so the first answer cannot be missed. It refers to the local answers,
        // which is why it is cleared at the end of the round.
        item->watcherChanged = [&](bool present) { answers.push_back(present); };
        ASSERT_TRUE(item->show(itemConnection));
        EXPECT_FALSE(item->knowsWatcher()) << "the bus answers later";
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return item->knowsWatcher(); }));
        // Leaves time for a surplus second notification to show up.
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_EQ(answers, c.firstAnswers);

        // A status area that comes and goes.
        if (watcher) {
            // From {true} the list grows to {true, false}; in the other branch {false} grows to
            // {false, true} and then {false, true, false}.
            watcher.reset();
            ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answers.size() == 2; }));
            EXPECT_FALSE(answers.back());
        } else {
            watcher.emplace(client);
            ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answers.size() == 2; }));
            EXPECT_TRUE(answers.back());
            EXPECT_TRUE(testkit::runMainLoopUntil([&] { return item->isRegisteredWithWatcher(); }));
            watcher.reset();
            ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answers.size() == 3; }));
            EXPECT_FALSE(answers.back());
        }
        // Both cases use the same item, so hiding it must also forget the watcher, or the next
        // round would start with knowledge from this one.
        item->hide();
        item->watcherChanged = {};
        EXPECT_FALSE(item->knowsWatcher()) << "withdrawn, the next offer asks again";
    }
}

TEST_F(StatusNotifierItemTest, TheMenuIsAGioMenuWithSectionsAsSeparators) {
    auto menu = Gio::Menu::create();
    menu->append("About", "popover.aboutLumora");
    auto section = Gio::Menu::create();
    auto debug = Gio::Menu::create();
    debug->append("Enable Debug Logging", "app.debug-logging");
    section->append_submenu("Debug", debug);
    menu->append_section(section);
    menu->append("Quit", "popover.quit");

    const auto items = StatusNotifierMenuItem::fromMenuModel(menu);
    // A section in the middle gets a separator on both sides: About, separator, Debug, separator,
    // Quit.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].label, "About");
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].label, "Debug");
    ASSERT_EQ(items[2].children.size(), 1u);
    EXPECT_EQ(items[2].children[0].action, "app.debug-logging");
    EXPECT_TRUE(items[3].separator);
    EXPECT_EQ(items[4].action, "popover.quit");

    ASSERT_TRUE(item->show(itemConnection));
    item->setMenu(items);
    // Asks for the layout below entry 0, the root, at unlimited depth (-1); the empty name list
    // asks for all properties.
    GVariant* reply = call(StatusNotifierItem::kMenuPath, StatusNotifierItem::kMenuInterface, "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(reply);
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    EXPECT_EQ(revision, item->menuRevision());
    // A layout node is (id, properties, children), so index 2 is the child list, and each child is
    // boxed in a variant of its own.
    GVariant* children = g_variant_get_child_value(layout, 2);
    ASSERT_EQ(g_variant_n_children(children), 5u);
    std::vector<std::string> labels;
    std::vector<int> ids;
    for (gsize i = 0; i < 5; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
        ids.push_back(id);
        const gchar* text = nullptr;
        const gchar* type = nullptr;
        // Entries without a label are noted by their type in brackets, so separators keep their
        // place in the compared list. Both texts are borrowed from properties and are copied
        // before it is released.
        if (g_variant_lookup(properties, "label", "&s", &text)) {
            labels.push_back(text);
        } else if (g_variant_lookup(properties, "type", "&s", &type)) {
            labels.push_back(std::string("<") + type + ">");
        }
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    EXPECT_EQ(labels, (std::vector<std::string>{"About", "<separator>", "Debug", "<separator>", "Quit"}));

    g_variant_unref(call(StatusNotifierItem::kMenuPath, StatusNotifierItem::kMenuInterface, "AboutToShow",
                         g_variant_new("(i)", 0)));
    EXPECT_EQ(aboutToShow, 1);
    // Quit's id, a separator's id and one that no entry is expected to have. All three calls must
    // be answered without an error, but just the first may reach the handler.
    for (int id : {ids[4], ids[1], 999}) {
        g_variant_unref(call(StatusNotifierItem::kMenuPath, StatusNotifierItem::kMenuInterface, "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
    }
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(chosen, std::vector<std::string>{"popover.quit"})
        << "separators and unknown entries do nothing";
}

}  // namespace
