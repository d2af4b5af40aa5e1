/*
 * Builds the simulated Windows version and product type from a StandinWindowsConfig, either passed
 * in or parsed from environment text. Parse splits the text on ':' into a dotted version followed
 * by optional flag fields, and checks each number with ParseNumber. FromEnvironment falls back to
 * the default config whenever Parse rejects the text. Version and ProductType answer straight from
 * the stored config, or return nullopt when its fail flags are set.
 */
#include "platform/standin/StandinWindowsFacts.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace veltrano::platform {

namespace {

// Empty parts are kept: "a::b" gives "a", "", "b", and empty text gives one empty part. Callers
// can therefore always read element 0.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Decimal digits only, fitting in 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  // Ten digits is the most a 32-bit value needs, and the cap also keeps the running 64-bit value
  // far from overflow before the range check below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // A ten-digit value can still be too large: "4294967296" passes the length test but is refused
  // here.
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

StandinWindowsFacts::StandinWindowsFacts(StandinWindowsConfig config) : config_(config) {}

std::optional<StandinWindowsConfig> StandinWindowsFacts::Parse(const std::string& text) {
  std::vector<std::string> fields = Split(text, ':');
  std::vector<std::string> version = Split(fields[0], '.');
  // Exactly three dotted parts are required, so "10.0" and "10.0.19045.1" are both refused.
  if (version.size() != 3) return std::nullopt;
  StandinWindowsConfig config;
  auto major = ParseNumber(version[0]);
  auto minor = ParseNumber(version[1]);
  auto build = ParseNumber(version[2]);
  if (!major || !minor || !build) return std::nullopt;
  config.major = *major;
  config.minor = *minor;
  config.build = *build;
  bool seen_server = false;
  bool seen_product = false;
  // Each later field may be "server" or "product=N", and each only once. A repeated, unknown or
  // empty field, such as the one a trailing ':' leaves, rejects the whole text. For example,
  // "10.0.22631:server:product=7" gives 10.0.22631, not a workstation, product type 7. Parsing
  // never sets the fail flags.
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (field == "server" && !seen_server) {
      seen_server = true;
      config.workstation = false;
    } else if (field.rfind("product=", 0) == 0 && !seen_product) {
      auto product = ParseNumber(field.substr(8));
      if (!product) return std::nullopt;
      seen_product = true;
      config.product_type = *product;
    } else {
      return std::nullopt;
    }
  }
  return config;
}

StandinWindowsFacts StandinWindowsFacts::FromEnvironment() {
  const char* value = std::getenv(kEnvironmentVariable);
  // An empty value is treated like an unset one, and no note is printed.
  if (!value || !*value) return StandinWindowsFacts();
  auto config = Parse(value);
  if (!config) {
    std::fprintf(stderr,
                 "veltrano: %s=\"%s\" is not major.minor.build[:server][:product=N]; using "
                 "Windows 10.0.19045 workstation, product type 48\n",
                 kEnvironmentVariable, value);
    return StandinWindowsFacts();
  }
  return StandinWindowsFacts(*config);
}

std::optional<OsVersionInfo> StandinWindowsFacts::Version() {
  if (config_.fail_version) return std::nullopt;
  OsVersionInfo info;
  info.major = config_.major;
  info.minor = config_.minor;
  info.build = config_.build;
  info.workstation = config_.workstation;
  return info;
}

// The version argument is not consulted: the configured product type is returned whatever version
// is passed.
std::optional<uint32_t> StandinWindowsFacts::ProductType(const OsVersionInfo& version) {
  if (config_.fail_product_type) return std::nullopt;
  return config_.product_type;
}

}  // namespace veltrano::platform
