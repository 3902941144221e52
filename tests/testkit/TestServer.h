#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GCancellable GCancellable;
typedef struct _GIOStream GIOStream;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace testkit {

// An HTTP server on 127.0.0.1 for network tests, over libsoup. It runs on its
// own thread with its own main context, so a test may block or iterate the
// default context as it likes. It listens on a free port from construction
// until stop() or destruction.
//
//     testkit::TestServer server;
//     server.serve("/hello", "Hello");
//     server.route("/movie", {.patternLength = 1 << 30, .etag = "\"v1\""});
//     server.redirect("/old", 301, "/hello");
//     client.start(Request::get(server.url("/hello")), ...);
//     EXPECT_EQ(server.requests("/hello").at(0).header("User-Agent"), ...);
//
// Routes match the request path exactly (query ignored); unknown paths get 404.
// Bodies are served with byte ranges (one range, "bytes=a-b", "a-", "-n":
// 206 with Content-Range, 416 when unsatisfiable, If-Range against the ETag or
// Last-Modified value), unless the route turns ranges off.
class TestServer {
public:
    struct Request {
        std::string method;
        std::string path;   // as sent, still percent-encoded
        std::string query;  // as sent, without "?"; empty when none
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The first value of a header, by name in any case.
        std::optional<std::string> header(std::string_view name) const;
        // The body, or the query for a GET, decoded as form fields, in order.
        std::vector<std::pair<std::string, std::string>> formFields() const;
    };

    struct Response {
        int status = 200;
        // The body: the text, or the file, or patternLength bytes of pattern().
        std::string body;
        std::filesystem::path file;
        std::optional<std::uint64_t> patternLength;
        std::string contentType = "application/octet-stream";
        std::vector<std::pair<std::string, std::string>> headers;  // Location, Content-Disposition, ...
        bool ranges = true;                                        // false: always the whole body with 200
        std::string etag;                                          // with its quotes: "\"v1\""
        std::string lastModified;                                  // an HTTP date, see httpDate()
        std::chrono::milliseconds delay{0};                        // before the status line
        std::uint64_t bytesPerSecond = 0;                          // throttle; 0 for full speed
        // Content-Length announces the whole body, but the connection is
        // closed after this many body bytes.
        std::optional<std::uint64_t> cutAfter;
        // Content-Length announces this many bytes; the body is sent as it is
        // and the connection closed.
        std::optional<std::uint64_t> announcedLength;
    };

    // Runs on the server thread; must not block for long. An exception becomes
    // a 500 response with its message.
    using Handler = std::function<Response(const Request&)>;

    struct Options {
        // Serve https with a self-signed certificate for 127.0.0.1 that no
        // client trusts: for checking that TLS peers are verified.
        bool https = false;
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void stop();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT/path" (https with Options::https); a path
    // without its leading "/" gets one.
    std::string url(std::string_view path = "/") const;

    void route(std::string path, Response response);
    void handle(std::string path, Handler handler);
    // Shorthands for route().
    void serve(std::string path, std::string body, std::string contentType = "text/plain");
    void serveFile(std::string path, std::filesystem::path file,
                   std::string contentType = "application/octet-stream");
    void servePattern(std::string path, std::uint64_t length);
    void redirect(std::string path, int status, std::string location);
    void respond(std::string path, int status, std::string body = {});

    // Every request received, oldest first, or those for one path.
    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view path) const;
    std::size_t requestCount() const;
    void clearRequests();

    // The generated body: byte i of a pattern route is pattern(i, 1). It does
    // not repeat within a few bytes, so a misplaced range shows.
    static std::string pattern(std::uint64_t offset, std::size_t length);
    static void fillPattern(char* out, std::uint64_t offset, std::size_t length);
    // An HTTP date, as for Last-Modified.
    static std::string httpDate(std::chrono::system_clock::time_point time);

    struct Plan;

private:
    void run(std::promise<std::uint16_t>& ready);
    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, void* self);
    void answer(SoupServerMessage* message);
    void spawnWriter(GIOStream* stream, std::shared_ptr<const Plan> plan);
    void writeRaw(GIOStream* stream, const Plan& plan);
    bool sleepUnlessStopping(std::chrono::steady_clock::time_point until);

    struct Writer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Options options_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::string, Handler, std::less<>> routes_;
    std::vector<Request> requests_;
    std::vector<Writer> writers_;
};

}  // namespace testkit
