/*
 * Makes one request to the helper daemon over a Unix stream socket: connect, send one frame
 * holding the method name followed by its arguments, read one answer frame, close. The answer's
 * first field is the decimal HRESULT and the remaining fields become the outputs. Connection and
 * framing failures map to the HRESULTs of an unreachable server.
 */
#include "platform/linux/HelperConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/HelperWire.h"

namespace veltrano::platform {

std::string HelperSocketPath() {
  const char* chosen = std::getenv(kHelperSocketVariable);
  return chosen && *chosen ? chosen : kHelperSocketDefault;
}

HResult CallHelper(const std::string& socket_path, const std::string& method,
                   const std::vector<std::string>& arguments, std::vector<std::string>& outputs,
                   std::chrono::milliseconds wait) {
  outputs.clear();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path plus its terminating zero byte must fit in sun_path, and an empty path is refused.
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path))
    return kHrServerExecFailure;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kHrServerExecFailure;
  // The deadline is taken before connect and bounds sending and receiving together.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return kHrServerExecFailure;
  }
  std::vector<std::string> fields{method};
  fields.insert(fields.end(), arguments.begin(), arguments.end());
  std::vector<std::string> answer;
  rc = SendAll(fd, EncodeHelperFrame(kHelperRequest, fields), deadline);
  // A refused caller or a refused request is answered at once and the connection closed, maybe
  // before the whole request was sent: the answer is still there to read.
  if (rc == 0 || rc == EPIPE || rc == ECONNRESET)
    rc = ReceiveFrame(fd, kHelperAnswer, kHelperMaxAnswer, deadline, answer);
  close(fd);
  // A timeout in either step becomes kHrTimeout, a malformed frame kHrInvalidData, and anything
  // else kHrServerExecFailure.
  if (rc == ETIMEDOUT) return kHrTimeout;
  if (rc != 0)
    return rc == EPROTO || rc == EMSGSIZE || rc == EPROTONOSUPPORT ? kHrInvalidData
                                                                   : kHrServerExecFailure;
  char* end = nullptr;
  errno = 0;
  // The code must be a whole decimal number within the int32 range: "-2147467259" is accepted,
  // while "12x" or an empty field gives kHrInvalidData.
  const long long code = std::strtoll(answer[0].c_str(), &end, 10);
  if (errno || answer[0].empty() || *end || code < INT32_MIN || code > INT32_MAX)
    return kHrInvalidData;
  outputs.assign(answer.begin() + 1, answer.end());
  return static_cast<HResult>(code);
}

}  // namespace veltrano::platform
