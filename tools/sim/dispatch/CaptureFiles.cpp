/*
 * Builds small placeholder pcap files and writes them where the real datapath components keep
 * their captures. CaptureBytes assembles a pcap global header and one record holding a single
 * padded Ethernet frame whose payload carries the capture's name. WriteCaptures picks which sets
 * to write from its two switches, creating the nested engine folder first, and stops at the first
 * failure.
 */
#include "CaptureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zorvik_dispatch {

namespace {

// Little-endian. For example, 65535 is written as FF FF 00 00, lowest byte first.
void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  // O_TRUNC replaces an earlier capture. O_NOFOLLOW refuses a symbolic link at the file's own
  // name. Mode 0600 applies only when the file is newly created.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A short write counts as a failure, the same as an error.
  bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ok = close(fd) == 0 && ok;
  // errno comes from whichever call failed last; the file may be left partly written.
  if (!ok && error) *error = path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

std::string CaptureBytes(const std::string& name) {
  std::string out;
  Put32(out, 0xA1B2C3D4);  // pcap, microseconds
  Put16(out, 2);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 65535);
  Put32(out, 1);  // Ethernet
  // One broadcast frame whose payload names the capture.
  std::string frame(12, '\xFF');
  frame.replace(6, 6, "\x02\x00\x00\x00\x00\x01", 6);
  frame += "\x88\xB5";  // local experimental EtherType
  frame += "zorvik-dispatch capture " + name;
  // Pads to the Ethernet minimum without FCS. "lan0.pcap" gives 14 header bytes + 24 prefix bytes
  // + 9 name bytes = 47, which is padded to 60.
  if (frame.size() < 60) frame.resize(60, '\0');
  Put32(out, 1700000000);
  Put32(out, 0);
  // The captured and original lengths are equal, because the whole frame is stored.
  Put32(out, static_cast<uint32_t>(frame.size()));
  Put32(out, static_cast<uint32_t>(frame.size()));
  return out + frame;
}

bool WriteCaptures(const std::string& folder, bool norda, bool datapath, std::string* error) {
  if (norda) {
    std::string path = folder;
    for (const char* part : {"/norda", "/log", "/0"}) {
      path += part;
      // Creates one level at a time, so only the folder itself must already exist. An existing
      // entry is accepted here; if it is not a folder, the file writes below fail instead.
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
      }
    }
    for (const char* name : {"lan0.pcap", "lan1.pcap", "wan0.pcap", "wan1.pcap"})
      if (!WriteFile(path + "/" + name, CaptureBytes(name), error)) return false;
  }
  // With both switches off nothing is written and the result is true. Files written before a
  // failure stay in place.
  if (datapath) {
    for (const char* name : {"dplan0.pcap", "dplan1.pcap", "dpwan0.pcap", "dpwan1.pcap"})
      if (!WriteFile(folder + "/" + name, CaptureBytes(name), error)) return false;
  }
  return true;
}

}  // namespace zorvik_dispatch
