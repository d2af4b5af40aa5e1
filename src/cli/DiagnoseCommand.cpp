// veltrano-cli diagnose: a diagnostic bundle collected, packed and uploaded from the terminal,
// as the settings page's "Start" does, with a line per step.
#include <cstring>
#include <iostream>

#include "cli/CliCommon.h"
#include "diagnostics/DiagnosisWorker.h"

namespace veltrano::cli {

namespace {

const char kDiagnoseUsage[] =
    "usage: veltrano-cli diagnose [--no-upload] [--out FILE]\n"
    "Collects a diagnostic bundle as the settings page's \"Start\" does: the connection (as this\n"
    "process sees it), the device report, the system and user journals, the network check, the\n"
    "logs, captures and crash dumps of the datapath components, and the client's log; packs it\n"
    "into a zip archive in the data directory and uploads it to the orchestrator of the stored\n"
    "session. The network check pings the settings DiagnosisPingAddress1, DiagnosisPingDomain1,\n"
    "DiagnosisPingDomain2 and DiagnosisPingAddress2.\n"
    "  --no-upload  keep the archive, do not upload it\n"
    "  --out FILE   also copy the archive to FILE\n"
    "Exit status 0 when the archive was made and, unless --no-upload, uploaded.\n";

// Prints each progress step as a "step <name>" line. std::endl flushes at once, so steps appear
// while the diagnosis runs rather than when it ends.
class StepPrinter : public DiagnosisProgress {
 public:
  void Step(const std::string& step) override { std::cout << "step " << step << std::endl; }
};

}  // namespace

int RunDiagnose(Args args) {
  if (WantsHelp(args)) {
    std::cout << kDiagnoseUsage;
    return kExitOk;
  }
  std::string out_file;
  // --out with an empty value is a usage error. Without --out, out_file stays empty and no copy is
  // made.
  if (TakeOption(args, "--out", out_file) && out_file.empty())
    return UsageError("--out needs a file name", kDiagnoseUsage);
  // Uploading is the default; only --no-upload turns it off.
  const bool upload = !TakeFlag(args, "--no-upload");
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kDiagnoseUsage);
  InitCli();

  DiagnosisRequest request;
  request.main_window = true;
  request.upload = upload;
  StepPrinter printer;
  const DiagnosisOutcome outcome = RunDiagnosis(request, &printer);
  // ran is false when nothing was collected; skipped holds the reason that is printed.
  if (!outcome.ran) {
    std::cerr << "veltrano-cli: no bundle was collected: " << outcome.skipped << "\n";
    return kExitFailure;
  }
  if (!outcome.archive_written) {
    std::cerr << "veltrano-cli: the archive could not be written (see the log)\n";
    return kExitFailure;
  }
  std::cout << "archive " << outcome.bundle.ArchivePath() << " (" << outcome.entries.size()
            << " entries)\n";
  std::cout << "network " << (outcome.reachable ? "reachable" : "not reachable") << "\n";
  // A failed copy and a failed upload each set the failure status, but neither stops the other
  // being reported. A copy failure still lets the upload line print.
  int status = kExitOk;
  if (!out_file.empty()) {
    // CopyRegularFile returns 0 on success. Any other value is an error number that strerror turns
    // into text.
    if (int error = CopyRegularFile(outcome.bundle.ArchivePath(), out_file)) {
      std::cerr << "veltrano-cli: cannot copy the archive to " << out_file << ": "
                << std::strerror(error) << "\n";
      status = kExitFailure;
    } else {
      std::cout << "copied to " << out_file << "\n";
    }
  }
  if (!upload) {
    std::cout << "upload skipped\n";
  } else if (outcome.upload.succeeded) {
    std::cout << "upload ok\n";
  } else {
    std::cout << "upload failed: " << outcome.upload.failure << "\n";
    status = kExitFailure;
  }
  return status;
}

}  // namespace veltrano::cli
