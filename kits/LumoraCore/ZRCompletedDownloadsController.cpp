/*
 * Keeps the history of finished downloads in an SQLite table and tells observers on the main queue
 * when it changes. Incoming values are first brought into a storable form; a public method then
 * hands its work to Store::perform(), which runs it under the store's mutex on a single connection
 * and returns a fallback if it fails. A damaged file is set aside and replaced, and when no file
 * can be used the same schema lives in memory. Rows come back as immutable entries, and changes
 * are announced after the lock has been released.
 */
#include "LumoraCore/ZRCompletedDownloadsController.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRSQLiteFile.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRLog.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <glib.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;
using Values = ZRCompletedDownload::Values;
using namespace ZRCompletedDownloadDetail;

namespace {

// Each step brings the table from the version before it (its index) to the
// next; a step only ever adds, so that older versions can still read a file
// a newer one has migrated.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE ZRCompletedDownload ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " title TEXT NOT NULL DEFAULT '',"
    " date INTEGER NOT NULL,"  // milliseconds since 1970, UTC
    " url TEXT NOT NULL,"
    " refererURL TEXT,"
    " originalWebSiteURLString TEXT,"
    " fileURLs TEXT NOT NULL DEFAULT '[]',"  // JSON array of URL strings
    " size INTEGER NOT NULL DEFAULT 0,"
    " width INTEGER NOT NULL DEFAULT 0,"
    " height INTEGER NOT NULL DEFAULT 0,"
    " previewImage BLOB);"
    "CREATE INDEX ZRCompletedDownload_date ON ZRCompletedDownload (date DESC, id DESC);"
    "CREATE INDEX ZRCompletedDownload_url ON ZRCompletedDownload (url, date);"
    "CREATE INDEX ZRCompletedDownload_originalWebSiteURLString ON ZRCompletedDownload "
    "(originalWebSiteURLString);"
    "PRAGMA user_version = 1;",
};
// migrate() uses the stored version as the index of the first step to run, so the array length and
// the schema version must agree. A new step is appended, sets its own user_version at the end, and
// goes together with a raised kSchemaVersion.
static_assert(std::size(kMigrations) == ZRCompletedDownloadsController::kSchemaVersion);

// Store::entry() reads these columns by position, from id at 0 to previewImage at 10. A change of
// order here must be made there too, and in kSelectAllWithoutImages, which spells the list out.
#define ZR_COMPLETED_DOWNLOAD_COLUMNS                                                             \
    "id, title, date, url, refererURL, originalWebSiteURLString, fileURLs, size, width, height, " \
    "previewImage"

// The id breaks ties between entries of the same millisecond, so the one inserted last comes first
// and the order stays stable between fetches.
constexpr const char* kSelectAll =
    "SELECT " ZR_COMPLETED_DOWNLOAD_COLUMNS " FROM ZRCompletedDownload ORDER BY date DESC, id DESC";
// NULL stands in the place of previewImage, so the column positions stay the same and entry()
// simply finds no blob. The image bytes are not read from the table.
constexpr const char* kSelectAllWithoutImages =
    "SELECT id, title, date, url, refererURL, originalWebSiteURLString, fileURLs, size, width, height, NULL"
    " FROM ZRCompletedDownload ORDER BY date DESC, id DESC";
constexpr const char* kSelectImage = "SELECT previewImage FROM ZRCompletedDownload WHERE id = ?1";
// The needle in ?1 must already be folded, as fetchCompletedDownloads() does, because only the
// columns are folded here. instr() looks for literal text, so % and _ in a search have no special
// meaning. A NULL page address gives NULL, which leaves the decision to the title.
constexpr const char* kSelectMatching =
    "SELECT " ZR_COMPLETED_DOWNLOAD_COLUMNS
    " FROM ZRCompletedDownload"
    " WHERE instr(zr_search_fold(title), ?1) > 0 OR instr(zr_search_fold(originalWebSiteURLString), ?1) > 0"
    " ORDER BY date DESC, id DESC";
