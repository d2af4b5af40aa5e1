/*
 * Holds an in-memory machine registry as keys, each a map from value names to a 32-bit number or a
 * string, with both the key path and the value name lower-cased and the path normalised, so every
 * lookup ignores case and stray backslashes. The setters and the file loader write into this map
 * under the mutex, and the two readers report a miss or a wrong kind as a step plus an error code.
 * The file lines take the form path|name|kind|data, and the file is named by an environment
 * variable.
 */
#include "platform/standin/StandinMachineRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace veltrano::platform {

namespace {

// Accepts decimal, or hex after a 0x or 0X prefix. A bare "0x" is read as decimal and fails on the
// 'x'.
bool ParseDword(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  int base = 10;
  std::string digits = text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  }
  // Eight hex digits always fit in 32 bits. Ten decimal digits can still overflow, so the check
  // further down catches that case.
  if (digits.empty() || digits.size() > (base == 16 ? 8u : 10u)) return false;
  uint64_t result = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // For example, "4294967296" passes the length cap but exceeds 0xFFFFFFFF and is rejected. Ten
  // digits cannot overflow the 64-bit accumulator.
  if (result > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(result);
  return true;
}

}  // namespace

// Only ASCII letters are lowered. Paths and names go through this both when stored and when looked
// up, so the two sides match.
std::string StandinMachineRegistry::Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Callers name keys relative to HKEY_LOCAL_MACHINE; the file names them with the hive.
// Separators are single backslashes, without one at either end.
std::string StandinMachineRegistry::NormalisePath(const std::string& path) {
  std::string lower = Lower(path);
  // Only one hive prefix is stripped. For example, "HKLM\\Software\\\\X\\" becomes "software\\x".
  for (const char* hive : {"hklm\\", "hkey_local_machine\\"}) {
    std::string prefix = hive;
    if (lower.rfind(prefix, 0) == 0) {
      lower.erase(0, prefix.size());
      break;
    }
  }
  std::string result;
  for (char c : lower) {
    // Drops a leading backslash and collapses runs of them into one.
    if (c == '\\' && (result.empty() || result.back() == '\\')) continue;
    result += c;
  }
  while (!result.empty() && result.back() == '\\') result.pop_back();
  return result;
}

// The caller must hold mutex_. A missing key reports the Open step and a missing value the Query
// step, both as file-not-found.
const StandinMachineRegistry::Value* StandinMachineRegistry::FindLocked(
    const std::string& path, const std::string& name, RegistryError* error) const {
  auto key = keys_.find(NormalisePath(path));
  if (key == keys_.end()) {
    if (error) *error = {RegistryStep::Open, kErrorFileNotFound};
    return nullptr;
  }
  auto value = key->second.find(Lower(name));
  if (value == key->second.end()) {
    if (error) *error = {RegistryStep::Query, kErrorFileNotFound};
    return nullptr;
  }
  return &value->second;
}

std::optional<uint32_t> StandinMachineRegistry::ReadDword(const std::string& path,
                                                          const std::string& name,
                                                          RegistryError* error) {
  std::lock_guard lock(mutex_);
  const Value* value = FindLocked(path, name, error);
  if (!value) return std::nullopt;
  if (const uint32_t* dword = std::get_if<uint32_t>(value)) {
    // A successful read clears any earlier error.
    if (error) *error = {};
    return *dword;
  }
  // The value exists but holds the other kind.
  if (error) *error = {RegistryStep::Query, kErrorUnsupportedType};
  return std::nullopt;
}

std::optional<std::string> StandinMachineRegistry::ReadString(const std::string& path,
                                                              const std::string& name,
                                                              RegistryError* error) {
  std::lock_guard lock(mutex_);
  const Value* value = FindLocked(path, name, error);
  if (!value) return std::nullopt;
  if (const std::string* text = std::get_if<std::string>(value)) {
    if (error) *error = {};
    return *text;
  }
  if (error) *error = {RegistryStep::Query, kErrorUnsupportedType};
  return std::nullopt;
}

