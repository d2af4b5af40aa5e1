// Answers of the dispatch process over its real socket: whatever a broken or hostile peer
// sends (short frames, lying lengths, no terminator), each request ends with a result, within
// its wait, and the status text it yields is parsed safely.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FuzzWorld.h"
#include "engine/DatapathCounters.h"
#include "engine/DispatchPipe.h"

using namespace veltrano;

namespace {

int g_listener = -1;
std::string g_path;

// The peer: takes one connection, reads the request frame, answers with the input, closes.
void Answer(const std::string& bytes) {
  const int fd = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  unsigned char head[8];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = read(fd, head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof head) {
    uint32_t total = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
    char text[DispatchPipe::kMessageSize];
    for (size_t left = total > 8 ? total - 8 : 0; left > 0;) {
      ssize_t n = read(fd, text, std::min(left, sizeof text));
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  g_path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/fuzz-dispatch.sock";
  g_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, g_path.c_str(), sizeof address.sun_path - 1);
  if (g_listener < 0 ||
      bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(g_listener, 4) != 0) {
    std::perror("dispatch socket");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // A small wait and answer bound keep each input fast; the code paths are those of the
  // process's pipe.
  DispatchPipe pipe(g_path, std::chrono::milliseconds(200), 64 * 1024);
  std::thread peer(Answer, bytes);
  const auto start = std::chrono::steady_clock::now();
  int32_t result = 0;
  switch (data[0] % 3) {
    case 0: {
      std::string status;
      result = pipe.QueryStatus(status);
      if (result == 0) ParseDatapathCounters(status);
      fuzz::Require(result == 0 || status.empty(), "a failed request hands back no text");
      break;
    }
    case 1: {
      int32_t index = -1;
      result = pipe.GetHotspotIfIndex(index);
      // An answer that arrived but holds no number keeps the handle (the exchange was good).
      if (result == kDispatchInvalidData && pipe.IsOpen()) result = 0;
      break;
    }
    default:
      result = pipe.SetHotspotIfIndex(static_cast<int32_t>(size));
      break;
  }
  peer.join();
  fuzz::Require(result != 0 || pipe.IsOpen(), "a good exchange keeps the handle");
  fuzz::Require(result == 0 || !pipe.IsOpen(), "a failed exchange closes the handle");
  fuzz::Require(std::chrono::steady_clock::now() - start < std::chrono::seconds(2),
                "a request ends within its waits");
  return 0;
}
