// One running copy of the program per user, and the hand-over from a second copy to it: the
// second copy passes its command line (a browser redirect, or an empty text that asks the running
// copy to come to the front) and ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace veltrano::platform {

class InstanceChannel {
 public:
  // Longest text a second copy may hand over.
  static constexpr size_t kMaxMessageBytes = 8192;

  enum class ListenResult {
    kListening,         // this is the running copy now
    kOtherCopyRunning,  // another copy of this user already listens: this one is the second copy
    kFailed,            // the channel could not be set up; `error` says why
  };

  // Runs on the channel's own thread, one text at a time. The answer (true: taken) goes back to
  // the second copy.
  using Handler = std::function<bool(const std::string& text)>;

  virtual ~InstanceChannel() = default;

  // Makes this process the running copy. The handler is called until StopListening.
  virtual ListenResult Listen(Handler handler, std::string* error = nullptr) = 0;
  // Stops listening and frees the channel for a later copy; waits for a running handler.
  virtual void StopListening() = 0;

  // From a second copy: hands `text` to the running copy. True when the running copy took it;
  // false when none runs, it refused the text, or the hand-over failed (`error` says which).
  virtual bool SendToRunning(const std::string& text, std::string* error = nullptr) = 0;
};

}  // namespace veltrano::platform
