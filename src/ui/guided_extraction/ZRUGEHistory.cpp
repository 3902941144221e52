/*
 * Stores visited pages in an SQLite table with one row per address and searches them by host,
 * address and title. The constructor opens the file and brings its schema up to date, or falls
 * back to a database in memory. Later reads and writes run inside perform(), which logs failures
 * and, when the file turns out damaged, replaces it and runs the work again. An empty _path marks
 * the database in memory; a null _database means nothing can be stored, and calls then return
 * their fallback value.
 */
#include "ui/guided_extraction/ZRUGEHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "LumoraCore/ZRCompletedDownload.h"
#include "LumoraCore/ZRSQLiteFile.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

namespace fs = std::filesystem;
using ZRCompletedDownloadDetail::foldedForSearch;

namespace {

// The folded columns hold what a search compares with, folded once when the
// row is written rather than on every keystroke over every row.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE ZRHistoryItem ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " host TEXT NOT NULL DEFAULT '',"
    " lastAccessDate INTEGER NOT NULL,"  // milliseconds since 1970, UTC
    " pageTitle TEXT NOT NULL DEFAULT '',"
    " urlString TEXT NOT NULL UNIQUE,"
    " visitCount INTEGER NOT NULL DEFAULT 1,"
    " hostFolded TEXT NOT NULL DEFAULT '',"
    " urlFolded TEXT NOT NULL DEFAULT '',"
    " titleFolded TEXT NOT NULL DEFAULT '');"
    "PRAGMA user_version = 1;",
    // 1 -> 2: a trigram index of the folded columns, so a completion need not
    // read every row, and each column by date, so a common text stops after
    // the newest few without reading the rows it passes.
    "CREATE INDEX ZRHistoryItemHostsByDate ON ZRHistoryItem (lastAccessDate, id, hostFolded);"
    "CREATE INDEX ZRHistoryItemURLsByDate ON ZRHistoryItem (lastAccessDate, id, urlFolded);"
    "CREATE INDEX ZRHistoryItemTitlesByDate ON ZRHistoryItem (lastAccessDate, id, titleFolded);"
    "CREATE VIRTUAL TABLE ZRHistorySearch USING fts5(hostFolded, urlFolded, titleFolded,"
    " content='ZRHistoryItem', content_rowid='id', tokenize='trigram case_sensitive 1');"
    "CREATE TRIGGER ZRHistoryItemInserted AFTER INSERT ON ZRHistoryItem BEGIN"
    " INSERT INTO ZRHistorySearch (rowid, hostFolded, urlFolded, titleFolded)"
    " VALUES (new.id, new.hostFolded, new.urlFolded, new.titleFolded); END;"
    "CREATE TRIGGER ZRHistoryItemDeleted AFTER DELETE ON ZRHistoryItem BEGIN"
    " INSERT INTO ZRHistorySearch (ZRHistorySearch, rowid, hostFolded, urlFolded, titleFolded)"
    " VALUES ('delete', old.id, old.hostFolded, old.urlFolded, old.titleFolded); END;"
    "CREATE TRIGGER ZRHistoryItemUpdated AFTER UPDATE OF hostFolded, urlFolded, titleFolded ON ZRHistoryItem"
    " WHEN old.hostFolded IS NOT new.hostFolded OR old.urlFolded IS NOT new.urlFolded"
    " OR old.titleFolded IS NOT new.titleFolded BEGIN"
    " INSERT INTO ZRHistorySearch (ZRHistorySearch, rowid, hostFolded, urlFolded, titleFolded)"
    " VALUES ('delete', old.id, old.hostFolded, old.urlFolded, old.titleFolded);"
    " INSERT INTO ZRHistorySearch (rowid, hostFolded, urlFolded, titleFolded)"
    " VALUES (new.id, new.hostFolded, new.urlFolded, new.titleFolded); END;"
    "INSERT INTO ZRHistorySearch (ZRHistorySearch) VALUES ('rebuild');"
    "PRAGMA user_version = 2;",
};
// Entry n takes a database from version n to n + 1, so a new version needs one entry at the end
// and a higher kSchemaVersion. Existing files do not run an earlier entry again, so an edit to one
// reaches only databases created later.
static_assert(std::size(kMigrations) == ZRUGEHistoryController::kSchemaVersion);

