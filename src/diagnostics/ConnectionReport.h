// "connection.log" of a diagnostic bundle: the connection step and mode as the engine holds
// them, and the gateway of a dialer connection.
#pragma once

#include <string>

namespace veltrano {

// The report's text (UTF-8) for the engine's state now.
std::string ConnectionReportText(bool& connected_native);

// Appends the report to `path` as UTF-16LE without a byte-order mark. Returns whether the client
// is connected in mode 0 (datapath), whether or not the file could be written.
bool WriteConnectionReport(const std::string& path);

}  // namespace veltrano
