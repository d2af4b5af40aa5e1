// The kernel's IPv4 routing tables through rtnetlink: what the helper daemon and the datapath
// process need to make, find and remove routes and to look after the adapter's link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace veltrano::platform {

// Routes the project makes carry this protocol number, so nothing else's route is ever removed
// as ours ("ip route" shows it as "proto 90").
inline constexpr uint8_t kZorvikRouteProtocol = 90;

struct Ipv4Prefix {
  uint32_t address = 0;  // host byte order
  uint8_t length = 32;
  bool operator==(const Ipv4Prefix&) const = default;
};

// "a.b.c.d" (a host, /32) or "a.b.c.d/n" with four decimal parts of 0-255 and n of 0-32. The
// address is reduced to its network ("10.1.2.3/8" is 10.0.0.0/8), as the kernel keeps it.
std::optional<Ipv4Prefix> ParseIPv4Prefix(const std::string& text);
// "a.b.c.d/n".
std::string FormatIPv4Prefix(const Ipv4Prefix& prefix);
std::string FormatIPv4(uint32_t address);

// A comma-separated list of prefixes (blanks around items and empty items skipped); nullopt when
// any item is not one.
std::optional<std::vector<Ipv4Prefix>> ParseIPv4List(const std::string& list);

struct Ipv4Route {
  Ipv4Prefix destination;
  uint32_t gateway = 0;  // host byte order; 0: on the link
  int ifindex = 0;
  uint32_t table = 254;  // RT_TABLE_MAIN
  uint8_t protocol = kZorvikRouteProtocol;
  uint8_t type = 1;  // RTN_UNICAST
  uint32_t priority = 0;
};

struct LinkCounters {
  uint64_t tx_bytes = 0;
  uint64_t rx_bytes = 0;
  uint64_t tx_packets = 0;
  uint64_t rx_packets = 0;
};

class RouteTable {
 public:
  RouteTable();
  ~RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  // 0 when the netlink socket opened, else its errno value.
  int status() const { return status_; }

  // 0, or the kernel's errno value (EEXIST: the same destination is already routed there).
  int AddRoute(const Ipv4Route& route);
  // Removes the route to `route.destination` of `route.table` that matches the protocol, and
  // the gateway and link where they are not 0. 0, or ESRCH when there is none.
  int DeleteRoute(const Ipv4Route& route);
  // The unicast IPv4 routes of one table (0: every table). 0 or errno.
  int ListRoutes(uint32_t table, std::vector<Ipv4Route>& routes);
  // The main table's default route with the lowest metric whose link is not `except_ifindex`.
  std::optional<Ipv4Route> DefaultRoute(int except_ifindex);

  // 0 when there is no link of that name.
  static int LinkIndex(const std::string& name);
  int SetLinkUp(int ifindex);
  int DeleteLink(int ifindex);
  // Gives the link the IPv4 address `address` (host byte order) with `prefix_length`. 0 or errno
  // (EEXIST: it has it already).
  int AddAddress(int ifindex, uint32_t address, uint8_t prefix_length);
  // The link's counters as the kernel keeps them. 0 or errno (ENODEV: no such link).
  int ReadLinkCounters(int ifindex, LinkCounters& counters);

 private:
  // Gives each answer of the request to `read` until it returns a result, the kernel
  // acknowledges (0) or refuses (its errno), or a dump ends (0).
  using AnswerReader = std::function<std::optional<int>(const nlmsghdr*)>;
  int Exchange(void* message, uint32_t length, const AnswerReader& read);
  // Sends one request and waits for the kernel's acknowledgement.
  int Transact(void* message, uint32_t length);

  int fd_ = -1;
  int status_ = 0;
  uint32_t sequence_ = 0;
};

}  // namespace veltrano::platform
