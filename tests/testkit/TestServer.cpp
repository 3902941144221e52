#include "testkit/TestServer.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testkit {

namespace {

char lowered(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

struct ByteRange {
    bool satisfiable = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// One range of "bytes=a-b", "a-" or "-n". Nothing for what is malformed or
// asks for several ranges: those are ignored and the whole body is sent.
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t length) {
    header = trimmed(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || !equalsIgnoringCase(header.substr(0, unit.size()), unit)) {
        return std::nullopt;
    }
    std::string_view wanted = trimmed(header.substr(unit.size()));
    if (wanted.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto dash = wanted.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view from = trimmed(wanted.substr(0, dash));
    const std::string_view to = trimmed(wanted.substr(dash + 1));
    if (from.empty()) {
        auto suffix = parseNumber(to);
        if (!suffix) {
            return std::nullopt;
        }
        if (*suffix == 0 || length == 0) {
            return ByteRange{};
        }
        return ByteRange{true, length - std::min(*suffix, length), length - 1};
    }
    auto first = parseNumber(from);
    if (!first) {
        return std::nullopt;
    }
    std::uint64_t last = length == 0 ? 0 : length - 1;
    if (!to.empty()) {
        auto end = parseNumber(to);
        if (!end || *end < *first) {
            return std::nullopt;
        }
        last = std::min(last, *end);
    }
    if (*first >= length) {
        return ByteRange{};
    }
    return ByteRange{true, *first, last};
}

std::string percentDecoded(std::string_view text) {
    std::string plus(text);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    char* decoded = g_uri_unescape_string(plus.c_str(), nullptr);
    if (!decoded) {
        return plus;
    }
    std::string result(decoded);
    g_free(decoded);
    return result;
}

std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::size_t kFullSpeedChunk = 256 * 1024;

// A throwaway self-signed certificate for 127.0.0.1 and its key, made for
// these tests only; nothing trusts it.
constexpr const char* kUntrustedCertificateAndKey = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUDHxF4FQlxWlxktbQ62/7EPPUdOAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMTIyMzAyMFoYDzIxMjYxMTI3
MjIzMDIwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASMjgmIN0Wftz6SrTjz047cw7BbVK5K4AGqt2PvlJcsUutMWrwivEzR
EZv2/a6HmGHhV1CE/o4R8iI/MKA6EI2to2QwYjAdBgNVHQ4EFgQUar6Vvkmn7ekx
iU+CcljyQXq768wwHwYDVR0jBBgwFoAUar6Vvkmn7ekxiU+CcljyQXq768wwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IG1wPvjakujn7ckkt5pQXtRCCg/FWhIyZu1zblj72FeYAiARaPpnUB3pvtfwesVY
N0E8eaHzoZNep1L04utj2w6kfw==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgl0aLpIcgaII7IhYm
8XBq3wQNGG6am6VMHAHRfjMYqYChRANCAASMjgmIN0Wftz6SrTjz047cw7BbVK5K
4AGqt2PvlJcsUutMWrwivEzREZv2/a6HmGHhV1CE/o4R8iI/MKA6EI2t
-----END PRIVATE KEY-----
)";

}  // namespace

// What goes out for one request, worked out before anything is written.
struct TestServer::Plan {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    bool sendsBody = true;
    std::uint64_t contentLength = 0;  // as announced
    std::uint64_t offset = 0;         // into the body source
    std::uint64_t length = 0;         // bytes of the source to send
    std::optional<std::uint64_t> cutAfter;
    std::chrono::milliseconds delay{0};
    std::uint64_t bytesPerSecond = 0;
    bool raw = false;  // written by a writer thread rather than by libsoup

    std::string text;
    std::filesystem::path file;
    bool pattern = false;

