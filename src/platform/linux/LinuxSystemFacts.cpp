/*
 * Gathers machine facts. Firmware fields, the machine id and the wireless check read files under
 * root_; the host name and IPv4 addresses come from libc. An empty root_ gives the real paths,
 * such as "/sys/class/dmi/id/...", and another root lets a prepared tree stand in.
 */
#include "platform/linux/LinuxSystemFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace veltrano::platform {

namespace {

// Sysfs attributes are small; anything longer is not a value we want.
constexpr std::streamsize kMaxFieldBytes = 4096;

// Text that is all whitespace becomes empty.
std::string Trim(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Reads at most 4096 bytes. A missing file gives an empty string, and the value ends at the first
// NUL.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data(static_cast<size_t>(kMaxFieldBytes), '\0');
  in.read(data.data(), kMaxFieldBytes);
  data.resize(static_cast<size_t>(in.gcount()));
  // A NUL ends the value (some firmware pads fields with them).
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return data;
}

// Only lowercase letters and '_' are allowed, so "product_name" passes but "../x" cannot leave the
// dmi folder.
bool IsFieldName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// The kernel hands addresses over in network order: the first octet is the first byte in
// memory. The tables of this program keep the first octet in the lowest byte.
uint32_t FirstOctetLowest(const sockaddr* address) {
  // A null address, such as an absent netmask, or a non-IPv4 address gives 0.
  if (!address || address->sa_family != AF_INET) return 0;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

LinuxSystemFacts::LinuxSystemFacts(std::string root) : root_(std::move(root)) {}

std::string LinuxSystemFacts::FirmwareField(const std::string& name) {
  if (!IsFieldName(name)) return {};
  return Trim(ReadSmallFile(root_ + "/sys/class/dmi/id/" + name));
}

std::string LinuxSystemFacts::MachineId() {
  std::string id = Trim(ReadSmallFile(root_ + "/etc/machine-id"));
  // The id must be exactly 32 characters after trimming, and each must be a hex digit.
  if (id.size() != 32) return {};
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (!std::isxdigit(c)) return {};
    // Dashes go before indexes 8, 12, 16 and 20. For example, "0123456789abcdef0123456789abcdef"
    // becomes "01234567-89AB-CDEF-0123-456789ABCDEF".
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += static_cast<char>(std::toupper(c));
  }
  return text;
}

std::string LinuxSystemFacts::HostName() {
  char buffer[257] = {};
  // One byte is held back and set to NUL, since a truncated name may come back without a
  // terminator.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

std::optional<std::vector<Ipv4Entry>> LinuxSystemFacts::Ipv4Addresses(uint32_t* error) {
  if (error) *error = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return std::nullopt;
  }
  std::vector<Ipv4Entry> entries;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // Entries without an address, and non-IPv4 families (IPv6, link-level), are skipped.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Entry entry;
    entry.address = FirstOctetLowest(it->ifa_addr);
    entry.mask = FirstOctetLowest(it->ifa_netmask);
    if (it->ifa_name) {
      entry.interface_name = it->ifa_name;
      // if_nametoindex gives 0 when the interface has already gone.
      entry.interface_index = if_nametoindex(it->ifa_name);
    }
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return entries;
}

std::optional<bool> LinuxSystemFacts::HasWirelessInterface(uint32_t* error) {
  namespace fs = std::filesystem;
  if (error) *error = 0;
  std::error_code ec;
  fs::directory_iterator it(root_ + "/sys/class/net", ec);
  if (ec) {
    if (error) *error = static_cast<uint32_t>(ec.value());
    return std::nullopt;
  }
  // Stepping with an error code stops the loop on a failed step, which is then reported below
  // instead of throwing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& interface = it->path();
    std::error_code probe;
    // Either a "wireless" or a "phy80211" entry marks an interface as wireless. A probe error
    // counts as absent.
    if (fs::exists(interface / "wireless", probe) || fs::exists(interface / "phy80211", probe)) {
      return true;
    }
  }
  if (ec) {
    if (error) *error = static_cast<uint32_t>(ec.value());
    return std::nullopt;
  }
  return false;
}

}  // namespace veltrano::platform
