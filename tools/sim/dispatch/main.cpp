// zorvik-dispatch: the simulated "dispatch" datapath process. It serves the dispatch pipe's
// four commands on a Unix-domain socket with the pipe's framing, plus a control command that
// the helper-service stand-in and the tests use (see DatapathModel.h and
// tools/sim/scenarios/README.md).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CaptureFiles.h"
#include "DatapathModel.h"

namespace {

using zorvik_dispatch::DatapathModel;
using zorvik_dispatch::Rates;
using zorvik_dispatch::Reply;

// Limits a request's total length, 8-byte header included. A larger declared length drops the
// client.
constexpr size_t kMaxRequest = 64 * 1024;
// Connections beyond this limit are accepted and closed at once, so they do not linger in the
// backlog.
constexpr size_t kMaxClients = 64;

// Self-pipe: the signal handler writes to the write end, and the main loop polls the read end.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  // Only write() is called, which may run inside a signal handler. errno is restored so the
  // interrupted code sees no change. The pipe is non-blocking, so a full pipe drops the byte
  // rather than hanging.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zorvik-dispatch [--socket PATH] [--tx-rate BYTES_PER_S] "
               "[--rx-rate BYTES_PER_S] [--tunnels N] [--capture-dir DIR]\n"
               "Default socket: $VELTRANO_DISPATCH_SOCKET, else ZORVIK-dispatch.sock in "
               "$XDG_RUNTIME_DIR, else in /tmp/ZORVIK-<uid>.\n");
}

