#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"

namespace SQLite {
class Database;
}

// One page the extraction browser visited: the row of "ZRHistoryItem".
struct ZRUGEHistoryItem {
    using Date = std::chrono::system_clock::time_point;

    std::int64_t identifier = 0;
    std::string host;  // empty when the URL has none
    Date lastAccessDate;
    std::string pageTitle;  // of the first visit that had one
    std::string urlString;  // the key: one row per address
    std::int64_t visitCount = 0;
    int rank = 0;  // of a search: 0 host, 1 address, 2 title matched
};

// The extraction browser's own browsing history, one SQLite file under the
// application's data folder. Every visit is written at once, so a crash loses
// nothing. A damaged file is kept aside under another name and a fresh one is
// started; when no file can be had, the history lives in memory until the
// store is released. Main thread only.
class ZRUGEHistoryController {
public:
    using HistoryItem = ZRUGEHistoryItem;
    using Date = HistoryItem::Date;

    static constexpr std::string_view kFileName = "UGEHistory";
    static constexpr std::chrono::seconds kMaximumAge{2592000};  // 30 days
    static constexpr int kSchemaVersion = 2;

    // The store in the application's data folder.
    ZRUGEHistoryController();
    // The store in that file.
    explicit ZRUGEHistoryController(std::filesystem::path file);
    ~ZRUGEHistoryController();
    ZRUGEHistoryController(const ZRUGEHistoryController&) = delete;
    ZRUGEHistoryController& operator=(const ZRUGEHistoryController&) = delete;

    // The item of exactly that address (case, trailing slash, query and
    // fragment all count).
    std::optional<HistoryItem> item(const URL& url);

    // Records a visit: a new item, or the existing one moved to now and
    // counted once more. The title of the first visit stays; an item without
    // a title takes the first one a later visit has.
    std::optional<HistoryItem> visit(const URL& url, const std::string& pageTitle,
                                     Date now = std::chrono::system_clock::now());

    // Items whose host, else address, else title contains the query, ignoring
    // case and diacritics; the most recently visited first, at most maxCount.
    // The first of the three that matches anything decides: results are never
    // mixed. A query of only blanks finds nothing.
    std::vector<HistoryItem> search(const std::string& query, std::size_t maxCount);

    // Every item, the most recently visited first.
    std::vector<HistoryItem> items();

    // Deletes every item.
    void clear();

    // Deletes the items last visited more than 30 days before now; one
    // visited exactly 30 days before stays.
    void clearOldEntries(Date now = std::chrono::system_clock::now());

    // The file in use; empty while the history lives in memory.
    const std::filesystem::path& path() const { return _path; }

private:
    void open(const std::filesystem::path& file);
    void openFile(const std::filesystem::path& file);
    void openInMemory();
    void close(bool damaged);
    bool setAside(const std::string& reason);
    template <class Result, class Work>
    Result perform(std::string_view what, Result fallback, Work&& work);

    std::unique_ptr<SQLite::Database> _database;
    std::filesystem::path _path;
};
