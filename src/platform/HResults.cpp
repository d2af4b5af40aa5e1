/*
 * Maps errno values onto the service's HRESULT answers. Zero stays success, and missing-path,
 * permission, existence, lookup, argument, timeout and unreachable-network errors each get a code;
 * every other value becomes kHrFail.
 */
#include "platform/HResults.h"

#include <cerrno>

namespace veltrano::platform {

HResult HResultFromErrno(int code) {
  switch (code) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return kHrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kHrAccessDenied;
    case EEXIST:
      return kHrAlreadyExists;
    case ESRCH:
    case ENODEV:
      return kHrNotFound;
    case EINVAL:
      return kHrInvalidArg;
    case ETIMEDOUT:
      return kHrTimeout;
    case ENETUNREACH:
      return kHrNetworkUnreachable;
    default:
      return kHrFail;
  }
}

}  // namespace veltrano::platform
