/*
 * Builds the demo installer's bytes on demand from its settings: a shell script followed by "#"
 * padding lines up to the configured size, so any byte range can be produced without holding the
 * whole file. ReadDemoInstaller turns the scenario's upgrade section into those settings, and
 * DemoInstallerSize and FillDemoInstaller serve them. DemoInstallerChecksum hashes the same bytes
 * through FillDemoInstaller, so the advertised MD5 matches what is served unless "wrong" is
 * chosen.
 */
#include "DemoInstaller.h"

#include <openssl/evp.h>

#include <algorithm>

namespace veltrano::sim {

namespace {

constexpr uint64_t kMaxSize = uint64_t{1} << 32;  // 4 GiB
// Each padding line is "#", 62 dots and a newline, 64 bytes in all.
constexpr size_t kPadLine = 64;
// Hashing reads the installer in 256 KiB pieces, so even a 4 GiB installer needs only one small
// buffer.
constexpr size_t kHashChunk = 256 * 1024;

// Only characters that need no quoting inside the script's single quotes.
std::string PlainVersion(const std::string& version) {
  // An empty version, one over 64 characters, or one with any other character becomes "unknown"
  // instead of being escaped.
  if (version.empty() || version.size() > 64) return "unknown";
  for (char c : version) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return "unknown";
  }
  return version;
}

// The script ends with "exit 0", so the padding after it is never read by the shell.
std::string Script(const std::string& version) {
  // The script takes the marker from the environment, and the value after the last "--marker"
  // overrides it. It writes a ".tmp" file and renames it, so a reader sees either the whole record
  // or none.
  return "#!/bin/sh\n"
         "# Zorvik demo installer, served by zorvik-sim. It installs nothing: it records that it\n"
         "# ran, with its arguments, in the file named by ZORVIK_INSTALLER_MARKER or by the\n"
         "# argument after --marker.\n"
         "version='" +
         PlainVersion(version) +
         "'\n"
         "marker=${ZORVIK_INSTALLER_MARKER:-}\n"
         "take=\n"
         "for arg in \"$@\"; do\n"
         "  if [ -n \"$take\" ]; then marker=$arg; take=; continue; fi\n"
         "  if [ \"$arg\" = --marker ]; then take=1; fi\n"
         "done\n"
         "if [ -z \"$marker\" ]; then\n"
         "  printf 'zorvik demo installer %s: no marker file named\\n' \"$version\" >&2\n"
         "  exit 0\n"
         "fi\n"
         "{\n"
         "  printf 'zorvik demo installer %s\\n' \"$version\"\n"
         "  printf 'pid %s\\n' \"$$\"\n"
         "  for arg in \"$@\"; do printf 'arg %s\\n' \"$arg\"; done\n"
         "} > \"$marker.tmp\" && mv -f \"$marker.tmp\" \"$marker\"\n"
         "exit 0\n";
}

// Feeds the same bytes FillDemoInstaller serves, then `suffix`, into one MD5 context; an empty
// suffix gives the installer's own checksum.
std::string Md5Hex(const DemoInstaller& installer, const std::string& suffix) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  const uint64_t size = DemoInstallerSize(installer);
  std::string buffer;
  for (uint64_t offset = 0; offset < size; offset += kHashChunk) {
    FillDemoInstaller(installer, offset,
                      static_cast<size_t>(std::min<uint64_t>(kHashChunk, size - offset)), &buffer);
    EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
  }
  EVP_DigestUpdate(ctx, suffix.data(), suffix.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two lowercase hex digits, high nibble first, so MD5 yields 32
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// An absent key leaves `*value` as it was and succeeds. A negative, fractional or non-numeric
// value, or one above `max`, fails with a message naming the key.
bool ReadCount(const nlohmann::json& object, const char* key, uint64_t max, uint64_t* value,
               std::string* error) {
  if (!object.contains(key)) return true;
  const nlohmann::json& v = object[key];
  if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
    *error = std::string(key) + " must be a whole number from 0 to " + std::to_string(max);
    return false;
  }
  *value = v.get<uint64_t>();
  return true;
}

}  // namespace

// Both outputs are reset first, so even a false return leaves defaults. The version is read even
// when there is no installer section, and a non-string version is ignored rather than refused.
bool ReadDemoInstaller(const nlohmann::json& upgrade, DemoInstaller* installer, bool* present,
                       std::string* error) {
  *installer = DemoInstaller();
  *present = false;
  if (!upgrade.is_object()) return true;
  if (upgrade.contains("version") && upgrade["version"].is_string())
    installer->version = upgrade["version"].get<std::string>();
  if (!upgrade.contains("installer")) return true;
  const nlohmann::json& section = upgrade["installer"];
  if (!section.is_object()) {
    *error = "not an object";
    return false;
  }
  // Unknown keys are refused before any value is read, so a misspelt switch cannot silently fall
  // back to its default.
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (it.key() != "checksum" && it.key() != "size" && it.key() != "bytesPerSecond") {
      *error = "unknown field " + it.key();
      return false;
    }
  }
  if (section.contains("checksum")) {
    const nlohmann::json& kind = section["checksum"];
    if (!kind.is_string() || (kind != "right" && kind != "wrong" && kind != "empty")) {
      *error = "checksum must be right, wrong or empty";
      return false;
    }
    installer->checksum = kind.get<std::string>();
  }
  // Stops at the first bad count; `present` stays false on every failure path.
  if (!ReadCount(section, "size", kMaxSize, &installer->size, error) ||
      !ReadCount(section, "bytesPerSecond", kMaxSize, &installer->bytes_per_second, error))
    return false;
  *present = true;
  return true;
}

uint64_t DemoInstallerSize(const DemoInstaller& installer) {
  // A size below the script's length, including the default 0, serves just the script; the script
  // is rebuilt on each call.
  return std::max<uint64_t>(installer.size, Script(installer.version).size());
}

void FillDemoInstaller(const DemoInstaller& installer, uint64_t offset, size_t length,
                       std::string* buffer) {
  static const std::string kPad = "#" + std::string(kPadLine - 2, '.') + "\n";
  const std::string script = Script(installer.version);
  buffer->clear();
  buffer->reserve(length);
  // Each pass appends either the rest of the script inside the range or the rest of one padding
  // line, until exactly `length` bytes are there. It does not check against DemoInstallerSize, so
  // callers keep the range inside it, as Md5Hex does.
  while (buffer->size() < length) {
    const uint64_t at = offset + buffer->size();
    const size_t left = length - buffer->size();
    if (at < script.size()) {
      const size_t from = static_cast<size_t>(at);
      buffer->append(script, from, std::min(left, script.size() - from));
    } else {
      // This is the column within the repeating 64-byte pad. For a 700-byte script and at = 730
      // the column is 30, and up to 34 bytes finish that line.
      const size_t column = static_cast<size_t>((at - script.size()) % kPadLine);
      buffer->append(kPad, column, std::min(left, kPadLine - column));
    }
  }
}

std::string DemoInstallerChecksum(const DemoInstaller& installer) {
  // "wrong" hashes the installer followed by extra text, giving a well-formed MD5 that does not
  // match the served bytes.
  if (installer.checksum == "empty") return {};
  return Md5Hex(installer, installer.checksum == "wrong" ? "not the installer" : "");
}

}  // namespace veltrano::sim
