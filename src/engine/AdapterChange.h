// Whether the client's virtual adapter "ZORVIK" changed since the connect: its interface index
// (as the helper service reports it) or, when that cannot be told, its IPv4 address.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// "Changed" when the helper reports an index for "ZORVIK" that differs from `recorded_index`;
// otherwise (also when the helper call fails) when `remembered_address` is not empty and differs
// from the adapter's current IPv4 address. With `log` it writes what differs (numbered logs 590
// and 589).
bool AdapterChanged(int32_t recorded_index, const std::string& remembered_address, bool log);

}  // namespace veltrano
