/*
 * Serves each accepted socket itself instead of leaving it to httplib. process_and_close_socket
 * may complete a TLS handshake, wraps the socket in a Connection and runs a keep-alive loop that
 * hands httplib a ConnectionStream for each request. Connection buffers the received or decrypted
 * bytes and copies the head of every request as it is read, so Head can later parse the header
 * lines in arrival order. Every wait is cut into short polls so that a stop or Abort ends it
 * quickly. The thread-local current connection lets handlers running on the same worker thread
 * reach the socket they are answering.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include "SimServer.h"

#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace veltrano::sim {

namespace {

// The socket timeouts set in process_and_close_socket are derived from kReadTimeoutMs in whole
// seconds (5000 / 1000 = 5).
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
constexpr int kKeepAliveMs = 5000;
constexpr size_t kKeepAliveRequests = 100;
// Every wait is cut into polls of this length, so the abort flag and the server's stop test are
// looked at about 20 times a second.
constexpr int kPollSliceMs = 50;
// Upper bound on the captured request head; past 64 KiB capturing stops, so Head sees only the
// bytes read up to that point.
constexpr size_t kMaxHead = 64 * 1024;

// Set for the lifetime of process_and_close_socket on the worker thread; httplib runs the
// request's handler on that same thread, which is how CurrentConnection finds the socket.
thread_local Connection* current_connection = nullptr;

// Strips spaces and tabs at the front and spaces, tabs and a carriage return at the back: "  gzip,
// br \r" gives "gzip, br", and an all-blank text gives an empty one.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Adapts a Connection to httplib's stream interface.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& connection) : connection_(connection) {}

  // Bytes already buffered, whether ours or decrypted inside OpenSSL, count as readable; polling
  // the socket alone would miss them and stall httplib.
  bool is_readable() const override {
    return connection_.HasBufferedData() || connection_.WaitReadable(kReadTimeoutMs);
  }
  bool is_writable() const override { return connection_.WaitWritable(kWriteTimeoutMs); }
  ssize_t read(char* ptr, size_t size) override { return connection_.Read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return connection_.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(false, ip, port);
  }
  socket_t socket() const override { return connection_.fd(); }

 private:
  // Uses numeric lookups only, so no DNS query is made; when getpeername/getsockname or
  // getnameinfo fails, ip and port keep whatever the caller passed in.
  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t length = sizeof(addr);
    auto* raw = reinterpret_cast<sockaddr*>(&addr);
    int rc = remote ? getpeername(connection_.fd(), raw, &length)
                    : getsockname(connection_.fd(), raw, &length);
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (rc == 0 && getnameinfo(raw, length, host, sizeof(host), service, sizeof(service),
                               NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = atoi(service);
    }
  }

  Connection& connection_;
};

}  // namespace

Connection::Connection(int fd, SSL* ssl, std::function<bool()> stopping)
    : fd_(fd), ssl_(ssl), stopping_(std::move(stopping)) {}

// Frees the TLS session and clears this thread's OpenSSL error queue, so the next connection
// served on the same worker thread starts without stale errors.
Connection::~Connection() {
  if (ssl_ != nullptr) {
    // A dropped connection ends without close_notify, like a crashed peer.
    if (!aborted_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ERR_clear_error();
  }
  // The descriptor is closed here; Abort only shuts it down.
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
}

// SSL_pending covers records OpenSSL has already decrypted but not yet handed out, which poll on
// the socket cannot see.
bool Connection::HasBufferedData() const {
  return buffer_pos_ < buffer_.size() || (ssl_ != nullptr && SSL_pending(ssl_) > 0);
}

bool Connection::WaitReadable(int timeout_ms) {
  if (HasBufferedData()) return true;
  // Time is counted in slice lengths rather than measured, so 5000 ms allows up to 100 polls, and
  // an interrupted poll still counts as a whole slice. A ready socket returns true even on
  // hang-up, so the read that follows reports the end.
  for (int waited = 0; waited < timeout_ms; waited += kPollSliceMs) {
    if (aborted_ || stopping_()) return false;
    pollfd pfd{fd_, POLLIN, 0};
    int rc = poll(&pfd, 1, kPollSliceMs);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// Unlike WaitReadable it does not consult the stop test; a hang-up or error reported by poll
// counts as not writable.
bool Connection::WaitWritable(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += kPollSliceMs) {
    if (aborted_) return false;
    pollfd pfd{fd_, POLLOUT, 0};
    int rc = poll(&pfd, 1, kPollSliceMs);
    if (rc > 0) return (pfd.revents & (POLLERR | POLLHUP)) == 0;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// Replaces buffer_ with one chunk of at most 16 KiB, so it must only be called once everything
// buffered has been read. It returns false on time-out, on the peer's close (a read of 0) and on
// any other error.
bool Connection::Fill() {
  char chunk[16 * 1024];
  for (;;) {
    // The socket wait is skipped when OpenSSL already holds decrypted bytes, since poll would not
    // show them.
    if (!(ssl_ != nullptr && SSL_pending(ssl_) > 0) && !WaitReadable(kReadTimeoutMs)) {
      return false;
    }
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, chunk, sizeof(chunk));
      if (n > 0) {
        buffer_.assign(chunk, n);
        buffer_pos_ = 0;
        return true;
      }
      int error = SSL_get_error(ssl_, n);
      ERR_clear_error();
      // Records without application data (tickets, key updates) just mean "read again".
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      return false;
    }
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      buffer_.assign(chunk, n);
      buffer_pos_ = 0;
      return true;
    }
    // EAGAIN can come from the SO_RCVTIMEO time-out set on the socket; the loop then waits again
    // through WaitReadable, which ends after its own time-out.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return false;
  }
}

// Returns -1 after Abort and 0 when no more data can be had, which httplib takes as the end of the
// stream.
ssize_t Connection::Read(char* ptr, size_t size) {
  if (aborted_) return -1;
  if (buffer_pos_ >= buffer_.size() && !Fill()) return 0;
  size_t n = std::min(size, buffer_.size() - buffer_pos_);
  memcpy(ptr, buffer_.data() + buffer_pos_, n);
  buffer_pos_ += n;
  // A single read can cover both the head and the start of the body, so captured bytes may run
  // past the blank line; Head stops at the first empty line.
  if (capturing_) {
    head_.append(ptr, n);
    // The head ends at the first empty line; the body is not part of it.
    size_t end = head_.find("\r\n\r\n");
    size_t bare_end = head_.find("\n\n");
    // Either CRLF CRLF or a bare LF LF ends the head.
    if (end != std::string::npos || bare_end != std::string::npos || head_.size() > kMaxHead) {
      capturing_ = false;
    }
  }
  return static_cast<ssize_t>(n);
}

// Loops until every byte is out and then reports the full size. A hard failure, or a time-out
// while waiting for the socket, returns -1 even when part of the data was already sent.
ssize_t Connection::Write(const char* ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (aborted_ || !WaitWritable(kWriteTimeoutMs)) return -1;
    if (ssl_ != nullptr) {
      int n = SSL_write(ssl_, ptr + done, static_cast<int>(size - done));
      if (n > 0) {
        done += n;
        continue;
      }
      int error = SSL_get_error(ssl_, n);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

// Called before each keep-alive request, so the head of one request never mixes with the previous
// one's.
void Connection::BeginRequest() {
  head_.clear();
  capturing_ = true;
}

// Example: "POST /a?b=1 HTTP/1.1\r\nX-A: 1\r\nX-A: 2\r\n\r\n" gives method "POST", target "/a?b=1"
// and both X-A lines, in order and with the duplicate kept. A first line without a space leaves
// method and target empty, and header lines without a colon are skipped.
RequestHead Connection::Head() const {
  RequestHead head;
  size_t pos = 0;
  bool first = true;
  while (pos < head_.size()) {
    size_t end = head_.find('\n', pos);
    if (end == std::string::npos) end = head_.size();
    std::string line = head_.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      size_t a = line.find(' ');
      // When the first space is missing, a search from npos also yields npos, and b is only used
      // once a has been found.
      size_t b = line.find(' ', a == std::string::npos ? a : a + 1);
      if (a != std::string::npos) {
        head.method = line.substr(0, a);
        head.target = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      }
      continue;
    }
    if (line.empty()) break;
    // A line starting with a space or tab continues the previous header and is joined to it with
    // one space.
    if ((line[0] == ' ' || line[0] == '\t') && !head.headers.empty()) {
      head.headers.back().second += " " + Trim(line);  // folded continuation line
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    head.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return head;
}

// Shuts the socket down at once so the peer sees the drop, but leaves closing to the destructor.
// aborted_ makes later reads and writes fail, ends the keep-alive loop and makes the destructor
// skip close_notify.
void Connection::Abort() {
  aborted_ = true;
  shutdown(fd_, SHUT_RDWR);
}

void Connection::HoldUntilPeerLeaves(int max_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (std::chrono::steady_clock::now() < deadline && !stopping_()) {
    // POLLRDHUP, a Linux flag, reports that the peer closed its side without any data having to be
    // read.
    pollfd pfd{fd_, POLLRDHUP, 0};
    int rc = poll(&pfd, 1, kPollSliceMs);
    if (rc > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    if (rc < 0 && errno != EINTR) return;
  }
}

SimServer::SimServer(SSL_CTX* tls, std::function<bool()> stopping)
    : tls_(tls), stopping_(std::move(stopping)) {
  // Held and slow requests each keep a thread; leave room for many at once.
  new_task_queue = [] { return new httplib::ThreadPool(64); };
  set_keep_alive_max_count(kKeepAliveRequests);
  // httplib takes this time-out in seconds: 5000 / 1000 = 5.
  set_keep_alive_timeout(kKeepAliveMs / 1000);
}

Connection* SimServer::CurrentConnection() { return current_connection; }

// True once httplib's listening socket is gone, as well as when the simulator stops.
bool SimServer::Stopping() const { return svr_sock_ == INVALID_SOCKET || stopping_(); }

// Replaces httplib's handling of an accepted socket. The socket is closed on every path: by hand
// after a failed handshake, otherwise by the Connection's destructor.
bool SimServer::process_and_close_socket(socket_t sock) {
  timeval timeout{kReadTimeoutMs / 1000, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  // Answers go out at once; without this a kept-alive client waits for delayed ACKs.
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  SSL* ssl = nullptr;
  // The TLS handshake runs blocking on this worker thread, bounded by the socket time-outs set
  // just above.
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
      // Typically a client that does not trust our CA and hung up during the handshake.
      if (ssl != nullptr) SSL_free(ssl);
      ERR_clear_error();
      shutdown(sock, SHUT_RDWR);
      close(sock);
      return false;
    }
  }

  Connection connection(sock, ssl, [this] { return Stopping(); });
  ConnectionStream stream(connection);
  current_connection = &connection;
  bool ok = true;
  // Serves up to kKeepAliveRequests requests and waits at most kKeepAliveMs for each next one to
  // start.
  for (size_t left = kKeepAliveRequests; left > 0; --left) {
    if (!connection.WaitReadable(kKeepAliveMs)) break;
    connection.BeginRequest();
    bool closed = false;
    // Marking the final request, or any request after a stop, as last makes httplib answer it and
    // close the connection.
    bool last = left == 1 || Stopping();
    ok = process_request(stream, last, closed, nullptr);
    // An aborted connection ends the loop even when httplib reports success, since nothing more
    // can be read from it.
    if (!ok || closed || last || connection.aborted()) break;
  }
  // Cleared before connection goes out of scope, so the thread-local pointer never outlives it.
  current_connection = nullptr;
  return ok;
}

}  // namespace veltrano::sim
