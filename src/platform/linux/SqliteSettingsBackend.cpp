/*
 * Stores typed settings in one SQLite table keyed case-insensitively, each row holding a kind tag
 * and either an integer or a blob. OpenLocked opens the database lazily on the first call that
 * needs it, and it stays open until destruction; a failed open leaves db_ null so the next call
 * retries. Every public method takes mutex_ and then calls the Locked helpers, which assume the
 * lock is held. WriteBatch wraps several WriteLocked calls in one transaction.
 */
#include "platform/linux/SqliteSettingsBackend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/LinuxDataDirectory.h"

namespace veltrano::platform {

namespace {

// How long a statement keeps retrying while another process holds the database lock before giving
// up with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Closes a statement on every path.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

SqliteSettingsBackend::SqliteSettingsBackend(std::string path) : path_(std::move(path)) {}

SqliteSettingsBackend::~SqliteSettingsBackend() {
  if (db_) sqlite3_close_v2(db_);
}

std::string SqliteSettingsBackend::DefaultPath() {
  std::string base = LinuxDataDirectory::UserConfigHome();
  return base.empty() ? std::string() : base + "/ZORVIK/settings.db";
}

std::string SqliteSettingsBackend::DescribeError(uint32_t code) const {
  return sqlite3_errstr(static_cast<int>(code));
}

uint32_t SqliteSettingsBackend::OpenLocked() {
  if (db_) return SQLITE_OK;
  // An empty path, as DefaultPath gives without a config home, never opens.
  if (path_.empty()) return SQLITE_CANTOPEN;
  size_t slash = path_.rfind('/');
  // slash > 0 skips a file directly under the root. Example: "/home/u/.config/ZORVIK/settings.db"
  // creates "/home/u/.config/ZORVIK".
  if (slash != std::string::npos && slash > 0) MakePrivateDirectories(path_.substr(0, slash));
  // Create the file owner-only before SQLite opens it; its journal files inherit the mode.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The open mode applies only when the file is created, so an existing file with looser
    // permissions is tightened here.
    fchmod(fd, 0600);
    ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path_.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Extended codes are off, so returned errors compare equal to plain codes such as SQLITE_BUSY.
    sqlite3_extended_result_codes(db, 0);
    // WAL lets readers in other processes proceed while one writes.
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db,
                      "CREATE TABLE IF NOT EXISTS settings ("
                      " key TEXT PRIMARY KEY COLLATE NOCASE,"
                      " kind INTEGER NOT NULL,"
                      " int_value INTEGER,"
                      " bytes_value BLOB)",
                      nullptr, nullptr, nullptr);
  }
  // Any failure closes the handle and leaves db_ null, so the next call tries the whole open
  // again.
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return static_cast<uint32_t>(rc);
  }
  db_ = db;
  return SQLITE_OK;
}

// A missing key and a failure both give nullopt; only a failure sets *error, which is 0 otherwise.
std::optional<SettingEntry> SqliteSettingsBackend::ReadLocked(const std::string& key,
                                                              uint32_t* error) {
  if (error) *error = 0;
  uint32_t rc = OpenLocked();
  Statement s;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db_, "SELECT kind, int_value, bytes_value FROM settings WHERE key = ?1",
                            -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) {
    if (error) *error = rc;
    return std::nullopt;
  }
  int step = sqlite3_step(s.stmt);
  if (step == SQLITE_DONE) return std::nullopt;
  if (step != SQLITE_ROW) {
    if (error) *error = static_cast<uint32_t>(step);
    return std::nullopt;
  }
  SettingEntry entry;
  // The key is returned as the caller spelled it; COLLATE NOCASE means "Foo" may match a row
  // stored as "foo".
  entry.key = key;
  entry.kind = static_cast<SettingKind>(sqlite3_column_int(s.stmt, 0));
  // A NULL int_value reads as 0, and a NULL or empty blob leaves bytes empty.
  entry.integer = sqlite3_column_int64(s.stmt, 1);
  const void* blob = sqlite3_column_blob(s.stmt, 2);
  int size = sqlite3_column_bytes(s.stmt, 2);
  if (blob && size > 0)
    entry.bytes.assign(static_cast<const char*>(blob), static_cast<size_t>(size));
  return entry;
}

