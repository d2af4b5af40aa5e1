/*
 * Writes a file through a temporary sibling named after it plus ".tmp". The temporary is filled,
 * given its mode, synced and then renamed over the target, so readers only ever see whole
 * contents.
 */
#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrano::platform {

int WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".tmp";
  // A temporary left behind by an earlier failed attempt would otherwise make the exclusive create
  // fail.
  unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      close(fd);
      unlink(temporary.c_str());
      return code;
    }
    done += static_cast<size_t>(n);
  }
  // The umask may have narrowed the mode; the file gets exactly the one asked for.
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0 || close(fd) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return code;
  }
  // On every failure the temporary is unlinked, and the target keeps its old text.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return code;
  }
  return 0;
}

}  // namespace veltrano::platform
