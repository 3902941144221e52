/*
 * Tests the host's framing and message handling inside the test process, with no child and no bus.
 * readFrame works on a buffer, encodeFrame is its counterpart, and Reader takes messages from a
 * file descriptor, where a clean end must be told from a cut message. The later tests hand JSON
 * text to ExtensionHost::handleMessage. The host reaches the outside through three callbacks, for
 * replies, links and settings, which the fixture supplies, so a test sees the effects in two
 * vectors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "safari_extension/ExtensionHost.h"
#include "safari_extension/NativeMessaging.h"

namespace {

using NativeMessaging::Frame;

// The four length bytes in the machine's own order; on a little-endian machine header(5) is 05 00
// 00 00. It is written here separately from encodeFrame, so the two can be compared.
std::string header(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// The payload counts only for a complete frame and is left empty otherwise. The name also becomes
// part of the test's name, so it has to be unique and made of letters and digits.
struct FrameCase {
    const char* name;
    std::string buffer;
    Frame::Status status;
    std::string payload;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FrameCase& each, std::ostream* out) {
    *out << each.name;
}

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, TheFirstFrameOfABufferIsReadOnlyWhenItIsAllThereAndWithinTheCap) {
    const auto& param = GetParam();
    // A cap of 64 keeps the cases at the limit short.
    const Frame frame = NativeMessaging::readFrame(param.buffer, 64);
    EXPECT_EQ(frame.status, param.status);
    if (param.status == Frame::Status::complete) {
        EXPECT_EQ(frame.payload, param.payload);
        // consumed tells the caller where the next frame starts. In FollowedByAnother it is 4 + 2
        // = 6, which leaves the five bytes of the second frame untouched.
        EXPECT_EQ(frame.consumed, 4 + param.payload.size());
    }
}

// The cap is inclusive: 64 passes and 65 does not. ShortLength gives its size explicitly because a
// plain literal would end at the zero byte. HugeLength guards the arithmetic: 0xffffffff plus the
// 4 header bytes would wrap to 3 in 32 bits and look like a small frame.
INSTANTIATE_TEST_SUITE_P(
    NativeMessaging, FrameTest,
    ::testing::Values(FrameCase{"Empty", "", Frame::Status::incomplete, ""},
                      FrameCase{"ShortLength", std::string("\x02\x00", 2), Frame::Status::incomplete, ""},
                      FrameCase{"ShortMessage", header(5) + "{}", Frame::Status::incomplete, ""},
                      FrameCase{"Whole", header(2) + "{}", Frame::Status::complete, "{}"},
                      FrameCase{"FollowedByAnother", header(2) + "{}" + header(1) + "1",
                                Frame::Status::complete, "{}"},
                      FrameCase{"EmptyMessage", header(0), Frame::Status::complete, ""},
                      FrameCase{"AtTheCap", header(64) + std::string(64, ' '), Frame::Status::complete,
                                std::string(64, ' ')},
                      // Refused from its length alone: nothing more is waited for.
                      FrameCase{"AboveTheCap", header(65), Frame::Status::oversized, ""},
                      FrameCase{"HugeLength", header(0xffffffffu), Frame::Status::oversized, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeMessagingTest, EncodingPrefixesTheLengthAndRefusesWhatTheBrowserWouldNotTake) {
    // The text is 7 bytes long. This call uses the default cap, the next one sets its own and goes
    // one byte over it.
    EXPECT_EQ(NativeMessaging::encodeFrame("{\"a\":1}"), header(7) + "{\"a\":1}");
    EXPECT_THROW(NativeMessaging::encodeFrame(std::string(65, 'x'), 64), NativeMessaging::Error);
}

// A reader over a pipe that the test fills and closes.
class PipeReader {
public:
    // fds_[0] is the end to read from, fds_[1] the end to write to. A constructor cannot use the
    // fatal ASSERT macros, which return from the function, so a failure is only recorded here.
    PipeReader() { EXPECT_EQ(::pipe(fds_), 0); }
    // closeWriting may have run already; it does nothing the second time.
    ~PipeReader() {
        closeWriting();
        ::close(fds_[0]);
    }
    // Nothing reads while the test writes, so the bytes have to fit into the pipe's buffer or this
    // call would block for good.
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void closeWriting() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            // Marks the end as closed. Otherwise the destructor would close the same number again,
            // which may by then belong to another file.
            fds_[1] = -1;
        }
    }
    // Lends the descriptor; the destructor here still closes it.
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

TEST(NativeMessagingTest, TheReaderTellsMessagesAShortReadAnOversizedLengthAndTheEndApart) {
    using Status = NativeMessaging::Reader::Status;
    {
        PipeReader pipe;
        // Both messages are in the pipe at once, so the reader has to hand them out one by one
        // without losing the second. The closed pipe counts as an end because it falls between two
        // messages.
        pipe.write(header(2) + "{}" + header(3) + "[1]");
        pipe.closeWriting();
        NativeMessaging::Reader reader(pipe.fd(), 16);
        auto first = reader.next();
        EXPECT_EQ(first.status, Status::message);
        EXPECT_EQ(first.payload, "{}");
        EXPECT_EQ(reader.next().payload, "[1]");
        EXPECT_EQ(reader.next().status, Status::end);
    }
    {
        PipeReader pipe;
        // Ten bytes are announced and four arrive before the pipe closes.
        pipe.write(header(10) + "{\"a\"");
        pipe.closeWriting();
        EXPECT_EQ(NativeMessaging::Reader(pipe.fd(), 16).next().status, Status::truncated);
    }
    {
        PipeReader pipe;
        // The pipe ends inside the length itself. That is a truncated message too, not an end.
        pipe.write(std::string("\x05\x00", 2));
        pipe.closeWriting();
        EXPECT_EQ(NativeMessaging::Reader(pipe.fd(), 16).next().status, Status::truncated);
    }
    {
        // The pipe stays open: the reader must not wait for the 17 bytes.
        PipeReader pipe;
        pipe.write(header(17));
        auto result = NativeMessaging::Reader(pipe.fd(), 16).next();
        EXPECT_EQ(result.status, Status::oversized);
        // The announced length is reported along with the refusal, one above the cap of 16.
        EXPECT_EQ(result.length, 17u);
    }
}

TEST(ExtensionHostTest, OnlyOurOwnExtensionMayCall) {
    // The two accepted forms are Chromium's single origin and Firefox's manifest path followed by
    // the extension id. The refused ones include our own origin without its closing slash, so a
    // partial match is not enough.
    EXPECT_TRUE(ExtensionHost::isAllowedCaller({"chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif/"}));
    EXPECT_TRUE(ExtensionHost::isAllowedCaller(
        {"/home/me/.mozilla/native-messaging-hosts/com.quenbright.lumora.extension.json",
         "lumora-extension@quenbright.com"}));
    EXPECT_FALSE(ExtensionHost::isAllowedCaller({}));
    EXPECT_FALSE(ExtensionHost::isAllowedCaller({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
    EXPECT_FALSE(ExtensionHost::isAllowedCaller({"chrome-extension://mpjahhbiikbkobailpjkbadhgnflphif"}));
    EXPECT_FALSE(ExtensionHost::isAllowedCaller({"other@quenbright.com", "--parent-window=0"}));
}

class ExtensionHostMessageTest : public ::testing::Test {
protected:
    // The host is declared before the vectors its callbacks fill. That works because the lambdas
    // capture this and touch the vectors only once a test calls handleMessage. The activation flag
    // is dropped, and the settings are the defaults, as with no settings file.
    ExtensionHost host{[this](const nlohmann::json& reply) { replies.push_back(reply); },
                       [this](const std::string& url, bool) { opened.push_back(url); },
                       [](SafariPreferences::Keys key) { return SafariPreferences::defaultValue(key); }};
    std::vector<nlohmann::json> replies;
    std::vector<std::string> opened;
};

const nlohmann::json kWindow = {
    {"id", 1}, {"activeTab", 7}, {"tabs", {{{"id", 7}, {"url", "https://a.example/"}}}}};

TEST_F(ExtensionHostMessageTest, AnythingTheHostDoesNotTakeGetsAnErrorReplyThatLeavesItsContentOut) {
    const std::string secret = "secret-cookie-value";
    // The cases go from the outside in: text that does not parse, a wrong shape, the kind, the
    // window, then the name, command or tab. Where the secret appears it sits in the part being
    // refused, so a reply that quoted its input would be caught.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"not JSON", "{\"kind\": \"toolbarItemClicked\", " + secret},
        {"not UTF-8", "{\"kind\": \"message\", \"x\": \"\xff\xfe\"}"},
        {"no object", "[\"" + secret + "\"]"},
        {"no kind", nlohmann::json{{"window", kWindow}, {"cookies", secret}}.dump()},
        {"unknown kind", nlohmann::json{{"kind", secret}, {"window", kWindow}}.dump()},
        {"no window", nlohmann::json{{"kind", "toolbarItemClicked"}}.dump()},
        {"malformed window",
         nlohmann::json{{"kind", "validateToolbarItem"}, {"window", {{"id", "one"}}}}.dump()},
        {"tabs not a list",
         nlohmann::json{{"kind", "toolbarItemClicked"}, {"window", {{"id", 1}, {"tabs", 3}}}}.dump()},
        {"unknown message name",
         nlohmann::json{{"kind", "message"}, {"name", secret}, {"tab", 7}, {"window", kWindow}}.dump()},
        {"unknown command",
         nlohmann::json{
             {"kind", "contextMenuItemSelected"}, {"command", "Delete"}, {"tab", 7}, {"window", kWindow}}
             .dump()},
        {"no tab",
         nlohmann::json{{"kind", "message"}, {"name", "ZROpenCurrentSite"}, {"window", kWindow}}.dump()},
        {"tab not in the window",
         nlohmann::json{{"kind", "message"}, {"name", "ZROpenCurrentSite"}, {"tab", 8}, {"window", kWindow}}
             .dump()},
    };
    for (const auto& [what, message] : refused) {
        // Emptied for each case, so the count below belongs to this message alone.
        replies.clear();
        host.handleMessage(message);
        ASSERT_EQ(replies.size(), 1u) << what;
        EXPECT_EQ(replies[0]["kind"], "error") << what;
        EXPECT_FALSE(replies[0]["message"].get<std::string>().empty()) << what;
        EXPECT_EQ(replies[0].dump().find(secret), std::string::npos) << what;
    }
    // None of the refused messages led to a link, whichever check stopped it.
    EXPECT_TRUE(opened.empty());
}

TEST_F(ExtensionHostMessageTest, EachKindReachesTheHandlerAndValidationsAreAnswered) {
    host.handleMessage(nlohmann::json{{"kind", "toolbarItemClicked"}, {"window", kWindow}}.dump());
    // A userInfo of the wrong type does not get the message refused: the page is sent as if none
    // had come.
    host.handleMessage(nlohmann::json{
        {"kind", "message"},
        {"name", "ZROpenCurrentSite"},
        {"tab", 7},
        {"window", kWindow},
        {"userInfo",
         "not an object"}}.dump());
    host.handleMessage(nlohmann::json{{"kind", "contextMenuItemSelected"},
                                      {"command", "SendSelectedLink"},
                                      {"tab", 7},
                                      {"window", kWindow},
                                      {"userInfo", {{"selectedLink", "https://b/"}}}}
                           .dump());
    // The click and the message both send the page of tab 7, the menu command sends the selected
    // link instead. No cookies item appears, since that switch is off by default.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"lumora://ZROpenLink?url=https%3A%2F%2Fa.example%2F&version=1.2",
                                        "lumora://ZROpenLink?url=https%3A%2F%2Fa.example%2F&version=1.2",
                                        "lumora://ZROpenLink?url=https%3A%2F%2Fb%2F&version=1.2"}));
    // Actions are not answered; only the validations below and errors produce a reply.
    EXPECT_TRUE(replies.empty());

    host.handleMessage(nlohmann::json{{"kind", "validateToolbarItem"}, {"window", kWindow}}.dump());
    host.handleMessage(nlohmann::json{
        {"kind", "validateContextMenuItem"}, {"command", "SendMP4"}, {"tab", 7}, {"window", kWindow}}
                           .dump());
    ASSERT_EQ(replies.size(), 2u);
    // The reply carries the window's id from the snapshot, which ties it to the window that was
    // asked about.
    EXPECT_EQ(replies[0],
              (nlohmann::json{
                  {"kind", "toolbarItemValidation"}, {"window", 1}, {"enabled", true}, {"badgeText", ""}}));
    // Hidden: with no settings file the post-processing commands are off.
    EXPECT_EQ(
        replies[1],
        (nlohmann::json{
            {"kind", "contextMenuItemValidation"}, {"command", "SendMP4"}, {"tab", 7}, {"hidden", true}}));
}

}  // namespace
