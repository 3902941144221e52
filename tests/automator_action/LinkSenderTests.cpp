/*
 * Tests the link sender at two levels. The table-driven cases call LinkSender directly and check
 * how arguments and standard input become URLs or an error. The program tests run the built
 * executable against a private session bus, where fake applications own the bus names and record
 * what they receive. Exit status, error output and the recorded calls are then compared with what
 * is expected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "automator_action/LinkSender.h"
#include "testkit/ChildProcess.h"
#include "testkit/FakeBusApplication.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

constexpr const char* kLinkSender = LUMORA_BINARY_DIR "/automator_action/link-sender";

// One row of the table. An absent standardInput means that none was given, which differs from an
// empty text; an absent error means that reading must succeed.
struct InputCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> standardInput;
    std::vector<std::string> urls;
    std::optional<std::string> error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const InputCase& each, std::ostream* out) {
    *out << each.name;
}

class LinkSenderInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(LinkSenderInputTest, TheInputBecomesAListOfURLsOrTheErrorOfTheStep) {
    const auto& param = GetParam();
    const auto input = LinkSender::readInput(LinkSender::inputItems(param.arguments, param.standardInput));
    std::vector<std::string> urls;
    for (const auto& url : input.urls) {
        urls.push_back(url.absoluteString());
    }
    // The list is compared in the error cases too, where it must be empty: one bad item leaves no
    // URLs from the good ones.
    EXPECT_EQ(urls, param.urls);
    if (param.error) {
        // Must be fatal, because the next lines dereference the error.
        ASSERT_TRUE(input.error);
        EXPECT_EQ(input.error->number, -1731);
        EXPECT_EQ(input.error->message, *param.error);
    } else {
        EXPECT_FALSE(input.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LinkSender, LinkSenderInputTest,
    ::testing::Values(
        InputCase{"OneArgument",
                  {"https://a.example/v?x=1&y=2"},
                  std::nullopt,
                  {"https://a.example/v?x=1&y=2"},
                  {}},
        InputCase{"ArgumentsKeepTheirOrder",
                  {"https://b.example/2", " https://a.example/1 "},
                  std::nullopt,
                  {"https://b.example/2", "https://a.example/1"},
                  {}},
        InputCase{"ArgumentsWinOverStandardInput",
                  {"https://a.example/"},
                  std::string("https://b.example/\n"),
                  {"https://a.example/"},
                  {}},
        InputCase{"LinesOfStandardInput",
                  {},
                  std::string("https://a.example/1\r\n\n  \nhttps://b.example/2"),
                  {"https://a.example/1", "https://b.example/2"},
                  {}},
        InputCase{"NoInput", {}, std::nullopt, {}, std::string("No URL provided. ()")},
        InputCase{"OnlyBlankLines", {}, std::string("\n \n"), {}, std::string("No URL provided. ()")},
        InputCase{"BlankArguments", {"", " "}, std::nullopt, {}, std::string("No URL provided. ()")},
        InputCase{"NotAURL",
                  {"https://a.example/", "hello world"},
                  std::nullopt,
                  {},
                  std::string("Invalid input.")},
        InputCase{"NoScheme", {"a.example/video"}, std::nullopt, {}, std::string("Invalid input.")}),
    [](const auto& info) { return std::string(info.param.name); });

// The program against applications of the test's own on a private bus.
class LinkSenderProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        connection = bus.connect();
        ASSERT_NE(connection, nullptr);
    }
    // Runs even when SetUp failed, and g_clear_object accepts the null connection of that case. It
    // also lets go of the connection before the bus member is destroyed.
    void TearDown() override { g_clear_object(&connection); }

    // Runs the program to its end with the session bus address pointing at the private bus, so a
    // real running application is not reached. The exit status and output can be read from the
    // returned process.
    std::unique_ptr<testkit::ChildProcess> run(const std::vector<std::string>& arguments,
                                               const std::optional<std::string>& input = std::nullopt) {
        std::vector<std::string> argv = {kLinkSender};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto process = std::make_unique<testkit::ChildProcess>(
            argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        if (input) {
            process->write(*input);
        }
        // Closed even when there is no input, so a program that reads standard input meets its end
        // instead of waiting.
        process->closeInput();
        EXPECT_TRUE(process->waitForExit());
        return process;
    }

    testkit::PrivateBus bus;
    GDBusConnection* connection = nullptr;
};

// Both names are owned at once, so the choice between them is the sender's. The first call must
// carry both URLs in order, and the other application must receive nothing.
TEST_F(LinkSenderProgramTest, TheSecondEditionWinsAndGetsAllURLsInOneRequestInOrder) {
    testkit::FakeBusApplication lumora(connection, "com.quenbright.Lumora");
    testkit::FakeBusApplication vantor(connection, "com.quenbright.Lumora-vantor");
    ASSERT_TRUE(lumora.isReady() && vantor.isReady());
    auto sender = run({"https://a.example/1", "https://b.example/2?x=1&y=2"});
    EXPECT_EQ(sender->exitStatus(), 0) << sender->errorOutput();
    // Stops the test here if no call came, since the next lines read the first one.
    ASSERT_FALSE(vantor.calls().empty());
    EXPECT_EQ(vantor.calls()[0].method, "Open");
    EXPECT_EQ(vantor.calls()[0].uris,
              (std::vector<std::string>{"https://a.example/1", "https://b.example/2?x=1&y=2"}));
    EXPECT_TRUE(lumora.calls().empty());
}

// With just this one name owned, the sender must fall back to it. The blank line between the links
// must not become an item.
TEST_F(LinkSenderProgramTest, LinesOfStandardInputGoToTheRunningLumora) {
    testkit::FakeBusApplication lumora(connection, "com.quenbright.Lumora");
    ASSERT_TRUE(lumora.isReady());
    auto sender = run({}, "https://a.example/1\n\nhttps://b.example/2\n");
    EXPECT_EQ(sender->exitStatus(), 0) << sender->errorOutput();
    EXPECT_EQ(lumora.openedURIs(), (std::vector<std::string>{"https://a.example/1", "https://b.example/2"}));
}

TEST_F(LinkSenderProgramTest, ErrorsArePrintedWithTheirNumberAndFailTheStep) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        const char* message;
    };
    const std::vector<Case> cases = {
        // Nothing runs and the bus knows no service to start.
        {{"https://a.example/"},
         std::nullopt,
         "link-sender: error -1731: Lumora is not running and cannot be started."},
        {{"not a link"}, std::nullopt, "link-sender: error -1731: Invalid input."},
        {{}, std::string(""), "link-sender: error -1731: No URL provided. ()"},
    };
    // No fake application is created in this test, so valid input fails too, at delivery. The
    // message is searched for within the error output, which may hold more text around it.
    for (const auto& each : cases) {
        auto sender = run(each.arguments, each.input);
        EXPECT_EQ(sender->exitStatus(), 1) << each.message;
        EXPECT_NE(sender->errorOutput().find(each.message), std::string::npos) << sender->errorOutput();
    }
}

}  // namespace
