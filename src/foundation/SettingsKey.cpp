/*
 * Finds or makes the per-store user key and reads the shared key, caching each in process globals
 * under one mutex. ObtainUserKey first tries the Secret Service, then the key file. It refuses to
 * make a new key when the marker shows the key went to a service that is not answering. Otherwise
 * it draws 16 random bytes and keeps them in the service, or failing that in an atomically created
 * file. Copies starting at once converge on one key by re-reading what was actually kept, and
 * ForgetSettingsKeys drops both caches so the next call reads again.
 */
#include "foundation/SettingsKey.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "build_config.h"
#include "foundation/Logging.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

constexpr char kKeySource[] = "Secret Service";
constexpr char kFileSource[] = "key file";

struct UserKey {
  // Compared with the store's current location, so a different store never reuses this key.
  std::string location;  // the settings store it belongs to
  std::string hex;
  std::string source;
};

std::mutex g_user_key_mutex;
UserKey g_user_key;
std::string g_shared_hex;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ErrnoText(int error) { return std::strerror(error); }

// 0 and the key, ENOENT when there is no file, else why it cannot be used. The file must be
// ours; wider permissions than the owner's are taken away.
int ReadKeyFile(const std::string& path, std::string* hex) {
  // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps open from blocking on a FIFO, which the
  // S_ISREG test then rejects.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  char buffer[80] = {};
  ssize_t got = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    error = EPERM;
  } else {
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    // At most 79 bytes are read; once trailing whitespace is trimmed, exactly 32 hex digits must
    // remain.
    got = read(fd, buffer, sizeof buffer - 1);
    if (got < 0) error = errno;
  }
  close(fd);
  if (error != 0) return error;
  std::string text(buffer, static_cast<size_t>(got));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!IsSettingsKeyHex(text)) return EINVAL;
  *hex = ToUpperAscii(text);
  return 0;
}

// Writes the key under a temporary name and links it into place, so a reader never sees half a
// key and of two copies starting at once the first one's key wins (EEXIST for the second).
int CreateKeyFile(const std::string& path, const std::string& hex) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp replaces the XXXXXX with a unique suffix and creates the file with mode 0600, so the
  // key is never open to others, even briefly.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  const std::string line = hex + "\n";
  int error = 0;
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fsync(fd) != 0)
    error = errno != 0 ? errno : EIO;
  close(fd);
  // link fails with EEXIST rather than replacing an existing key; the temporary name is removed
  // either way.
  if (error == 0 && link(temporary.c_str(), path.c_str()) != 0) error = errno;
  unlink(temporary.c_str());
  return error;
}

