/*
 * Sends datapath diagnosis and capture commands to the dispatch process through
 * ProcessDispatchPipe. Each command is one request carrying a parameter string.
 * WriteDatapathDiagnosis appends the diagnose output, plus the shared WAN interface index, to a
 * report file. SwitchPacketCapture turns both capture kinds on or off.
 */
#include "diagnostics/DatapathDiagnosis.h"

#include "diagnostics/ReportFile.h"
#include "engine/DispatchPipe.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

int32_t RunDispatchCommand(const std::string& parameters, std::string& output) {
  // A non-zero result is logged with the parameter text and returned; the output is whatever the
  // pipe left in it.
  const int32_t result = ProcessDispatchPipe().Request(kDispatchProgramCommand, parameters, output);
  if (result != 0)
    WriteLogF(kLogError, "Dispatch command \"%s\" failed, error code %d", {parameters, result});
  return result;
}

}  // namespace

int32_t WriteDatapathDiagnosis(const std::string& path) {
  std::string output;
  const int32_t result = RunDispatchCommand(kDiagnoseParameters, output);
  int32_t index = 0;
  // The interface index is asked for even when the diagnose command failed, so its section is
  // always written.
  const int32_t index_result = ProcessDispatchPipe().GetHotspotIfIndex(index);
  output += "\n---------share_wan_if---------\n";
  output += index_result == 0 ? FormatText("IfIndex=%d\n", {index})
                              : FormatText("Failed to get ifIndex error code=%d", {index_result});
  if (int error = AppendToReportFile(path, output, nullptr))
    WriteLogF(kLogError, "Failed to write dispatch result to file, error code %d", {error});
  // The diagnose command's result is returned, not the file write's error.
  return result;
}

void SwitchPacketCapture(bool on) {
  std::string ignored;
  // The results are ignored apart from logging, so a failed first command does not stop the
  // second.
  RunDispatchCommand(on ? kNordaCaptureOn : kNordaCaptureOff, ignored);
  RunDispatchCommand(on ? kDatapathCaptureOn : kDatapathCaptureOff, ignored);
}

}  // namespace veltrano
