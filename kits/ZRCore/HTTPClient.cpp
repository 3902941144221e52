#include "ZRCore/HTTPClient.h"

#include "ZRCore/CurlSetup.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unordered_map>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"

// All transfers run on one worker thread that drives a curl multi handle.
// One thread serves any number of concurrent requests, curl_multi_wakeup()
// makes new requests and cancellations take effect at once instead of at the
// next timeout, and no thread of the global queue is held by a slow server
// (that pool is small and shared with all other background work).

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBufferSize = 128 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kLongestPollMilliseconds = 1000;

char lowered(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// RFC 9110 token characters: what a header name may be made of.
bool isToken(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A line break or NUL in a header value would let it add headers of its own.
bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isSafeURL(std::string_view url) {
    return !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

ZRHTTPClient::Result cancelledResult() {
    return ZRHTTPClient::Result{{}, ZRHTTPClient::Error::make(ZRHTTPClient::Error::Kind::cancelled)};
}

}  // namespace

ZRHTTPClient::Error ZRHTTPClient::Error::make(Kind kind, std::string detail) {
    std::string text;
    switch (kind) {
        case Kind::cancelled:
            text = Localized("The request was cancelled.");
            break;
        case Kind::timeout:
            text = Localized("The request timed out.");
            break;
        case Kind::cannotConnect:
            text = Localized("Could not connect to the server.");
            break;
        case Kind::hostNotFound:
            text = Localized("No server with that name could be found.");
            break;
        case Kind::tlsFailure:
            text = Localized("A secure connection to the server could not be made.");
            break;
        case Kind::tooManyRedirects:
            text = Localized("The server redirected too many times.");
            break;
        case Kind::unsupportedScheme:
            text = Localized("Only http and https addresses can be loaded.");
            break;
        case Kind::connectionLost:
            text = Localized("The network connection was lost before the transfer finished.");
            break;
        case Kind::other:
            text = Localized("The request failed.");
            break;
    }
    return Error{kind, std::move(text), std::move(detail)};
}

// MARK: - Headers

void ZRHTTPHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void ZRHTTPHeaders::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void ZRHTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [name](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> ZRHTTPHeaders::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ZRHTTPHeaders::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name)) {
            found.push_back(field.second);
        }
    }
    return found;
}

bool ZRHTTPHeaders::contains(std::string_view name) const {
    return value(name).has_value();
}

// MARK: - Requests

ZRHTTPClient::Request ZRHTTPClient::Request::get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

ZRHTTPClient::Request ZRHTTPClient::Request::head(std::string url) {
    Request request;
    request.url = std::move(url);
    request.method = Method::HEAD;
    return request;
}

ZRHTTPClient::Request ZRHTTPClient::Request::postForm(std::string url, const FormFields& fields) {
    Request request;
    request.url = std::move(url);
    request.method = Method::POST;
    request.body = formEncoded(fields);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    return request;
}

std::string ZRHTTPClient::formEncoded(const FormFields& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto append = [](std::string& out, std::string_view text) {
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                out.push_back(c);
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(kHex[u >> 4]);
                out.push_back(kHex[u & 0x0F]);
            }
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body.push_back('&');
        }
        append(body, name);
        body.push_back('=');
        append(body, value);
    }
    return body;
}

// MARK: - Transfer

class ZRHTTPClient::Transfer {
public:
    enum class Phase { suspended, running, finished };

    Request request;
    std::optional<ProxySettings> proxy;
    std::weak_ptr<Engine> engine;
    std::atomic<bool> cancelled{false};

    // Tasks complete on the main queue; synchronous requests through the promise.
    bool synchronous = false;
    std::promise<Result> promise;

    std::mutex mutex;
    Phase phase = Phase::suspended;  // guarded by mutex
    Completion completion;           // guarded by mutex; taken when it runs

    // Used by the worker thread only.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<ZRHTTPHeaders::Field> fields;  // of the latest response
    std::string body;
    bool announced = false;
    bool stoppedByReceiver = false;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    curl_off_t uploaded = 0;
    Clock::time_point lastActivity;
    Clock::time_point lastProgress;