constexpr const char* kSelectOne =
    "SELECT " ZR_COMPLETED_DOWNLOAD_COLUMNS " FROM ZRCompletedDownload WHERE id = ?1";
constexpr const char* kSelectForURL =
    "SELECT " ZR_COMPLETED_DOWNLOAD_COLUMNS
    " FROM ZRCompletedDownload WHERE url = ?1 OR originalWebSiteURLString = ?1"
    " ORDER BY date DESC, id DESC";
// The import's test for an entry it already has. It compares the date as a whole number of
// milliseconds, which works because normalised() rounds dates the same way before they are stored.
constexpr const char* kSelectSame = "SELECT 1 FROM ZRCompletedDownload WHERE url = ?1 AND date = ?2";
constexpr const char* kSelectAddresses = "SELECT url, originalWebSiteURLString FROM ZRCompletedDownload";
constexpr const char* kInsert =
    "INSERT INTO ZRCompletedDownload"
    " (title, date, url, refererURL, originalWebSiteURLString, fileURLs, size, width, height, previewImage)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

using ZRSQLiteFile::isDamage;

// Returns valid text unchanged and otherwise a repaired copy. GLib also counts a NUL byte inside
// the given length as invalid and replaces it, so reading the repaired text as a C string does not
// cut it short.
std::string validUTF8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// Called by SQLite for zr_search_fold(). NULL stays NULL, so a missing address never matches a
// search.
void searchFold(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite calls this from C code, through which no exception may pass; a failure is turned into
    // an SQL error that ends the query instead.
    try {
        // The text is asked for before its length: sqlite3_value_text() may convert the value to
        // UTF-8, and the byte count must be that of the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
        const int length = sqlite3_value_bytes(arguments[0]);
        const std::string folded = foldedForSearch(std::string_view(text ? text : "", text ? length : 0));
        // SQLITE_TRANSIENT makes SQLite take its own copy, since `folded` is gone when the
        // function returns.
        sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    } catch (...) {
        sqlite3_result_error_nomem(context);
    }
}

// The values as they are stored: absent when they cannot be (no URL).
std::optional<Values> normalised(Values values) {
    if (!values.url) {
        return std::nullopt;
    }
    values.title = validUTF8(values.title);
    // Going to milliseconds and back drops the finer part, so 1.7896 s becomes 1.789 s. Without
    // this the entry returned by an insert would differ from the same entry read back later, and
    // operator== would say so.
    values.date =
        dateFromMilliseconds(millisecondsSinceEpoch(values.date.value_or(std::chrono::system_clock::now())));
    // Only an absent address is replaced by the URL; one that is present but empty stays empty.
    values.originalWebSiteURLString =
        validUTF8(values.originalWebSiteURLString.value_or(values.url->absoluteString()));
    // Negative numbers become 0, the value for unknown, so -1 is stored as 0.
    values.size = std::max<std::int64_t>(values.size, 0);
    values.width = std::max<std::int32_t>(values.width, 0);
    values.height = std::max<std::int32_t>(values.height, 0);
    // An image of exactly 8 * 1024 * 1024 bytes is still kept; one byte more and it is dropped.
    // The entry itself is stored either way.
    if (!values.previewImage.empty() &&
        (imageType(values.previewImage).empty() ||
         values.previewImage.size() > ZRCompletedDownload::kMaximumPreviewImageSize)) {
        // Not the URL: media addresses often carry access tokens.
        ZRLog("The preview image of the completed download \"" + values.title +
              "\" is left out: it is no PNG or JPEG image, or too large.");
        values.previewImage.clear();
    }
    return values;
}

// The array keeps the order of the files, so the main one is still first when read back. No files
// give "[]", which is also the column's default.
std::string fileURLsText(const std::vector<URL>& fileURLs) {
    nlohmann::json list = nlohmann::json::array();
    for (const URL& fileURL : fileURLs) {
        list.push_back(fileURL.absoluteString());
    }
    return list.dump();
}

