// An httplib server that owns its connections, so the simulator can see a request's header
// lines in the order they arrived, drop a connection without answering, and notice a client
// that gave up. It speaks TLS itself when given a context.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veltrano::sim {

struct RequestHead {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
};

// One accepted socket; used only by the worker thread that serves it.
class Connection {
 public:
  Connection(int fd, SSL* ssl, std::function<bool()> stopping);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const char* scheme() const { return ssl_ != nullptr ? "https" : "http"; }
  int fd() const { return fd_; }

  ssize_t Read(char* ptr, size_t size);
  ssize_t Write(const char* ptr, size_t size);
  bool HasBufferedData() const;
  // Waits up to timeout_ms for data; false on time-out or when the server stops.
  bool WaitReadable(int timeout_ms);
  bool WaitWritable(int timeout_ms);

  // Starts capturing the head (request line and header lines) of the next request.
  void BeginRequest();
  RequestHead Head() const;

  // Drops the connection: no answer, no TLS close.
  void Abort();
  bool aborted() const { return aborted_; }

  // Holds until the client closes its side, the server stops or max_ms pass.
  void HoldUntilPeerLeaves(int max_ms);

 private:
  bool Fill();

  int fd_;
  SSL* ssl_;
  std::function<bool()> stopping_;
  bool aborted_ = false;
  std::string buffer_;
  size_t buffer_pos_ = 0;
  bool capturing_ = false;
  std::string head_;
};

class SimServer : public httplib::Server {
 public:
  // tls: null for plain HTTP; the context must outlive the server.
  // stopping: true once the whole simulator is shutting down.
  SimServer(SSL_CTX* tls, std::function<bool()> stopping);

  // The connection whose request the calling handler thread serves (null outside handlers).
  static Connection* CurrentConnection();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool Stopping() const;

  SSL_CTX* tls_;
  std::function<bool()> stopping_;
};

}  // namespace veltrano::sim