    // On the main thread; runs the completion once at most.
    void complete(Result result) {
        Completion taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(completion);
            completion = nullptr;
        }
        if (!taken) {
            return;
        }
        if (cancelled.load()) {
            result = cancelledResult();
        }
        taken(std::move(result));
    }

    // Runs a callback of the caller. An exception must not unwind through
    // libcurl, so it stops the transfer instead.
    template <typename Callback>
    bool guarded(Callback&& callback) {
        try {
            if (callback()) {
                return true;
            }
        } catch (...) {
        }
        stoppedByReceiver = true;
        return false;
    }

    bool reportProgress(bool force) {
        if (!request.onProgress || (force && received == reported)) {
            return true;
        }
        const auto now = Clock::now();
        if (!force && now - lastProgress < kProgressInterval) {
            return true;
        }
        lastProgress = now;
        reported = received;
        std::optional<std::uint64_t> expected;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            expected = static_cast<std::uint64_t>(length);
        }
        return guarded([&] {
            request.onProgress(received, expected);
            return true;
        });
    }

    // The status, URL and headers received so far.
    Response head() const {
        Response current;
        for (const auto& [name, value] : fields) {
            current.headers.add(name, value);
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        current.statusCode = status;
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
            current.url = url;
        }
        return current;
    }

    bool announceResponse() {
        if (announced) {
            return true;
        }
        announced = true;
        return !request.onResponse || guarded([&] { return request.onResponse(head()); });
    }

    static size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
        auto* self = static_cast<Transfer*>(context);
        const size_t length = size * count;
        if (self->cancelled.load(std::memory_order_relaxed)) {
            return 0;
        }
        self->lastActivity = Clock::now();
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        auto& fields = self->fields;
        if (line.starts_with("HTTP/")) {
            // A new response: after a redirect or an interim 1xx.
            fields.clear();
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // An obsolete folded line continues the previous value.
            if (!fields.empty()) {
                fields.back().second += " " + std::string(trimmed(line));
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    static size_t receiveBody(char* data, size_t size, size_t count, void* context) {
        auto* self = static_cast<Transfer*>(context);
        const size_t length = size * count;
        if (self->cancelled.load(std::memory_order_relaxed)) {
            return CURL_WRITEFUNC_ERROR;
        }
        self->lastActivity = Clock::now();
        if (!self->announceResponse()) {
            return CURL_WRITEFUNC_ERROR;
        }
        if (self->request.bodySink) {
            if (!self->guarded([&] { return self->request.bodySink(std::string_view(data, length)); })) {
                return CURL_WRITEFUNC_ERROR;
            }
        } else {
            self->body.append(data, length);
        }
        self->received += length;
        return self->reportProgress(false) ? length : CURL_WRITEFUNC_ERROR;
    }

    static int tick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow) {
        auto* self = static_cast<Transfer*>(context);
        if (self->cancelled.load(std::memory_order_relaxed)) {
            return 1;
        }
        if (uploadedNow != self->uploaded) {
            self->uploaded = uploadedNow;
            self->lastActivity = Clock::now();
        }
        return 0;
    }
};

// MARK: - Engine

class ZRHTTPClient::Engine {
public:
    Engine() {
        CurlSetup::ensureInitialised();
        multi_ = curl_multi_init();
        if (!multi_) {
            ZRFatalError("libcurl could not make a multi handle");
        }
        thread_ = std::thread([this] { run(); });
    }

    ~Engine() {
        stop();
        curl_multi_cleanup(multi_);
    }

    void stop() {
        ZRAssert(!isWorkerThread(), "an HTTP client must not be destroyed from its own callbacks");
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void submit(const std::shared_ptr<Transfer>& transfer) {
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                incoming_.push_back(transfer);
                accepted = true;
            }
        }
        if (accepted) {
            curl_multi_wakeup(multi_);
        } else {
            deliver(transfer, cancelledResult());
        }
    }

    void wake() { curl_multi_wakeup(multi_); }

    bool isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    static void deliver(const std::shared_ptr<Transfer>& transfer, Result result) {
        {
            std::lock_guard lock(transfer->mutex);
            transfer->phase = Transfer::Phase::finished;
        }
        if (transfer->synchronous) {
            transfer->promise.set_value(std::move(result));
        } else {
            DispatchQueue::main().async(
                [transfer, result = std::move(result)]() mutable { transfer->complete(std::move(result)); });
        }
    }