std::vector<URL> fileURLsFromText(const std::string& text) {
    std::vector<URL> fileURLs;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // array. Such a row is read as an entry without files instead of failing the whole fetch.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_array()) {
        for (const auto& item : list) {
            if (item.is_string()) {
                if (auto fileURL = URL::fromString(item.get<std::string>())) {
                    fileURLs.push_back(std::move(*fileURL));
                }
            }
        }
    }
    return fileURLs;
}

// Gives all ten parameters of kInsert a value, in the order of its column list. The values must
// have been through normalised(), because the URL, the date and the page address are dereferenced
// unchecked.
void bindValues(SQLite::Statement& statement, const Values& values) {
    statement.bind(1, values.title);
    statement.bind(2, static_cast<std::int64_t>(millisecondsSinceEpoch(*values.date)));
    statement.bind(3, values.url->absoluteString());
    if (values.refererURL) {
        statement.bind(4, values.refererURL->absoluteString());
    } else {
        // Binding without a value stores NULL. It is done explicitly so that a reused statement
        // cannot carry over the referer of the entry before.
        statement.bind(4);
    }
    statement.bind(5, *values.originalWebSiteURLString);
    statement.bind(6, fileURLsText(values.fileURLs));
    statement.bind(7, static_cast<std::int64_t>(values.size));
    statement.bind(8, static_cast<std::int32_t>(values.width));
    statement.bind(9, static_cast<std::int32_t>(values.height));
    if (values.previewImage.empty()) {
        statement.bind(10);
    } else {
        // The size fits an int because normalised() has dropped images above the 8 MiB limit.
        statement.bind(10, values.previewImage.data(), static_cast<int>(values.previewImage.size()));
    }
}

}  // namespace

// The connection and everything bound to it. The mutex guards all the other members; the methods
// from statement() down expect it to be held, except perform(), which takes it itself.
struct ZRCompletedDownloadsController::Store {
    std::mutex mutex;
    // Declared before `statements` and therefore destroyed after them: prepared statements have to
    // be finalised before their connection closes.
    std::unique_ptr<SQLite::Database> database;
    fs::path path;  // empty while in memory
    // Statements run once per imported entry, prepared once per connection.
    std::unordered_map<const char*, std::unique_ptr<SQLite::Statement>> statements;

    // Under the lock from here on.

    // The statement of that text on the connection, reset and without bindings.
    SQLite::Statement& statement(const char* sql) {
        // The key is the pointer, not the text it points to, so callers should pass one of the
        // constants above. The reference is good until the connection is closed or replaced, which
        // clears the map; fetch it again in each piece of work.
        auto& cached = statements[sql];
        if (!cached) {
            cached = std::make_unique<SQLite::Statement>(*database, sql);
        } else {
            // A step that failed last time reports its error here: that one was handled then.
            cached->tryReset();
            cached->clearBindings();
        }
        return *cached;
    }

    // Leaves a usable connection in any case it returns from: the file, a new file in place of a
    // damaged one, or a database in memory.
    void open() {
        fs::path file;
        try {
            file = ZRFileUtilities::applicationDataDirectory() / kDatabaseFileName;
        } catch (const std::exception& error) {
            ZRLog(std::string("The completed-downloads store has no folder (") + error.what() +
                  "); completed downloads are kept until the application quits.");
            openInMemory();
            return;
        }
        try {
            openFile(file);
            return;
        } catch (const SQLite::Exception& error) {
            const bool damaged = isDamage(error);
            // The connection is closed before the file is touched, so that it is not moved away
            // under an open database.
            close(damaged);
            // Only damage justifies replacing the file. After another error, such as missing
            // permission, the file may be perfectly good, so it stays where it is and this run
            // works in memory.
            if (damaged) {
                if (setAside(file, error.what())) {
                    try {
                        openFile(file);
                        return;
                    } catch (const std::exception& again) {
                        close(false);
                        ZRLog("A new completed-downloads store could not be made at " + file.string() + " (" +
                              again.what() + "); completed downloads are kept until the application quits.");
                    }
                }
            } else {
                ZRLog("The completed-downloads store " + file.string() + " could not be opened (" +
                      error.what() + "); completed downloads are kept until the application quits.");
            }
        } catch (const std::exception& error) {
            close(false);
            ZRLog("The completed-downloads store " + file.string() + " could not be opened (" + error.what() +
                  "); completed downloads are kept until the application quits.");
        }
        openInMemory();
    }

