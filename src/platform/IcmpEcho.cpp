/*
 * Gives fixed English text for each of the eight known IP failure statuses of an echo.
 */
#include "platform/IcmpEcho.h"

namespace veltrano::platform {

std::string IcmpStatusText(uint32_t status) {
  switch (status) {
    case kIpDestNetUnreachable:
      return "Destination net unreachable.";
    case kIpDestHostUnreachable:
      return "Destination host unreachable.";
    case kIpDestProtocolUnreachable:
      return "Destination protocol unreachable.";
    case kIpDestPortUnreachable:
      return "Destination port unreachable.";
    case kIpRequestTimedOut:
      return "Request timed out.";
    case kIpBadRequest:
      return "Bad request.";
    case kIpTtlExpiredTransit:
      return "TTL expired in transit.";
    case kIpGeneralFailure:
      return "General failure.";
    // kIpSuccess and every unlisted status land here and give an empty string.
    default:
      return {};
  }
}

}  // namespace veltrano::platform
