#include "LumoraCore/ZRQueueFile.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr auto kBurstInterval = std::chrono::milliseconds(500);

}  // namespace

// The worker's side; the worker holds it too, so it outlives a write in flight.
struct ZRQueueFile::Writer {
    explicit Writer(fs::path path) : path(std::move(path)) {}

    // The queue's membership as the main thread saw it; each download is
    // read (under its own lock) only when the snapshot is written, so a
    // queue of thousands costs the main thread a copy of the list, and a
    // snapshot replaced before its turn is never read at all.
    struct Snapshot {
        std::uint64_t sequence = 0;
        std::vector<Downloader> downloaders;
        std::vector<json> unreadableRecords;

        json document() const {
            json records = json::array();
            for (const auto& downloader : downloaders) {
                records.push_back(downloader->encodeForQueue());
            }
            for (const auto& record : unreadableRecords) {
                records.push_back(record);
            }
            return json{{"version", kVersion}, {"downloads", std::move(records)}};
        }
    };

    const fs::path path;

    std::mutex mutex;
    std::condition_variable idle;
    std::optional<Snapshot> waiting;
    bool writing = false;
    bool lastWriteFailed = false;
    std::uint64_t nextSequence = 1;
    std::optional<fs::path> keptAside;

    std::mutex writeMutex;  // one write at a time, never an older one after a newer
    std::uint64_t written = 0;
    // When the last write began.
    std::chrono::steady_clock::time_point lastWrite{};  // guarded by mutex

    bool write(const Snapshot& snapshot) {
        std::lock_guard lock(writeMutex);
        if (snapshot.sequence <= written) {
            return true;
        }
        bool succeeded = true;
        try {
            ZRFileUtilities::createDirectories(path.parent_path(), 0700);
            ZRFileUtilities::writeFileAtomically(path, snapshot.document().dump(1), 0600);
            written = snapshot.sequence;
        } catch (const std::exception& error) {
            ZRLog(std::string("Could not save the download queue: ") + error.what());
            succeeded = false;
        }
        std::lock_guard state(mutex);
        lastWriteFailed = !succeeded;
        return succeeded;
    }

    // How long a new write waits: a burst of changes to a long queue costs a
    // few writes, not one per change; a lone change is written at once.
    double delayLocked() const {
        return std::chrono::duration<double>(lastWrite + kBurstInterval - std::chrono::steady_clock::now())
            .count();
    }

    // On the worker: the newest waiting snapshot, then the next after the interval.
    static void drain(const std::shared_ptr<Writer>& writer) {
        for (;;) {
            Snapshot snapshot;
            {
                std::lock_guard lock(writer->mutex);
                if (!writer->waiting) {
                    writer->writing = false;
                    writer->idle.notify_all();
                    return;
                }
                snapshot = std::move(*writer->waiting);
                writer->waiting.reset();
                writer->lastWrite = std::chrono::steady_clock::now();
            }
            writer->write(snapshot);
            std::lock_guard lock(writer->mutex);
            if (!writer->waiting) {
                writer->writing = false;
                writer->idle.notify_all();
                return;
            }
            if (const double wait = writer->delayLocked(); wait > 0) {
                schedule(writer, wait);
                return;
            }
        }
    }

    static void schedule(const std::shared_ptr<Writer>& writer, double wait) {
        if (wait > 0) {
            DispatchQueue::global().asyncAfter(DispatchTime::now() + wait, [writer] { drain(writer); });
        } else {
            DispatchQueue::global().async([writer] { drain(writer); });
        }
    }
};

ZRQueueFile::ZRQueueFile(fs::path path) : _path(std::move(path)), _writer(std::make_shared<Writer>(_path)) {}

ZRQueueFile::~ZRQueueFile() {
    flush();
}

bool ZRQueueFile::mayWrite() const {
    if (_blocked) {
        return false;
    }
    std::error_code ignored;
    // A queue of an earlier run that was not read yet must not be overwritten.
    return _restored || !fs::exists(_path, ignored);
}

void ZRQueueFile::save(const std::vector<Downloader>& downloaders) {
    if (!mayWrite()) {
        return;
    }
    double wait = 0;
    {
        std::lock_guard lock(_writer->mutex);
        _writer->waiting = Writer::Snapshot{_writer->nextSequence++, downloaders, _unreadableRecords};
        if (_writer->writing) {
            return;  // the write in flight takes it up next
        }
        _writer->writing = true;
        wait = _writer->delayLocked();
    }
    Writer::schedule(_writer, wait);
}

bool ZRQueueFile::saveNow(const std::vector<Downloader>& downloaders) {
    if (!mayWrite()) {
        return false;
    }
    Writer::Snapshot now;
    {
        std::unique_lock lock(_writer->mutex);
        _writer->waiting.reset();  // older than this one
        now = Writer::Snapshot{_writer->nextSequence++, downloaders, _unreadableRecords};
        _writer->idle.wait(lock, [&] { return !_writer->writing; });
    }
    return _writer->write(now);
}

bool ZRQueueFile::flush() {
    std::unique_lock lock(_writer->mutex);
    _writer->idle.wait(lock, [&] { return !_writer->writing; });
    return !_writer->lastWriteFailed;
}

std::optional<fs::path> ZRQueueFile::keptAsideFile() const {
    std::lock_guard lock(_writer->mutex);
    return _writer->keptAside;
}

void ZRQueueFile::keepAside(const std::string& reason) {
    try {
        const fs::path aside = ZRFileUtilities::keepAside(_path);
        ZRLog("The download queue could not be read (" + reason + "); kept as " + aside.string());
        std::lock_guard lock(_writer->mutex);
        _writer->keptAside = aside;
    } catch (const ZRFileUtilities::Error& error) {
        ZRLog("The download queue could not be read (" + reason + ") nor moved aside (" +
              error.code().message() + "); it is left as it is and not written over");
        _blocked = true;
    }
}

void ZRQueueFile::reset() {
    std::error_code ignored;
    fs::remove(_path, ignored);
    _unreadableRecords.clear();
    _restored = true;
}

std::optional<std::vector<ZRQueueFile::Downloader>> ZRQueueFile::restore() {
    _restored = true;
    std::error_code code;
    if (!fs::exists(_path, code)) {
        return std::nullopt;
    }
    json document;
    try {
        document = json::parse(ZRFileUtilities::readFile(_path));
    } catch (const std::exception& error) {
        keepAside(error.what());
        return std::nullopt;
    }
    if (!document.is_object() || !document.contains("downloads") || !document["downloads"].is_array()) {
        keepAside("no list of downloads");
        return std::nullopt;
    }
    std::vector<Downloader> downloaders;
    std::set<std::string> uuids;
    for (const auto& record : document["downloads"]) {
        Downloader downloader;
        try {
            downloader = ZRDownloader::decodeFromQueue(record);
        } catch (const std::exception& error) {
            ZRLog(std::string("A saved download could not be read: ") + error.what());
        }
        if (!downloader || !uuids.insert(downloader->uuid()).second) {
            _unreadableRecords.push_back(record);
            continue;
        }
        downloaders.push_back(std::move(downloader));
    }
    return downloaders;
}

std::optional<std::chrono::system_clock::time_point> ZRQueueFile::date(const json& record, const char* key) {
    const auto seconds = number<double>(record, key);
    using Duration = std::chrono::system_clock::duration;
    // Half the clock's range (past 2100 with nanoseconds), so no rounding of a
    // double near the end can step over it.
    const double limit = std::chrono::duration<double>(Duration::max()).count() / 2;
    if (!seconds || !(std::abs(*seconds) < limit)) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*seconds)));
}
