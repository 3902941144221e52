// The loopback server checked over a bare socket, so its own behaviour is
// shown without the HTTP client in between.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

using namespace std::chrono_literals;
using testkit::TestServer;

namespace {

// An answer split into its parts. The status stays 0 when no complete head arrived, so a check for
// a real status fails rather than reading stale data.
struct RawResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Returns the first field with that name, ignoring case as HTTP requires; nullopt means the
    // field is absent, which differs from an empty value.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Sends one request with "Connection: close" and reads until the server closes.
RawResponse exchange(const TestServer& server, const std::string& method, const std::string& path,
                     const std::vector<std::string>& headers = {}, const std::string& body = {}) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The checks here are EXPECT because the ASSERT macros can't be used in a function that
    // returns a value; after a failure the code carries on.
    EXPECT_GE(fd, 0);
    // Limits each wait for data to 10 seconds, so a server that goes silent fails the test instead
    // of hanging it.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Asking the server to close makes the end of the connection mark the end of the body. The
    // announced Content-Length is therefore never used for reading, and tests can compare it with
    // what really arrived.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& header : headers) {
        request += header + "\r\n";
    }
    // The length is added here, so callers must not pass their own Content-Length along with a
    // body.
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program.
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and the expected end. A negative result, such as a timeout or a
        // reset, also ends the loop but is reported, and the bytes received so far are still
        // parsed.
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "the server neither answered nor closed";
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);

    RawResponse response;
    // The first blank line ends the head. Later ones belong to the body, which may hold any bytes.
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no complete head in: " << raw.substr(0, 200);
        return response;
    }
    const std::string head = raw.substr(0, end);
    response.body = raw.substr(end + 4);
    // Starts at the line break that ends the status line, so the loop below sees header fields
    // only.
    std::size_t line = head.find("\r\n");
    // "HTTP/1.1 " is nine characters long, so the three status digits start at offset 9.
    response.status = std::stoi(head.substr(9, 3));
    while (line != std::string::npos) {
        const std::size_t next = head.find("\r\n", line + 2);
        // A field lies between two line breaks, and the 2 skips the CR LF before it. The head was
        // cut before its final break, so the last field finds no further one and runs to the end.
        const std::string field =
            head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const auto colon = field.find(':');
        if (colon != std::string::npos) {
            auto value = field.substr(colon + 1);
            // For an empty or all-blank value the search returns npos, and erase then clears the
            // string instead of failing.
            value.erase(0, value.find_first_not_of(' '));
            response.headers.emplace_back(field.substr(0, colon), value);
        }
        line = next;
    }
    return response;
}

}  // namespace

TEST(TestServerPatternTest, IsDeterministicAndShowsMisplacedBytes) {
    // The first argument is an absolute offset and the second a length: pattern(5, 10) must equal
    // bytes 5 to 14 of a run that starts at 0. The range and cut tests rely on this to tell which
    // part of a body arrived.
    EXPECT_EQ(TestServer::pattern(5, 10), TestServer::pattern(0, 15).substr(5));
    EXPECT_EQ(TestServer::pattern(1'000'003, 21), TestServer::pattern(1'000'000, 24).substr(3));
    // Whole words are filled as blocks and partial ones byte by byte: both give byte i as pattern(i, 1).
    const std::string run = TestServer::pattern(8'000'001, 70);
    for (std::size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ(TestServer::pattern(8'000'001 + i, 1)[0], run[i]) << i;
    }
    // No short period: a window shifted by a few bytes never matches.
    const std::string window = TestServer::pattern(4096, 16);
    // Tries all shifts from 1 to 64 on a 16-byte window, so a body that slipped by a few bytes
    // can't pass for the right one.
    for (std::uint64_t shift = 1; shift <= 64; ++shift) {
        EXPECT_NE(TestServer::pattern(4096 + shift, 16), window) << shift;
    }
}