uint32_t StandinMachineRegistry::WriteDword(const std::string& path, const std::string& name,
                                            uint32_t value) {
  SetDword(path, name, value);
  // Always reports success.
  return 0;
}

void StandinMachineRegistry::SetDword(const std::string& path, const std::string& name,
                                      uint32_t value) {
  std::lock_guard lock(mutex_);
  // operator[] creates the key if needed and replaces a value of either kind.
  keys_[NormalisePath(path)][Lower(name)] = value;
}

void StandinMachineRegistry::SetString(const std::string& path, const std::string& name,
                                       const std::string& value) {
  std::lock_guard lock(mutex_);
  keys_[NormalisePath(path)][Lower(name)] = value;
}

void StandinMachineRegistry::CreateKey(const std::string& path) {
  std::lock_guard lock(mutex_);
  // An empty key makes the Open step succeed while any Query still fails.
  keys_[NormalisePath(path)];
}

void StandinMachineRegistry::RemoveValue(const std::string& path, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto key = keys_.find(NormalisePath(path));
  // An absent key or value is a no-op. A key emptied by removing its last value stays in place.
  if (key != keys_.end()) key->second.erase(Lower(name));
}

void StandinMachineRegistry::Clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

bool StandinMachineRegistry::LoadFile(const std::string& file, size_t* bad_lines,
                                      std::string* problem) {
  if (bad_lines) *bad_lines = 0;
  std::ifstream in(file);
  if (!in) {
    if (problem) *problem = "cannot read " + file;
    return false;
  }
  std::string line;
  size_t number = 0;
  size_t bad = 0;
  auto reject = [&](const std::string& why) {
    // Only the first bad line is described. Later ones are just counted.
    if (bad == 0 && problem) *problem = "line " + std::to_string(number) + ": " + why;
    ++bad;
  };
  while (std::getline(in, line)) {
    ++number;
    // Tolerates files with CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // path|name|kind|data - the data keeps any further bars.
    size_t bar1 = line.find('|');
    size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    size_t bar3 = bar2 == std::string::npos ? bar2 : line.find('|', bar2 + 1);
    if (bar3 == std::string::npos) {
      reject("expected path|name|kind|data");
      continue;
    }
    std::string path = line.substr(0, bar1);
    std::string name = line.substr(bar1 + 1, bar2 - bar1 - 1);
    std::string kind = Lower(line.substr(bar2 + 1, bar3 - bar2 - 1));
    std::string data = line.substr(bar3 + 1);
    std::string lower_path = Lower(path);
    // Unlike callers, file lines must name the hive explicitly.
    if (lower_path.rfind("hklm\\", 0) != 0 && lower_path.rfind("hkey_local_machine\\", 0) != 0) {
      reject("the path must start with HKLM\\");
      continue;
    }
    // For example, "HKLM\\" alone normalises to an empty path.
    if (NormalisePath(path).empty()) {
      reject("empty key path");
      continue;
    }
    if (kind == "dword") {
      uint32_t value = 0;
      if (!ParseDword(data, value)) {
        reject("not a 32-bit number: " + data);
        continue;
      }
      // Loading merges into the existing contents rather than replacing them.
      SetDword(path, name, value);
    } else if (kind == "sz") {
      SetString(path, name, data);
    } else {
      reject("unknown kind " + kind + " (dword or sz)");
    }
  }
  if (bad_lines) *bad_lines = bad;
  // Returns true even when lines were skipped. It fails only when the file cannot be opened.
  return true;
}

void StandinMachineRegistry::LoadFromEnvironment() {
  const char* file = std::getenv(kEnvironmentVariable);
  // An unset or empty variable leaves the registry untouched.
  if (!file || !*file) return;
  size_t bad_lines = 0;
  std::string problem;
  if (!LoadFile(file, &bad_lines, &problem)) {
    std::fprintf(stderr, "veltrano: %s: %s\n", kEnvironmentVariable, problem.c_str());
  } else if (bad_lines > 0) {
    std::fprintf(stderr, "veltrano: %s: %zu line(s) skipped, first at %s\n", kEnvironmentVariable,
                 bad_lines, problem.c_str());
  }
}

}  // namespace veltrano::platform