    void openFile(const fs::path& file) {
        // Cached statements belong to the old connection and must go before it is replaced.
        statements.clear();
        database = ZRSQLiteFile::open(file);
        prepare();
        // Set last, once the schema is ready, so a non-empty path means that the connection is on
        // that file. perform() relies on this when it decides whether there is a file to recover.
        path = file;
    }

    void openInMemory() {
        statements.clear();
        // An empty path marks the store as being in memory; databasePath() reports it and
        // perform() then does not attempt a recovery.
        path.clear();
        try {
            database =
                std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            prepare();
        } catch (const std::exception& error) {
            // There is nothing left to fall back on, and the other methods dereference `database`
            // without a check.
            ZRFatalError(std::string("An in-memory database cannot be made: ") + error.what());
        }
    }

    void prepare() {
        migrate();
        // SQL functions are registered per connection, not stored in the file, so this is needed
        // after each opening. The `true` declares the function deterministic: equal text must fold
        // to equal text.
        database->createFunction("zr_search_fold", 1, true, nullptr, &searchFold);
    }

    void migrate() {
        // An immediate transaction takes the write lock before the version is read. Two processes
        // opening a new file therefore cannot both read 0 and both create the table.
        SQLite::Transaction transaction(*database, SQLite::TransactionBehavior::IMMEDIATE);
        const int version = database->execAndGet("PRAGMA user_version").getInt();
        if (version > kSchemaVersion) {
            ZRLog("The completed-downloads store was written by a newer version (schema " +
                  std::to_string(version) + "); it is used as it is.");
            // Returning without a commit rolls the transaction back, which loses nothing because
            // only the version was read.
            return;
        }
        // From version 0 to 1 this runs step 0; a file already at version 1 runs none. The tables
        // and user_version are committed together, so an interrupted migration leaves the old
        // version and starts again next time.
        for (int step = version; step < kSchemaVersion; ++step) {
            database->exec(kMigrations[step]);
        }
        transaction.commit();
    }

    void close(bool damaged) {
        statements.clear();
        ZRSQLiteFile::close(database, damaged);
    }

    bool setAside(const fs::path& file, const std::string& reason) {
        try {
            // The journal goes with it, under the name SQLite looks for next to the copy.
            const fs::path target = ZRFileUtilities::keepAside(file, {"-wal", "-shm"});
            ZRLog("The completed-downloads store " + file.string() + " is damaged (" + reason +
                  "). It was kept as " + target.filename().string() + " and a new store was started.");
            // On true the path is free for a new file. On false the callers go on in memory and do
            // not open the damaged file again.
            return true;
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The completed-downloads store " + file.string() + " is damaged (" + reason +
                  ") and could not be kept aside (" + error.code().message() +
                  "); completed downloads are kept until the application quits.");
            return false;
        }
    }

    // Replaces the connection while the caller holds the lock. The new store starts empty: entries
    // from the damaged file stay in the copy set aside and are not carried over.
    void recoverFromDamage(const std::string& reason) {
        const fs::path file = path;
        close(true);
        if (setAside(file, reason)) {
            try {
                openFile(file);
                return;
            } catch (const std::exception& error) {
                close(false);
                ZRLog("A new completed-downloads store could not be made at " + file.string() + " (" +
                      error.what() + "); completed downloads are kept until the application quits.");
            }
        }
        openInMemory();
    }