// Upserts on key, overwriting kind and both value columns, so no value of an earlier kind stays
// behind: a string replaced by an integer leaves bytes_value NULL.
uint32_t SqliteSettingsBackend::WriteLocked(const std::string& key, SettingKind kind,
                                            int64_t integer, const std::string* bytes) {
  uint32_t rc = OpenLocked();
  Statement s;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(
        db_,
        "INSERT INTO settings(key, kind, int_value, bytes_value) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, "
        "int_value = excluded.int_value, bytes_value = excluded.bytes_value",
        -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s.stmt, 2, static_cast<int>(kind));
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s.stmt, 3, integer);
  if (rc == SQLITE_OK)
    rc = bytes ? sqlite3_bind_blob(s.stmt, 4, bytes->data(), static_cast<int>(bytes->size()),
                                   SQLITE_TRANSIENT)
               : sqlite3_bind_null(s.stmt, 4);
  if (rc != SQLITE_OK) return rc;
  int step = sqlite3_step(s.stmt);
  return step == SQLITE_DONE ? 0 : static_cast<uint32_t>(step);
}

std::optional<uint32_t> SqliteSettingsBackend::ReadInteger(const std::string& key,
                                                           uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto entry = ReadLocked(key, error);
  // A key stored with another kind reads as absent with *error 0.
  if (!entry || entry->kind != SettingKind::Integer) return std::nullopt;
  // Integers are written from uint32_t, so the int64 column round-trips: 4000000000 is stored and
  // read back unchanged.
  return static_cast<uint32_t>(entry->integer);
}

std::optional<std::string> SqliteSettingsBackend::ReadString(const std::string& key,
                                                             uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto entry = ReadLocked(key, error);
  if (!entry || entry->kind != SettingKind::String) return std::nullopt;
  return entry->bytes;
}

std::optional<std::string> SqliteSettingsBackend::ReadBinary(const std::string& key,
                                                             uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto entry = ReadLocked(key, error);
  if (!entry || entry->kind != SettingKind::Binary) return std::nullopt;
  return entry->bytes;
}

uint32_t SqliteSettingsBackend::WriteInteger(const std::string& key, uint32_t value) {
  std::lock_guard lock(mutex_);
  return WriteLocked(key, SettingKind::Integer, value, nullptr);
}

uint32_t SqliteSettingsBackend::WriteString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  return WriteLocked(key, SettingKind::String, 0, &value);
}

uint32_t SqliteSettingsBackend::WriteBinary(const std::string& key, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  return WriteLocked(key, SettingKind::Binary, 0, &bytes);
}

uint32_t SqliteSettingsBackend::WriteBatch(const std::vector<SettingEntry>& entries) {
  std::lock_guard lock(mutex_);
  uint32_t rc = OpenLocked();
  // IMMEDIATE takes the write lock up front (waiting out the busy time-out), so no other
  // writer can come in between and the commit cannot fail for want of it.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  // WriteLocked runs with mutex_ already held and db_ already open; an Integer entry stores
  // e.integer with NULL bytes, any other kind stores e.bytes and 0.
  for (const SettingEntry& e : entries) {
    const bool integer = e.kind == SettingKind::Integer;
    rc = WriteLocked(e.key, e.kind, integer ? e.integer : 0, integer ? nullptr : &e.bytes);
    // The first failure stops the loop and its code is returned.
    if (rc != 0) break;
  }
  if (rc == 0) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // A failed write or COMMIT rolls the whole batch back; the ROLLBACK's own result is not checked.
  if (rc != 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

// Deleting a key that is not there still returns 0.
uint32_t SqliteSettingsBackend::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  uint32_t rc = OpenLocked();
  Statement s;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db_, "DELETE FROM settings WHERE key = ?1", -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return rc;
  int step = sqlite3_step(s.stmt);
  return step == SQLITE_DONE ? 0 : static_cast<uint32_t>(step);
}

std::vector<SettingEntry> SqliteSettingsBackend::List() {
  std::lock_guard lock(mutex_);
  std::vector<SettingEntry> entries;
  Statement s;
  // An open or prepare failure returns an empty list, indistinguishable from no settings; a step
  // error ends the list early. Rows come sorted by the key column's NOCASE collation.
  if (OpenLocked() != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT key, kind, int_value, bytes_value FROM settings ORDER BY key",
                         -1, &s.stmt, nullptr) != SQLITE_OK)
    return entries;
  while (sqlite3_step(s.stmt) == SQLITE_ROW) {
    SettingEntry e;
    e.key = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
    e.kind = static_cast<SettingKind>(sqlite3_column_int(s.stmt, 1));
    e.integer = sqlite3_column_int64(s.stmt, 2);
    const void* blob = sqlite3_column_blob(s.stmt, 3);
    int size = sqlite3_column_bytes(s.stmt, 3);
    if (blob && size > 0) e.bytes.assign(static_cast<const char*>(blob), static_cast<size_t>(size));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace veltrano::platform
