/*
 * Prepares libcurl for the process, puts the shared options on an easy handle, and translates
 * libcurl's result codes into the client's errors. The order of use is ensureInitialised(), then
 * apply() on the handle, then error() with the code the transfer ended with and the buffer given
 * to apply(). Nothing but the once-flag is kept between calls.
 */
#include "ZRCore/CurlSetup.h"

#include <mutex>

#include "ZRCore/ZRLog.h"

namespace CurlSetup {

// Threads that arrive together wait in call_once until the first has finished, so none goes on to
// make a handle half-way through the global set-up.
void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            ZRFatalError("libcurl could not be initialised");
        }
    });
}

void apply(CURL* easy, const Options& options, char* errorBuffer) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (errorBuffer) {
        // libcurl keeps this pointer and writes through it during the transfer; it takes no copy.
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a protocol list of their own: a server may send the transfer from https to
    // http, but not to a file: URL.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, ZRHTTPClient::kMaximumRedirects);
    // A zero is skipped, not written, so a handle used again keeps its earlier timeout unless
    // curl_easy_reset() came between.
    if (options.connectTimeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
    }
    if (options.stallTimeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()));
    }
    if (options.proxy && !options.proxy->url.empty()) {
        const auto& proxy = *options.proxy;
        // libcurl copies string options, so these pointers need to last only for the call.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url.c_str());
        if (!proxy.username.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.username.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
        if (!proxy.noProxy.empty()) {
            curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
        }
    } else {
        // An empty proxy also overrides http_proxy and friends.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
}

std::optional<ZRHTTPClient::Error::Kind> errorKind(CURLcode code) {
    using Kind = ZRHTTPClient::Error::Kind;
    switch (code) {
        case CURLE_OK:
            return std::nullopt;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timeout;
        case CURLE_COULDNT_CONNECT:
        // The name that failed here is the proxy's, so reporting hostNotFound would blame the
        // wrong host.
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Kind::cannotConnect;
        case CURLE_COULDNT_RESOLVE_HOST:
            return Kind::hostNotFound;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return Kind::tlsFailure;
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::tooManyRedirects;
        // Also the outcome when a URL's scheme is outside the lists set in apply().
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Kind::unsupportedScheme;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return Kind::connectionLost;
        default:
            return Kind::other;
    }
}

std::optional<ZRHTTPClient::Error> error(CURLcode code, const char* errorBuffer) {
    const auto kind = errorKind(code);
    if (!kind) {
        return std::nullopt;
    }
    // An empty buffer means libcurl had no detail to give; its general text for the code is used
    // then.
    return ZRHTTPClient::Error::make(*kind,
                                     errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
}

}  // namespace CurlSetup
