/*
 * Builds the connection report from the engine's current connection step and mode.
 * WriteConnectionReport converts it to UTF-16LE and appends it to the bundle file, returning
 * whether the connection is in Native mode so the caller can decide what else to collect.
 */
#include "diagnostics/ConnectionReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "diagnostics/ReportFile.h"
#include "engine/EngineState.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano {

std::string ConnectionReportText(bool& connected_native) {
  // This is reset first, so the not-connected return below reports false.
  connected_native = false;
  if (CurrentConnectionStep() != ConnectionStep::Connected)
    return "Connection Status: Not connected\n";
  const uint32_t mode = Engine().connection_mode.load();
  std::string text;
  // A mode name is written only for values up to Dcpe; an unknown mode leaves the text starting
  // with the bare newline.
  if (mode <= static_cast<uint32_t>(ConnectionMode::Dcpe))
    text = std::string("Connection Mode : ") + ConnectionModeName(mode);
  text += "\n";
  text += "Connection Status: Connected\n";
  // The gateway line appears only for non-Native modes, and only when the "GatewayIp" setting is
  // non-empty.
  if (mode != static_cast<uint32_t>(ConnectionMode::Native)) {
    const std::string gateway = GetSettingString("GatewayIp");
    if (!gateway.empty()) text += "Server IP:" + gateway + "\n";
  }
  connected_native = mode == static_cast<uint32_t>(ConnectionMode::Native);
  return text;
}

bool WriteConnectionReport(const std::string& path) {
  bool connected_native = false;
  const std::string text = ConnectionReportText(connected_native);
  const int error = AppendToReportFile(path, Utf8ToUtf16LeBytes(text), nullptr);
  // A write failure is logged, but the returned mode flag is unaffected.
  if (error != 0) WriteLogId(kLogError, 384, {error});
  return connected_native;
}

}  // namespace veltrano
