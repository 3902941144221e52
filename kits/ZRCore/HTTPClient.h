#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in the order they were given or received. Names compare
// without regard to case; a name may appear more than once.
class ZRHTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // Replaces every field of that name with one field.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    // The first value of the name.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

// The HTTP client of the application and the engine, over libcurl.
//
// Only http and https are loaded, TLS peers and host names are always
// verified, redirects are followed up to kMaximumRedirects and only to http
// or https. Request and response headers are never logged (they carry cookies).
//
// Every started task completes exactly once: its completion runs on the main
// queue, always later than the call that started it. Cancelling a task whose
// completion has not yet run makes that completion report an error of kind
// `cancelled` (even when the transfer had already finished); cancelling after
// the completion ran does nothing. So after `cancel()` returns on the main
// thread, the completion still runs once, reporting `cancelled`.
class ZRHTTPClient {
public:
    enum class Method { GET, HEAD, POST };

    using FormFields = std::vector<std::pair<std::string, std::string>>;

    // The proxy of a transfer, the one record of it that every transfer
    // takes; filled by the engine from the user's network settings.
    struct ProxySettings {
        std::string url;  // "http://host:port", "socks5h://host:port", ...
        std::string username;
        std::string password;  // never logged
        std::string noProxy;   // comma-separated hosts that are reached directly
    };
    // Asked for each request when its task is made, on that thread. Without a provider,
    // or when it gives nothing, requests go out directly (proxy variables of the
    // environment are not used, so behaviour does not depend on the shell).
    using ProxyProvider = std::function<std::optional<ProxySettings>(const std::string& url)>;

    struct Response {
        long statusCode = 0;
        std::string url;  // after redirects
        ZRHTTPHeaders headers;
        std::string body;  // empty when the body went to a sink, and for HEAD
    };

    struct Error {
        enum class Kind {
            cancelled,
            timeout,
            cannotConnect,
            hostNotFound,
            tlsFailure,
            tooManyRedirects,
            unsupportedScheme,
            connectionLost,  // the body ended before its announced length, or the peer reset
            other,
        };
        Kind kind = Kind::other;
        std::string text;    // for people, localised
        std::string detail;  // libcurl's own words, for diagnostics

        // The error of a kind, with the kind's text.
        static Error make(Kind kind, std::string detail = {});
    };

    // `response` holds whatever arrived, also with an error (a cut transfer
    // keeps its status and headers). An HTTP status of 404 or 500 is a
    // response, not an error.
    struct Result {
        Response response;
        std::optional<Error> error;
        bool ok() const { return !error; }
    };

    struct Request {
        std::string url;  // absolute http or https URL
        Method method = Method::GET;
        ZRHTTPHeaders headers;
        std::string body;  // sent with POST
        // The longest wait for the connection or for the next bytes; zero waits for ever.
        std::chrono::milliseconds timeout{60'000};
        // The longest the whole transfer may take; zero for no limit.
        std::chrono::milliseconds totalTimeout{0};
        bool followRedirects = true;
        // Offer gzip and friends. Never offered with a Range header or a body
        // sink, where the bytes must be those of the resource itself.
        bool acceptCompressed = true;

        // Optional callbacks, all on the client's worker thread. A call that is
        // already under way may still finish after cancel() returns; none starts later.
        //  - onResponse: once, with the final response's status, URL and headers,
        //    just before its first body byte; false stops the transfer.
        //  - bodySink: the body in chunks instead of Response::body; false stops it.
        //  - onProgress: body bytes so far and the announced length, when known.
        // A callback that throws stops the transfer like one that returns false.
        std::function<bool(const Response&)> onResponse;
        std::function<bool(std::string_view bytes)> bodySink;
        std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)> onProgress;

        static Request get(std::string url);
        static Request head(std::string url);
        static Request postForm(std::string url, const FormFields& fields);
    };

    using Completion = std::function<void(Result)>;

    static constexpr long kMaximumRedirects = 10;

    // application/x-www-form-urlencoded: "name=value&..." with every byte but
    // letters, digits and "*-._" percent-encoded and spaces as "+".
    static std::string formEncoded(const FormFields& fields);

    class Transfer;
    class Engine;

    // A handle on one request. Copies share the request; dropping every copy
    // neither cancels nor stops it.
    class Task {
    public:
        Task() = default;
        // Starts a task made by dataTask(); later calls do nothing.
        void resume();
        void cancel();
        bool isCancelled() const;
        explicit operator bool() const { return transfer_ != nullptr; }

    private:
        friend class ZRHTTPClient;
        explicit Task(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
        std::shared_ptr<Transfer> transfer_;
    };

    static ZRHTTPClient& shared();

    ZRHTTPClient();
    // Cancels what is still running; those completions report `cancelled`.
    ~ZRHTTPClient();
    ZRHTTPClient(const ZRHTTPClient&) = delete;
    ZRHTTPClient& operator=(const ZRHTTPClient&) = delete;

    // A task that starts on resume(). Cancelling it first completes it as
    // cancelled without sending anything; a task never resumed nor cancelled
    // never completes.
    Task dataTask(Request request, Completion completion);
    // dataTask() and resume() in one.
    Task start(Request request, Completion completion);

    // Blocks the calling worker thread until the request completes. Calling it
    // on the main thread is a programming error: the main thread never waits;
    // so is calling it from one of this client's own callbacks.
    Result performSynchronously(Request request);

    void setProxyProvider(ProxyProvider provider);

private:
    std::optional<ProxySettings> proxyFor(const std::string& url) const;

    std::shared_ptr<Engine> engine_;
    mutable std::mutex proxyMutex_;
    ProxyProvider proxyProvider_;
};
