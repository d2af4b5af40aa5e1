/*
 * Fills a buffer from getrandom, repeating after short reads and EINTR. Any other failure returns
 * false with the buffer partly filled.
 */
#include "platform/linux/KernelRandomSource.h"

#include <sys/random.h>

#include <cerrno>

namespace veltrano::platform {

bool KernelRandomSource::Fill(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace veltrano::platform