// OpenSSL's generator: the key must not depend on a stand-in random source of a test or host.
bool RandomKeyHex(std::string* hex) {
  unsigned char bytes[16];
  // The 16 bytes become 32 upper-case digits, the form that IsSettingsKeyHex and the cache expect.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  static const char kDigits[] = "0123456789ABCDEF";
  hex->clear();
  for (unsigned char b : bytes) {
    *hex += kDigits[b >> 4];
    *hex += kDigits[b & 15];
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Reads or makes the user's key of the settings store at `location`; 0 or an errno value.
uint32_t ObtainUserKey(const std::string& location, UserKey* key) {
  if (location.empty()) return ENOENT;
  const std::string folder = FolderOf(location);
  const std::string key_file = folder + "/" + kKeyFileName;
  const std::string marker = folder + "/" + kKeyInKeyringMarker;
  const platform::SecretStore::Attributes attributes = {
      {"application", "veltrano"}, {"purpose", "settings key"}, {"settings", location}};
  using Lookup = platform::SecretStore::LookupResult;
  platform::SecretStore* keeper = platform::CurrentPlatform().secret_store;
  std::string secret, why;
  // A missing Secret Service counts as unavailable, which later lets the marker check refuse to
  // make a new key.
  const Lookup found = keeper ? keeper->Lookup(attributes, &secret, &why) : Lookup::kUnavailable;
  if (found == Lookup::kFound) {
    if (!IsSettingsKeyHex(secret)) {
      WriteLog("The settings key in the Secret Service is not 32 hexadecimal digits", kLogError);
      return EINVAL;
    }
    *key = {location, ToUpperAscii(secret), kKeySource};
    return 0;
  }
  std::string hex;
  int error = ReadKeyFile(key_file, &hex);
  if (error == 0) {
    *key = {location, hex, kFileSource};
    return 0;
  }
  // Any error other than a missing file (wrong owner, not hex, unreadable) stops here, rather than
  // making a second key over the first.
  if (error != ENOENT) {
    WriteLogF(kLogError, "Cannot use the settings key file %s: %s", {key_file, ErrnoText(error)});
    return static_cast<uint32_t>(error);
  }
  if (found == Lookup::kUnavailable && Exists(marker)) {
    WriteLogF(kLogError,
              "The settings key is kept in the Secret Service, which does not answer: %s", {why});
    return ENOKEY;
  }
  std::string fresh;
  if (!RandomKeyHex(&fresh)) return EIO;
  // The key file goes beside the settings: opening the store makes its private folder.
  platform::CurrentPlatform().settings->ReadString(kSharedKeySetting);
  // The result is ignored, so a folder that already exists is fine.
  mkdir(folder.c_str(), 0700);
  // Only a service that answered with no entry is asked to store the key; an unavailable one leads
  // straight to the key file.
  if (found == Lookup::kNotFound) {
    if (keeper->Store(attributes, "ZORVIK settings key", fresh, &why)) {
      // The marker is made only after the store succeeds; failing to create it is not reported.
      const int marker_fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (marker_fd >= 0) close(marker_fd);
      // Another copy may have stored its key at the same moment: the one kept wins.
      std::string kept;
      if (keeper->Lookup(attributes, &kept, &why) == Lookup::kFound && IsSettingsKeyHex(kept))
        fresh = ToUpperAscii(kept);
      *key = {location, fresh, kKeySource};
      WriteLog("Settings key made and kept in the Secret Service", kLogInfo);
      return 0;
    }
    WriteLogF(kLogWarn, "The Secret Service did not keep the settings key (%s); using a key file",
              {why});
  }
  // EEXIST means another copy linked its file first; re-reading the file below makes both copies
  // use that key and discards fresh.
  error = CreateKeyFile(key_file, fresh);
  if (error != 0 && error != EEXIST) {
    WriteLogF(kLogError, "Cannot create the settings key file %s: %s",
              {key_file, ErrnoText(error)});
    return static_cast<uint32_t>(error);
  }
  error = ReadKeyFile(key_file, &hex);
  if (error != 0) return static_cast<uint32_t>(error);
  *key = {location, hex, kFileSource};
  WriteLogF(kLogInfo, "Settings key kept in the key file %s", {key_file});
  return 0;
}

}  // namespace

bool IsSettingsKeyHex(const std::string& hex) {
  if (hex.size() != 32) return false;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string UserSettingsKeyHex(uint32_t* error) {
  if (error) *error = 0;
  platform::SettingsBackend* settings = platform::CurrentPlatform().settings;
  const std::string location = settings ? settings->Location() : std::string();
  // The lock is held across ObtainUserKey, so two threads of this process never make two keys.
  std::lock_guard lock(g_user_key_mutex);
  if (!g_user_key.hex.empty() && g_user_key.location == location) return g_user_key.hex;
  UserKey key;
  const uint32_t failure = ObtainUserKey(location, &key);
  if (failure != 0) {
    if (error) *error = failure;
    return {};
  }
  g_user_key = key;
  return key.hex;
}

std::string UserSettingsKeySource() {
  std::lock_guard lock(g_user_key_mutex);
  return g_user_key.source;
}

std::string SharedSettingsKeyHex(uint32_t* error) {
  if (error) *error = 0;
  {
    std::lock_guard lock(g_user_key_mutex);
    // The lock is released for the read, so two first callers may both read; the later one's
    // result is the one kept.
    if (!g_shared_hex.empty()) return g_shared_hex;
  }
  uint32_t failure = 0;
  auto value = platform::CurrentPlatform().settings->ReadString(kSharedKeySetting, &failure);
  if (failure != 0) {
    WriteLogF(kLogError, "Failed to read %s from the settings store, error code:%u",
              {kSharedKeySetting, failure});
    if (error) *error = failure;
    return VELTRANO_DEFAULT_SETTINGS_KEY;
  }
  // A missing setting gives the build's key, which is cached like a stored one.
  std::string hex = value.value_or(VELTRANO_DEFAULT_SETTINGS_KEY);
  if (!IsSettingsKeyHex(hex)) {
    WriteLogF(kLogError, "Setting %s is not 32 hexadecimal digits; using the built-in key",
              {kSharedKeySetting});
    hex = VELTRANO_DEFAULT_SETTINGS_KEY;
  }
  std::lock_guard lock(g_user_key_mutex);
  g_shared_hex = hex;
  return hex;
}

void ForgetSettingsKeys() {
  std::lock_guard lock(g_user_key_mutex);
  g_user_key = {};
  g_shared_hex.clear();
}

}  // namespace veltrano
