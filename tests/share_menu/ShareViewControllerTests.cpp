#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "share_menu/ShareViewController.h"
#include "testkit/ChildProcess.h"
#include "testkit/FakeBusApplication.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kShare = LUMORA_BINARY_DIR "/share_menu/lumora-share";

struct ShareCase {
    const char* name;
    std::string item;
    // The shared URL, with @ standing for the test's folder; absent when nothing is shared.
    std::optional<std::string> url;
    std::optional<std::string> handOff;
};

void PrintTo(const ShareCase& each, std::ostream* out) {
    *out << each.name;
}

class ShareURLTest : public ::testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override {
        folder = testkit::TemporaryHome::root() / "shared";
        fs::create_directories(folder);
        testkit::writeFile(folder / "a b.csv", "url\n");
    }
    std::string expand(const std::string& text) const {
        std::string result = text;
        if (const auto at = result.find('@'); at != std::string::npos) {
            result.replace(at, 1, URL::fileURL(folder, true).absoluteString());
        }
        return result;
    }
    fs::path folder;
};

TEST_P(ShareURLTest, TheSharedURLTravelsWholeAsTheOneURLValue) {
    const auto& param = GetParam();
    const auto url = ShareViewController::sharedURL(expand(param.item), folder);
    if (!param.url) {
        EXPECT_FALSE(url) << url->absoluteString();
        return;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), expand(*param.url));
    const std::string handOff = ShareViewController::handOffURL(*url);
    if (param.handOff) {
        EXPECT_EQ(handOff, *param.handOff);
    }
    // What Lumora reads back: one "url" item holding the whole shared URL.
    const auto parsed = URL::fromString(handOff);
    ASSERT_TRUE(parsed) << handOff;
    EXPECT_EQ(parsed->host(), "ZROpenURL");
    const auto items = parsed->queryItems();
    ASSERT_EQ(items.size(), 1u) << handOff;
    EXPECT_EQ(items[0].name, "url");
    EXPECT_EQ(items[0].value, url->absoluteString());
}

INSTANTIATE_TEST_SUITE_P(
    ShareViewController, ShareURLTest,
    ::testing::Values(
        ShareCase{"QueryWithAmpersands", "https://example.com/watch?v=1&list=2",
                  "https://example.com/watch?v=1&list=2",
                  "lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fwatch%3Fv%3D1%26list%3D2"},
        ShareCase{"Fragment", "https://example.com/a#t=30", "https://example.com/a#t=30",
                  "lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fa%23t%3D30"},
        ShareCase{"PlusAndPercent", "https://example.com/s?q=a+b%2Fc", "https://example.com/s?q=a+b%2Fc",
                  "lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fs%3Fq%3Da%2Bb%252Fc"},
        ShareCase{"SpacesAndNonASCII", "https://example.com/über mich",
                  "https://example.com/%C3%BCber%20mich",
                  "lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2F%25C3%25BCber%2520mich"},
        ShareCase{"FileURL", "@a%20b.csv", "@a%20b.csv", std::nullopt},
        ShareCase{"RelativeFile", "a b.csv", "@a%20b.csv", std::nullopt},
        ShareCase{"MissingFile", "no such file.mp4", std::nullopt, std::nullopt},
        ShareCase{"PlainText", "watch this later", std::nullopt, std::nullopt},
        ShareCase{"TextWithAColon", "note: buy milk", std::nullopt, std::nullopt},
        ShareCase{"Empty", "", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareViewControllerTest, EveryItemThatYieldsAURLIsHandedOverInOneRequestInOrder) {
    std::vector<std::vector<std::string>> requests;
    ShareViewController controller([&](const std::vector<std::string>& urls) { requests.push_back(urls); });
    EXPECT_EQ(controller.loadView({}, "/"), 0u);
    EXPECT_EQ(controller.loadView({"plain text"}, "/"), 0u);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(controller.loadView({"https://a.example/1", "words", "https://b.example/2"}, "/"), 2u);
    EXPECT_EQ(
        requests,
        (std::vector<std::vector<std::string>>{{"lumora://ZROpenURL?url=https%3A%2F%2Fa.example%2F1",
                                                "lumora://ZROpenURL?url=https%3A%2F%2Fb.example%2F2"}}));
}

TEST(ShareProgramTest, TheProgramHandsTheLinkToLumoraOnTheBusOrSaysWhyNot) {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const std::map<std::string, std::string> environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    {
        testkit::ChildProcess share({kShare, "https://example.com/watch?v=1&t=2#x"}, environment);
        ASSERT_TRUE(share.waitForExit());
        EXPECT_EQ(share.exitStatus(), 1);
        EXPECT_NE(share.errorOutput().find("none can be started"), std::string::npos) << share.errorOutput();
    }
    GDBusConnection* connection = bus.connect();
    ASSERT_NE(connection, nullptr);
    {
        testkit::FakeBusApplication lumora(connection, "com.quenbright.Lumora");
        ASSERT_TRUE(lumora.isReady());
        testkit::ChildProcess share({kShare, "https://example.com/watch?v=1&t=2#x"}, environment);
        ASSERT_TRUE(share.waitForExit());
        EXPECT_EQ(share.exitStatus(), 0) << share.errorOutput();
        EXPECT_EQ(lumora.openedURIs(),
                  std::vector<std::string>{"lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fwatch"
                                           "%3Fv%3D1%26t%3D2%23x"});
        // Lumora comes to the front.
        ASSERT_EQ(lumora.calls().size(), 2u);
        EXPECT_EQ(lumora.calls()[1].method, "Activate");

        testkit::ChildProcess text({kShare, "just words"}, environment);
        ASSERT_TRUE(text.waitForExit());
        EXPECT_EQ(text.exitStatus(), 1);
        EXPECT_NE(text.errorOutput().find("nothing to share"), std::string::npos) << text.errorOutput();
        EXPECT_EQ(lumora.calls().size(), 2u);
    }
    g_object_unref(connection);
}

}  // namespace