    void fill(char* out, std::uint64_t at, std::size_t count, std::ifstream& stream) const {
        if (pattern) {
            fillPattern(out, at, count);
        } else if (!file.empty()) {
            stream.seekg(static_cast<std::streamoff>(at));
            stream.read(out, static_cast<std::streamsize>(count));
            std::fill(out + std::max<std::streamsize>(stream.gcount(), 0), out + count, '\0');
            stream.clear();
        } else {
            std::copy_n(text.data() + at, count, out);
        }
    }
};

// MARK: - Requests

std::optional<std::string> TestServer::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TestServer::Request::formFields() const {
    const std::string_view form = method == "GET" || method == "HEAD" ? std::string_view(query) : body;
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= form.size() && !form.empty()) {
        auto end = form.find('&', start);
        if (end == std::string_view::npos) {
            end = form.size();
        }
        const std::string_view pair = form.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) {
                fields.emplace_back(percentDecoded(pair), std::string());
            } else {
                fields.emplace_back(percentDecoded(pair.substr(0, equals)),
                                    percentDecoded(pair.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return fields;
}

// MARK: - Life

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : options_(options) {
    cancellable_ = g_cancellable_new();
    std::promise<std::uint16_t> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    try {
        port_ = port.get();
    } catch (...) {
        thread_.join();
        g_object_unref(cancellable_);
        throw;
    }
}

TestServer::~TestServer() {
    stop();
    g_object_unref(cancellable_);
}

void TestServer::run(std::promise<std::uint16_t>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GTlsCertificate* certificate = nullptr;
    if (options_.https) {
        certificate = g_tls_certificate_new_from_pem(kUntrustedCertificateAndKey, -1, &error);
    }
    SoupServer* server = nullptr;
    if (!error) {
        server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "LumoraTestServer ",
                                          "tls-certificate", certificate, nullptr));
        soup_server_add_handler(server, nullptr, &TestServer::onRequest, this, nullptr);
        const auto listening = static_cast<SoupServerListenOptions>(
            SOUP_SERVER_LISTEN_IPV4_ONLY | (options_.https ? SOUP_SERVER_LISTEN_HTTPS : 0));
        soup_server_listen_local(server, 0, listening, &error);
    }
    g_clear_object(&certificate);
    if (error) {
        std::string message = error->message;
        g_clear_error(&error);
        g_clear_object(&server);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
        context_ = nullptr;
        ready.set_exception(
            std::make_exception_ptr(std::runtime_error("test server cannot listen: " + message)));
        return;
    }
    GSList* uris = soup_server_get_uris(server);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    loop_ = g_main_loop_new(context_, FALSE);
    ready.set_value(static_cast<std::uint16_t>(port));
    g_main_loop_run(loop_);

    // Pending callbacks close what writers handed back and release what they hold.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    context_ = nullptr;
}

void TestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    stopping_.notify_all();
    g_cancellable_cancel(cancellable_);
    // Writers first: they hand their connections back to the loop to be closed.
    std::vector<Writer> writers;
    {
        std::lock_guard lock(mutex_);
        writers.swap(writers_);
    }
    for (auto& writer : writers) {
        writer.thread.join();
    }
    if (thread_.joinable()) {
        // The loop may quit and free its context before g_source_unref() below
        // reaches it (a source holds no reference of its own), so hold one.
        GMainContext* context = g_main_context_ref(context_);
        // Quits from inside the loop, so a quit cannot come before the loop runs.
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
        thread_.join();
        g_main_context_unref(context);
    }
}

std::string TestServer::url(std::string_view path) const {
    std::string result =
        (options_.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    if (path.empty() || path.front() != '/') {
        result += '/';
    }
    result += path;
    return result;
}

// MARK: - Routes

void TestServer::route(std::string path, Response response) {
    handle(std::move(path), [response = std::move(response)](const Request&) { return response; });
}

void TestServer::handle(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void TestServer::serve(std::string path, std::string body, std::string contentType) {
    Response response;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    route(std::move(path), std::move(response));
}

void TestServer::serveFile(std::string path, std::filesystem::path file, std::string contentType) {
    Response response;
    response.file = std::move(file);
    response.contentType = std::move(contentType);
    route(std::move(path), std::move(response));
}

void TestServer::servePattern(std::string path, std::uint64_t length) {
    Response response;
    response.patternLength = length;
    route(std::move(path), std::move(response));
}

void TestServer::redirect(std::string path, int status, std::string location) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    response.body = "Moved";
    response.contentType = "text/plain";
    route(std::move(path), std::move(response));
}

void TestServer::respond(std::string path, int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = "text/plain";
    route(std::move(path), std::move(response));
}

std::vector<TestServer::Request> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<TestServer::Request> TestServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> found;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
                 [path](const Request& request) { return request.path == path; });
    return found;
}

std::size_t TestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void TestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// MARK: - Pattern and dates