private:
    void run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                fresh.swap(incoming_);
            }
            for (auto& transfer : fresh) {
                if (transfer->cancelled.load()) {
                    deliver(transfer, cancelledResult());
                } else {
                    begin(transfer);
                }
            }
            dropCancelledAndIdle();

            int running = 0;
            curl_multi_perform(multi_, &running);
            std::vector<std::pair<CURL*, CURLcode>> done;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done.emplace_back(message->easy_handle, message->data.result);
                }
            }
            for (auto [easy, code] : done) {
                finish(easy, code);
            }
            curl_multi_poll(multi_, nullptr, 0, pollMilliseconds(), nullptr);
        }

        std::vector<std::shared_ptr<Transfer>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(incoming_);
        }
        for (auto& [easy, transfer] : active_) {
            left.push_back(transfer);
            release(*transfer);
        }
        active_.clear();
        for (auto& transfer : left) {
            deliver(transfer, cancelledResult());
        }
    }

    int pollMilliseconds() const {
        auto wait = std::chrono::milliseconds(kLongestPollMilliseconds);
        const auto now = Clock::now();
        for (const auto& [easy, transfer] : active_) {
            if (transfer->request.timeout.count() > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    transfer->lastActivity + transfer->request.timeout - now);
                wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
            }
        }
        return static_cast<int>(wait.count());
    }

    void dropCancelledAndIdle() {
        const auto now = Clock::now();
        std::vector<std::pair<CURL*, Error::Kind>> dropped;
        for (const auto& [easy, transfer] : active_) {
            if (transfer->cancelled.load()) {
                dropped.emplace_back(easy, Error::Kind::cancelled);
            } else if (transfer->request.timeout.count() > 0 &&
                       now - transfer->lastActivity >= transfer->request.timeout) {
                dropped.emplace_back(easy, Error::Kind::timeout);
            }
        }
        for (auto [easy, kind] : dropped) {
            auto transfer = active_.at(easy);
            Result result{transfer->head(), Error::make(kind)};
            active_.erase(easy);
            release(*transfer);
            deliver(transfer, std::move(result));
        }
    }

    void begin(const std::shared_ptr<Transfer>& transfer) {
        const Request& request = transfer->request;
        if (!isSafeURL(request.url)) {
            deliver(transfer, Result{{}, Error::make(Error::Kind::other, "the address is not a valid URL")});
            return;
        }
        if (!startsWithIgnoringCase(request.url, "http://") &&
            !startsWithIgnoringCase(request.url, "https://")) {
            deliver(transfer,
                    Result{{}, Error::make(Error::Kind::unsupportedScheme, "not an http or https URL")});
            return;
        }
        curl_slist* list = nullptr;
        if (request.method == Method::POST) {
            // No "100-continue" round trip before the body.
            list = curl_slist_append(list, "Expect:");
        }
        for (const auto& [name, value] : request.headers.fields()) {
            if (!isToken(name) || !isSafeHeaderValue(value)) {
                curl_slist_free_all(list);
                deliver(transfer,
                        Result{{}, Error::make(Error::Kind::other, "a request header is malformed")});
                return;
            }
            // "Name;" is how libcurl is told to send a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }

        CURL* easy = curl_easy_init();
        if (!easy) {
            curl_slist_free_all(list);
            deliver(transfer, Result{{}, Error::make(Error::Kind::other, "out of memory")});
            return;
        }
        transfer->easy = easy;
        transfer->headerList = list;
        Transfer* raw = transfer.get();

        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
        // Timeouts are the engine's own: it watches the time since the last activity.
        CurlSetup::apply(easy, {.followRedirects = request.followRedirects, .proxy = transfer->proxy},
                         raw->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Lumora/" LUMORA_VERSION);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        if (request.acceptCompressed && !request.bodySink && !request.headers.contains("Range")) {
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        }
        if (request.totalTimeout.count() > 0) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::tick);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, raw);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        if (list) {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        }
        switch (request.method) {
            case Method::GET:
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
                break;
            case Method::HEAD:
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                break;
            case Method::POST:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
                break;
        }
        transfer->lastActivity = Clock::now();
        transfer->lastProgress = transfer->lastActivity;
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            release(*transfer);
            deliver(transfer,
                    Result{{}, Error::make(Error::Kind::other, "the transfer could not be started")});
            return;
        }
        active_.emplace(easy, transfer);
    }

    void finish(CURL* easy, CURLcode code) {
        auto found = active_.find(easy);
        if (found == active_.end()) {
            return;
        }
        auto transfer = found->second;
        active_.erase(found);

        Result result;
        result.response = transfer->head();
        result.response.body = std::move(transfer->body);
        if (code == CURLE_OK && !transfer->cancelled.load()) {
            // An empty body still gets its response announced.
            transfer->announceResponse();
        }
        if (transfer->cancelled.load()) {
            result.error = Error::make(Error::Kind::cancelled);
        } else if (transfer->stoppedByReceiver) {
            result.error = Error::make(Error::Kind::other, "stopped by the receiver of the body");
        } else if (auto failure = CurlSetup::error(code, transfer->errorBuffer)) {
            result.error = std::move(failure);
            if (result.error->kind == Error::Kind::unsupportedScheme &&
                result.response.statusCode / 100 == 3) {
                result.error->text =
                    Localized("The server redirected to an address that is not http or https.");
            }
            ZRDebugLog("HTTP transfer failed: " + std::string(curl_easy_strerror(code)));
        }
        if (!result.error) {
            transfer->reportProgress(true);
        }
        release(*transfer);
        deliver(transfer, std::move(result));
    }

    void release(Transfer& transfer) {
        if (transfer.easy) {
            curl_multi_remove_handle(multi_, transfer.easy);
            curl_easy_cleanup(transfer.easy);
            transfer.easy = nullptr;
        }
        curl_slist_free_all(transfer.headerList);
        transfer.headerList = nullptr;
    }

    CURLM* multi_ = nullptr;
    std::thread thread_;

    std::mutex mutex_;
    bool stopping_ = false;                                        // guarded by mutex_
    std::vector<std::shared_ptr<Transfer>> incoming_;              // guarded by mutex_
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // worker thread only
};

