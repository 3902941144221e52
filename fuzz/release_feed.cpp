// The release feed's JSON and the versions in it.
#include "FuzzSupport.h"

#include "Updating/PLUpdateProvider.h"

// Evaluates the whole input as a feed, then compares its two parts as versions if both parse:
// "1.2", newline, "1.3" gives 1.2 against 1.3. Results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    PLUpdateProvider::shared().evaluateFeed(input);
    const auto [first, rest] = fuzz::split(input);
    const auto a = PLUpdateProvider::parseVersion(first);
    const auto b = PLUpdateProvider::parseVersion(rest);
    if (a && b) {
        PLUpdateProvider::compareVersions(*a, *b);
    }
    PLUpdateProvider::isAcceptableFeedAddress(first);
    return 0;
}