    // Runs the work on the connection under the lock. Damage met on the way
    // sets the file aside and the work runs once more on the new store.
    template <class Result, class Work>
    Result perform(std::string_view what, Result fallback, Work&& work) {
        // Held through recovery and the second attempt, so no other thread meets a half-replaced
        // store. The mutex is not recursive: work that called a method using perform() would
        // deadlock.
        std::lock_guard lock(mutex);
        for (int attempt = 0;; ++attempt) {
            try {
                // The work may run twice, so it has to build its result and its statements from
                // scratch inside the lambda. Its local statements and transaction are unwound
                // before a catch block runs, which lets recovery close the connection.
                return work(*database);
            } catch (const SQLite::Exception& error) {
                // Recovery is tried once, and only for a file. Damage on the second attempt, or in
                // memory, is logged and answered like other errors.
                if (attempt == 0 && isDamage(error) && !path.empty()) {
                    recoverFromDamage(error.what());
                    continue;
                }
                ZRLog(std::string(what) + " failed in the completed-downloads store: " + error.what());
            } catch (const std::exception& error) {
                ZRLog(std::string(what) + " failed in the completed-downloads store: " + error.what());
            }
            // Callers get the same value for a failure as for an empty result; the log is what
            // tells them apart.
            return fallback;
        }
    }

    static std::optional<ZRCompletedDownload> entry(SQLite::Statement& row) {
        auto values = std::make_shared<Values>();
        const std::int64_t identifier = row.getColumn(0).getInt64();
        values->title = row.getColumn(1).getString();
        values->date = dateFromMilliseconds(row.getColumn(2).getInt64());
        values->url = URL::fromString(row.getColumn(3).getString());
        // An entry must have a URL, since url() dereferences it. A row whose text no longer parses
        // is skipped, so one bad row does not hide the rest of the history.
        if (!values->url) {
            ZRLog("The completed download " + std::to_string(identifier) +
                  " has no usable URL; it is passed over.");
            return std::nullopt;
        }
        if (const auto referer = row.getColumn(4); !referer.isNull()) {
            values->refererURL = URL::fromString(referer.getString());
        }
        if (const auto page = row.getColumn(5); !page.isNull()) {
            values->originalWebSiteURLString = page.getString();
        }
        values->fileURLs = fileURLsFromText(row.getColumn(6).getString());
        values->size = row.getColumn(7).getInt64();
        values->width = row.getColumn(8).getInt();
        values->height = row.getColumn(9).getInt();
        // SQLite owns the blob's memory and may reuse it at the next step, so the bytes are copied
        // into the values here.
        if (const auto image = row.getColumn(10); image.isBlob()) {
            const auto* bytes = static_cast<const std::uint8_t*>(image.getBlob());
            values->previewImage.assign(bytes, bytes + image.getBytes());
        }
        return ZRCompletedDownload(identifier, std::move(values));
    }

    static std::vector<ZRCompletedDownload> entries(SQLite::Statement& statement) {
        std::vector<ZRCompletedDownload> found;
        while (statement.executeStep()) {
            if (auto item = entry(statement)) {
                found.push_back(std::move(*item));
            }
        }
        return found;
    }

    // The values are shared with the entry returned, not copied; a retry
    // after damage binds them again.
    static ZRCompletedDownload insert(SQLite::Database& database, SQLite::Statement& statement,
                                      const std::shared_ptr<const Values>& values) {
        bindValues(statement, *values);
        statement.exec();
        // The row id belongs to the connection's latest insert, so it is read at once. The lock
        // keeps another thread from inserting in between.
        const auto identifier = database.getLastInsertRowid();
        // The import uses the same statement for its next item; a reset is needed before
        // parameters can be bound again.
        statement.reset();
        statement.clearBindings();
        return ZRCompletedDownload(identifier, values);
    }
};

ZRCompletedDownloadsController::ZRCompletedDownloadsController() : _store(std::make_unique<Store>()) {
    std::lock_guard lock(_store->mutex);
    _store->open();
}

ZRCompletedDownloadsController::~ZRCompletedDownloadsController() = default;

ZRCompletedDownloadsController& ZRCompletedDownloadsController::shared() {
    // Never destroyed: work on other threads may still reach it at exit.
    static auto* controller = new ZRCompletedDownloadsController();
    return *controller;
}

// Entries already handed out stay valid, as they share ownership of their values and do not refer
// to the connection. What was kept only in memory is lost.
void ZRCompletedDownloadsController::resetSharedForTesting() {
    Store& store = *shared()._store;
    std::lock_guard lock(store.mutex);
    store.close(false);
    store.open();
}

