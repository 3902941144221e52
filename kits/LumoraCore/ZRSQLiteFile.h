#pragma once

#include <filesystem>
#include <memory>

namespace SQLite {
class Database;
class Exception;
}  // namespace SQLite

// What the stores kept in SQLite files share.
namespace ZRSQLiteFile {

// Whether the error says the file is no usable database (damaged, or not one).
bool isDamage(const SQLite::Exception& error);

// Opens (creating it the user's alone when missing) the database in the file,
// with a write-ahead journal. Throws SQLite::Exception.
std::unique_ptr<SQLite::Database> open(const std::filesystem::path& file);

// Closes the connection. A damaged file is closed without writing its journal
// back into it, so that what is kept aside is what was there.
void close(std::unique_ptr<SQLite::Database>& database, bool damaged);

}  // namespace ZRSQLiteFile