void TestServer::fillPattern(char* out, std::uint64_t offset, std::size_t length) {
    // Byte i is byte (i % 8) of mixed(i / 8), least significant first.
    const auto wordBytes = [](std::uint64_t index) {
        std::uint64_t word = mixed(index);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        std::array<char, 8> bytes;
        std::memcpy(bytes.data(), &word, sizeof word);
        return bytes;
    };
    std::size_t written = 0;
    // The partial word at either end byte by byte, whole words between as blocks.
    while (written < length && ((offset + written) & 7) != 0) {
        const std::uint64_t at = offset + written;
        out[written++] = wordBytes(at >> 3)[at & 7];
    }
    for (std::uint64_t index = (offset + written) >> 3; length - written >= 8; ++index, written += 8) {
        std::memcpy(out + written, wordBytes(index).data(), 8);
    }
    if (written < length) {
        const auto last = wordBytes((offset + written) >> 3);
        std::copy_n(last.data(), length - written, out + written);
    }
}

std::string TestServer::pattern(std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    fillPattern(bytes.data(), offset, length);
    return bytes;
}

std::string TestServer::httpDate(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    GDateTime* date = g_date_time_new_from_unix_utc(seconds);
    char* text = soup_date_time_to_string(date, SOUP_DATE_HTTP);
    std::string result(text);
    g_free(text);
    g_date_time_unref(date);
    return result;
}

// MARK: - Answering

void TestServer::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* self) {
    static_cast<TestServer*>(self)->answer(message);
}

void TestServer::answer(SoupServerMessage* message) {
    Request request;
    request.method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) {
        request.query = query;
    }
    SoupMessageHeaders* requestHeaders = soup_server_message_get_request_headers(message);
    SoupMessageHeadersIter iterator;
    soup_message_headers_iter_init(&iterator, requestHeaders);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iterator, &name, &value)) {
        request.headers.emplace_back(name, value);
    }
    if (GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message))) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        request.body.assign(data ? data : "", size);
        g_bytes_unref(body);
    }

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto found = routes_.find(request.path); found != routes_.end()) {
            handler = found->second;
        }
    }
    Response response;
    if (handler) {
        // An exception must not unwind through libsoup.
        try {
            response = handler(request);
        } catch (const std::exception& error) {
            response = Response{};
            response.status = 500;
            response.body = std::string("handler failed: ") + error.what();
            response.contentType = "text/plain";
        }
    } else {
        response.status = 404;
        response.body = "Not Found";
        response.contentType = "text/plain";
    }

    auto plan = std::make_shared<Plan>();
    plan->status = response.status;
    plan->headers = response.headers;
    plan->contentType = response.contentType;
    plan->delay = response.delay;
    plan->bytesPerSecond = response.bytesPerSecond;
    plan->cutAfter = response.cutAfter;
    std::uint64_t total = 0;
    if (response.patternLength) {
        plan->pattern = true;
        total = *response.patternLength;
    } else if (!response.file.empty()) {
        plan->file = response.file;
        std::error_code error;
        total = std::filesystem::file_size(response.file, error);
        if (error) {
            plan->file.clear();
            plan->status = 500;
            plan->text = "cannot read " + response.file.string();
            total = plan->text.size();
        }
    } else {
        plan->text = std::move(response.body);
        total = plan->text.size();
    }
    plan->length = total;

    if (!response.etag.empty()) {
        plan->headers.emplace_back("ETag", response.etag);
    }
    if (!response.lastModified.empty()) {
        plan->headers.emplace_back("Last-Modified", response.lastModified);
    }
    if (response.ranges && plan->status == 200) {
        plan->headers.emplace_back("Accept-Ranges", "bytes");
        auto range = request.header("Range");
        auto ifRange = request.header("If-Range");
        // If-Range: the range holds only while the validator is current.
        const bool current =
            !ifRange ||
            (!response.etag.empty() && !response.etag.starts_with("W/") && *ifRange == response.etag) ||
            (!response.lastModified.empty() && *ifRange == response.lastModified);
        if (range && current && request.method == "GET") {
            if (auto parsed = parseRange(*range, total)) {
                if (parsed->satisfiable) {
                    plan->status = 206;
                    plan->offset = parsed->first;
                    plan->length = parsed->last - parsed->first + 1;
                    plan->headers.emplace_back("Content-Range", "bytes " + std::to_string(parsed->first) +
                                                                    "-" + std::to_string(parsed->last) + "/" +
                                                                    std::to_string(total));
                } else {
                    plan->status = 416;
                    plan->length = 0;
                    plan->headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                }
            }
        }
    }
    plan->contentLength = response.announcedLength.value_or(plan->length);
    plan->sendsBody =
        request.method != "HEAD" && plan->status >= 200 && plan->status != 204 && plan->status != 304;
    plan->raw = plan->delay.count() > 0 || plan->bytesPerSecond > 0 || plan->cutAfter ||
                response.announcedLength || plan->pattern || !plan->file.empty();

    // Ranges are answered above; libsoup would otherwise cut the body again.
    soup_message_headers_remove(requestHeaders, "Range");

    if (!plan->raw) {
        soup_server_message_set_status(message, static_cast<guint>(plan->status), nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        for (const auto& [key, text] : plan->headers) {
            soup_message_headers_append(headers, key.c_str(), text.c_str());
        }
        if (plan->length > 0) {
            soup_server_message_set_response(message, plan->contentType.c_str(), SOUP_MEMORY_COPY,
                                             plan->text.data() + plan->offset, plan->length);
        }
        return;
    }

    // The rest is written on a thread of its own over the bare connection, so
    // it can wait, trickle or stop wherever the route says. The connection is
    // taken over from an idle callback, once libsoup is out of this handler.
    soup_server_message_pause(message);
    struct Takeover {
        TestServer* server;
        SoupServerMessage* message;
        std::shared_ptr<const Plan> plan;
    };
    auto* takeover = new Takeover{this, SOUP_SERVER_MESSAGE(g_object_ref(message)), plan};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* takeover = static_cast<Takeover*>(data);
            if (GIOStream* stream = soup_server_message_steal_connection(takeover->message)) {
                takeover->server->spawnWriter(stream, takeover->plan);
            }
            return G_SOURCE_REMOVE;
        },
        takeover,
        [](gpointer data) {
            auto* takeover = static_cast<Takeover*>(data);
            g_object_unref(takeover->message);
            delete takeover;
        });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void TestServer::spawnWriter(GIOStream* stream, std::shared_ptr<const Plan> plan) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        return;
    }
    // Finished writers are joined here, so a long run does not pile them up.
    std::erase_if(writers_, [](Writer& writer) {
        if (!writer.done->load()) {
            return false;
        }
        writer.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, stream, plan = std::move(plan), done] {
        writeRaw(stream, *plan);
        // libsoup's objects live on the server thread; the stream is closed there too.
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* finished = static_cast<GIOStream*>(data);
                g_io_stream_close(finished, nullptr, nullptr);
                g_object_unref(finished);
                return G_SOURCE_REMOVE;
            },
            stream, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
        done->store(true);
    });
    writers_.push_back(Writer{std::move(thread), std::move(done)});
}

