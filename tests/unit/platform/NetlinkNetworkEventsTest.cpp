// The netlink address watch and connectivity subscription against the real kernel. A real change
// needs CAP_NET_ADMIN (a /32 address on the loopback interface, removed again); without it that
// part is skipped with the reason.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/NetlinkNetworkEvents.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

constexpr char kTestAddress[] = "127.77.0.1";

// Adds or removes `address`/32 on "lo"; 0 or the errno the kernel answered.
int ChangeLoopbackAddress(bool add, const char* address = kTestAddress) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  struct {
    nlmsghdr header;
    ifaddrmsg address;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  request.address.ifa_family = AF_INET;
  request.address.ifa_prefixlen = 32;
  request.address.ifa_index = if_nametoindex("lo");
  in_addr value{};
  inet_pton(AF_INET, address, &value);
  for (unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(sizeof(value));
    std::memcpy(RTA_DATA(attribute), &value, sizeof(value));
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = 0;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    result = errno;
  } else {
    alignas(nlmsghdr) char answer[4096];
    ssize_t n = recv(fd, answer, sizeof(answer), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    if (n < 0) {
      result = errno;
    } else if (header->nlmsg_type == NLMSG_ERROR) {
      result = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(header))->error;
    }
  }
  close(fd);
  return result;
}

TEST(NetlinkNetworkEventsTest, WatchArmsAndWaitRunsOutWithoutAChange) {
  NetlinkNetworkEvents events;
  auto watch = events.WatchAddresses();
  EXPECT_FALSE(watch->Pending());
  EXPECT_FALSE(watch->Wait(20ms));  // nothing armed
  // Other programs (and the test beside this one) may change addresses meanwhile: a quiet
  // window of 200 ms must turn up among a few, and in it the wait runs out.
  bool ran_out = false;
  for (int attempt = 0; attempt < 10 && !ran_out; ++attempt) {
    ASSERT_TRUE(watch->Request());
    EXPECT_TRUE(watch->Pending());
    const auto start = std::chrono::steady_clock::now();
    if (!watch->Wait(200ms)) {
      ran_out = true;
      EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
      EXPECT_TRUE(watch->Pending());
    }
  }
  EXPECT_TRUE(ran_out);
  watch->Cancel();
  EXPECT_FALSE(watch->Pending());
  EXPECT_FALSE(watch->Wait(2s));  // returns at once: nothing armed

  // A subscription without changes ends promptly.
  auto subscription = events.OnConnectivityChanged([] {});
  ASSERT_NE(subscription, nullptr);
  subscription.reset();
}

TEST(NetlinkNetworkEventsTest, RealAddressChangeFiresTheWatchAndTheConnectivityHandler) {
  NetlinkNetworkEvents events;
  auto watch = events.WatchAddresses();
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  auto subscription = events.OnConnectivityChanged([&] {
    std::lock_guard lock(mutex);
    ++calls;
    cv.notify_all();
  });
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(watch->Request());

  ChangeLoopbackAddress(false);  // a leftover of an interrupted run
  ASSERT_TRUE(watch->Request());
  int error = ChangeLoopbackAddress(true);
  if (error == EPERM || error == EACCES)
    GTEST_SKIP() << "cannot add an address (no CAP_NET_ADMIN): " << std::strerror(error);
  ASSERT_EQ(error, 0) << std::strerror(error);

  EXPECT_TRUE(watch->Wait(3s));
  EXPECT_FALSE(watch->Pending());  // used up
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 3s, [&] { return calls >= 1; }));
    EXPECT_EQ(calls, 1);  // the burst is reported once
  }

  // A change while nothing is armed does not fire the next arming.
  ASSERT_EQ(ChangeLoopbackAddress(false), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(watch->Request());
  EXPECT_FALSE(watch->Wait(200ms));
}

// Address changes every 100 ms never leave the 300 ms quiet time the connectivity handler waits
// for; it must be called all the same, within the settle bound, while the changes go on. The
// changes happen in a network namespace of their own, so the tests beside this one see none.
TEST(NetlinkNetworkEventsTest, ChangesThatNeverPauseAreStillReported) {
  int setup_error = 0;
  bool called_in_time = false;
  std::chrono::milliseconds called_after{-1};
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      setup_error = errno;
      return;
    }
    NetlinkNetworkEvents events;
    std::atomic<bool> called{false};
    auto subscription = events.OnConnectivityChanged([&] { called = true; });
    if (!subscription) {
      setup_error = -1;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto stop = start + NetlinkNetworkEvents::kMaxSettle + 3s;
    bool present = false;
    while (std::chrono::steady_clock::now() < stop && !called) {
      present = !present;
      if (int error = ChangeLoopbackAddress(present, "127.77.0.2"); error != 0) {
        setup_error = error;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    called_in_time = called;
    called_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }).join();
  if (setup_error == EPERM || setup_error == EACCES)
    GTEST_SKIP() << "no network namespace or address of its own: " << std::strerror(setup_error);
  ASSERT_EQ(setup_error, 0);
  EXPECT_TRUE(called_in_time) << "the handler waited for the changes to stop";
  EXPECT_LT(called_after, NetlinkNetworkEvents::kMaxSettle + 2s);
}

}  // namespace
}  // namespace veltrano::platform
