/*
 * Watches the kernel's routing netlink for interface and address changes. OpenNetlink makes a
 * non-blocking socket subscribed to multicast groups, and Drain empties it, classing what it read
 * against a type filter. The address watch opens its socket on the first Request, discards what
 * was queued before arming, and lets Wait poll until a matching message arrives. The connectivity
 * subscription blocks on its socket in its own thread, merges a burst of changes within the
 * kSettle and kMaxSettle bounds, and stops when its destructor writes to the wake eventfd.
 */
#include "platform/linux/NetlinkNetworkEvents.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace veltrano::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A routing netlink socket subscribed to `groups`; -1 on failure.
int OpenNetlink(uint32_t groups) {
  // The socket is non-blocking, so Drain can read until EAGAIN without hanging. `groups` is the
  // bitmask of multicast groups whose messages are delivered.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

enum class ReadResult { kNothing, kOther, kMatch };

// Reads every queued message. kMatch when one is of a type `wanted` accepts; a lost message
// (the socket's buffer overflowed) counts as a match, since it may have been one.
template <class Wanted>
ReadResult Drain(int fd, Wanted wanted) {
  ReadResult result = ReadResult::kNothing;
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // ENOBUFS means the kernel dropped messages, yet the socket remains usable, so reading goes
      // on.
      if (errno == ENOBUFS) {
        result = ReadResult::kMatch;
        continue;
      }
      return result;  // EAGAIN: nothing more queued
    }
    if (n == 0) return result;
    // kOther means something arrived but nothing matched, for example only RTM_NEWLINK under
    // IsAddressChange.
    if (result == ReadResult::kNothing) result = ReadResult::kOther;
    int length = static_cast<int>(n);
    // One datagram can hold several messages; NLMSG_OK stops at the first header that does not fit
    // in the bytes left.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (wanted(header->nlmsg_type)) result = ReadResult::kMatch;
    }
  }
}

bool IsAddressChange(uint16_t type) { return type == RTM_NEWADDR || type == RTM_DELADDR; }

bool IsConnectivityChange(uint16_t type) {
  return type == RTM_NEWADDR || type == RTM_DELADDR || type == RTM_NEWLINK || type == RTM_DELLINK;
}

class NetlinkAddressWatch : public AddressChangeWatch {
 public:
  ~NetlinkAddressWatch() override {
    if (fd_ >= 0) close(fd_);
  }

  bool Request() override {
    if (fd_ < 0) fd_ = OpenNetlink(RTMGRP_IPV4_IFADDR);
    if (fd_ < 0) return false;
    // Only changes after arming count.
    if (!armed_) Drain(fd_, IsAddressChange);
    armed_ = true;
    return true;
  }

  bool Wait(std::chrono::milliseconds timeout) override {
    if (!armed_ || fd_ < 0) return false;
    const auto end = SteadyClock::now() + timeout;
    while (true) {
      // A match disarms the watch, so the next Wait needs a new Request. A timeout leaves it armed
      // and Pending true.
      if (Drain(fd_, IsAddressChange) == ReadResult::kMatch) {
        armed_ = false;
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // left is truncated to whole milliseconds, so the extra 1 ms keeps poll from returning just
      // before the deadline: 1.7 ms left becomes 1 ms, then a 2 ms poll.
      int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (r < 0 && errno != EINTR) return false;
    }
  }

  bool Pending() const override { return armed_; }

  void Cancel() override { armed_ = false; }

 private:
  int fd_ = -1;
  bool armed_ = false;
};

class ConnectivitySubscription : public Subscription {
 public:
  ConnectivitySubscription(int fd, int wake, std::function<void()> handler)
      : fd_(fd), wake_(wake), handler_(std::move(handler)) {
    // The thread starts in the constructor and only stops through the wake eventfd in the
    // destructor.
    thread_ = std::thread([this] { Run(); });
  }
  ~ConnectivitySubscription() override {
    uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof(one));
    (void)ignored;
    if (thread_.joinable()) thread_.join();
    close(fd_);
    close(wake_);
  }

 private:
  // Waits for the socket or the stop signal; false when stopped.
  bool WaitReadable(int timeout_ms, bool* readable) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = poll(p, 2, timeout_ms);
    if (r < 0 && errno != EINTR) return false;
    // A written eventfd means stop. An interrupted poll or a timeout returns true with readable
    // false.
    if (p[1].revents) return false;
    *readable = r > 0 && p[0].revents;
    return true;
  }

  void Run() {
    while (true) {
      bool readable = false;
      if (!WaitReadable(-1, &readable)) return;
      if (!readable || Drain(fd_, IsConnectivityChange) != ReadResult::kMatch) continue;
      // Let the burst settle, then report it once; a burst that never settles is reported all
      // the same once the bound is reached.
      const auto deadline = SteadyClock::now() + NetlinkNetworkEvents::kMaxSettle;
      while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;
        // Each quiet gap of up to kSettle ends the burst. Messages at 0, 100 and 250 ms give one
        // handler call at about 550 ms. Messages every 100 ms without pause are cut off at the
        // 3000 ms deadline.
        const auto wait = std::min(left, NetlinkNetworkEvents::kSettle);
        if (!WaitReadable(static_cast<int>(wait.count()), &readable)) return;
        if (!readable) break;
        Drain(fd_, IsConnectivityChange);
      }
      handler_();
    }
  }

  int fd_;
  int wake_;
  std::function<void()> handler_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AddressChangeWatch> NetlinkNetworkEvents::WatchAddresses() {
  return std::make_unique<NetlinkAddressWatch>();
}

std::unique_ptr<Subscription> NetlinkNetworkEvents::OnConnectivityChanged(
    std::function<void()> handler) {
  int fd = OpenNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
  // No reason is given for the failure; the caller only sees null.
  if (fd < 0) return nullptr;
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ConnectivitySubscription>(fd, wake, std::move(handler));
}

}  // namespace veltrano::platform
