#pragma once

#include "LumoraCore/ZRDownloader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The saved download queue: {"version": 1, "downloads": [record, ...]} as
// JSON in one file, written atomically with mode 0600 (records may hold
// cookies). Called on the main thread.
//
// Saving: save() takes its snapshot of the records at once, and a worker
// turns it into text and writes it. At most one write is in flight; a newer
// snapshot replaces one that still waits, so a burst of changes costs one or
// two writes and the file always ends with the newest. saveNow() writes on the
// calling thread once the write in flight is done, in place of any that
// waits: for quitting.
//
// Restoring: restore() reads the file once. A file that cannot be read is
// kept aside ("Queue.json.corrupt-<UTC time>") and logged; when even that
// fails nothing is written over it. Before restore() or reset(), an existing
// file is never written over: it holds a queue not read yet. Records this
// version cannot read (an unknown class, a uuid seen before) are written back
// as they were with every save, for a later version.
class ZRQueueFile {
public:
    using Downloader = std::shared_ptr<ZRDownloader>;
    static constexpr int kVersion = 1;

    explicit ZRQueueFile(std::filesystem::path path);
    // Writes what save() was given and is not on disk yet, waiting for it.
    ~ZRQueueFile();
    ZRQueueFile(const ZRQueueFile&) = delete;
    ZRQueueFile& operator=(const ZRQueueFile&) = delete;

    const std::filesystem::path& path() const { return _path; }

    // The saved downloads in queue order; nothing when there is no file or it
    // could not be read.
    std::optional<std::vector<Downloader>> restore();
    // In place of restore(): the saved queue is thrown away.
    void reset();

    void save(const std::vector<Downloader>& downloaders);
    // False when the queue could not be written (logged) or must not be.
    bool saveNow(const std::vector<Downloader>& downloaders);
    // Waits until every snapshot handed to save() is written; false when the
    // last write failed.
    bool flush();

    // The damaged file kept aside by restore(), if any. Any thread.
    std::optional<std::filesystem::path> keptAsideFile() const;

    // A number of a record as the type, or nothing when it is missing, not
    // a number, or not one the type can hold (an integer type takes whole
    // numbers in its range only).
    template <class T>
    static std::optional<T> number(const nlohmann::json& record, const char* key);
    // Seconds since 1970 as a time point; nothing when not a number or not
    // within the years the clock holds with room to spare (1824 to 2116).
    static std::optional<std::chrono::system_clock::time_point> date(const nlohmann::json& record,
                                                                     const char* key);

private:
    struct Writer;

    // False while the file must not be written (see restore()).
    bool mayWrite() const;
    void keepAside(const std::string& reason);

    const std::filesystem::path _path;
    std::shared_ptr<Writer> _writer;
    std::vector<nlohmann::json> _unreadableRecords;
    bool _restored = false;
    bool _blocked = false;  // a damaged file that could not be moved aside
};

template <class T>
std::optional<T> ZRQueueFile::number(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number()) {
        return std::nullopt;
    }
    if constexpr (std::is_floating_point_v<T>) {
        const double value = found->template get<double>();
        if (!std::isfinite(value) || std::abs(value) > static_cast<double>(std::numeric_limits<T>::max())) {
            return std::nullopt;
        }
        return static_cast<T>(value);
    } else {
        static_assert(std::is_integral_v<T>);
        if (found->is_number_unsigned()) {
            const auto value = found->template get<std::uint64_t>();
            return std::in_range<T>(value) ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
        }
        if (found->is_number_integer()) {
            const auto value = found->template get<std::int64_t>();
            return std::in_range<T>(value) ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
        }
        // A float: whole and strictly inside the type's range, whose ends are powers of two.
        const double value = found->template get<double>();
        const double end = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double start = std::is_signed_v<T> ? -end : 0.0;
        if (!std::isfinite(value) || value != std::trunc(value) || value < start || value >= end) {
            return std::nullopt;
        }
        return static_cast<T>(value);
    }
}