// The same 100 bytes are served from memory, from the generator and from a file, and one table of
// ranges must give identical answers for the three.
TEST(TestServerNet, ServesRangesOfEveryKindOfBody) {
    TestServer server;
    const std::string text = TestServer::pattern(0, 100);
    server.serve("/text", text, "application/octet-stream");
    server.servePattern("/pattern", 100);
    const auto file = testkit::TemporaryHome::root() / "body.bin";
    testkit::writeFile(file, text);
    server.serveFile("/file", file);

    struct Case {
        const char* range;
        int status;
        std::optional<std::string> contentRange;
        std::size_t offset;
        std::size_t length;
    };
    // Ends are inclusive, so "0-9" is 10 bytes. A suffix counts back from the end: "-10" starts at
    // 100 - 10 = 90, and "-500" is cut to the whole body but still answers 206. "95-200" is
    // clamped to 99. A range starting at 100 or asking for the last 0 bytes gets 416 with the real
    // size. Reversed, multiple, foreign or malformed ranges are ignored and give 200.
    const Case cases[] = {
        {nullptr, 200, std::nullopt, 0, 100},
        {"bytes=0-9", 206, "bytes 0-9/100", 0, 10},
        {"bytes=90-", 206, "bytes 90-99/100", 90, 10},
        {"bytes=-10", 206, "bytes 90-99/100", 90, 10},
        {"bytes=95-200", 206, "bytes 95-99/100", 95, 5},
        {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
        {"bytes=99-99", 206, "bytes 99-99/100", 99, 1},
        {"bytes=100-", 416, "bytes */100", 0, 0},
        {"bytes=-0", 416, "bytes */100", 0, 0},
        {"bytes=5-2", 200, std::nullopt, 0, 100},
        {"bytes=0-1,5-6", 200, std::nullopt, 0, 100},
        {"items=0-5", 200, std::nullopt, 0, 100},
        {"bytes=x-5", 200, std::nullopt, 0, 100},
    };
    for (const char* path : {"/text", "/pattern", "/file"}) {
        for (const auto& [range, status, contentRange, offset, length] : cases) {
            std::vector<std::string> headers;
            if (range) {
                headers.push_back(std::string("Range: ") + range);
            }
            RawResponse response = exchange(server, "GET", path, headers);
            const std::string label = std::string(path) + " " + (range ? range : "(no range)");
            EXPECT_EQ(response.status, status) << label;
            EXPECT_EQ(response.header("Content-Range"), contentRange) << label;
            EXPECT_EQ(response.header("Accept-Ranges"), "bytes") << label;
            EXPECT_EQ(response.header("Content-Length"), std::to_string(length)) << label;
            // For the 416 rows offset and length are 0, so this expects an empty body.
            EXPECT_EQ(response.body, text.substr(offset, length)) << label;
        }
    }
}

TEST(TestServerNet, IfRangeHonoursOnlyTheCurrentValidator) {
    TestServer server;
    // A fixed time gives a known date string, which then serves as both the Last-Modified value
    // and an If-Range value.
    const std::string modified = TestServer::httpDate(std::chrono::system_clock::from_time_t(1'700'000'000));
    EXPECT_EQ(modified, "Tue, 14 Nov 2023 22:13:20 GMT");
    TestServer::Response response;
    response.body = "0123456789";
    response.etag = "\"v2\"";
    response.lastModified = modified;
    server.route("/doc", response);
    struct Case {
        std::string ifRange;
        int status;
        std::string body;
    };
    // The range is honoured when the validator matches exactly: the current ETag or the current
    // date gives bytes 2 to 5, "2345". An old tag, an old date, or the weak form of the right tag
    // gives the whole body with 200, so a client never joins pieces of different versions.
    const Case cases[] = {
        {"\"v2\"", 206, "2345"},
        {"\"v1\"", 200, "0123456789"},
        {"W/\"v2\"", 200, "0123456789"},
        {modified, 206, "2345"},
        {TestServer::httpDate(std::chrono::system_clock::from_time_t(1'600'000'000)), 200, "0123456789"},
    };
    for (const auto& [ifRange, status, body] : cases) {
        RawResponse answer = exchange(server, "GET", "/doc", {"Range: bytes=2-5", "If-Range: " + ifRange});
        EXPECT_EQ(answer.status, status) << ifRange;
        EXPECT_EQ(answer.body, body) << ifRange;
        EXPECT_EQ(answer.header("ETag"), "\"v2\"");
        EXPECT_EQ(answer.header("Last-Modified"), modified);
    }
}

TEST(TestServerNet, RouteWithoutRangesAlwaysSendsTheWholeBody) {
    TestServer server;
    // Runs once with a stored body and once with a generated one, since both kinds must respect
    // the ranges switch.
    for (bool generated : {false, true}) {
        TestServer::Response response;
        if (generated) {
            response.patternLength = 50;
        } else {
            response.body = TestServer::pattern(0, 50);
        }
        response.ranges = false;
        server.route("/whole", response);
        RawResponse answer = exchange(server, "GET", "/whole", {"Range: bytes=10-19"});
        EXPECT_EQ(answer.status, 200) << generated;
        EXPECT_EQ(answer.header("Content-Range"), std::nullopt) << generated;
        EXPECT_EQ(answer.header("Accept-Ranges"), std::nullopt) << generated;
        EXPECT_EQ(answer.body, TestServer::pattern(0, 50)) << generated;
    }
}

TEST(TestServerNet, CutAndShortBodiesCloseEarlyAfterAnnouncingMore) {
    TestServer server;
    TestServer::Response cut;
    cut.patternLength = 100'000;
    // The cut limits what is sent, not what is announced: Content-Length still says 100000 and the
    // connection closes after 1000 bytes.
    cut.cutAfter = 1000;
    server.route("/cut", cut);
    TestServer::Response lie;
    lie.body = "short";
    // The opposite way to the same effect: the body is sent in full, but the announced length is
    // far larger than its 5 bytes.
    lie.announcedLength = 1000;
    server.route("/lie", lie);
    TestServer::Response cutRange = cut;
    server.route("/cut-range", cutRange);

    RawResponse answer = exchange(server, "GET", "/cut");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Length"), "100000");
    EXPECT_EQ(answer.body, TestServer::pattern(0, 1000));

    answer = exchange(server, "GET", "/lie");
    EXPECT_EQ(answer.header("Content-Length"), "1000");
    EXPECT_EQ(answer.body, "short");

    // The cut counts from the start of the range, not of the body. From 50000 on, 50000 bytes are
    // announced and the first 1000 of them arrive.
    answer = exchange(server, "GET", "/cut-range", {"Range: bytes=50000-"});
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.header("Content-Length"), "50000");
    EXPECT_EQ(answer.body, TestServer::pattern(50'000, 1000));
}

TEST(TestServerNet, HeadAnnouncesTheBodyWithoutSendingIt) {
    TestServer server;
    server.serve("/text", std::string(1234, 'x'));
    // 5000000000 does not fit in 32 bits, so this also shows that lengths are kept in a wider
    // type.
    server.servePattern("/pattern", 5'000'000'000ull);
    RawResponse text = exchange(server, "HEAD", "/text");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.header("Content-Length"), "1234");
    EXPECT_EQ(text.body, "");
    RawResponse pattern = exchange(server, "HEAD", "/pattern");
    EXPECT_EQ(pattern.header("Content-Length"), "5000000000");
    EXPECT_EQ(pattern.body, "");
}

TEST(TestServerNet, DelayAndThrottleHoldTheResponseBack) {
    TestServer server;
    TestServer::Response slow;
    slow.body = std::string(4000, 'x');
    slow.delay = 200ms;
    // 4000 bytes at this rate take 400 ms, which with the delay makes 600 ms. The check asks for
    // 550 ms, leaving some slack, and sets no upper limit, so a slow machine does not fail it.
    slow.bytesPerSecond = 10'000;
    server.route("/slow", slow);
    const auto started = std::chrono::steady_clock::now();
    RawResponse answer = exchange(server, "GET", "/slow");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.body, slow.body);
    // At least the delay and 4000 bytes at 10000 per second.
    EXPECT_GE(took, 550ms);
}

TEST(TestServerNet, CapturesEveryRequestAndCallsHandlersOnItsThread) {
    TestServer server;
    std::thread::id handlerThread;
    server.handle("/form", [&](const TestServer::Request& request) {
        // Written on the thread that runs the handler and read by the test after exchange has
        // returned the handler's answer.
        handlerThread = std::this_thread::get_id();
        TestServer::Response response;
        response.status = 201;
        response.body = "got " + request.body;
        response.headers = {{"Content-Disposition", "attachment; filename=\"a b.txt\""}};
        return response;
    });
    // The target is passed on exactly as given, even with an unusual scheme; exchange follows no
    // redirects, so the answer itself can be inspected.
    server.redirect("/elsewhere", 307, "gopher://127.0.0.1/x");

    RawResponse created =
        exchange(server, "POST", "/form?x=1&y=two%20words", {"X-Probe: 42", "Cookie: a=b"}, "k=v&w=a+b");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, "got k=v&w=a+b");
    EXPECT_EQ(created.header("Content-Disposition"), "attachment; filename=\"a b.txt\"");
    // A default id would mean the handler never stored one; the next check shows that it ran on a
    // thread other than the test's.
    EXPECT_NE(handlerThread, std::thread::id());
    EXPECT_NE(handlerThread, std::this_thread::get_id());

    RawResponse moved = exchange(server, "GET", "/elsewhere");
    EXPECT_EQ(moved.status, 307);
    EXPECT_EQ(moved.header("Location"), "gopher://127.0.0.1/x");

    const auto requests = server.requests();
    // An ASSERT, because the lines below index into the list and must not run if a request is
    // absent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/form");
    // The query is recorded undecoded, with "%20" left in place; formFields is what decodes,
    // turning "a+b" into "a b".
    EXPECT_EQ(requests[0].query, "x=1&y=two%20words");
    // Sent as "X-Probe" and looked up in lower case: header lookup ignores case here too.
    EXPECT_EQ(requests[0].header("x-probe"), "42");
    EXPECT_EQ(requests[0].header("Cookie"), "a=b");
    EXPECT_EQ(requests[0].body, "k=v&w=a+b");
    EXPECT_THAT(requests[0].formFields(),
                testing::ElementsAre(testing::Pair("k", "v"), testing::Pair("w", "a b")));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(server.requests("/elsewhere").size(), 1u);
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(TestServerNet, StopsPromptlyWhileATransferIsUnderWay) {
    // Held by pointer so that the test can destroy the server at a chosen moment, after stop and
    // after the reader has finished.
    auto server = std::make_unique<TestServer>();
    TestServer::Response slow;
    slow.patternLength = 10'000'000;
    // At this rate the body would take 10000 seconds, so the transfer is certain to be still
    // running when stop is called.
    slow.bytesPerSecond = 1000;
    server->route("/slow", slow);
    // Saved before stopping, because the port is needed again afterwards to show that it is
    // closed.
    const std::uint16_t port = server->port();

    // exchange blocks until the connection ends, so it needs its own thread while this one calls
    // stop.
    std::thread reader([&] {
        RawResponse answer = exchange(*server, "GET", "/slow");
        // How much arrives depends on timing, so the check is just that the body is incomplete.
        EXPECT_LT(answer.body.size(), 10'000'000u);
    });
    // Waits until the server has recorded the request; the short sleep after it gives the response
    // time to get going, so that stop meets a transfer in progress.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return server->requestCount() == 1; }));
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The reader uses the server object, so it has to finish before the reset at the end.
    reader.join();

    // Nothing listens there any more.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success here is a failed connect: a listening socket left open by stop would accept it.
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    // Destroying a server that has already been stopped must work as well.
    server.reset();
}
