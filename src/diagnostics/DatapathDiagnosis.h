// The datapath's own diagnosis and its packet captures, asked of the dispatch process. On
// Windows the client ran "dispatch.exe" with these parameters; here the same parameters travel
// over the dispatch socket as one request, and the dispatch answers with what it would have
// written, so the privileged process never writes into the user's folders.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// The dispatch program's command line: the text is what dispatch.exe took as its parameters
// ("diagnose", "set_norda_pcapEnable/engine=0 1", "set_dp_pcap/1" ...); the answer is its output.
inline constexpr uint32_t kDispatchProgramCommand = 0x001E0400;

inline constexpr char kDiagnoseParameters[] = "diagnose";
inline constexpr char kNordaCaptureOn[] = "set_norda_pcapEnable/engine=0 1";
inline constexpr char kNordaCaptureOff[] = "set_norda_pcapEnable/engine=0 0";
inline constexpr char kDatapathCaptureOn[] = "set_dp_pcap/1";
inline constexpr char kDatapathCaptureOff[] = "set_dp_pcap/0";

// Runs the datapath's diagnose command and writes its output to `path` (8-bit text), followed by
// "\n---------share_wan_if---------\n" and "IfIndex=%d\n" with the shared WAN interface, or
// "Failed to get ifIndex error code=%d". 0, or the dispatch's error (the file then holds only the
// interface part).
int32_t WriteDatapathDiagnosis(const std::string& path);

// Packet capture on or off: the datapath engine's captures, then the dispatch's own.
void SwitchPacketCapture(bool on);

}  // namespace veltrano
