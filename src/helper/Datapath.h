// The datapath process and its adapter "ZORVIK". Until the datapath brings up its own interface,
// the helper makes the adapter as a TUN device that it holds open: the device goes away with the
// descriptor, so even a killed helper leaves no adapter behind. The datapath process is our
// child and gets SIGTERM when the helper dies.
#pragma once

#include <sys/types.h>

#include <string>

#include "helper/HelperOptions.h"
#include "helper/MadeState.h"
#include "helper/PeerCheck.h"
#include "platform/HResults.h"

namespace veltrano::helper {

class Datapath {
 public:
  Datapath(const HelperOptions& options, MadeState& made);
  ~Datapath();

  // Makes the adapter (unless it exists or the datapath makes its own), starts the datapath
  // process, tells it to run, and hands its socket to the caller. `message` explains a failure.
  platform::HResult Start(const PeerIdentity& caller, std::string& message);
  // The datapath process ended and the adapter closed. Idempotent.
  void Stop();
  // A datapath of an earlier run of the helper, found in the record, is ended.
  void EndOrphan();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Forget(pid_t pid);

 private:
  bool MakeAdapter(std::string& message);
  void CloseAdapter();
  bool Spawn(std::string& message);

  const HelperOptions& options_;
  MadeState& made_;
  int tun_fd_ = -1;
  pid_t pid_ = 0;
};

}  // namespace veltrano::helper
