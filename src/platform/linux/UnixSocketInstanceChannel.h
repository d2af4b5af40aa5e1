// Single instance and hand-over on Linux: a Unix-domain socket of the user's own, by default
// "$XDG_RUNTIME_DIR/ZORVIK.sock" (or the same name in the user's private data directory when the
// runtime folder is missing or not private). Both ends check with SO_PEERCRED that the
// other end runs as the same user; a text is at most kMaxMessageBytes and is never written to disk.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/InstanceChannel.h"

namespace veltrano::platform {

class UnixSocketInstanceChannel : public InstanceChannel {
 public:
  static constexpr char kSocketName[] = "ZORVIK.sock";

  // `folder` empty: chosen from the environment at each use, as described above.
  explicit UnixSocketInstanceChannel(std::string folder = {});
  ~UnixSocketInstanceChannel() override;
  UnixSocketInstanceChannel(const UnixSocketInstanceChannel&) = delete;
  UnixSocketInstanceChannel& operator=(const UnixSocketInstanceChannel&) = delete;

  ListenResult Listen(Handler handler, std::string* error = nullptr) override;
  void StopListening() override;
  bool SendToRunning(const std::string& text, std::string* error = nullptr) override;

  // The socket's path; empty (with `error`) when no private folder is available. `create` makes
  // the fallback folder when it is missing.
  std::string SocketPath(bool create, std::string* error = nullptr) const;

 private:
  void Serve();
  void ServeOne(int fd);

  std::string folder_;
  std::mutex mutex_;  // Listen / StopListening
  Handler handler_;
  int listen_fd_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::thread thread_;
  std::string bound_path_;
  dev_t bound_dev_ = 0;
  ino_t bound_ino_ = 0;
};

}  // namespace veltrano::platform