// rows() reads these columns by position, so a change of order or number must be made there too.
#define ZR_HISTORY_COLUMNS "id, host, lastAccessDate, pageTitle, urlString, visitCount"
// The id settles the order of visits within the same millisecond. The by-date indexes start with
// these two columns, so reading one backwards gives this order without a sort.
#define ZR_HISTORY_ORDER " ORDER BY lastAccessDate DESC, id DESC"

constexpr const char* kSelectForURL = "SELECT " ZR_HISTORY_COLUMNS " FROM ZRHistoryItem WHERE urlString = ?1";
constexpr const char* kSelectAll = "SELECT " ZR_HISTORY_COLUMNS " FROM ZRHistoryItem" ZR_HISTORY_ORDER;
// The columns a search tries, best first: host, address, title. Each is
// asked on its own, the most recent first, so the first that matches decides
// without ranking every row.
struct SearchColumn {
    // Joined into the SQL and the match phrase as text, since a column name cannot be bound; it
    // must stay a constant of the program.
    const char* name;
    const char* byDate;  // the index that holds it in date order
};
// The position in this array becomes the rank of a result: 0 for a host match, 1 for an address, 2
// for a title.
constexpr SearchColumn kSearchColumns[] = {{"hostFolded", "ZRHistoryItemHostsByDate"},
                                           {"urlFolded", "ZRHistoryItemURLsByDate"},
                                           {"titleFolded", "ZRHistoryItemTitlesByDate"}};
// How many trigram candidates a column may have before its matches count as
// common, where walking the pages by date finds ten sooner than sorting them.
constexpr int kRareMatches = 256;
// The trigram index only narrows; instr() decides, so both ways find the same.
std::string searchByDate(const SearchColumn& column) {
    // INDEXED BY makes the statement fail when that index is missing, so an index renamed or
    // dropped in a migration must be changed in kSearchColumns as well.
    return std::string("SELECT " ZR_HISTORY_COLUMNS " FROM ZRHistoryItem INDEXED BY ") + column.byDate +
           " WHERE instr(" + column.name + ", ?1) > 0" ZR_HISTORY_ORDER " LIMIT ?2";
}
std::string countCandidates() {
    // The inner limit ends the count early: a text found in 10000 rows costs 257 entries, enough
    // to know that it is common.
    return "SELECT count(*) FROM (SELECT rowid FROM ZRHistorySearch WHERE ZRHistorySearch MATCH ?1 LIMIT ?2)";
}
std::string searchCandidates(const SearchColumn& column) {
    // Parameters 1 and 2 mean the same as in searchByDate, so search() binds them alike for both.
    // The candidate limit of 257 cuts nothing off, because this form is chosen only for at most
    // 256 candidates.
    return std::string("SELECT " ZR_HISTORY_COLUMNS
                       " FROM ZRHistoryItem WHERE id IN"
                       " (SELECT rowid FROM ZRHistorySearch WHERE ZRHistorySearch MATCH ?3 LIMIT ?4)"
                       " AND instr(") +
           column.name + ", ?1) > 0" ZR_HISTORY_ORDER " LIMIT ?2";
}
// One row per address however quickly visits follow each other: the
// address is unique and a visit is one statement.
constexpr const char* kVisit =
    "INSERT INTO ZRHistoryItem (host, lastAccessDate, pageTitle, urlString, hostFolded, urlFolded, "
    "titleFolded)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT (urlString) DO UPDATE SET"
    " lastAccessDate = excluded.lastAccessDate, visitCount = visitCount + 1,"
    " pageTitle = CASE pageTitle WHEN '' THEN excluded.pageTitle ELSE pageTitle END,"
    " titleFolded = CASE pageTitle WHEN '' THEN excluded.titleFolded ELSE titleFolded END";
constexpr const char* kDeleteOlder = "DELETE FROM ZRHistoryItem WHERE lastAccessDate < ?1";
constexpr const char* kDeleteAll = "DELETE FROM ZRHistoryItem";

