/*
 * Decides whether the client's virtual adapter differs from the one recorded at connect time. It
 * first checks the interface index reported by the route helper. When the helper gives no usable
 * index, it compares the adapter's IPv4 address against the remembered one. Log 589 or 590 tells
 * which test decided.
 */
#include "engine/AdapterChange.h"

#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"

namespace veltrano {

namespace {

// Which interface the helper is asked about: the client's virtual adapter.
constexpr int32_t kAdapterIndexKind = 1;

std::string ShownAddress(const std::string& address) {
  if (!address.empty()) return address;
  // Shown in log 589 when the adapter now has no address. The leading space is part of the text.
  return UiLanguage() == kLangChineseSimplified ? " 无" : " none";
}

}  // namespace

bool AdapterChanged(int32_t recorded_index, const std::string& remembered_address, bool log) {
  int32_t index = -1;
  platform::RouteHelper* helper = platform::CurrentPlatform().route_helper;
  const platform::HResult hr =
      helper ? helper->GetInterfaceIndex(kAdapterIndexKind, kBrandAdapter, index) : -1;
  // A negative index is no answer: the address decides then.
  const bool index_known = hr >= 0 && index >= 0;
  if (index_known && index != recorded_index) {
    if (log) WriteLogId(kLogInfo, 590, {recorded_index, index});
    return true;
  }
  // With no remembered address there is nothing left to compare, so a missing index alone never
  // counts as a change.
  if (remembered_address.empty()) return false;
  const int32_t lookup = index_known ? index : recorded_index;
  const std::string current =
      lookup >= 0 ? GetInterfaceIPv4(static_cast<uint32_t>(lookup)) : std::string();
  if (current == remembered_address) return false;
  if (log) WriteLogId(kLogInfo, 589, {remembered_address, ShownAddress(current)});
  return true;
}

}  // namespace veltrano
