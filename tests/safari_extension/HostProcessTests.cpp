/*
 * Runs the built host executable the way a browser does: length-prefixed JSON goes to its standard
 * input, framed replies come back, and the exit status and error output are checked. The fixture
 * gives the child the address of a private bus, where some tests put a fake Lumora that records
 * the calls it gets. Closing the input is the normal way to end the host and gives status 0;
 * broken framing gives 1 and a refused caller 2. Exit status is read only after waitForExit has
 * succeeded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "testkit/ChildProcess.h"
#include "testkit/FakeBusApplication.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

constexpr const char* kHost = LUMORA_BINARY_DIR "/safari_extension/lumora-extension-host";
// Chromium passes the calling extension's origin as an argument. The closing slash belongs to it.
constexpr const char* kChromiumOrigin = "chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/";

// Frames the text as it stands, so a test can also send something that is not JSON.
std::string frame(const std::string& payload) {
    return testkit::nativeMessageFrame(payload);
}

std::string frame(const nlohmann::json& message) {
    return frame(message.dump());
}

// The address has a query with an ampersand and a fragment, so a value that was not fully encoded
// would show in the expected link.
const nlohmann::json kWindow = {
    {"id", 2}, {"activeTab", 11}, {"tabs", {{{"id", 11}, {"url", "https://127.0.0.1:9/watch?v=1&t=2#at"}}}}};

// The host as a browser starts it, on a bus of the test's own.
class ExtensionHostProcessTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no host is started with the
    // address of a bus that is not there.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }

    // The executable comes first in argv and the caller's arguments follow. Without arguments the
    // host is started as our Chromium extension; an explicit empty list starts it with no caller
    // at all.
    std::unique_ptr<testkit::ChildProcess> start(const std::vector<std::string>& arguments = {
                                                     kChromiumOrigin}) {
        std::vector<std::string> argv = {kHost};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<testkit::ChildProcess>(
            argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    }

    // The next reply of the host; null when none came.
    static nlohmann::json nextReply(testkit::ChildProcess& host) {
        const auto message = host.nextNativeMessage();
        // Parsing with exceptions off turns a malformed reply into a discarded value. Neither that
        // nor null is an object, so value() in a test throws and the test fails instead of passing
        // on a default.
        return message ? nlohmann::json::parse(*message, nullptr, false) : nlohmann::json();
    }

    testkit::PrivateBus bus;
};

TEST_F(ExtensionHostProcessTest, ACallerThatIsNotOurExtensionIsRefused) {
    // No caller at all, a Chromium origin with another id, and Firefox's form of a manifest path
    // followed by an extension id. No message is written, so the refusal rests on the arguments
    // alone.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{},
          std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
          std::vector<std::string>{"/tmp/manifest.json", "someone-else@example.com"}}) {
        auto host = start(arguments);
        const auto reply = nextReply(*host);
        EXPECT_EQ(reply.value("kind", ""), "error");
        ASSERT_TRUE(host->waitForExit());
        EXPECT_EQ(host->exitStatus(), 2);
    }
}

TEST_F(ExtensionHostProcessTest, InvalidJSONGetsAnErrorAndTheHostGoesOnUntilTheBrowserCloses) {
    auto host = start();
    // The explicit std::string selects the raw overload; a bare literal converts to either
    // parameter type and would be ambiguous.
    host->write(frame(std::string("{\"kind\": ")));
    host->write(frame(nlohmann::json{{"kind", "validateToolbarItem"}, {"window", kWindow}}));
    // Both messages are already in the pipe, so the host still has to answer them before it sees
    // the end of its input.
    host->closeInput();
    EXPECT_EQ(nextReply(*host),
              (nlohmann::json{{"kind", "error"}, {"message", "The message is not valid JSON."}}));
    EXPECT_EQ(nextReply(*host).value("kind", ""), "toolbarItemValidation");
    ASSERT_TRUE(host->waitForExit());
    EXPECT_EQ(host->exitStatus(), 0) << host->errorOutput();
}

TEST_F(ExtensionHostProcessTest, AnOversizedLengthIsRefusedAtOnceAndEndsTheHost) {
    auto host = start();
    // Only the length: the host must not wait for two megabytes that never come.
    const std::uint32_t length = 2 * 1024 * 1024;
    // The length goes out in the machine's own byte order, as native messaging wants it. The input
    // stays open afterwards, so the exit below cannot come from an end of input.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    host->write(bytes);
    const auto reply = nextReply(*host);
    EXPECT_EQ(reply.value("kind", ""), "error");
    EXPECT_NE(reply.value("message", "").find("2097152 bytes is larger than the 1048576 bytes allowed"),
              std::string::npos)
        << reply.dump();
    ASSERT_TRUE(host->waitForExit());
    EXPECT_EQ(host->exitStatus(), 1);
}

TEST_F(ExtensionHostProcessTest, AMessageCutShortEndsTheHostWithAnError) {
    auto host = start();
    // 20 bytes are the 4 of the length and the first 16 of the message. Closing the input is what
    // makes this a cut message rather than a slow one.
    host->write(frame(nlohmann::json{{"kind", "validateToolbarItem"}, {"window", kWindow}}).substr(0, 20));
    host->closeInput();
    ASSERT_TRUE(host->waitForExit());
    EXPECT_EQ(host->exitStatus(), 1);
    EXPECT_NE(host->errorOutput().find("ends before the length it announced"), std::string::npos)
        << host->errorOutput();
    // The complaint goes to the error output; nothing is sent to the browser.
    EXPECT_TRUE(host->output().empty());
}

TEST_F(ExtensionHostProcessTest, AToolbarClickReachesLumoraOverTheBusAndNothingOfTheLinkIsLogged) {
    GDBusConnection* connection = bus.connect();
    ASSERT_NE(connection, nullptr);
    {
        testkit::FakeBusApplication lumora(connection, "com.quenbright.Lumora");
        ASSERT_TRUE(lumora.isReady());
        auto host = start();
        host->write(frame(nlohmann::json{{"kind", "toolbarItemClicked"}, {"window", kWindow}}));
        // The call arrives over the bus while the main loop runs. The time limit keeps a host that
        // never calls from hanging the test.
        ASSERT_TRUE(
            testkit::runMainLoopUntil([&] { return !lumora.calls().empty(); }, std::chrono::seconds(30)))
            << host->errorOutput();
        host->closeInput();
        ASSERT_TRUE(host->waitForExit());
        EXPECT_EQ(host->exitStatus(), 0);
        // The page's own ?, =, & and # are escaped as %3F, %3D, %26 and %23, so they stay inside
        // the url value and version remains a separate item.
        EXPECT_EQ(lumora.openedURIs(),
                  std::vector<std::string>{
                      "lumora://"
                      "ZROpenLink?url=https%3A%2F%2F127.0.0.1%3A9%2Fwatch%3Fv%3D1%26t%3D2%23at&version=1.2"});
        // Without a settings file Lumora stays behind.
        EXPECT_EQ(lumora.calls().size(), 1u);
        // Percent encoding leaves digits and dots alone, so this search finds the address in a raw
        // link as well as in an encoded one.
        EXPECT_EQ(host->errorOutput().find("127.0.0.1"), std::string::npos) << host->errorOutput();
    }
    // The block above ends the fake application's life first, while its connection is still held.
    g_object_unref(connection);
}

TEST_F(ExtensionHostProcessTest, TheSettingsFileDecidesCookiesAndActivation) {
    // As Lumora writes it: XML, in the group folder under $XDG_CONFIG_HOME.
    const auto file = ZRFileUtilities::configDirectory() / "lumora/group/SafariExtensionPreferences.plist";
    std::filesystem::create_directories(file.parent_path());
    // Written before the host starts. Cookies on makes a click ask the page script first; the
    // second switch being false asks for Lumora to come to the front.
    PropertyList(PropertyList::Dictionary{{"ZRSafariPassCookiesToLumora", true},
                                          {"ZRSafariSendLinksWithoutActivation", false}})
        .writeFile(file);
    GDBusConnection* connection = bus.connect();
    ASSERT_NE(connection, nullptr);
    {
        testkit::FakeBusApplication lumora(connection, "com.quenbright.Lumora");
        ASSERT_TRUE(lumora.isReady());
        auto host = start();
        host->write(frame(nlohmann::json{{"kind", "toolbarItemClicked"}, {"window", kWindow}}));
        // The click yields a request to the page script in place of a link. Its uuid has to come
        // back in the answer.
        const auto resubmit = nextReply(*host);
        ASSERT_EQ(resubmit.value("kind", ""), "dispatchMessage") << resubmit.dump();
        EXPECT_EQ(resubmit["tab"], 11);
        EXPECT_EQ(resubmit["name"], "resubmit");
        const std::string uuid = resubmit["userInfo"].value("uuid", "");
        EXPECT_TRUE(lumora.calls().empty());

        const nlohmann::json answer = {{"kind", "message"},
                                       {"name", "ZROpenCurrentSite"},
                                       {"tab", 11},
                                       {"window", kWindow},
                                       {"userInfo", {{"uuid", uuid}, {"cookies", "sid=s3cr3t&x"}}}};
        host->write(frame(answer));
        // Answered twice, as a replay would: the uuid admits one.
        host->write(frame(answer));
        host->closeInput();
        ASSERT_TRUE(host->waitForExit()) << host->errorOutput();
        EXPECT_EQ(host->exitStatus(), 0);
        EXPECT_EQ(lumora.openedURIs(),
                  std::vector<std::string>{
                      "lumora://ZROpenLink?url=https%3A%2F%2F127.0.0.1%3A9%2Fwatch%3Fv%3D1%26t%3D2%23at"
                      "&version=1.2&cookies=sid%3Ds3cr3t%26x"});
        // One open and one Activate: a second accepted answer would have added to these.
        ASSERT_EQ(lumora.calls().size(), 2u);
        EXPECT_EQ(lumora.calls()[1].method, "Activate");
        EXPECT_EQ(host->errorOutput().find("s3cr3t"), std::string::npos) << host->errorOutput();
    }
    g_object_unref(connection);
}

TEST_F(ExtensionHostProcessTest, WithoutLumoraTheLinkIsDroppedWithALogLineAndTheHostGoesOn) {
    // No fake application owns Lumora's name on this bus, so the hand-off has nobody to reach.
    auto host = start();
    host->write(frame(nlohmann::json{{"kind", "toolbarItemClicked"}, {"window", kWindow}}));
    host->write(frame(nlohmann::json{{"kind", "validateToolbarItem"}, {"window", kWindow}}));
    // The first reply already belongs to the second message: the failed click gets none, and the
    // host kept reading after it.
    EXPECT_EQ(nextReply(*host).value("kind", ""), "toolbarItemValidation");
    host->closeInput();
    ASSERT_TRUE(host->waitForExit());
    EXPECT_EQ(host->exitStatus(), 0);
    EXPECT_NE(host->errorOutput().find("Could not hand the link to Lumora"), std::string::npos)
        << host->errorOutput();
}

}  // namespace