// MARK: - Task

void ZRHTTPClient::Task::resume() {
    if (!transfer_) {
        return;
    }
    {
        std::lock_guard lock(transfer_->mutex);
        if (transfer_->phase != Transfer::Phase::suspended) {
            return;
        }
        transfer_->phase = Transfer::Phase::running;
    }
    if (auto engine = transfer_->engine.lock()) {
        engine->submit(transfer_);
    } else {
        Engine::deliver(transfer_, cancelledResult());
    }
}

void ZRHTTPClient::Task::cancel() {
    if (!transfer_) {
        return;
    }
    transfer_->cancelled.store(true);
    Transfer::Phase phase;
    {
        std::lock_guard lock(transfer_->mutex);
        phase = transfer_->phase;
        if (phase == Transfer::Phase::suspended) {
            transfer_->phase = Transfer::Phase::finished;
        }
    }
    if (phase == Transfer::Phase::suspended) {
        Engine::deliver(transfer_, cancelledResult());
    } else if (phase == Transfer::Phase::running) {
        if (auto engine = transfer_->engine.lock()) {
            engine->wake();
        }
    }
}

bool ZRHTTPClient::Task::isCancelled() const {
    return transfer_ && transfer_->cancelled.load();
}

// MARK: - Client

ZRHTTPClient& ZRHTTPClient::shared() {
    static auto* client = new ZRHTTPClient();  // never destroyed: requests may finish during exit
    return *client;
}

ZRHTTPClient::ZRHTTPClient() : engine_(std::make_shared<Engine>()) {}

ZRHTTPClient::~ZRHTTPClient() {
    engine_->stop();
}

ZRHTTPClient::Task ZRHTTPClient::dataTask(Request request, Completion completion) {
    auto transfer = std::make_shared<Transfer>();
    transfer->proxy = proxyFor(request.url);
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    transfer->engine = engine_;
    return Task(std::move(transfer));
}

ZRHTTPClient::Task ZRHTTPClient::start(Request request, Completion completion) {
    Task task = dataTask(std::move(request), std::move(completion));
    task.resume();
    return task;
}

ZRHTTPClient::Result ZRHTTPClient::performSynchronously(Request request) {
    ZRAssert(!DispatchQueue::isMainThread(),
             "ZRHTTPClient::performSynchronously must not be called on the main thread");
    ZRAssert(!engine_->isWorkerThread(),
             "ZRHTTPClient::performSynchronously called from its own worker thread");
    auto transfer = std::make_shared<Transfer>();
    transfer->proxy = proxyFor(request.url);
    transfer->request = std::move(request);
    transfer->engine = engine_;
    transfer->synchronous = true;
    transfer->phase = Transfer::Phase::running;
    auto result = transfer->promise.get_future();
    engine_->submit(transfer);
    return result.get();
}

void ZRHTTPClient::setProxyProvider(ProxyProvider provider) {
    std::lock_guard lock(proxyMutex_);
    proxyProvider_ = std::move(provider);
}

std::optional<ZRHTTPClient::ProxySettings> ZRHTTPClient::proxyFor(const std::string& url) const {
    ProxyProvider provider;
    {
        std::lock_guard lock(proxyMutex_);
        provider = proxyProvider_;
    }
    return provider ? provider(url) : std::nullopt;
}
