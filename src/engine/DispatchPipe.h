// Client of the "dispatch" datapath process's pipe "\\.\pipe\dispatch_config_pipe", here a
// Unix-domain socket (platform/DispatchSocketPath.h). One handle per process, requests
// serialised by one lock, every wait bounded, the handle closed after any error and reopened
// by the next request.
//
// Framing, both ways: bytes 0-3 a 32-bit word (little-endian; the command in a request, the
// status in an answer), bytes 4-7 the total length including these 8 bytes, then the text. A
// request is composed in a zeroed 4096-byte buffer and its total length is written. An answer
// whose first byte is not 0 fails with -5048. Answers longer than the buffer grow it, up to
// kMaxAnswerSize (1 MiB): the status text of even a busy datapath is a few kilobytes, and a
// peer that announces more is not believed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace veltrano {

inline constexpr uint32_t kDispatchStatus = 0x00100200;      // "State:" and tunnel counter lines
inline constexpr uint32_t kDispatchStop = 0x001D0400;        // stop the datapath
inline constexpr uint32_t kDispatchSetHotspot = 0x001B0400;  // "ifindex=%d"
inline constexpr uint32_t kDispatchGetHotspot = 0x001C0400;  // "...=<index>\n"

// Results: 0, the dispatch's refusal, or the system code of what went wrong.
inline constexpr int32_t kDispatchErrorAnswer = -5048;    // first answer byte not 0
inline constexpr int32_t kDispatchNotFound = 2;           // nothing listens (ERROR_FILE_NOT_FOUND)
inline constexpr int32_t kDispatchAccessDenied = 5;       // socket folder or peer not trusted
inline constexpr int32_t kDispatchInvalidData = 13;       // malformed answer (ERROR_INVALID_DATA)
inline constexpr int32_t kDispatchInvalidParameter = 87;  // request text too long
inline constexpr int32_t kDispatchBrokenPipe = 109;       // the dispatch closed the connection
inline constexpr int32_t kDispatchBusy = 231;      // still busy after the wait (ERROR_PIPE_BUSY)
inline constexpr int32_t kDispatchMoreData = 234;  // answer over the bound (ERROR_MORE_DATA)
inline constexpr int32_t kDispatchTimeout = 258;   // a wait ran out (WAIT_TIMEOUT)

class DispatchPipe {
 public:
  static constexpr size_t kMessageSize = 4096;
  static constexpr size_t kMaxAnswerSize = 1024 * 1024;
  static constexpr std::chrono::milliseconds kWait{3000};

  // `socket_path` empty: the platform's dispatch socket, looked up at every open. `wait`
  // bounds the connect, the write and the read each.
  explicit DispatchPipe(std::string socket_path = {}, std::chrono::milliseconds wait = kWait,
                        size_t max_answer = kMaxAnswerSize);
  ~DispatchPipe();
  DispatchPipe(const DispatchPipe&) = delete;
  DispatchPipe& operator=(const DispatchPipe&) = delete;

  // 0 when the handle is open (already, or now).
  int32_t Open();
  void Close();
  bool IsOpen() const;

  // One exchange. 0 with the answer's text (up to its first NUL), or an error code; the handle
  // is closed after any error.
  int32_t Request(uint32_t command, const std::string& text, std::string& answer);

  // The four commands.
  int32_t QueryStatus(std::string& status_text);
  // The answer is read and not used.
  int32_t StopDatapath();
  // "ifindex=%d"; a negative index is sent as 0.
  int32_t SetHotspotIfIndex(int32_t index);
  // The number between the answer's first "=" and the next line feed; 13 when there is none.
  int32_t GetHotspotIfIndex(int32_t& index);

  // Points the handle elsewhere (empty: the platform's socket); an open handle is closed.
  void SetSocketPath(const std::string& socket_path);
  std::chrono::milliseconds wait() const { return wait_; }

 private:
  int32_t OpenLocked();
  void CloseLocked();
  int32_t ExchangeLocked(uint32_t command, const std::string& text, std::string& answer);

  mutable std::mutex mutex_;  // the pipe lock
  std::string socket_path_;
  const std::chrono::milliseconds wait_;
  const size_t max_answer_;
  int fd_ = -1;
};

// The process's pipe: platform socket, 3000 ms waits.
DispatchPipe& ProcessDispatchPipe();

}  // namespace veltrano
