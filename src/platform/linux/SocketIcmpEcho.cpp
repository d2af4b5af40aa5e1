/*
 * Sends one ICMP echo per Echo call on a socket opened by SocketIcmpEcho::Open and waits for the
 * matching reply until the timeout. Open prefers an ICMP datagram socket with IP_RECVERR and falls
 * back to a raw one, and the session remembers which kind it holds. Raw reads carry the IP header
 * and every ICMP message the host receives, while datagram errors arrive on the socket's error
 * queue. Each session numbers its echoes and matches replies and quoted errors by that sequence,
 * and on raw sockets also by the identifier chosen in Open. Outcomes are reported as kIp status
 * codes.
 */
#include "platform/linux/SocketIcmpEcho.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace veltrano::platform {

namespace {

constexpr size_t kIcmpHeaderSize = 8;

// Internet checksum: sums big-endian 16-bit words, pads an odd last byte with zero, folds the
// carries back in and complements the result. A sum of 0x1FFFE folds to 0xFFFF and gives 0.
uint16_t Checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t Get16(const unsigned char* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// What an ICMP error (type, code) means for the echo that caused it.
uint32_t StatusOfError(uint8_t type, uint8_t code) {
  if (type == ICMP_TIME_EXCEEDED) return kIpTtlExpiredTransit;
  if (type != ICMP_DEST_UNREACH) return kIpGeneralFailure;
  switch (code) {
    case ICMP_NET_UNREACH:
      return kIpDestNetUnreachable;
    case ICMP_HOST_UNREACH:
      return kIpDestHostUnreachable;
    case ICMP_PROT_UNREACH:
      return kIpDestProtocolUnreachable;
    case ICMP_PORT_UNREACH:
      return kIpDestPortUnreachable;
    // Unreachable codes not listed above are reported as host unreachable.
    default:
      return kIpDestHostUnreachable;
  }
}

// Maps an errno from sendto or from the error queue; any value not listed is a general failure.
uint32_t StatusOfSendError(int error) {
  switch (error) {
    case ENETUNREACH:
      return kIpDestNetUnreachable;
    case EHOSTUNREACH:
      return kIpDestHostUnreachable;
    case EINVAL:
      return kIpBadRequest;
    default:
      return kIpGeneralFailure;
  }
}

class SocketSession : public IcmpSession {
 public:
  // The session owns fd and closes it when destroyed. id is 0 for datagram sockets, whose
  // identifier the kernel fills in.
  SocketSession(int fd, bool raw, uint16_t id) : fd_(fd), raw_(raw), id_(id) {}
  ~SocketSession() override { close(fd_); }

  IcmpEchoReply Echo(const std::string& address, const std::string& payload,
                     std::chrono::milliseconds timeout) override {
    IcmpEchoReply reply;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
      reply.status = kIpBadRequest;
      return reply;
    }
    // The first echo of a session is 1, and the counter wraps from 65535 back to 0.
    const uint16_t sequence = ++sequence_;
    std::string packet(kIcmpHeaderSize, '\0');
    packet[0] = static_cast<char>(ICMP_ECHO);
    packet[4] = static_cast<char>(id_ >> 8);
    packet[5] = static_cast<char>(id_ & 0xFF);
    packet[6] = static_cast<char>(sequence >> 8);
    packet[7] = static_cast<char>(sequence & 0xFF);
    packet += payload;
    // The checksum is computed while bytes 2 and 3 are still zero, then stored big-endian in them.
    const uint16_t sum =
        Checksum(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xFF);

    const auto start = std::chrono::steady_clock::now();
    if (sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target)) < 0) {
      reply.status = StatusOfSendError(errno);
      return reply;
    }
    // Each pass polls only for the time that remains, so signals and unrelated packets do not
    // stretch the total wait past timeout.
    const auto deadline = start + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      // On a datagram socket with IP_RECVERR, a queued error shows up as POLLERR. If the error
      // concerns another echo, the loop keeps waiting.
      if (pfd.revents & POLLERR) {
        if (ReadError(sequence, reply)) return reply;
        continue;
      }
      unsigned char buffer[1500];
      sockaddr_in from{};
      socklen_t from_size = sizeof(from);
      const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (ReadError(sequence, reply)) return reply;
        continue;
      }
      const unsigned char* icmp = buffer;
      size_t size = static_cast<size_t>(n);
      if (raw_) {
        // A raw socket hands over the IP header too, and every ICMP message the host receives.
        if (size < sizeof(iphdr)) continue;
        // The IHL in the low 4 bits counts 32-bit words, so 0x45 gives a 20-byte header.
        const size_t header = static_cast<size_t>(buffer[0] & 0x0F) * 4;
        if (header < sizeof(iphdr) || size < header + kIcmpHeaderSize) continue;
        icmp += header;
        size -= header;
      }
      if (size < kIcmpHeaderSize) continue;
      const uint8_t type = icmp[0];
      if (type == ICMP_ECHOREPLY) {
        // The identifier is checked only on raw sockets; a datagram socket delivers only its own
        // replies.
        if (Get16(icmp + 6) != sequence || (raw_ && Get16(icmp + 4) != id_)) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        reply.status = kIpSuccess;
        reply.from = text;
        reply.round_trip_ms =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
        return reply;
      }
      if (raw_ && (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED) &&
          size >= kIcmpHeaderSize + sizeof(iphdr) + kIcmpHeaderSize) {
        // The error quotes the IP header and the first bytes of the echo it refers to.
        const unsigned char* quoted = icmp + kIcmpHeaderSize;
        // The quoted header has its own IHL, and the echo starts after it. The echo's type,
        // identifier and sequence must all match this request.
        const size_t quoted_header = static_cast<size_t>(quoted[0] & 0x0F) * 4;
        if (size < kIcmpHeaderSize + quoted_header + kIcmpHeaderSize) continue;
        const unsigned char* echo = quoted + quoted_header;
        if (echo[0] != ICMP_ECHO || Get16(echo + 4) != id_ || Get16(echo + 6) != sequence) continue;
        reply.status = StatusOfError(type, icmp[1]);
        return reply;
      }
    }
    // Reached when the deadline passes, poll times out or poll fails.
    reply.status = kIpRequestTimedOut;
    return reply;
  }

 private:
  // An error the kernel queued for a datagram socket (IP_RECVERR). True when it concerns the
  // echo with `sequence` and `reply` now says what happened.
  bool ReadError(uint16_t sequence, IcmpEchoReply& reply) {
    unsigned char data[1500];
    char control[512];
    iovec io{data, sizeof(data)};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return false;
    // The queued copy is the echo we sent: its sequence tells which one failed.
    if (n >= static_cast<ssize_t>(kIcmpHeaderSize) && Get16(data + 6) != sequence) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err error;
      // The extended error sits in the control message. Its origin tells whether an ICMP message,
      // described by type and code, or a local errno caused it.
      std::memcpy(&error, CMSG_DATA(c), sizeof(error));
      if (error.ee_origin == SO_EE_ORIGIN_ICMP)
        reply.status = StatusOfError(error.ee_type, error.ee_code);
      else
        reply.status = StatusOfSendError(static_cast<int>(error.ee_errno));
      return true;
    }
    return false;
  }

  const int fd_;
  const bool raw_;
  const uint16_t id_;
  uint16_t sequence_ = 0;
};

// Shared by all sessions, so two raw sessions in one process get different identifiers.
std::atomic<uint16_t> g_next_id{0};

}  // namespace

// kAny and kDatagram try the datagram socket first. kAny falls through to the raw socket when it
// fails, while kDatagram stops with its errno. When both fail, error holds the raw socket's errno.
std::unique_ptr<IcmpSession> SocketIcmpEcho::Open(uint32_t& error) {
  error = 0;
  if (kind_ != Kind::kRaw) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
      const int on = 1;
      // Turns on the error queue that Echo reads through POLLERR and ReadError.
      setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof(on));
      return std::make_unique<SocketSession>(fd, false, 0);
    }
    error = static_cast<uint32_t>(errno);
    if (kind_ == Kind::kDatagram) return nullptr;
  }
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  // Raw sockets see every echo on the host; the identifier tells ours apart.
  const uint16_t id = static_cast<uint16_t>((getpid() & 0xFFFF) ^ (++g_next_id << 8));
  // For example, pid 0x1234 with counter 1 gives 0x1234 ^ 0x0100, which is 0x1334.
  return std::make_unique<SocketSession>(fd, true, id);
}

}  // namespace veltrano::platform
