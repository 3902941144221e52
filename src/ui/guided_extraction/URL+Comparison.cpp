/*
 * Decides whether two URLs count as the same resource, testing whole equality, then host, then
 * path, and the queries last. Queries are compared as maps from name to value, which is why their
 * order does not matter.
 */
#include "ui/guided_extraction/URL+Comparison.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> parameters(const URL& url) {
    return urlQueryDictionary(url.query().value_or(""));
}

}  // namespace

namespace URLComparison {

bool equals(const URL& url, const URL& other, bool ignoreQuery, bool considerMajorQueryDifference) {
    if (url == other) {
        return true;
    }
    if (url.host() != other.host()) {
        return false;
    }
    if (url.path() != other.path()) {
        return false;
    }
    if (!ignoreQuery) {
        return parameters(url) == parameters(other);
    }
    if (!considerMajorQueryDifference) {
        return true;
    }
    const auto ours = parameters(url);
    const auto theirs = parameters(other);
    std::size_t differing = 0;
    for (const auto& [name, value] : ours) {
        auto found = theirs.find(name);
        if (found == theirs.end() || found->second != value) {
            ++differing;
        }
    }
    const std::size_t count = ours.size();
    std::printf("considerMajorQueryDifference: %zu/%zu\n", differing, count);
    std::fflush(stdout);
    // With 5 parameters the limit is 2, so one difference passes and two do not. Parameters that
    // only the other URL has are not counted.
    return differing < count / 2;
}

}  // namespace URLComparison
