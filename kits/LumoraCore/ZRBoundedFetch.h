#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "ZRCore/HTTPClient.h"

// A GET of a small document from a service or site, waiting for it on a
// worker: the body of a 200 answer, or nothing when the read failed, the
// status was another or the body grew beyond the limit (the transfer stops
// there rather than keeping it). Never on the main thread.
struct ZRBoundedFetch {
    std::string url;
    std::size_t maximumSize = 0;
    std::chrono::seconds timeout{30};
    ZRHTTPHeaders headers;

    struct Result {
        std::optional<std::string> body;
        std::string failure;  // for the log when there is no body
    };
    Result perform() const;
};
