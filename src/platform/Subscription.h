// A running delivery of system events to a handler; destroying it stops the delivery and waits
// until no handler call is in progress.
#pragma once

namespace veltrano::platform {

class Subscription {
 public:
  virtual ~Subscription() = default;
};

}  // namespace veltrano::platform
