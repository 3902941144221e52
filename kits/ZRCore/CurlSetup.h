#pragma once

#include "ZRCore/HTTPClient.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

// The libcurl set-up that every HTTP transfer of the engine and the
// application shares, whether it runs in ZRHTTPClient or on a download's own
// handles: what may be loaded, how peers are trusted, where redirects may go,
// the proxy, and what a failure means.
namespace CurlSetup {

// curl_global_init(), once per process, before the first handle.
void ensureInitialised();

struct Options {
    bool followRedirects = true;
    // Gives up when no connection is made in this time; zero leaves libcurl's limit.
    std::chrono::seconds connectTimeout{0};
    // Gives up when less than a byte a second arrives for this long; zero never.
    std::chrono::seconds stallTimeout{0};
    // Without one the transfer goes out directly: the proxy variables of the
    // environment are not read either, so nothing depends on the shell.
    std::optional<ZRHTTPClient::ProxySettings> proxy;
};

// Only http and https are loaded, also after a redirect; TLS peers and host
// names are verified, a proxy's too; at most ZRHTTPClient::kMaximumRedirects
// redirects; no signals (the handle may run on any thread); libcurl's words
// on a failure go to errorBuffer (CURL_ERROR_SIZE bytes, kept by the caller
// as long as the handle). The handle and the options' strings must outlive
// the transfer only for what libcurl copies not: nothing here.
void apply(CURL* easy, const Options& options, char* errorBuffer);

// The kind of a failed transfer; nothing for CURLE_OK.
std::optional<ZRHTTPClient::Error::Kind> errorKind(CURLcode code);
// The failure of a transfer as the client reports it, with libcurl's words
// (the error buffer's when it has any) as the detail; nothing for CURLE_OK.
std::optional<ZRHTTPClient::Error> error(CURLcode code, const char* errorBuffer = nullptr);

}  // namespace CurlSetup