using ZRSQLiteFile::isDamage;

// Anything finer than a millisecond is cut off, so a date read back can be slightly earlier than
// the one given.
std::int64_t milliseconds(ZRUGEHistoryItem::Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

ZRUGEHistoryItem::Date dateFromMilliseconds(std::int64_t value) {
    return ZRUGEHistoryItem::Date(std::chrono::milliseconds(value));
}

// Steps the statement to its end; no match gives an empty list. The rank is not a stored column
// and is filled in by search().
std::vector<ZRUGEHistoryItem> rows(SQLite::Statement& statement) {
    std::vector<ZRUGEHistoryItem> found;
    while (statement.executeStep()) {
        ZRUGEHistoryItem item;
        item.identifier = statement.getColumn(0).getInt64();
        item.host = statement.getColumn(1).getString();
        item.lastAccessDate = dateFromMilliseconds(statement.getColumn(2).getInt64());
        item.pageTitle = statement.getColumn(3).getString();
        item.urlString = statement.getColumn(4).getString();
        item.visitCount = statement.getColumn(5).getInt64();
        found.push_back(std::move(item));
    }
    return found;
}

std::optional<ZRUGEHistoryItem> first(std::vector<ZRUGEHistoryItem> items) {
    if (items.empty()) {
        return std::nullopt;
    }
    return std::move(items.front());
}

}  // namespace

// Without a data folder there is no path to try, so this goes straight to memory instead of
// through open().
ZRUGEHistoryController::ZRUGEHistoryController() {
    fs::path file;
    try {
        file = ZRFileUtilities::applicationDataDirectory() / kFileName;
    } catch (const std::exception& error) {
        ZRLog(std::string("The browsing history has no folder (") + error.what() +
              "); pages visited are kept until the window closes.");
        openInMemory();
        return;
    }
    open(file);
}

ZRUGEHistoryController::ZRUGEHistoryController(fs::path file) {
    open(file);
}

ZRUGEHistoryController::~ZRUGEHistoryController() = default;

// Leaves a usable database in one of three ways: the file itself, a fresh file after a damaged one
// was set aside, or memory. The failed database is closed before setAside(), which needs the file
// closed.
void ZRUGEHistoryController::open(const fs::path& file) {
    try {
        openFile(file);
        return;
    } catch (const SQLite::Exception& error) {
        const bool damaged = isDamage(error);
        close(damaged);
        // openFile() sets the path only on success, and setAside() reads it from here.
        _path = file;
        if (damaged && setAside(error.what())) {
            return;
        }
        // For damage setAside() has already logged the outcome, so only other errors are reported
        // here.
        if (!damaged) {
            ZRLog("The browsing history " + file.string() + " could not be opened (" + error.what() +
                  "); pages visited are kept until the window closes.");
        }
    } catch (const std::exception& error) {
        close(false);
        ZRLog("The browsing history " + file.string() + " could not be opened (" + error.what() +
              "); pages visited are kept until the window closes.");
    }
    openInMemory();
}

