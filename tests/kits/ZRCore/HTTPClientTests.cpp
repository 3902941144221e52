/*
 * Drives ZRHTTPClient against testkit::TestServer instances and checks both sides of the exchange:
 * the Result given to the caller and the requests the server recorded. Most network tests go
 * through the fixture's fetch(), which starts a request, runs the main loop until the completion
 * arrives and verifies that it came once and on the main thread. Completions need the main loop to
 * be running, while the body, response and progress callbacks of a request run on a worker thread,
 * so data they share is locked, atomic, or read after the completion. Tests about cancellation,
 * concurrency and threads start tasks directly to control when the main loop runs. The order of
 * waiting, cancelling and counting is therefore part of what those tests check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "ZRCore/Dispatch.h"
#include "ZRCore/HTTPClient.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

using namespace std::chrono_literals;
using Kind = ZRHTTPClient::Error::Kind;
using Request = ZRHTTPClient::Request;
using Result = ZRHTTPClient::Result;
using testing::ElementsAre;
using testing::Pair;

// gtest finds PrintTo() through the namespace of the argument's type, so this stays outside the
// unnamed namespace below. With it, a failed comparison shows a word and not a bare number.
void PrintTo(Kind kind, std::ostream* out) {
    // The entries are indexed by the enumerator's value, so they must keep the order of Kind. A
    // new enumerator needs its name added at the same position, or the lookup shows a wrong name
    // or reads past the array.
    static const char* const names[] = {"cancelled",         "timeout",        "cannotConnect",
                                        "hostNotFound",      "tlsFailure",     "tooManyRedirects",
                                        "unsupportedScheme", "connectionLost", "other"};
    *out << names[static_cast<int>(kind)];
}

namespace {

// Gives failure messages the error with its detail, or the status when there was no error.
std::string describe(const Result& result) {
    return result.error ? "error " + std::to_string(static_cast<int>(result.error->kind)) + ": " +
                              result.error->text + " (" + result.error->detail + ")"
                        : "status " + std::to_string(result.response.statusCode);
}

// Collects completions and checks that each one runs on the main thread.
struct Completions {
    std::vector<Result> results;
    // Once set this stays set, so one completion on a wrong thread is remembered even if later
    // ones are correct.
    bool offMainThread = false;

    // The returned function holds a pointer to this object, so the object must stay in place until
    // the last completion has arrived. One object can serve several requests; their results are
    // stored in order of arrival.
    ZRHTTPClient::Completion handler() {
        return [this](Result result) {
            offMainThread = offMainThread || !DispatchQueue::isMainThread();
            results.push_back(std::move(result));
        };
    }
    // Completions are delivered while the main loop runs, so waiting means running it. The test is
    // for at least the count, which means that surplus completions do not hang the wait; callers
    // compare the exact number afterwards.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        return testkit::runMainLoopUntil([&] { return results.size() >= count; }, timeout);
    }
};

class HTTPClientNet : public ::testing::Test {
protected:
    Result fetch(Request request) {
        Completions completions;
        client.start(std::move(request), completions.handler());
        EXPECT_TRUE(completions.waitFor(1)) << "no completion";
        EXPECT_FALSE(completions.offMainThread);
        // Exactly once: nothing more arrives.
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(completions.results.size(), 1u);
        // The expectations above do not end the function, so a missing completion can reach this
        // line; front() on an empty vector would be undefined.
        return completions.results.empty() ? Result{} : completions.results.front();
    }

    // Members are destroyed in reverse order, so the client, with anything it still has running,
    // goes before the server it talks to.
    testkit::TestServer server;
    ZRHTTPClient client;
};

}  // namespace

// MARK: - Values

TEST(HTTPFormEncodingTest, EncodesEveryReservedByteAndKeepsOrder) {
    // A blank becomes "+", so a real plus must become %2B to stay distinguishable. Letters, digits
    // and * - . _ are kept, and other characters are written as % and two upper-case hex digits
    // per UTF-8 byte: ü is C3 BC and gives %C3%BC. An empty name or value still keeps its "=".
    struct Case {
        ZRHTTPClient::FormFields fields;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
        {{{"q", "cats & dogs"}}, "q=cats+%26+dogs"},
        {{{"k=v", "x=y&z"}}, "k%3Dv=x%3Dy%26z"},
        {{{"plus", "1+1"}, {"pct", "100%"}}, "plus=1%2B1&pct=100%25"},
        {{{"kept", "Az09*-._"}, {"slash", "a/b?c#d"}}, "kept=Az09*-._&slash=a%2Fb%3Fc%23d"},
        {{{"name", "Grüße"}}, "name=Gr%C3%BC%C3%9Fe"},
        {{{"empty", ""}, {"", "nameless"}}, "empty=&=nameless"},
        {{{"line", "a\r\nb"}}, "line=a%0D%0Ab"},
    };
    for (const auto& [fields, expected] : cases) {
        EXPECT_EQ(ZRHTTPClient::formEncoded(fields), expected);
    }
}

TEST(HTTPHeadersTest, LooksUpNamesInAnyCaseWithEveryValue) {
    ZRHTTPHeaders headers;
    headers.add("Set-Cookie", "a=1");
    headers.add("Content-Type", "text/html");
    headers.add("set-cookie", "b=2");
    // value() returns the first entry added under the name, values() all of them in the order they
    // were added.
    EXPECT_EQ(headers.value("SET-COOKIE"), "a=1");
    EXPECT_THAT(headers.values("Set-cookie"), ElementsAre("a=1", "b=2"));
    EXPECT_TRUE(headers.contains("content-type"));
    EXPECT_FALSE(headers.contains("Content-Length"));
    EXPECT_EQ(headers.value("Content-Length"), std::nullopt);

    // set() removes both cookie entries and leaves a single one, which also takes over the new
    // spelling of the name, as the last expectation shows.
    headers.set("SET-COOKIE", "c=3");
    EXPECT_THAT(headers.values("set-cookie"), ElementsAre("c=3"));
    headers.remove("content-TYPE");
    EXPECT_THAT(headers.fields(), ElementsAre(Pair("SET-COOKIE", "c=3")));
}

TEST(HTTPClientDeathTest, SynchronousRequestOnTheMainThreadIsRefused) {
    // The threadsafe style runs the test program anew for the child process and does not merely
    // fork it, which matters when other threads may already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The client is created inside the statement, so it exists in the child process alone. The
    // call has to end the process with this message before it waits for any result.
    EXPECT_DEATH(
        {
            ZRHTTPClient client;
            client.performSynchronously(Request::get("http://127.0.0.1:1/"));
        },
        "must not be called on the main thread");
}

// MARK: - Requests and responses

TEST_F(HTTPClientNet, GetReturnsStatusBodyHeadersAndFinalURL) {
    testkit::TestServer::Response response;
    response.body = "Hello, world";
    response.contentType = "text/plain; charset=utf-8";
    response.headers = {{"Content-Disposition", "attachment; filename=\"hello.txt\""},
                        {"X-Multi", "one"},
                        {"X-Multi", "two"}};
    server.route("/hello", response);

    Result result = fetch(Request::get(server.url("/hello")));
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.response.body, "Hello, world");
    EXPECT_EQ(result.response.url, server.url("/hello"));
    // The lookups use a different case from the route's headers on purpose. The two X-Multi
    // entries must stay separate and in order, not be joined into one or reduced to the last.
    EXPECT_EQ(result.response.headers.value("content-disposition"), "attachment; filename=\"hello.txt\"");
    EXPECT_EQ(result.response.headers.value("CONTENT-TYPE"), "text/plain; charset=utf-8");
    EXPECT_THAT(result.response.headers.values("x-multi"), ElementsAre("one", "two"));
}

TEST_F(HTTPClientNet, HeadGetsTheHeadersWithoutTheBody) {
    server.serve("/page", std::string(5000, 'x'));
    server.servePattern("/movie", 3'000'000);
    for (const char* path : {"/page", "/movie"}) {
        Result result = fetch(Request::head(server.url(path)));
        ASSERT_TRUE(result.ok()) << path << ": " << describe(result);
        EXPECT_EQ(result.response.statusCode, 200);
        EXPECT_EQ(result.response.body, "");
        // The length describes the body a GET would return. With HEAD the client must neither wait
        // for those bytes nor report their absence as a lost connection.
        EXPECT_EQ(result.response.headers.value("Content-Length"),
                  std::string(path) == "/page" ? "5000" : "3000000");
        EXPECT_EQ(server.requests(path).at(0).method, "HEAD");
    }
}

TEST_F(HTTPClientNet, PostedFormFieldsArriveEncoded) {
    server.serve("/submit", "thanks");
    const ZRHTTPClient::FormFields fields = {
        {"email", "someone@example.com"},
        {"message", "a=b & c=d, 100% sure"},
        {"name", "Zoë 日本"},
        {"plus", "1+1"},
        {"empty", ""},
    };
    Result result = fetch(Request::postForm(server.url("/submit"), fields));
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.body, "thanks");

    const auto received = server.requests("/submit");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The exact text is compared first, then the server's decoded fields, so a matching mistake in
    // encoder and decoder would not go unnoticed. 日 is E6 97 A5 in UTF-8 and appears as %E6%97%A5.
    EXPECT_EQ(
        received[0].body,
        "email=someone%40example.com&message=a%3Db+%26+c%3Dd%2C+100%25+sure&name=Zo%C3%AB+%E6%97%A5%E6%9C%AC"
        "&plus=1%2B1&empty=");
    EXPECT_EQ(received[0].formFields(), fields);
}

TEST_F(HTTPClientNet, CustomHeadersAreSentAndTheDefaultAgentOtherwise) {
    server.serve("/echo", "ok");
    Request request = Request::get(server.url("/echo"));
    request.headers.add("User-Agent", "Mozilla/5.0 Test");
    request.headers.add("Cookie", "session=secret");
    request.headers.add("X-Empty", "");
    request.headers.add("Referer", "https://example.com/page");
    ASSERT_TRUE(fetch(request).ok());
    ASSERT_TRUE(fetch(Request::get(server.url("/echo"))).ok());

    const auto received = server.requests("/echo");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("user-agent"), "Mozilla/5.0 Test");
    EXPECT_EQ(received[0].header("Cookie"), "session=secret");
    // An empty string means the header arrived without a value; had it been dropped from the
    // request, the comparison would be with an empty optional and fail.
    EXPECT_EQ(received[0].header("X-Empty"), "");
    EXPECT_EQ(received[0].header("Referer"), "https://example.com/page");
    // value_or() turns a missing header into a failed match, so the empty optional is not
    // dereferenced.
    EXPECT_THAT(received[1].header("User-Agent").value_or(""), testing::StartsWith("Lumora/"));
}

TEST_F(HTTPClientNet, MalformedRequestsFailWithoutReachingTheServer) {
    // The route exists, so a malformed request that did get through would be answered and counted.
    server.serve("/echo", "ok");
    struct Case {
        Request request;
        Kind kind;
    };
    Request injected = Request::get(server.url("/echo"));
    // The line break would end the header and make the rest a header of its own, so the value must
    // be refused and not sent as it is.
    injected.headers.add("X-Name", "a\r\nX-Injected: 1");
    Request badName = Request::get(server.url("/echo"));
    badName.headers.add("Bad Name", "x");
    const Case cases[] = {
        {injected, Kind::other},
        {badName, Kind::other},
        {Request::get(server.url("/echo path")), Kind::other},
        {Request::get(server.url("/echo\nHost: evil")), Kind::other},
        {Request::get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/echo"), Kind::unsupportedScheme},
        {Request::get("file:///etc/passwd"), Kind::unsupportedScheme},
        {Request::get("/relative/path"), Kind::unsupportedScheme},
    };
    for (const auto& [request, kind] : cases) {
        Result result = fetch(request);
        ASSERT_TRUE(result.error) << request.url;
        EXPECT_EQ(result.error->kind, kind) << request.url << ": " << describe(result);
        EXPECT_FALSE(result.error->text.empty());
    }
    // One count after all the rows: the refusals have to happen before anything is sent, for bad
    // headers and bad URLs alike.
    EXPECT_EQ(server.requestCount(), 0u);
}

// Any complete HTTP answer counts as ok(), whatever its status; callers have to look at statusCode
// themselves. "/missing" has no route, so its 404 comes from the server's own handling.
TEST_F(HTTPClientNet, ErrorStatusesAreResponsesNotTransportErrors) {
    server.respond("/gone", 410, "gone for good");
    server.respond("/broken", 500, "internal trouble");
    server.respond("/nothing", 204);
    struct Case {
        const char* path;
        long status;
        const char* body;
    };
    const Case cases[] = {
        {"/missing", 404, "Not Found"},
        {"/gone", 410, "gone for good"},
        {"/broken", 500, "internal trouble"},
        {"/nothing", 204, ""},
    };
    for (const auto& [path, status, body] : cases) {
        Result result = fetch(Request::get(server.url(path)));
        ASSERT_TRUE(result.ok()) << path << ": " << describe(result);
        EXPECT_EQ(result.response.statusCode, status) << path;
        EXPECT_EQ(result.response.body, body) << path;
    }
}

// MARK: - Redirects

TEST_F(HTTPClientNet, RedirectsAreFollowedToTheFinalResponse) {
    server.redirect("/first", 301, "/second");
    // The target has no leading slash and is resolved against the current URL, so "third" seen
    // from /second leads to /third. The other two redirects use an absolute path and a full URL.
    server.redirect("/second", 302, "third");
    server.redirect("/third", 307, server.url("/final"));
    server.serve("/final", "arrived");

    Result result = fetch(Request::get(server.url("/first")));
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.response.body, "arrived");
    EXPECT_EQ(result.response.url, server.url("/final"));
    // The headers are those of the final response, not of a redirect.
    EXPECT_FALSE(result.response.headers.contains("Location"));
    // Three redirects and the final page make four requests, so no step was skipped or repeated.
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(HTTPClientNet, CookiesAndCredentialsStayWithTheirHost) {
    // A second server gives the redirect a target with a different origin, while /stay remains on
    // the first one.
    testkit::TestServer other;
    other.serve("/landing", "landed");
    server.serve("/same", "same");
    server.redirect("/away", 302, other.url("/landing"));
    server.redirect("/stay", 302, "/same");
    for (const char* path : {"/away", "/stay"}) {
        Request request = Request::get(server.url(path));
        request.headers.add("Cookie", "session=secret");
        request.headers.add("Authorization", "Bearer token");
        Result result = fetch(request);
        ASSERT_TRUE(result.ok()) << path << ": " << describe(result);
    }
    const auto landed = other.requests("/landing");
    ASSERT_EQ(landed.size(), 1u);
    // The comparison is with nullopt, so the header must be absent altogether; sending it empty
    // would fail.
    EXPECT_EQ(landed[0].header("Cookie"), std::nullopt);
    EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
    const auto stayed = server.requests("/same");
    ASSERT_EQ(stayed.size(), 1u);
    EXPECT_EQ(stayed[0].header("Cookie"), "session=secret");
}

TEST_F(HTTPClientNet, RedirectBodyNeverReachesTheSink) {
    server.redirect("/old", 302, "/new");
    server.serve("/new", "new body");
    std::string streamed;
    Request request = Request::get(server.url("/old"));
    // The sink is called on a worker thread, but the string is read after fetch() has seen the
    // completion, so no lock is used. Returning true asks for the transfer to go on.
    request.bodySink = [&](std::string_view bytes) {
        streamed.append(bytes);
        return true;
    };
    Result result = fetch(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(streamed, "new body");
}

TEST_F(HTTPClientNet, RedirectsAreLeftAloneWhenNotFollowed) {
    server.redirect("/old", 301, "/new");
    Request request = Request::get(server.url("/old"));
    request.followRedirects = false;
    Result result = fetch(request);
    // With following switched off, the redirect is itself the successful response, and Location
    // keeps the server's text "/new" without being resolved to a full URL.
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.statusCode, 301);
    EXPECT_EQ(result.response.headers.value("Location"), "/new");
    EXPECT_EQ(server.requests("/new").size(), 0u);
}

TEST_F(HTTPClientNet, RedirectToAnotherSchemeIsRefused) {
    const char* targets[] = {"ftp://127.0.0.1/file", "file:///etc/passwd", "lumora://open?url=x",
                             "gopher://127.0.0.1/"};
    for (const char* target : targets) {
        // The route for /jump is set again on each pass, so one path serves all the targets.
        server.redirect("/jump", 302, target);
        Result result = fetch(Request::get(server.url("/jump")));
        ASSERT_TRUE(result.error) << target << ": " << describe(result);
        EXPECT_EQ(result.error->kind, Kind::unsupportedScheme) << target << ": " << describe(result);
        EXPECT_THAT(result.error->text, testing::HasSubstr("redirected")) << target;
        // The requested URL is plain HTTP, so the first answer does arrive. Its 302 stays in the
        // response beside the error, which lets a caller see where the chain stopped.
        EXPECT_EQ(result.response.statusCode, 302) << target;
    }
}

TEST_F(HTTPClientNet, EndlessRedirectsStopAtTheLimit) {
    server.redirect("/loop", 302, "/loop");
    Result result = fetch(Request::get(server.url("/loop")));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, Kind::tooManyRedirects);
    // The first request is not a redirect, hence the extra one: a limit of 10 would mean 11
    // requests.
    EXPECT_EQ(server.requests("/loop").size(), static_cast<std::size_t>(ZRHTTPClient::kMaximumRedirects + 1));
}

// MARK: - Failures

TEST_F(HTTPClientNet, SilentServerTimesOut) {
    testkit::TestServer::Response slow;
    slow.body = "late";
    // The delay is longer than the 10 seconds fetch() waits, so a timeout that did not work would
    // show up as a missing completion and not as a late success.
    slow.delay = 20s;
    server.route("/slow", slow);
    Request request = Request::get(server.url("/slow"));
    request.timeout = 300ms;
    Result result = fetch(request);  // well before the server would answer
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, Kind::timeout);
}

TEST_F(HTTPClientNet, TimeoutCountsSilenceNotTheWholeTransfer) {
    testkit::TestServer::Response trickle;
    trickle.patternLength = 40'000;
    trickle.bytesPerSecond = 20'000;  // a chunk every 50 ms, 2 s in all
    server.route("/trickle", trickle);

    Request steady = Request::get(server.url("/trickle"));
    // The transfer takes about two seconds, twice this timeout, and must still succeed because
    // data keeps arriving every 50 ms.
    steady.timeout = 1s;
    Result result = fetch(steady);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.body, testkit::TestServer::pattern(0, 40'000));

    Request bounded = Request::get(server.url("/trickle"));
    // totalTimeout limits the whole transfer, so it ends this one after 300 ms even though the
    // server is not silent.
    bounded.totalTimeout = 300ms;
    result = fetch(bounded);
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, Kind::timeout);
}

TEST_F(HTTPClientNet, UntrustedOrBrokenTLSIsRefused) {
    testkit::TestServer secure(testkit::TestServer::Options{.https = true});
    secure.serve("/secret", "must not arrive");
    // The second URL starts on plain HTTP, so the check on the server's certificate has to apply
    // to redirect targets as well.
    server.redirect("/upgrade", 301, secure.url("/secret"));
    const std::string urls[] = {secure.url("/secret"), server.url("/upgrade")};
    for (const auto& url : urls) {
        Result result = fetch(Request::get(url));
        ASSERT_TRUE(result.error) << url << ": " << describe(result);
        EXPECT_EQ(result.error->kind, Kind::tlsFailure) << url << ": " << describe(result);
        EXPECT_EQ(result.response.body, "") << url;
    }
    // The handshake fails before any HTTP request is sent, so the secure server records none from
    // either URL.
    EXPECT_EQ(secure.requestCount(), 0u);
}

TEST_F(HTTPClientNet, ClosedPortCannotConnect) {
    std::string url;
    {
        // Starting a server and letting it go out of scope yields a URL whose port was just in use
        // and is now closed.
        testkit::TestServer closed;
        url = closed.url("/nothing");
    }
    Result result = fetch(Request::get(url));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, Kind::cannotConnect) << describe(result);
}

TEST_F(HTTPClientNet, CutConnectionIsAnErrorNeverAShortSuccess) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> cutAfter;
        std::optional<std::uint64_t> announced;
    };
    const Case cases[] = {
        {"cut after 1000 of 100000", 1000, std::nullopt},
        {"cut right after the headers", 0, std::nullopt},
        {"announces 100000, sends 5000", std::nullopt, 100'000},
    };
    for (const auto& [name, cutAfter, announced] : cases) {
        testkit::TestServer::Response response;
        // In the last row the server sends 5000 bytes but announces 100000; in the others it has
        // 100000 to send and breaks off early.
        response.patternLength = announced ? 5000 : 100'000;
        response.cutAfter = cutAfter;
        response.announcedLength = announced;
        server.route("/cut", response);

        Result buffered = fetch(Request::get(server.url("/cut")));
        ASSERT_TRUE(buffered.error) << name << ": " << describe(buffered);
        EXPECT_EQ(buffered.error->kind, Kind::connectionLost) << name << ": " << describe(buffered);
        // The status line had arrived before the cut, so the response keeps 200 although the
        // result is an error. Callers must therefore check the error and not the status alone.
        EXPECT_EQ(buffered.response.statusCode, 200) << name;

        std::string streamed;
        Request request = Request::get(server.url("/cut"));
        request.bodySink = [&](std::string_view bytes) {
            streamed.append(bytes);
            return true;
        };
        Result sunk = fetch(request);
        ASSERT_TRUE(sunk.error) << name << ": " << describe(sunk);
        EXPECT_EQ(sunk.error->kind, Kind::connectionLost) << name;
        // What arrived before the cut is handed to the sink in full: 1000, 0 and 5000 bytes for
        // the three rows. A receiver that writes to a file is left with a partial one.
        EXPECT_EQ(streamed, testkit::TestServer::pattern(0, cutAfter.value_or(5000))) << name;
    }
}

// MARK: - Cancellation

TEST_F(HTTPClientNet, CancelInFlightCompletesOnceAsCancelled) {
    testkit::TestServer::Response slow;
    slow.body = "late";
    slow.delay = 20s;
    server.route("/slow", slow);
    Completions completions;
    auto task = client.start(Request::get(server.url("/slow")), completions.handler());
    // Waiting until the server has seen the request makes sure the cancel hits a running transfer
    // and not one that is still being set up.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return server.requestCount() == 1; }));
    EXPECT_FALSE(task.isCancelled());
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    // cancel() must not call the completion from within itself; it arrives once the main loop runs
    // again.
    EXPECT_TRUE(completions.results.empty()) << "completions always come later";

    ASSERT_TRUE(completions.waitFor(1));
    testkit::runMainLoopFor(300ms);
    // A second cancel after the completion must have no effect. The loop runs before and after it
    // so that a duplicate completion would have time to arrive.
    task.cancel();
    testkit::runMainLoopFor(100ms);
    ASSERT_EQ(completions.results.size(), 1u);
    ASSERT_TRUE(completions.results[0].error);
    EXPECT_EQ(completions.results[0].error->kind, Kind::cancelled);
    EXPECT_FALSE(completions.offMainThread);
}

TEST_F(HTTPClientNet, CancelBeforeResumeSendsNothing) {
    server.serve("/page", "body");
    Completions completions;
    // dataTask() does not start the transfer; resume() does. A task cancelled in between must
    // still deliver its one completion, or a caller would wait for ever.
    auto task = client.dataTask(Request::get(server.url("/page")), completions.handler());
    task.cancel();
    task.resume();
    ASSERT_TRUE(completions.waitFor(1));
    testkit::runMainLoopFor(200ms);
    ASSERT_EQ(completions.results.size(), 1u);
    ASSERT_TRUE(completions.results[0].error);
    EXPECT_EQ(completions.results[0].error->kind, Kind::cancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HTTPClientNet, CancelOfAFinishedButUndeliveredTransferReportsCancelled) {
    server.serve("/page", "body");
    // Atomic because the progress callback sets it on a worker thread while the main thread polls
    // it.
    std::atomic<bool> allReceived{false};
    Request request = Request::get(server.url("/page"));
    request.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        // "body" is 4 bytes long, so this marks the moment when everything has arrived.
        allReceived = allReceived || received == 4;
    };
    Completions completions;
    auto task = client.start(request, completions.handler());
    // The main loop is not iterated, so the result waits on the main queue.
    for (int i = 0; i < 1000 && !allReceived; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(allReceived);
    // Leaves the worker time to finish the transfer after its last progress report, so the cancel
    // meets a result that is complete but not delivered.
    std::this_thread::sleep_for(100ms);
    task.cancel();
    ASSERT_TRUE(completions.waitFor(1));
    testkit::runMainLoopFor(100ms);
    ASSERT_EQ(completions.results.size(), 1u);
    ASSERT_TRUE(completions.results[0].error);
    // A cancel on the main thread wins until the completion has run, so a caller who has cancelled
    // does not receive a success afterwards.
    EXPECT_EQ(completions.results[0].error->kind, Kind::cancelled);
}

TEST_F(HTTPClientNet, CancellingOneRequestLeavesTheOthersRunning) {
    testkit::TestServer::Response slow;
    slow.body = "slow";
    slow.delay = 3s;  // so no answer can come before the cancel, however busy the machine
    server.route("/slow", slow);
    // One collector per request, so each result can be matched to the task at the same index.
    Completions completions[5];
    std::vector<ZRHTTPClient::Task> tasks;
    for (auto& completion : completions) {
        tasks.push_back(client.start(Request::get(server.url("/slow")), completion.handler()));
    }
    // All five must be at the server before one is cancelled; otherwise the test would not show
    // that running neighbours are unaffected.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return server.requestCount() == 5; }));
    tasks[2].cancel();
    for (auto& completion : completions) {
        ASSERT_TRUE(completion.waitFor(1));
    }
    testkit::runMainLoopFor(100ms);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(completions[i].results.size(), 1u) << i;
        const Result& result = completions[i].results[0];
        if (i == 2) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->kind, Kind::cancelled);
        } else {
            ASSERT_TRUE(result.ok()) << i << ": " << describe(result);
            EXPECT_EQ(result.response.body, "slow");
        }
    }
}

TEST_F(HTTPClientNet, DestroyingAClientCancelsWhatIsRunning) {
    testkit::TestServer::Response slow;
    slow.body = "late";
    slow.delay = 20s;
    server.route("/slow", slow);
    // Declared outside the inner block because the completion arrives after the client is gone and
    // still writes here.
    Completions completions;
    {
        ZRHTTPClient local;
        // The returned task is not kept, yet the request reaches the server, so dropping the
        // handle does not cancel it. The cancellation comes from the client's destructor at the
        // end of the block.
        local.start(Request::get(server.url("/slow")), completions.handler());
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return server.requestCount() == 1; }));
    }
    ASSERT_TRUE(completions.waitFor(1));
    testkit::runMainLoopFor(100ms);
    ASSERT_EQ(completions.results.size(), 1u);
    ASSERT_TRUE(completions.results[0].error);
    EXPECT_EQ(completions.results[0].error->kind, Kind::cancelled);
}

// MARK: - Ranges, streaming, concurrency

TEST_F(HTTPClientNet, RangeRequestReturnsExactlyTheBytes) {
    server.servePattern("/movie", 1 << 20);
    Request request = Request::get(server.url("/movie"));
    // Both ends of a byte range are included, so 1000-1999 is 1000 bytes. The resource has 1 << 20
    // = 1048576 bytes, the total shown in Content-Range.
    request.headers.set("Range", "bytes=1000-1999");
    Result result = fetch(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.statusCode, 206);
    EXPECT_EQ(result.response.headers.value("Content-Range"), "bytes 1000-1999/1048576");
    EXPECT_EQ(result.response.body, testkit::TestServer::pattern(1000, 1000));

    // Ranges are of the resource's own bytes, so no compressed form is offered.
    ASSERT_TRUE(fetch(Request::get(server.url("/movie"))).ok());
    const auto received = server.requests("/movie");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_THAT(received[1].header("Accept-Encoding").value_or(""), testing::HasSubstr("gzip"));
}

TEST_F(HTTPClientNet, BodySinkStreamsWithProgressOnTheWorker) {
    constexpr std::uint64_t kLength = 3'000'000;
    testkit::TestServer::Response response;
    response.patternLength = kLength;
    response.bytesPerSecond = 6'000'000;  // half a second, so progress is reported along the way
    server.route("/movie", response);

    // The callbacks run off the main thread, so they take this lock for everything they share. The
    // values are read without it once fetch() has returned.
    std::mutex mutex;
    std::string streamed;
    std::vector<std::uint64_t> progress;
    std::optional<std::uint64_t> expected;
    int responses = 0;
    long statusSeenBeforeBody = 0;
    std::atomic<bool> onMain{false};
    Request request = Request::get(server.url("/movie"));
    request.onResponse = [&](const ZRHTTPClient::Response& head) {
        std::lock_guard lock(mutex);
        onMain = onMain || DispatchQueue::isMainThread();
        ++responses;
        // If any body bytes had come first, this would store -1 and the check for 200 would fail.
        statusSeenBeforeBody = streamed.empty() ? head.statusCode : -1;
        return true;
    };
    request.bodySink = [&](std::string_view bytes) {
        std::lock_guard lock(mutex);
        onMain = onMain || DispatchQueue::isMainThread();
        streamed.append(bytes);
        return true;
    };
    request.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        std::lock_guard lock(mutex);
        onMain = onMain || DispatchQueue::isMainThread();
        progress.push_back(received);
        expected = total;
    };
    Result result = fetch(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.body, "") << "a sunk body is not kept";
    EXPECT_FALSE(onMain);
    EXPECT_EQ(responses, 1);
    EXPECT_EQ(statusSeenBeforeBody, 200);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 3 million bytes.
    EXPECT_TRUE(streamed == testkit::TestServer::pattern(0, kLength)) << "streamed body differs";
    ASSERT_GE(progress.size(), 2u);
    // Repeated values are allowed, but the count must not go back, and the last report has to
    // equal the full length.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), kLength);
    EXPECT_EQ(expected, kLength);
}

TEST_F(HTTPClientNet, ReceiverCanStopTheTransfer) {
    testkit::TestServer::Response movie;
    movie.patternLength = 5'000'000;
    movie.bytesPerSecond = 20'000'000;  // long enough for progress to be reported on the way
    server.route("/movie", movie);
    Request refuseHead = Request::get(server.url("/movie"));
    // Returning false from onResponse or from the sink ends the transfer with an error of kind
    // other, which keeps it apart from a cancel by the task.
    refuseHead.onResponse = [](const ZRHTTPClient::Response&) { return false; };
    Request refuseBody = Request::get(server.url("/movie"));
    refuseBody.bodySink = [](std::string_view) { return false; };
    Request throwingSink = Request::get(server.url("/movie"));
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void and would not fit a sink that returns bool. The exception must be caught on
    // the worker and reported as the request's error, as one escaping a thread ends the process.
    throwingSink.bodySink = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
    Request throwingProgress = Request::get(server.url("/movie"));
    throwingProgress.onProgress = [](std::uint64_t, std::optional<std::uint64_t>) {
        throw std::runtime_error("gone");
    };
    for (const Request& request : {refuseHead, refuseBody, throwingSink, throwingProgress}) {
        Result result = fetch(request);
        ASSERT_TRUE(result.error) << describe(result);
        EXPECT_EQ(result.error->kind, Kind::other);
        // Each refusal comes after the head was received, so the status is still available with
        // the error.
        EXPECT_EQ(result.response.statusCode, 200);
    }
}

TEST_F(HTTPClientNet, ManyRequestsRunAtOnce) {
    constexpr int kCount = 20;
    testkit::TestServer::Response slow;
    slow.delay = 300ms;
    for (int i = 0; i < kCount; ++i) {
        slow.body = "body " + std::to_string(i);
        server.route("/item/" + std::to_string(i), slow);
    }
    Completions completions[kCount];
    for (int i = 0; i < kCount; ++i) {
        client.start(Request::get(server.url("/item/" + std::to_string(i))), completions[i].handler());
    }
    // All are at the server together, which one request at a time never is.
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return server.requestCount() == kCount; }));
    for (int i = 0; i < kCount; ++i) {
        // The requests may finish in any order; waiting on each collector by index still pairs
        // every body with the request that asked for it.
        ASSERT_TRUE(completions[i].waitFor(1)) << i;
        ASSERT_TRUE(completions[i].results[0].ok()) << describe(completions[i].results[0]);
        EXPECT_EQ(completions[i].results[0].response.body, "body " + std::to_string(i));
    }
}

// MARK: - Threads and proxies

TEST_F(HTTPClientNet, ResultsArriveOnTheMainThread) {
    server.serve("/page", "body");
    std::string closedURL;
    {
        testkit::TestServer closed;
        closedURL = closed.url("/");
    }
    Completions completions;
    client.start(Request::get(server.url("/page")), completions.handler());
    client.start(Request::get(closedURL), completions.handler());
    // This request is refused without any network traffic, which makes it the case where a
    // completion could most easily be called at once and on the wrong thread. The three requests
    // cover success, a failed connection and a refused URL.
    client.start(Request::get("ftp://127.0.0.1/"), completions.handler());
    ASSERT_TRUE(completions.waitFor(3));
    EXPECT_FALSE(completions.offMainThread);
}

TEST_F(HTTPClientNet, SynchronousRequestWorksOnWorkerThreads) {
    server.serve("/page", "body");
    auto onThread = std::async(
        std::launch::async, [&] { return client.performSynchronously(Request::get(server.url("/page"))); });
    // get() blocks the main thread, so the main loop does not run meanwhile. The synchronous call
    // must therefore finish without the main queue, or both threads would wait for each other.
    Result result = onThread.get();
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.body, "body");

    std::promise<Result> fromPool;
    // Repeats the check from a thread of the global queue: a blocked pool thread must still
    // receive its result, here the 404 of a path without a route.
    DispatchQueue::global().async(
        [&] { fromPool.set_value(client.performSynchronously(Request::get(server.url("/missing")))); });
    result = fromPool.get_future().get();
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.statusCode, 404);
}

TEST_F(HTTPClientNet, ProxyProviderRoutesRequestsThroughTheProxy) {
    // The test server stands in for the proxy: it receives the absolute URL.
    server.serve("/video", "through the proxy");
    std::vector<std::string> asked;
    // Returning nullopt asks for a direct connection. The list of URLs shows that the provider is
    // consulted once for the request and receives its full URL.
    client.setProxyProvider([&](const std::string& url) -> std::optional<ZRHTTPClient::ProxySettings> {
        asked.push_back(url);
        if (url.starts_with("http://media.example/")) {
            return ZRHTTPClient::ProxySettings{server.url("/"), "", "", ""};
        }
        return std::nullopt;
    });
    // The .example domain is reserved and has no real hosts, so the request can succeed only by
    // way of the proxy.
    Result result = fetch(Request::get("http://media.example/video"));
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response.body, "through the proxy");
    EXPECT_THAT(asked, ElementsAre("http://media.example/video"));
    const auto received = server.requests("/video");
    ASSERT_EQ(received.size(), 1u);
    // The Host header must name the site that was asked for, not the proxy that carried the
    // request.
    EXPECT_EQ(received[0].header("Host"), "media.example");
}
