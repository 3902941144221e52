#pragma once

#include "LumoraCore/ZRError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// What HLS playlists and DASH manifests share: the error of one that cannot
// be read or is too large to download, and the limits on what its segments
// may take.

class ZRManifestError : public std::runtime_error {
public:
    // What the user is told: why the document cannot be used, else that the
    // link leads to no document of its kind.
    ZRError error() const { return _reason.value_or(notOfThisKind()); }

protected:
    ZRManifestError(const std::string& what, std::optional<ZRError> reason)
        : std::runtime_error(what), _reason(std::move(reason)) {}
    virtual ZRError notOfThisKind() const = 0;

private:
    std::optional<ZRError> _reason;
};

// One document holds at most `segments` segments, taking at most `memory` bytes.
struct ZRManifestLimits {
    std::size_t segments = 2'000'000;
    std::size_t memory = 256 << 20;

    // For the log: what was passed.
    std::string description() const {
        return "more than " + std::to_string(segments) + " segments or " + std::to_string(memory) +
               " bytes of them";
    }
};

// What the segments of one document take so far, against its limits.
class ZRManifestBudget {
public:
    explicit ZRManifestBudget(const ZRManifestLimits& limits) : _limits(limits) {}

    // Whether `count` more segments of `bytesEach` bytes each stay within the limits.
    bool allows(std::uint64_t count, std::size_t bytesEach) const {
        return count <= _limits.segments - _segments &&
               (bytesEach == 0 || count <= (_limits.memory - _bytes) / bytesEach);
    }
    // Counts one segment that allows(1, bytes) let in.
    void take(std::size_t bytes) {
        ++_segments;
        _bytes += bytes;
    }
    const ZRManifestLimits& limits() const { return _limits; }

private:
    ZRManifestLimits _limits;
    std::size_t _segments = 0;
    std::size_t _bytes = 0;
};
