/*
 * Builds the network report. Each target is first resolved when it is a name, then parsed into an
 * IPv4 address, then pinged kEchoesPerTarget times over an ICMP session from the platform. Every
 * step appends a UTF-16LE line to one report file. The file is reopened for each target in append
 * mode, so the byte-order mark is written only by the open that creates the file. A target that
 * fails early still leaves its explanatory line before the next target starts.
 */
#include "diagnostics/NetworkReport.h"

#include "build_config.h"
#include "diagnostics/ReportFile.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

// The UTF-16LE byte-order mark: exactly the two bytes, no stray NUL character after it.
constexpr char kByteOrderMark[] = "\xFF\xFE";

// Converts each UTF-8 line to UTF-16LE before writing, so the whole file matches the mark written
// at creation; write errors are ignored.
class ReportWriter {
 public:
  explicit ReportWriter(ReportFile& file) : file_(file) {}
  void Line(const std::string& text) { file_.Write(Utf8ToUtf16LeBytes(text)); }

 private:
  ReportFile& file_;
};

// The payload is the ASCII text padded with NULs to kEchoPayloadSize (32) bytes, which is the size
// the "32 bytes" report lines state.
std::string EchoPayload() {
  std::string payload = "Data Buffer";
  payload.resize(kEchoPayloadSize, '\0');
  return payload;
}

}  // namespace

std::vector<PingTarget> NetworkCheckTargets() {
  return {
      {GetSettingPlainString("DiagnosisPingAddress1", "114.114.114.114"), false},
      {GetSettingPlainString("DiagnosisPingDomain1", VELTRANO_PING_DOMAIN_CN), true},
      {GetSettingPlainString("DiagnosisPingDomain2", VELTRANO_PING_DOMAIN_INTL), true},
      {GetSettingPlainString("DiagnosisPingAddress2", "8.8.8.8"), false},
  };
}

uint32_t ParseReportAddress(const std::string& text) {
  const std::string head = text.substr(0, 19);
  uint32_t address = 0;
  size_t start = 0;
  // After the last part, start is one past the end and the loop stops, so text with fewer than
  // four parts leaves the remaining octets at 0.
  for (int part = 0; part < 4 && start <= head.size(); ++part) {
    size_t end = head.find('.', start);
    if (end == std::string::npos) end = head.size();
    uint32_t value = 0;
    for (size_t i = start; i < end && head[i] >= '0' && head[i] <= '9'; ++i)
      value = (value * 10 + static_cast<uint32_t>(head[i] - '0')) & 0xFFFF;
    address |= (value & 0xFF) << (8 * part);
    start = end + 1;
  }
  return address;
}

bool WriteNetworkReport(const PingTarget& target, const std::string& report_path) {
  ReportFile file;
  if (int error = file.Open(report_path)) {
    WriteDebugLogId(398, {error});
    return false;
  }
  // Only a newly created file gets the two-byte mark, so an existing report never gets a second
  // mark in mid-file.
  if (file.created()) file.Write(std::string(kByteOrderMark, 2));
  ReportWriter out(file);
  out.Line("\n");

  std::string address_text = target.target;
  if (target.is_name) {
    std::string resolved;
    if (!ResolveHostIPv4(target.target, resolved) || resolved.empty()) {
      out.Line(FormatText("Can not resolve domain %s\n", {target.target}));
      return false;
    }
    // The resolver's text may hold several addresses separated by commas; only the first one is
    // pinged.
    address_text = resolved.substr(0, resolved.find(','));
  }
  const uint32_t address = ParseReportAddress(address_text);
  if (address == 0) {
    out.Line(FormatText("Invalid IP addr %s in diagnosis\n", {target.target}));
    return false;
  }
  const std::string dotted = FormatIPv4(address, 32);

  platform::IcmpEcho* icmp = platform::CurrentPlatform().icmp_echo;
  uint32_t error = 0;
  std::unique_ptr<platform::IcmpSession> session =
      icmp ? icmp->Open(error) : std::unique_ptr<platform::IcmpSession>();
  if (!session) {
    out.Line(FormatText("Failed to call IcmpCreateFile with error code %u\n", {error}));
    return false;
  }
  out.Line(target.is_name
               ? FormatText("Pinging %s [%s] with 32 bytes of data:\n", {target.target, dotted})
               : FormatText("Pinging %s with 32 bytes of data:\n", {dotted}));

  bool reachable = false;
  const std::string payload = EchoPayload();
  // All echoes are sent even after a reply, so the report shows every result; a failed echo writes
  // a line only when its status has text.
  for (int i = 0; i < kEchoesPerTarget; ++i) {
    const platform::IcmpEchoReply reply = session->Echo(dotted, payload, kEchoTimeout);
    if (reply.status == platform::kIpSuccess) {
      out.Line(
          FormatText("Reply from %s: bytes=32 time=%d ms\n", {reply.from, reply.round_trip_ms}));
      reachable = true;
      continue;
    }
    const std::string text = platform::IcmpStatusText(reply.status);
    if (!text.empty()) out.Line(text + "\n");
  }
  return reachable;
}

// The call comes first in the `||`, so every target is still written after one has answered.
bool WriteNetworkReport(const std::vector<PingTarget>& targets, const std::string& report_path) {
  bool reachable = false;
  for (const PingTarget& target : targets)
    reachable = WriteNetworkReport(target, report_path) || reachable;
  return reachable;
}

}  // namespace veltrano