bool TestServer::sleepUnlessStopping(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !stopping_.wait_until(lock, until, [this] { return stopped_; });
}

void TestServer::writeRaw(GIOStream* stream, const Plan& plan) {
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    const auto started = std::chrono::steady_clock::now();
    if (plan.delay.count() > 0 && !sleepUnlessStopping(started + plan.delay)) {
        return;
    }

    std::string head = "HTTP/1.1 " + std::to_string(plan.status) + " " +
                       soup_status_get_phrase(static_cast<guint>(plan.status)) + "\r\n";
    head += "Server: LumoraTestServer\r\n";
    for (const auto& [name, value] : plan.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (!plan.contentType.empty() && plan.length > 0) {
        head += "Content-Type: " + plan.contentType + "\r\n";
    }
    if (plan.status >= 200 && plan.status != 204 && plan.status != 304) {
        head += "Content-Length: " + std::to_string(plan.contentLength) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!g_output_stream_write_all(out, head.data(), head.size(), nullptr, cancellable_, nullptr)) {
        return;
    }
    if (!plan.sendsBody) {
        g_output_stream_flush(out, cancellable_, nullptr);
        return;
    }

    const std::uint64_t limit = plan.cutAfter ? std::min(*plan.cutAfter, plan.length) : plan.length;
    const std::size_t chunk =
        plan.bytesPerSecond > 0
            ? static_cast<std::size_t>(std::clamp<std::uint64_t>(plan.bytesPerSecond / 20, 1, 64 * 1024))
            : kFullSpeedChunk;
    std::vector<char> buffer(chunk);
    std::ifstream file;
    if (!plan.file.empty()) {
        file.open(plan.file, std::ios::binary);
    }
    const auto bodyStarted = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (sent < limit) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - sent));
        plan.fill(buffer.data(), plan.offset + sent, count, file);
        if (!g_output_stream_write_all(out, buffer.data(), count, nullptr, cancellable_, nullptr)) {
            return;
        }
        sent += count;
        if (plan.bytesPerSecond > 0) {
            const auto due =
                bodyStarted +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                    static_cast<double>(sent) / static_cast<double>(plan.bytesPerSecond)));
            if (!sleepUnlessStopping(due)) {
                return;
            }
        }
    }
    g_output_stream_flush(out, cancellable_, nullptr);
}

}  // namespace testkit
