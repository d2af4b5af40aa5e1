/*
 * Talks to the kernel over one NETLINK_ROUTE socket opened by the constructor. Each public method
 * builds a fixed-size Request, fills its header, its family-specific body and any rtattr
 * attributes, and passes it to Exchange. Exchange stamps a fresh sequence number, sends the
 * request and reads answers until that sequence's acknowledgement, error or end of dump. Answers
 * carrying data are decoded by a lambda the caller hands to Exchange, so ListRoutes and
 * ReadLinkCounters collect results while the other calls only wait for an ack. A failed
 * constructor leaves status_ set, and every later exchange returns it without sending. Alongside
 * sit pure helpers that parse and print IPv4 prefixes in host byte order.
 */
#include "platform/linux/RouteTable.h"

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrano::platform {

namespace {

// Room for attributes after the fixed header and body. The largest request built here is a route
// with five 4-byte attributes, which needs 5 × 8 = 40 bytes.
constexpr size_t kRequestSize = 512;

// One netlink request laid out as the kernel reads it: header, then the body for a route, link or
// address message, then attributes. The union lets one buffer serve all three kinds, and nlmsg_len
// says how much of it is sent.
struct Request {
  nlmsghdr header;
  union {
    rtmsg route;
    ifinfomsg link;
    ifaddrmsg address;
  };
  alignas(NLMSG_ALIGNTO) char attributes[kRequestSize];
};

// Appends one attribute at the current end of the message, rounded up to netlink alignment, then
// grows nlmsg_len by the aligned attribute size so the next attribute follows it. With a 4-byte
// value rta_len is 8 and nlmsg_len grows by 8. Callers keep the total within kRequestSize bytes of
// attributes.
void AddAttribute(Request& request, uint16_t type, const void* data, size_t size) {
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                              NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
  std::memcpy(RTA_DATA(attribute), data, size);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// The value is copied as given. Callers pass addresses through htonl first, while table, link
// index and priority stay in host order.
void AddU32(Request& request, uint16_t type, uint32_t value) {
  AddAttribute(request, type, &value, sizeof(value));
}

// NLMSG_OK without its signed and unsigned comparison.
bool MessageFits(const nlmsghdr* header, int left) {
  // Requires room for a whole header in what is left, a length of at least one header, and a
  // length not past the end of the received bytes. If any of these fails, the walk over the buffer
  // stops.
  return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<uint32_t>(left);
}

// Network mask for a prefix length: 24 gives 0xFFFFFF00 and 32 gives 0xFFFFFFFF. Length 0 is
// handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t Mask(uint8_t length) { return length == 0 ? 0 : ~uint32_t{0} << (32 - length); }

// The route message of `route`, with `type` and `flags`, attributes included.
void FillRoute(Request& request, uint16_t type, uint16_t flags, const Ipv4Route& route) {
  // Zeroing first leaves every unset header and body field at 0 and the attribute area clear.
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = route.destination.length;
  // rtm_table holds only 8 bits. A table of 256 or more is sent as RT_TABLE_UNSPEC plus a 32-bit
  // RTA_TABLE attribute, so table 1000 travels only in the attribute.
  request.route.rtm_table = route.table < 256 ? static_cast<uint8_t>(route.table) : RT_TABLE_UNSPEC;
  request.route.rtm_protocol = route.protocol;
  // A gateway gives the route universe scope; without one the destination is treated as directly
  // on the link.
  request.route.rtm_scope = route.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  request.route.rtm_type = route.type;
  if (route.table >= 256) AddU32(request, RTA_TABLE, route.table);
  // RTA_DST is always added, even for the default route, whose prefix length of 0 covers every
  // address.
  AddU32(request, RTA_DST, htonl(route.destination.address));
  // A gateway, link index or priority of 0 means unset, and the attribute is left out of the
  // message.
  if (route.gateway) AddU32(request, RTA_GATEWAY, htonl(route.gateway));
  if (route.ifindex) AddU32(request, RTA_OIF, static_cast<uint32_t>(route.ifindex));
  if (route.priority) AddU32(request, RTA_PRIORITY, route.priority);
}

// Decodes one RTM_NEWROUTE answer; an answer that is not IPv4 gives nullopt. Each attribute is
// read as a 4-byte integer, and a shorter one leaves value at 0. An RTA_TABLE attribute replaces
// the 8-bit rtm_table, so tables above 255 come back whole.
std::optional<Ipv4Route> ReadRoute(const nlmsghdr* header) {
  const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
  if (message->rtm_family != AF_INET) return std::nullopt;
  Ipv4Route route;
  route.destination.length = message->rtm_dst_len;
  route.table = message->rtm_table;
  route.protocol = message->rtm_protocol;
  route.type = message->rtm_type;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    uint32_t value = 0;
    if (RTA_PAYLOAD(attribute) >= sizeof(value))
      std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
    switch (attribute->rta_type) {
      case RTA_DST:
        route.destination.address = ntohl(value);
        break;
      case RTA_GATEWAY:
        route.gateway = ntohl(value);
        break;
      case RTA_OIF:
        route.ifindex = static_cast<int>(value);
        break;
      case RTA_TABLE:
        route.table = value;
        break;
      case RTA_PRIORITY:
        route.priority = value;
        break;
    }
  }
  return route;
}

}  // namespace

std::optional<Ipv4Prefix> ParseIPv4Prefix(const std::string& text) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  uint32_t value = 0;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = address.find('.', start);
    const std::string part =
        address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const int number = std::stoi(part);
    // The ++parts > 4 test refuses a fifth part before it is shifted in. Fewer than four parts are
    // caught after the loop.
    if (number > 255 || ++parts > 4) return std::nullopt;
    value = (value << 8) | static_cast<uint32_t>(number);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  Ipv4Prefix prefix{value, 32};
  if (slash != std::string::npos) {
    const std::string length = text.substr(slash + 1);
    // At most two digits, so the stoi below cannot overflow; 33 to 99 are refused by the next
    // check.
    if (length.empty() || length.size() > 2 ||
        length.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const int bits = std::stoi(length);
    if (bits > 32) return std::nullopt;
    prefix.length = static_cast<uint8_t>(bits);
  }
  prefix.address &= Mask(prefix.length);
  return prefix;
}

std::string FormatIPv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string FormatIPv4Prefix(const Ipv4Prefix& prefix) {
  return FormatIPv4(prefix.address) + "/" + std::to_string(prefix.length);
}

// Splits on commas and trims spaces and tabs from each item. Blank items, as in "a,,b" or after a
// trailing comma, are dropped, and one bad item makes the whole result nullopt. An empty string
// gives an empty vector.
std::optional<std::vector<Ipv4Prefix>> ParseIPv4List(const std::string& list) {
  std::vector<Ipv4Prefix> prefixes;
  size_t start = 0;
  // The <= lets the loop reach the empty item after a trailing comma, where start equals the size.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Lists read from JSON arrays keep the blanks after their commas.
    const size_t first = item.find_first_not_of(" \t");
    item = first == std::string::npos
               ? std::string()
               : item.substr(first, item.find_last_not_of(" \t") - first + 1);
    if (!item.empty()) {
      auto prefix = ParseIPv4Prefix(item);
      if (!prefix) return std::nullopt;
      prefixes.push_back(*prefix);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return prefixes;
}

// A failure of socket or bind is kept in status_ instead of thrown. Exchange then refuses every
// request with that value.
RouteTable::RouteTable() {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) {
    status_ = errno;
    return;
  }
  // The kernel's answers never take long; a bound keeps a wedged socket from hanging a caller.
  timeval wait{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Binding with nl_pid 0 lets the kernel assign this socket's port id.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) status_ = errno;
}

RouteTable::~RouteTable() {
  if (fd_ >= 0) close(fd_);
}

// Each request gets the next sequence number, and answers carrying any other number are skipped.
// This way an answer left over from an earlier request is not taken for this one's.
int RouteTable::Exchange(void* message, uint32_t length, const AnswerReader& read) {
  if (status_) return status_;
  auto* header = static_cast<nlmsghdr*>(message);
  header->nlmsg_seq = ++sequence_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd_, message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
    return errno;
  // Reads up to 32 KiB per recv. A dump spread over several datagrams is read by the outer loop
  // until NLMSG_DONE arrives.
  alignas(nlmsghdr) char buffer[32768];
  while (true) {
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // With SO_RCVTIMEO set, a receive that waits 5 s fails with EAGAIN, which is reported as
    // ETIMEDOUT.
    if (n < 0) return errno == EAGAIN ? ETIMEDOUT : errno;
    int left = static_cast<int>(n);
    for (auto* answer = reinterpret_cast<nlmsghdr*>(buffer); MessageFits(answer, left);
         answer = NLMSG_NEXT(answer, left)) {
      if (answer->nlmsg_seq != sequence_) continue;
      if (answer->nlmsg_type == NLMSG_DONE) return 0;
      // nlmsgerr.error is a negative errno, or 0 for a plain acknowledgement, so negating it gives
      // 0 on success and, for example, EEXIST when the route already exists.
      if (answer->nlmsg_type == NLMSG_ERROR)
        return -static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
      // A reader that returns nullopt keeps the loop going; any value it returns ends the exchange
      // with that value.
      if (read)
        if (std::optional<int> done = read(answer)) return *done;
    }
  }
}

// Without a reader, data answers are ignored and only DONE, an error or an ack ends the call. Use
// it only for requests sent with NLM_F_ACK; otherwise it waits until the receive timeout.
int RouteTable::Transact(void* message, uint32_t length) { return Exchange(message, length, {}); }

int RouteTable::AddRoute(const Ipv4Route& route) {
  Request request;
  // NLM_F_EXCL turns an existing route with the same key into an EEXIST error instead of replacing
  // it.
  FillRoute(request, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route);
  return Transact(&request, request.header.nlmsg_len);
}

int RouteTable::DeleteRoute(const Ipv4Route& route) {
  Request request;
  FillRoute(request, RTM_DELROUTE, 0, route);
  // Deleting matches on what is given: scope and type stay open.
  request.route.rtm_scope = RT_SCOPE_NOWHERE;
  request.route.rtm_type = RTN_UNSPEC;
  return Transact(&request, request.header.nlmsg_len);
}

// The dump returns the IPv4 routes of every table. The table filter and the unicast filter are
// applied here to each decoded answer. routes is cleared first, so after an error it holds
// whatever arrived before the failure.
int RouteTable::ListRoutes(uint32_t table, std::vector<Ipv4Route>& routes) {
  routes.clear();
  Request request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  // The request carries no NLM_F_ACK because a dump ends with NLMSG_DONE, which Exchange turns
  // into 0.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.route.rtm_family = AF_INET;
  return Exchange(&request, request.header.nlmsg_len,
                  [&](const nlmsghdr* answer) -> std::optional<int> {
                    if (answer->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
                    auto route = ReadRoute(answer);
                    if (route && route->type == RTN_UNICAST &&
                        (table == 0 || route->table == table))
                      routes.push_back(*route);
                    return std::nullopt;
                  });
}

// Only routes with prefix length 0 count, and those without an output link or through
// except_ifindex are passed over. The lowest priority wins and a tie keeps the first one listed,
// so metrics 100 and 50 pick 50. A listing error gives nullopt, the same as having no default
// route.
std::optional<Ipv4Route> RouteTable::DefaultRoute(int except_ifindex) {
  std::vector<Ipv4Route> routes;
  if (ListRoutes(RT_TABLE_MAIN, routes) != 0) return std::nullopt;
  std::optional<Ipv4Route> best;
  for (const Ipv4Route& route : routes) {
    if (route.destination.length != 0 || route.ifindex == 0 || route.ifindex == except_ifindex)
      continue;
    if (!best || route.priority < best->priority) best = route;
  }
  return best;
}

int RouteTable::LinkIndex(const std::string& name) {
  // A name of IF_NAMESIZE or more characters cannot fit the kernel's name field with its
  // terminator, so it gives 0 without a lookup. if_nametoindex also returns 0 for an unknown name.
  if (name.empty() || name.size() >= IF_NAMESIZE) return 0;
  return static_cast<int>(if_nametoindex(name.c_str()));
}

int RouteTable::SetLinkUp(int ifindex) {
  Request request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_NEWLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = ifindex;
  // ifi_change limits the update to the IFF_UP bit, so the link's other flags stay as they are.
  request.link.ifi_flags = IFF_UP;
  request.link.ifi_change = IFF_UP;
  return Transact(&request, request.header.nlmsg_len);
}

int RouteTable::DeleteLink(int ifindex) {
  Request request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_DELLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = ifindex;
  return Transact(&request, request.header.nlmsg_len);
}

int RouteTable::AddAddress(int ifindex, uint32_t address, uint8_t prefix_length) {
  Request request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_NEWADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  request.address.ifa_family = AF_INET;
  request.address.ifa_prefixlen = prefix_length;
  request.address.ifa_index = static_cast<uint32_t>(ifindex);
  const uint32_t wire = htonl(address);
  // For a link without a peer the local address and the interface address are the same, so both
  // attributes carry the same network-order value.
  AddAttribute(request, IFA_LOCAL, &wire, sizeof(wire));
  AddAttribute(request, IFA_ADDRESS, &wire, sizeof(wire));
  return Transact(&request, request.header.nlmsg_len);
}

// Asks for one link without NLM_F_ACK, so the RTM_NEWLINK answer ends the exchange through the
// reader. The result is 0 once IFLA_STATS64 is copied out, or ENODATA when that answer has no
// full-size 64-bit stats attribute. An unknown index comes back as the kernel's error answer.
int RouteTable::ReadLinkCounters(int ifindex, LinkCounters& counters) {
  Request request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = ifindex;
  return Exchange(&request, request.header.nlmsg_len,
                  [&](const nlmsghdr* answer) -> std::optional<int> {
                    if (answer->nlmsg_type != RTM_NEWLINK) return std::nullopt;
                    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(answer));
                    int size = static_cast<int>(IFLA_PAYLOAD(answer));
                    for (auto* attribute = IFLA_RTA(link); RTA_OK(attribute, size);
                         attribute = RTA_NEXT(attribute, size)) {
                      if (attribute->rta_type != IFLA_STATS64 ||
                          RTA_PAYLOAD(attribute) < sizeof(rtnl_link_stats64))
                        continue;
                      rtnl_link_stats64 stats;
                      // Copies the stats with memcpy because an attribute's payload is only 4-byte
                      // aligned, while the stats fields are 64-bit.
                      std::memcpy(&stats, RTA_DATA(attribute), sizeof(stats));
                      // The field order follows LinkCounters: tx_bytes, rx_bytes, tx_packets,
                      // rx_packets.
                      counters = {stats.tx_bytes, stats.rx_bytes, stats.tx_packets,
                                  stats.rx_packets};
                      return 0;
                    }
                    return ENODATA;
                  });
}

}  // namespace veltrano::platform