fs::path ZRCompletedDownloadsController::databasePath() const {
    std::lock_guard lock(_store->mutex);
    return _store->path;
}

std::optional<ZRCompletedDownload> ZRCompletedDownloadsController::addCompletedDownload(
    const Values& values) {
    auto normalisedValues = normalised(values);
    if (!normalisedValues) {
        ZRLog("A completed download without a URL cannot be recorded.");
        return std::nullopt;
    }
    // Held by a shared pointer so that a second attempt after damage can bind the values again and
    // the returned entry can share them without a copy.
    const auto stored = std::make_shared<const Values>(std::move(*normalisedValues));
    auto added = _store->perform(
        "Adding a completed download", std::optional<ZRCompletedDownload>(), [&](SQLite::Database& database) {
            // A single INSERT is a transaction of its own. Unlike the import, this does not look
            // for an entry with the same URL and date, so adding the same values twice makes two
            // entries.
            SQLite::Statement statement(database, kInsert);
            return std::optional<ZRCompletedDownload>(Store::insert(database, statement, stored));
        });
    if (added) {
        postChange({added->identifier()}, {});
    }
    return added;
}

// The date and the page address are left absent: normalised() then takes the moment of storing and
// the download's URL. Without a selected quality, width and height stay 0.
Values ZRCompletedDownloadsController::values(const ZRDownloader& downloader) {
    Values values;
    const auto metadata = downloader.metadata();
    values.title = metadata.title.value_or("");
    values.url = downloader.url();
    values.refererURL = downloader.refererURL();
    if (auto file = downloader.fileURL()) {
        values.fileURLs.push_back(*file);
    }
    values.size = static_cast<std::int64_t>(downloader.sizeInformation().byteCount);
    if (auto quality = downloader.selectedQuality()) {
        values.width = quality->width;
        values.height = quality->height;
    }
    if (metadata.previewImage) {
        values.previewImage = *metadata.previewImage;
    }
    return values;
}

std::optional<ZRCompletedDownload> ZRCompletedDownloadsController::addCompletedDownload(
    const ZRDownloader& downloader) {
    return addCompletedDownload(values(downloader));
}

std::vector<ZRCompletedDownload> ZRCompletedDownloadsController::importCompletedDownloads(
    const std::vector<Values>& values) {
    std::vector<std::shared_ptr<const Values>> stored;
    stored.reserve(values.size());
    // Items without a URL are dropped here, and ones already stored further down, so the result
    // can be shorter than the input and its positions need not match.
    for (const Values& item : values) {
        if (auto normalisedItem = normalised(item)) {
            stored.push_back(std::make_shared<const Values>(std::move(*normalisedItem)));
        }
    }
    if (stored.empty()) {
        return {};
    }
    auto added = _store->perform(
        "Importing completed downloads", std::vector<ZRCompletedDownload>(), [&](SQLite::Database& database) {
            std::vector<ZRCompletedDownload> inserted;
            // The batch is stored as a whole or not at all. If an insert throws, the transaction
            // rolls back and the caller gets the empty fallback, which matches what is in the
            // table.
            SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
            // An import saves a few entries at a time: the statements are prepared once.
            auto& existing = _store->statement(kSelectSame);
            auto& insert = _store->statement(kInsert);
            for (const auto& item : stored) {
                existing.reset();
                existing.bind(1, item->url->absoluteString());
                existing.bind(2, static_cast<std::int64_t>(millisecondsSinceEpoch(*item->date)));
                // The query sees the rows inserted earlier in this transaction, so a repeat inside
                // the batch is caught too: of two items with the same URL and the same
                // millisecond, the second is skipped.
                const bool found = existing.executeStep();
                // Ends the read as soon as the answer is known, so no query is left open during
                // the insert and the commit.
                existing.reset();
                if (!found) {
                    inserted.push_back(Store::insert(database, insert, item));
                }
            }
            transaction.commit();
            return inserted;
        });
    std::vector<std::int64_t> identifiers;
    for (const auto& item : added) {
        identifiers.push_back(item.identifier());
    }
    postChange(std::move(identifiers), {});
    return added;
}

