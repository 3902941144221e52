/*
 * Runs one blocking GET whose sink gathers the body in memory, then hands that body over for a 200
 * answer or a short failure text for anything else.
 */
#include "LumoraCore/ZRBoundedFetch.h"

#include <memory>

ZRBoundedFetch::Result ZRBoundedFetch::perform() const {
    auto request = ZRHTTPClient::Request::get(url);
    request.headers = headers;
    request.timeout = timeout;
    request.totalTimeout = timeout * 4;
    auto body = std::make_shared<std::string>();
    const std::size_t limit = maximumSize;
    request.bodySink = [body, limit](std::string_view bytes) {
        // Tested before appending, so a chunk is kept whole or not at all: with a limit of 12 and
        // 10 bytes held, 3 more stop the transfer.
        if (body->size() + bytes.size() > limit) {
            return false;
        }
        body->append(bytes);
        return true;
    };
    const auto result = ZRHTTPClient::shared().performSynchronously(std::move(request));
    if (!result.ok()) {
        return {std::nullopt, result.error->detail.empty() ? result.error->text : result.error->detail};
    }
    if (result.response.statusCode != 200) {
        return {std::nullopt, "status " + std::to_string(result.response.statusCode)};
    }
    return {std::move(*body), {}};
}
