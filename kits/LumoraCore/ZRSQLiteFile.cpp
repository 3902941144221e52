/*
 * Opens SQLite databases in write-ahead mode and closes them; a caller can pass what isDamage()
 * tells it on to close().
 */
#include "LumoraCore/ZRSQLiteFile.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace ZRSQLiteFile {

bool isDamage(const SQLite::Exception& error) {
    // The low byte is the primary code: SQLITE_CORRUPT_VTAB, 267, gives 11, SQLITE_CORRUPT.
    const int code = error.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::unique_ptr<SQLite::Database> open(const std::filesystem::path& file) {
    // Made here so that it is the user's alone: SQLite gives its journal files the same mode.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // An existing file fails O_EXCL and keeps its mode.
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    auto database = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Set first, as the journal switch may meet another connection's lock.
    database->setBusyTimeout(5000);
    {
        SQLite::Statement journal(*database, "PRAGMA journal_mode = WAL");
        journal.executeStep();
    }
    database->exec("PRAGMA synchronous = NORMAL");
    return database;
}

void close(std::unique_ptr<SQLite::Database>& database, bool damaged) {
    if (database && damaged) {
        // Keeps the last connection's close from checkpointing the WAL into the damaged file.
        sqlite3_db_config(database->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                          static_cast<int*>(nullptr));
    }
    database.reset();
}

}  // namespace ZRSQLiteFile