std::vector<ZRCompletedDownload> ZRCompletedDownloadsController::fetchAllCompletedDownloads(
    bool withPreviewImages) const {
    return _store->perform(
        "Fetching completed downloads", std::vector<ZRCompletedDownload>(), [&](SQLite::Database& database) {
            SQLite::Statement statement(database, withPreviewImages ? kSelectAll : kSelectAllWithoutImages);
            return Store::entries(statement);
        });
}

// Supplies the image for entries fetched without one. An unknown identifier, an entry without an
// image and a failed read all give empty data.
ZRCompletedDownload::ImageData ZRCompletedDownloadsController::previewImage(std::int64_t identifier) const {
    return _store->perform("Reading a preview image", ZRCompletedDownload::ImageData(),
                           [&](SQLite::Database& database) {
                               ZRCompletedDownload::ImageData data;
                               SQLite::Statement statement(database, kSelectImage);
                               statement.bind(1, static_cast<std::int64_t>(identifier));
                               if (statement.executeStep()) {
                                   if (const auto image = statement.getColumn(0); image.isBlob()) {
                                       const auto* bytes = static_cast<const std::uint8_t*>(image.getBlob());
                                       data.assign(bytes, bytes + image.getBytes());
                                   }
                               }
                               return data;
                           });
}

std::vector<ZRCompletedDownload> ZRCompletedDownloadsController::fetchCompletedDownloads(
    std::string_view searchText) const {
    if (searchText.empty()) {
        return fetchAllCompletedDownloads();
    }
    // Folded once here, in the same way as zr_search_fold() folds the columns; an unfolded "Café"
    // would not be found in the folded title.
    const std::string folded = foldedForSearch(searchText);
    return _store->perform("Searching completed downloads", std::vector<ZRCompletedDownload>(),
                           [&](SQLite::Database& database) {
                               SQLite::Statement statement(database, kSelectMatching);
                               statement.bind(1, folded);
                               return Store::entries(statement);
                           });
}

std::optional<ZRCompletedDownload> ZRCompletedDownloadsController::completedDownload(
    std::int64_t identifier) const {
    return _store->perform("Fetching a completed download", std::optional<ZRCompletedDownload>(),
                           [&](SQLite::Database& database) {
                               SQLite::Statement statement(database, kSelectOne);
                               statement.bind(1, static_cast<std::int64_t>(identifier));
                               auto found = Store::entries(statement);
                               return found.empty()
                                          ? std::nullopt
                                          : std::optional<ZRCompletedDownload>(std::move(found.front()));
                           });
}

// Counts rows, including any that entry() would pass over for an unusable URL.
std::size_t ZRCompletedDownloadsController::numberOfCompletedDownloads() const {
    return _store->perform("Counting completed downloads", std::size_t(0), [](SQLite::Database& database) {
        return static_cast<std::size_t>(
            database.execAndGet("SELECT count(*) FROM ZRCompletedDownload").getInt64());
    });
}

