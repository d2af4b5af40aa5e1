// The settings section kept in an SQLite database (WAL, busy time-out), owner-only.
// Several processes may read and write at once; each write is one autocommitted statement, a
// batch one transaction.
#pragma once

#include <mutex>
#include <string>

#include "platform/SettingsBackend.h"

struct sqlite3;

namespace veltrano::platform {

class SqliteSettingsBackend : public SettingsBackend {
 public:
  // `path` of the database file; its folder is created with mode 0700, the file with 0600.
  explicit SqliteSettingsBackend(std::string path);
  ~SqliteSettingsBackend() override;

  // $XDG_CONFIG_HOME/ZORVIK/settings.db
  static std::string DefaultPath();

  std::optional<uint32_t> ReadInteger(const std::string& key, uint32_t* error) override;
  std::optional<std::string> ReadString(const std::string& key, uint32_t* error) override;
  std::optional<std::string> ReadBinary(const std::string& key, uint32_t* error) override;
  uint32_t WriteInteger(const std::string& key, uint32_t value) override;
  uint32_t WriteString(const std::string& key, const std::string& value) override;
  uint32_t WriteBinary(const std::string& key, const std::string& bytes) override;
  uint32_t WriteBatch(const std::vector<SettingEntry>& entries) override;
  uint32_t Remove(const std::string& key) override;
  std::vector<SettingEntry> List() override;
  std::string DescribeError(uint32_t code) const override;
  std::string Location() const override { return path_; }

  const std::string& path() const { return path_; }

 private:
  // Opens the database on first use; returns 0 or an error code (kept until a later retry).
  uint32_t OpenLocked();
  std::optional<SettingEntry> ReadLocked(const std::string& key, uint32_t* error);
  uint32_t WriteLocked(const std::string& key, SettingKind kind, int64_t integer,
                       const std::string* bytes);

  std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace veltrano::platform
