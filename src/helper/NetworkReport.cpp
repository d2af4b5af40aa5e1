/*
 * Builds a network report by running ip and nft through a process launcher, then asking the
 * datapath for its state over the dispatch socket. CollectNetworkReport walks a fixed table of
 * sections in order and writes a titled banner above each one. RunTool turns a missing program, an
 * error from the launcher or a nonzero exit into a line of text rather than a failure, so the
 * report always comes back complete. The result is cut to fit the helper's answer limit.
 */
#include "helper/NetworkReport.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/linux/HelperWire.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano::helper {

namespace {

constexpr auto kToolLimit = std::chrono::seconds(10);
// The answer carries the report; what does not fit is cut with a note.
constexpr size_t kReportLimit = platform::kHelperMaxAnswer - 4096;

struct Section {
  const char* title;
  const char* program;
  std::vector<std::string> arguments;
};

std::string RunTool(platform::PosixProcessLauncher& launcher, const Section& section,
                    const std::string& scratch) {
  const std::string program = launcher.FindProgram(section.program);
  if (program.empty()) return std::string(section.program) + " is not installed\n";
  // Stays -1 unless the launcher sets it; it is only reported when rc is 0.
  int exit_code = -1;
  const int rc =
      launcher.RunAndWait(program, section.arguments, {}, scratch, kToolLimit, exit_code);
  std::ifstream in(scratch, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Removed after each tool, so one scratch path serves every section and no section can show a
  // file left by the tool before it.
  unlink(scratch.c_str());
  std::string out = text.str();
  if (rc != 0)
    out += "(not run to its end: error " + std::to_string(rc) + ")\n";
  else if (exit_code != 0)
    out += "(exit status " + std::to_string(exit_code) + ")\n";
  return out;
}

}  // namespace

std::string CollectNetworkReport(const std::string& scratch_folder,
                                 const std::string& dispatch_socket, bool datapath_running) {
  platform::PosixProcessLauncher launcher;
  const std::string scratch = scratch_folder + "/netctl.tmp";
  const Section sections[] = {
      {"addresses", "ip", {"-d", "address", "show"}},
      {"routes of every table", "ip", {"route", "show", "table", "all"}},
      {"rules", "ip", {"rule", "show"}},
      {"nftables ruleset", "nft", {"list", "ruleset"}},
  };
  std::string report;
  for (const Section& section : sections) {
    report += std::string("---------") + section.title + "---------\n";
    report += RunTool(launcher, section, scratch);
  }
  report += "---------datapath---------\n";
  std::string state;
  if (!datapath_running)
    report += "not running\n";
  else if (platform::SendDispatchControl(dispatch_socket, "state", 1000, &state) == 0)
    report += state + "\n";
  else
    report += "no answer\n";
  // Example: kReportLimit leaves 4096 bytes of the answer free; a longer report is cut to exactly
  // kReportLimit bytes and the note is then appended into that reserve.
  if (report.size() > kReportLimit) {
    report.resize(kReportLimit);
    report += "\n(cut)\n";
  }
  return report;
}

}  // namespace veltrano::helper
