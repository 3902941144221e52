#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "ZRAppDelegate.h"
#include "ZRCoreUI/ZRDBusObject.h"
#include "testkit/BusFixture.h"

namespace {

constexpr const char* kPath = "/com/quenbright/LumoraTest";

class DBusObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.isReady()); }

    std::unique_ptr<ZRDBusObject> exportServices(std::string* error = nullptr) {
        return ZRDBusObject::exportInterface(
            Glib::wrap(bus_.server(), true), kPath, ZRAppDelegate::kServicesInterfaceResource,
            [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                gchar* printed = g_variant_print(parameters, false);
                calls_.push_back(method + printed);
                g_free(printed);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            error);
    }

    // The error's text of a DropStringOnDockIcon call; "" when it was answered.
    std::string drop(const char* text) {
        testkit::BusReply reply;
        EXPECT_TRUE(bus_.call(reply, kPath, ZRAppDelegate::kServicesInterfaceName, "DropStringOnDockIcon",
                              g_variant_new("(s)", text)));
        return reply.value ? "" : reply.error;
    }

    testkit::BusPair bus_;
    std::vector<std::string> calls_;
};

TEST_F(DBusObjectTest, CallsReachTheHandlerAsTheResourceDescribesThem) {
    auto object = exportServices();
    ASSERT_TRUE(object);
    EXPECT_EQ(drop("a link"), "");
    EXPECT_EQ(calls_, std::vector<std::string>{"DropStringOnDockIcon('a link',)"});

    // The bus checks the arguments against the description before the handler sees them.
    testkit::BusReply wrong;
    ASSERT_TRUE(bus_.call(wrong, kPath, ZRAppDelegate::kServicesInterfaceName, "DropURLsOnDockIcon",
                          g_variant_new("(s)", "no list")));
    EXPECT_FALSE(wrong.value);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(DBusObjectTest, TheRegistrationEndsWithTheObject) {
    auto first = exportServices();
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(exportServices(&error)) << "the path is taken";
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(drop("still there"), "") << "a refused second export leaves the first";

    first.reset();
    EXPECT_NE(drop("gone"), "");
    EXPECT_EQ(calls_.size(), 1u);
    auto again = exportServices();
    ASSERT_TRUE(again) << "the path is free again";
    EXPECT_EQ(drop("back"), "");
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(DBusObjectTest, NoConnectionIsNoObject) {
    std::string error;
    EXPECT_FALSE(ZRDBusObject::exportInterface(
        {}, kPath, ZRAppDelegate::kServicesInterfaceResource,
        [](const std::string&, GVariant*, GDBusMethodInvocation*) {}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