bool PrivateFolder(const std::string& folder) {
  // lstat does not follow a link, so a symbolic link is never taken for a folder. The folder must
  // belong to the effective user and grant group and others nothing.
  struct stat info;
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

// The same place the client looks (platform/DispatchSocketPath.cpp); this program links none of
// the client's code, so the rule is repeated here.
bool DefaultSocketPath(std::string& path) {
  const char* chosen = std::getenv("VELTRANO_DISPATCH_SOCKET");
  // An explicit path is used as given, with no checks.
  if (chosen && *chosen) {
    path = chosen;
    return true;
  }
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder counts only if it is absolute and private; otherwise the per-user folder in
  // /tmp is used.
  if (runtime && *runtime == '/' && PrivateFolder(runtime)) {
    folder = runtime;
  } else {
    folder = "/tmp/ZORVIK-" + std::to_string(geteuid());
    // A folder that already exists is accepted only if it passes the privacy check below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zorvik-dispatch: cannot create %s: %s\n", folder.c_str(),
                   std::strerror(errno));
      return false;
    }
    if (!PrivateFolder(folder)) {
      std::fprintf(stderr, "zorvik-dispatch: %s is not a private folder of this user\n",
                   folder.c_str());
      return false;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes were stripped above, so "/run/x/" and "/run/x" give the same path.
  path = folder + "/ZORVIK-dispatch.sock";
  return true;
}

bool ParseNumber(const char* text, uint64_t max, uint64_t& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  // errno is cleared first so that ERANGE from this call can be detected.
  unsigned long long parsed = std::strtoull(text, &end, 10);
  // strtoull would accept a minus sign and wrap it around, so the sign is refused explicitly. max
  // is inclusive, and value is untouched on failure.
  if (errno || *end || text[0] == '-' || parsed > max) return false;
  value = parsed;
  return true;
}

// The caller guarantees at+4 <= size. For example, bytes 10 00 00 00 give 16.
uint32_t GetLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

void PutLe32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Binds `path`, taking over a stale socket but never a live one or another kind of file.
int Listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, hence >= rather than >.
  if (path.size() >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "zorvik-dispatch: socket path too long: %s\n", path.c_str());
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat info;
  // A symbolic link at the path is treated as "not a socket" and refused.
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      std::fprintf(stderr, "zorvik-dispatch: %s exists and is not a socket\n", path.c_str());
      return -1;
    }
    // connect succeeds only while some process listens there. A refused connect means the socket
    // file is stale and may be unlinked.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      std::fprintf(stderr, "zorvik-dispatch: another dispatch listens on %s\n", path.c_str());
      return -1;
    }
    unlink(path.c_str());
  }
  // Non-blocking, so the accept loop in main ends on EAGAIN instead of waiting.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Owner-only from the start: the umask decides the socket file's mode at bind.
  mode_t old_mask = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // The umask is process-wide, so it is restored straight after bind.
  umask(old_mask);
  if (rc != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "zorvik-dispatch: cannot listen on %s: %s\n", path.c_str(),
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

struct Client {
  // Holds bytes that do not yet form a complete request; output holds bytes not yet sent.
  std::string input;
  std::string output;
  bool subscriber = false;  // gets the agent's events as frames
};

// Answers use the request framing: the status word, then the total length including the 8-byte
// header, then the text. For example, "ok" gives a length of 10.
void PutFrame(std::string& out, uint32_t status, const std::string& text) {
  PutLe32(out, status);
  PutLe32(out, static_cast<uint32_t>(8 + text.size()));
  out += text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string capture_dir;  // where captures land while capturing is on; none: not written
  Rates rates;
  // Every valued option consumes the next argument. A missing or invalid value falls through to
  // "bad argument" with exit status 2.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--socket" && next && *next) {
      path = next;
      ++i;
    } else if (arg == "--config" && next && *next) {
      ++i;  // the helper names the connection configuration; the simulation registers nowhere
    } else if (arg == "--capture-dir" && next && *next) {
      capture_dir = next;
      ++i;
    } else if (arg == "--tx-rate" && ParseNumber(next, 1ull << 40, number)) {
      rates.tx_bytes_per_second = number;
      ++i;
    } else if (arg == "--rx-rate" && ParseNumber(next, 1ull << 40, number)) {
      rates.rx_bytes_per_second = number;
      ++i;
    } else if (arg == "--tunnels" && ParseNumber(next, 16, number) && number >= 1) {
      rates.tunnels = static_cast<int>(number);
      ++i;
    } else {
      std::fprintf(stderr, "zorvik-dispatch: bad argument %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (path.empty() && !DefaultSocketPath(path)) return 1;

  // The pipe must exist before the handlers are installed, or an early signal would write to
  // descriptor -1.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // SIGPIPE is ignored in addition to MSG_NOSIGNAL, so a write to a departed client never ends the
  // process.
  signal(SIGPIPE, SIG_IGN);

  int listen_fd = Listen(path);
  if (listen_fd < 0) return 1;
  struct stat bound;
  // Records the bound socket's identity so that exit removes only this socket file.
  const bool have_inode = lstat(path.c_str(), &bound) == 0;

  std::printf("zorvik-dispatch listening %s\n", path.c_str());
  // Flushed so that a parent reading through a pipe sees the line immediately.
  std::fflush(stdout);

  DatapathModel model(rates);
  std::map<int, Client> clients;
  bool running = true;
  while (running) {
    // Rebuilt every round. Slot 0 is always the signal pipe and slot 1 the listener. POLLOUT is
    // requested only while output is pending, so poll does not spin.
    std::vector<pollfd> fds;
    fds.push_back({g_signal_pipe[0], POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (auto& [fd, client] : clients)
      fds.push_back({fd, static_cast<short>(POLLIN | (client.output.empty() ? 0 : POLLOUT)), 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any signal ends the loop; the byte in the pipe is never read.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      // Drains every pending connection until accept4 fails with EAGAIN.
      for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (clients.size() >= kMaxClients) {
          close(fd);
          continue;
        }
        // Creates an empty Client entry. It is first polled in the next round, because fds was
        // built before this point.
        clients[fd];
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      int fd = fds[i].fd;
      auto found = clients.find(fd);
      if (found == clients.end()) continue;
      Client& client = found->second;
      bool drop = false;
      if (fds[i].revents & POLLIN) {
        char buffer[4096];
        // At most 4096 bytes per wakeup. poll is level-triggered, so any remainder wakes it again.
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
          client.input.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop = true;
        }
      } else if (fds[i].revents & (POLLHUP | POLLERR)) {
        drop = true;
      }
      // Every complete request in the input, in order.
      while (!drop && client.input.size() >= 8) {
        // The length includes the header, so a value of 8 means a request with empty text.
        uint32_t total = GetLe32(client.input, 4);
        if (total < 8 || total > kMaxRequest) {
          drop = true;
          break;
        }
        if (client.input.size() < total) break;
        uint32_t command = GetLe32(client.input, 0);
        std::string text = client.input.substr(8, total - 8);
        client.input.erase(0, total);
        // The agent's events: "connected" once the datapath runs, "disconnected" when told to
        // "reject" (what a datapath does when the orchestrator rejects the token).
        const bool was_running = model.Running();
        // Subscribe and reject are answered here and never reach the model, so muting does not
        // affect them.
        if (command == zorvik_dispatch::kCommandControl && text == "subscribe") {
          client.subscriber = true;
          PutFrame(client.output, 0, "subscribed");
          // A late subscriber learns at once that the datapath already runs.
          if (model.Running()) PutFrame(client.output, 0, "connected");
          continue;
        }
        if (command == zorvik_dispatch::kCommandControl && text == "reject") {
          // The model keeps its run state. Only subscribers are told, including the requester if
          // it has subscribed.
          for (auto& entry : clients)
            if (entry.second.subscriber) PutFrame(entry.second.output, 0, "disconnected");
          PutFrame(client.output, 0, "ok");
          continue;
        }
        Reply reply = model.Handle(command, text, DatapathModel::Clock::now());
        // Sent to every subscriber when a run starts from Stopped or Stalled, including the
        // sender.
        if (!was_running && model.Running())
          for (auto& entry : clients)
            if (entry.second.subscriber) PutFrame(entry.second.output, 0, "connected");
        if (reply.captures_changed && !capture_dir.empty()) {
          std::string error;
          // A capture failure is only logged; the model's reply goes out unchanged.
          if (!zorvik_dispatch::WriteCaptures(capture_dir, model.norda_capture(),
                                              model.datapath_capture(), &error))
            std::fprintf(stderr, "zorvik-dispatch: capture: %s\n", error.c_str());
        }
        if (reply.send) PutFrame(client.output, reply.status, reply.text);
        // The loop finishes this round, including the remaining requests and sends of every
        // client, before it exits.
        if (reply.quit) running = false;
      }
      if (!drop && !client.output.empty()) {
        // One send per round; the unsent remainder stays queued for POLLOUT. Events queued for
        // clients earlier in this round's order go out next round.
        ssize_t n = send(fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n > 0)
          client.output.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          drop = true;
      }
      if (drop) {
        close(fd);
        // Erasing invalidates only found, and the loop does not use it again.
        clients.erase(found);
      }
    }
  }
  for (auto& [fd, client] : clients) {
    // The answer to "quit" still goes out.
    if (!client.output.empty()) send(fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
    close(fd);
  }
  close(listen_fd);
  // Only our own socket file is removed: another dispatch may have taken the name since.
  struct stat now;
  // Compares both inode and device, so a socket that another dispatch bound at the same name after
  // we started stays in place.
  if (have_inode && lstat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino &&
      now.st_dev == bound.st_dev)
    unlink(path.c_str());
  return 0;
}