// The path is recorded last, once the schema is in place. A negative cache_size counts KiB, so the
// page cache may grow to 16 MiB.
void ZRUGEHistoryController::openFile(const fs::path& file) {
    _database = ZRSQLiteFile::open(file);
    // Completion reads the table and its index on every keystroke: both stay in memory.
    _database->exec("PRAGMA cache_size = -16384");
    // IMMEDIATE takes the write lock before the version is read, so two processes opening the file
    // cannot both run the same step. An error on the way rolls back all steps together, version
    // number included.
    SQLite::Transaction transaction(*_database, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = _database->execAndGet("PRAGMA user_version").getInt();
    // A file at version 1 runs only kMigrations[1]. A file at a version above kSchemaVersion runs
    // none and is used as it is.
    for (int step = version; step < kSchemaVersion; ++step) {
        _database->exec(kMigrations[step]);
    }
    transaction.commit();
    _path = file;
}

// A database in memory starts empty, so it runs the whole list of migrations. The cleared path
// tells perform() that there is no file to set aside. If even this fails, the null database makes
// later calls return their fallback.
void ZRUGEHistoryController::openInMemory() {
    _path.clear();
    try {
        _database =
            std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        for (const char* migration : kMigrations) {
            _database->exec(migration);
        }
    } catch (const std::exception& error) {
        _database.reset();
        ZRLog(std::string("The browsing history cannot be kept even in memory: ") + error.what());
    }
}

void ZRUGEHistoryController::close(bool damaged) {
    ZRSQLiteFile::close(_database, damaged);
}

// Keeps the damaged file (closed) beside a fresh one; false, in memory, when
// either cannot be had.
bool ZRUGEHistoryController::setAside(const std::string& reason) {
    const fs::path file = _path;
    try {
        // SQLite keeps recent commits in the -wal file, so it belongs with its database; left
        // behind, it would lie beside the new file under a matching name.
        const fs::path target = ZRFileUtilities::keepAside(file, {"-wal", "-shm"});
        ZRLog("The browsing history " + file.string() + " is damaged (" + reason + "). It was kept as " +
              target.filename().string() + " and a new history was started.");
    } catch (const ZRFileUtilities::Error& error) {
        ZRLog("The browsing history " + file.string() + " is damaged (" + reason +
              ") and could not be kept aside (" + error.code().message() +
              "); pages visited are kept until the window closes.");
        // No database is open at this point, so a caller that gets false must call openInMemory().
        return false;
    }
    try {
        openFile(file);
        return true;
    } catch (const std::exception& error) {
        close(false);
        ZRLog("A new browsing history could not be made at " + file.string() + " (" + error.what() +
              "); pages visited are kept until the window closes.");
        return false;
    }
}

// Damage met on the way sets the file aside and the work runs once more on
// the fresh file; any other failure is logged and gives the fallback.
template <class Result, class Work>
Result ZRUGEHistoryController::perform(std::string_view what, Result fallback, Work&& work) {
    // Makes two attempts at most, and the loop also ends when no database could be reopened. Since
    // the work can run twice, it should change nothing outside the database that a second run
    // would spoil.
    for (int attempt = 0; _database; ++attempt) {
        try {
            return work(*_database);
        } catch (const SQLite::Exception& error) {
            // Only the first attempt on a real file recovers. Damage met again, or in memory, is
            // logged below like any other error.
            if (attempt == 0 && isDamage(error) && !_path.empty()) {
                close(true);
                if (!setAside(error.what())) {
                    openInMemory();
                }
                // The second run meets a new, empty history: a lookup then finds nothing, and a
                // visit is recorded with a count of 1.
                continue;
            }
            ZRLog(std::string(what) + " failed in the browsing history: " + error.what());
        } catch (const std::exception& error) {
            ZRLog(std::string(what) + " failed in the browsing history: " + error.what());
        }
        break;
    }
    return fallback;
}

// The address is compared exactly as text, so two addresses that differ only in their fragment are
// separate pages.
std::optional<ZRUGEHistoryItem> ZRUGEHistoryController::item(const URL& url) {
    return first(perform("Looking up a page", std::vector<HistoryItem>(), [&](SQLite::Database& database) {
        SQLite::Statement statement(database, kSelectForURL);
        statement.bind(1, url.absoluteString());
        return rows(statement);
    }));
}

// Returns the row as it stands after the visit, with its id and new count, or nothing when
// recording failed.
std::optional<ZRUGEHistoryItem> ZRUGEHistoryController::visit(const URL& url, const std::string& pageTitle,
                                                              Date now) {
    const std::string urlString = url.absoluteString();
    const std::string host = url.host().value_or("");
    return first(perform("Recording a visit", std::vector<HistoryItem>(), [&](SQLite::Database& database) {
        SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
        {
            // For an address already stored, this raises the count and the date and sets the title
            // only while it is empty. Visits titled "", "Home" and "News" leave "Home" with a
            // count of 3. Both CASE expressions see the row as it was before the update, so the
            // title and its folded form change together.
            SQLite::Statement statement(database, kVisit);
            statement.bind(1, host);
            statement.bind(2, milliseconds(now));
            statement.bind(3, pageTitle);
            statement.bind(4, urlString);
            statement.bind(5, foldedForSearch(host));
            statement.bind(6, foldedForSearch(urlString));
            statement.bind(7, foldedForSearch(pageTitle));
            statement.exec();
        }
        SQLite::Statement select(database, kSelectForURL);
        select.bind(1, urlString);
        auto found = rows(select);
        // Committed only after the row was read back; if that read throws, the visit is rolled
        // back too.
        transaction.commit();
        return found;
    }));
}

// Columns are tried in turn and the first with a match supplies the whole result; matches are not
// merged. If "tube" occurs in one host and fifty titles, a search for ten returns just that one
// page, with rank 0.
std::vector<ZRUGEHistoryItem> ZRUGEHistoryController::search(const std::string& query, std::size_t maxCount) {
    // Blanks around the text still count once there is text: "tube " is not "tube".
    if (query.find_first_not_of(" \t\n\r\v\f") == std::string::npos || maxCount == 0) {
        return {};
    }
    // Folded as the columns were; instr() takes it literally, "%" and "_" too.
    const std::string folded = foldedForSearch(query);
    // Without the clamp the largest size_t would turn into -1, which SQLite takes as no limit.
    const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(maxCount, INT64_MAX));
    // A phrase of fewer than three characters has no trigram to look up.
    const bool indexed = g_utf8_strlen(folded.data(), static_cast<gssize>(folded.size())) >= 3;
    return perform("Searching", std::vector<HistoryItem>(), [&](SQLite::Database& database) {
        for (int rank = 0; rank < static_cast<int>(std::size(kSearchColumns)); ++rank) {
            const SearchColumn& column = kSearchColumns[rank];
            std::string phrase;
            bool rare = false;
            if (indexed) {
                // Limits the match to one column and quotes the text, so that FTS5 operators in it
                // are plain characters. Inner quotes are doubled: say "hi" becomes "say ""hi"""
                // after the column name.
                phrase = std::string("{") + column.name + "} : \"" +
                         ZRString::replacingOccurrences(folded, "\"", "\"\"") + "\"";
                SQLite::Statement count(database, countCandidates());
                count.bind(1, phrase);
                count.bind(2, kRareMatches + 1);
                // The count stops at 257, so 256 is still rare and 257 means common. No candidates
                // at all also counts as rare, and the narrow query then ends at once.
                rare = count.executeStep() && count.getColumn(0).getInt() <= kRareMatches;
            }
            SQLite::Statement statement(database, rare ? searchCandidates(column) : searchByDate(column));
            statement.bind(1, folded);
            statement.bind(2, limit);
            // Parameters 3 and 4 exist only in the candidate query; binding them on the other
            // would throw.
            if (rare) {
                statement.bind(3, phrase);
                statement.bind(4, kRareMatches + 1);
            }
            auto found = rows(statement);
            if (!found.empty()) {
                for (auto& item : found) {
                    item.rank = rank;
                }
                return found;
            }
        }
        return std::vector<HistoryItem>();
    });
}

std::vector<ZRUGEHistoryItem> ZRUGEHistoryController::items() {
    return perform("Listing the pages", std::vector<HistoryItem>(), [](SQLite::Database& database) {
        SQLite::Statement statement(database, kSelectAll);
        return rows(statement);
    });
}

// The delete trigger takes each row out of the search index too. Ids are not reused afterwards,
// because the table is AUTOINCREMENT.
void ZRUGEHistoryController::clear() {
    perform("Clearing", 0, [](SQLite::Database& database) { return database.exec(kDeleteAll); });
}

// A page last visited exactly at the cutoff stays, as only earlier dates are deleted. The date of
// the last visit decides, so an old page that is still visited is kept.
void ZRUGEHistoryController::clearOldEntries(Date now) {
    const Date cutoff = now - kMaximumAge;
    perform("Removing old pages", 0, [&](SQLite::Database& database) {
        SQLite::Statement statement(database, kDeleteOlder);
        statement.bind(1, milliseconds(cutoff));
        return statement.exec();
    });
}
