/*
 * Configures a WireGuard device over its UAPI Unix socket as the server end of a test tunnel.
 * Start checks the options and makes an X25519 key pair. It then sets the device's private key and
 * listen port and clears its peers. AddClient and DropClients use the options and network Start
 * stored. AddClient gives each client public key a fixed address in the /24 and adds it as a peer;
 * DropClients removes the peers added so far. Every change is one request-and-answer Exchange on a
 * fresh connection, and both client methods hold a mutex around their shared lists.
 */
#include "WireGuardPeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace veltrano::sim {

namespace {

// A device that takes longer than this to answer is treated as gone.
constexpr int kExchangeMillis = 5000;
// How long Start waits for the device's socket to appear.
constexpr int kSocketWaitMillis = 5000;

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Lower-case hex, two characters per byte, is the form in which the UAPI requests carry keys.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool ParseAddress(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

std::string FormatAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Closes the socket on every return from Exchange, including each failure.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Connects to the socket; errno is left as the failure's.
int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // close may change errno, so errno is saved and restored for the caller's retry test.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool ParseWireGuardOptions(const WireGuardOptions& options, int* port, uint32_t* network,
                           std::string* error) {
  const std::string& endpoint = options.endpoint;
  // The last colon splits host from port. The host is only validated, not kept.
  size_t colon = endpoint.rfind(':');
  uint32_t host = 0;
  if (colon == std::string::npos || !ParseAddress(endpoint.substr(0, colon), &host)) {
    return Fail(error, "--wg-endpoint: expected A.B.C.D:PORT, got \"" + endpoint + "\"");
  }
  const std::string port_text = endpoint.substr(colon + 1);
  // The five-digit limit keeps stoi from overflowing before the range check: "70000" passes the
  // length test and then fails the range.
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(),
                   [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(port_text) < 1 || std::stoi(port_text) > 65535) {
    return Fail(error, "--wg-endpoint: port must be 1-65535, got \"" + port_text + "\"");
  }
  *port = std::stoi(port_text);

  const std::string& text = options.network;
  size_t slash = text.find('/');
  if (slash == std::string::npos || text.substr(slash) != "/24" ||
      !ParseAddress(text.substr(0, slash), network) || (*network & 255) != 0) {
    return Fail(error, "--wg-network: expected A.B.C.0/24, got \"" + text + "\"");
  }
  if (options.keepalive < 0 || options.keepalive > 65535) {
    return Fail(error, "--wg-keepalive: expected 0-65535 seconds");
  }
  return true;
}

bool WireGuardPeer::Exchange(const std::string& socket_path, const std::string& request,
                             std::string* error, int wait_for_socket_ms) {
  const std::string where = "UAPI " + socket_path + ": ";
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_for_socket_ms);
  FdCloser fd{ConnectUnix(socket_path)};
  // Retries every 50 ms only while the socket is missing or refusing connections, as it is for a
  // device that has not yet created it. Any other error, or the wait running out, fails at once.
  while (fd.fd < 0 && (errno == ENOENT || errno == ECONNREFUSED) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fd.fd = ConnectUnix(socket_path);
  }
  if (fd.fd < 0) return Fail(error, where + "connect: " + strerror(errno));
  // One five-second deadline covers both sending and receiving. wait polls for the time still left
  // and fails when none is left.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMillis);
  auto wait = [&fd, &deadline](short events) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd.fd, events, 0};
    return left > 0 && poll(&p, 1, left) == 1;
  };
  for (size_t sent = 0; sent < request.size();) {
    if (!wait(POLLOUT)) return Fail(error, where + "timed out sending");
    ssize_t n = send(fd.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(error, where + "send: " + strerror(errno));
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  while (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "\n\n") != 0) {
    if (answer == "\n") break;  // an empty answer
    if (!wait(POLLIN)) return Fail(error, where + "timed out waiting for the answer");
    char buffer[512];
    ssize_t n = recv(fd.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, where + "recv: " + strerror(errno));
    if (n == 0) return Fail(error, where + "closed before the answer ended");
    answer.append(buffer, static_cast<size_t>(n));
  }
  // The answer of a set is "errno=N"; a get would carry more lines before it.
  size_t at = answer.rfind("errno=");
  if (at == std::string::npos) return Fail(error, where + "answer without errno");
  // Takes the text between "errno=" and the next newline. Any value but "0" is a failure reported
  // by the device.
  std::string code = answer.substr(at + 6, answer.find('\n', at) - at - 6);
  if (code != "0") return Fail(error, where + "device answered errno=" + code);
  return true;
}

bool WireGuardPeer::Start(const WireGuardOptions& options, std::string* error) {
  int port = 0;
  if (!ParseWireGuardOptions(options, &port, &network_, error)) return false;
  options_ = options;

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw_key) != 1) {
    return Fail(error, "cannot make an X25519 key pair");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, EVP_PKEY_free);
  std::string private_key(32, '\0');
  std::string public_key(32, '\0');
  size_t private_size = private_key.size();
  size_t public_size = public_key.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(private_key.data()),
                                   &private_size) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()),
                                  &public_size) != 1 ||
      private_size != 32 || public_size != 32) {
    return Fail(error, "cannot read the X25519 key pair");
  }

  // replace_peers=true removes any peers already on the device before clients are added.
  const std::string request = "set=1\nprivate_key=" + Hex(private_key) +
                              "\nlisten_port=" + std::to_string(port) + "\nreplace_peers=true\n\n";
  // The device creates its socket a moment after it starts; a test may start both at once.
  if (!Exchange(options.uapi_path, request, error, kSocketWaitMillis)) return false;
  public_key_ = public_key;
  started_ = true;
  return true;
}

bool WireGuardPeer::AddClient(const std::string& public_key, std::string* address,
                              std::string* error) {
  std::lock_guard lock(mutex_);
  uint32_t host = 0;
  auto known = addresses_.find(public_key);
  if (known != addresses_.end()) {
    host = known->second;
  } else {
    host = static_cast<uint32_t>(addresses_.size()) + 2;  // .1 is the server's own
    if (host > 254) return Fail(error, "the tunnel network is full");
  }
  const std::string client = FormatAddress(network_ | host);
  // replace_allowed_ips=true makes a repeated AddClient for the same key reset its single /32
  // instead of adding another.
  const std::string request =
      "set=1\npublic_key=" + Hex(public_key) + "\nreplace_allowed_ips=true\nallowed_ip=" + client +
      "/32\npersistent_keepalive_interval=" + std::to_string(options_.keepalive) + "\n\n";
  if (!Exchange(options_.uapi_path, request, error)) return false;
  // The address is recorded only after the device accepted the peer; emplace leaves an existing
  // entry as it is.
  addresses_.emplace(public_key, host);
  if (std::find(on_device_.begin(), on_device_.end(), public_key) == on_device_.end())
    on_device_.push_back(public_key);
  *address = client;
  return true;
}

bool WireGuardPeer::DropClients(int* dropped, std::string* error) {
  std::lock_guard lock(mutex_);
  *dropped = 0;
  // A key leaves on_device_ only after the device confirms the removal, so a failure keeps the
  // rest for a later call. addresses_ is kept, so a dropped key that is added again gets its old
  // address.
  while (!on_device_.empty()) {
    const std::string request =
        "set=1\npublic_key=" + Hex(on_device_.front()) + "\nremove=true\n\n";
    if (!Exchange(options_.uapi_path, request, error)) return false;
    on_device_.erase(on_device_.begin());
    ++*dropped;
  }
  return true;
}

}  // namespace veltrano::sim