// Compares the address with both the download URL and the page address, newest entry first. The
// files are checked after perform() has returned, so a slow disk does not hold the lock.
std::optional<ZRCompletedDownload> ZRCompletedDownloadsController::findDuplicity(const URL& url,
                                                                                 DuplicityLevel level) const {
    auto candidates = _store->perform("Looking up a completed download", std::vector<ZRCompletedDownload>(),
                                      [&](SQLite::Database& database) {
                                          SQLite::Statement statement(database, kSelectForURL);
                                          statement.bind(1, url.absoluteString());
                                          return Store::entries(statement);
                                      });
    for (auto& candidate : candidates) {
        if (level == DuplicityLevel::url) {
            return std::move(candidate);
        }
        // At the stricter level the entry counts only while its first file exists. If the newest
        // match has lost its file but an older one still has it, the older one is returned.
        const auto fileURL = candidate.firstFileURL();
        if (!fileURL) {
            continue;
        }
        const fs::path file = fileURL->fileSystemPath();
        std::error_code error;
        // With the error code, a path that cannot be examined counts as missing instead of
        // throwing.
        if (!file.empty() && fs::exists(file, error)) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

// Collects the same two columns that kSelectForURL compares, so many addresses can be tested
// against one set without a query for each.
std::unordered_set<std::string> ZRCompletedDownloadsController::duplicityAddresses() const {
    return _store->perform("Reading the addresses of the completed downloads",
                           std::unordered_set<std::string>(), [](SQLite::Database& database) {
                               std::unordered_set<std::string> addresses;
                               SQLite::Statement statement(database, kSelectAddresses);
                               while (statement.executeStep()) {
                                   addresses.insert(statement.getColumn(0).getString());
                                   if (const auto page = statement.getColumn(1); !page.isNull()) {
                                       addresses.insert(page.getString());
                                   }
                               }
                               return addresses;
                           });
}

void ZRCompletedDownloadsController::removeCompletedDownload(const ZRCompletedDownload& completedDownload) {
    removeCompletedDownloads({completedDownload});
}

void ZRCompletedDownloadsController::removeCompletedDownloads(
    const std::vector<ZRCompletedDownload>& completedDownloads) {
    if (completedDownloads.empty()) {
        return;
    }
    auto removed = _store->perform(
        "Removing completed downloads", std::vector<std::int64_t>(), [&](SQLite::Database& database) {
            std::vector<std::int64_t> identifiers;
            SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
            SQLite::Statement statement(database, "DELETE FROM ZRCompletedDownload WHERE id = ?1");
            for (const auto& item : completedDownloads) {
                statement.reset();
                statement.bind(1, static_cast<std::int64_t>(item.identifier()));
                // exec() returns the number of rows deleted. An entry already gone, or listed
                // twice, gives 0 and is not announced again.
                if (statement.exec() > 0) {
                    identifiers.push_back(item.identifier());
                }
            }
            transaction.commit();
            return identifiers;
        });
    postChange({}, std::move(removed));
}

void ZRCompletedDownloadsController::clearAndSave() {
    auto removed = _store->perform(
        "Clearing the completed downloads", std::vector<std::int64_t>(), [](SQLite::Database& database) {
            std::vector<std::int64_t> identifiers;
            SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
            // The identifiers are read in the same transaction that deletes the rows, so the
            // notification names exactly the entries removed.
            SQLite::Statement all(database, "SELECT id FROM ZRCompletedDownload");
            while (all.executeStep()) {
                identifiers.push_back(all.getColumn(0).getInt64());
            }
            database.exec("DELETE FROM ZRCompletedDownload");
            transaction.commit();
            return identifiers;
        });
    postChange({}, std::move(removed));
}

void ZRCompletedDownloadsController::postChange(std::vector<std::int64_t> inserted,
                                                std::vector<std::int64_t> removed) {
    // Failed work arrives here as two empty lists, so it is not announced as a change.
    if (inserted.empty() && removed.empty()) {
        return;
    }
    // Posted later on the main queue, with the store's lock no longer held by the caller, so an
    // observer may fetch from the controller at once. `this` is captured unowned and must outlive
    // the queued block.
    DispatchQueue::main().async([this, inserted = std::move(inserted), removed = std::move(removed)] {
        NotificationCenter::defaultCenter().post(
            didChangeNotification, this,
            {{std::string(insertedIdentifiersKey), inserted}, {std::string(removedIdentifiersKey), removed}});
    });
}

// Only collects; nothing reaches the database, and no notification is sent, before save(). Neither
// method locks `_pending`, so a context should be used from one thread at a time.
void ZRCompletedDownloadsController::BackgroundContext::insert(Values values) {
    _pending.push_back(std::move(values));
}

std::vector<ZRCompletedDownload> ZRCompletedDownloadsController::BackgroundContext::save() {
    std::vector<Values> batch;
    // The swap empties the pending list before the import, so a second save() does not submit the
    // same entries again. With nothing pending, the import returns at once without taking the
    // lock.
    batch.swap(_pending);
    return _controller->importCompletedDownloads(batch);
}
