/*
 * Runs one diagnosis at a time. A Run is made for each request; it takes the collection lock,
 * writes its reports into a fresh bundle folder, masks secrets in them, and packs them with the
 * component logs, captures and dumps into the zip. It then hands the archive to
 * UploadDiagnosticArchive and posts a result code to the request's window. StartDiagnosis puts
 * each Run on a detached thread and counts it in a registry that WaitForDiagnosisRuns waits on.
 * Raising the stop generation makes every Run made before that moment see Stopped() and skip its
 * remaining steps. The settings page and the engine hooks only build a DiagnosisRequest and start
 * such a thread.
 */
#include "diagnostics/DiagnosisWorker.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "auth/OrchNotice.h"
#include "diagnostics/BundleArchive.h"
#include "diagnostics/ConnectionReport.h"
#include "diagnostics/CrashDumps.h"
#include "diagnostics/DatapathDiagnosis.h"
#include "diagnostics/DeviceReport.h"
#include "diagnostics/JournalExport.h"
#include "diagnostics/NetworkReport.h"
#include "diagnostics/ReportFile.h"
#include "engine/EngineState.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

// The maker's component logs, looked for in the install folder, then the data directory.
constexpr const char* kComponentLogs[] = {"zazivo.rud",      "zazivo.rud.0",    "zazivo.rud.1",
                                          "zazivo.rud.2",    "zazivo.rud.3",    "edgeagent.log",
                                          "edgeagent.log.0", "edgeagent.log.1", "edgeagent.log.2",
                                          "edgeagent.log.3", "helpersvc.log"};
constexpr char kNordaCaptureFolder[] = "norda/log/0/";
constexpr const char* kNordaCaptures[] = {"lan0.pcap", "lan1.pcap", "wan0.pcap", "wan1.pcap"};
constexpr const char* kDatapathCaptures[] = {"dplan0.pcap", "dplan1.pcap", "dpwan0.pcap",
                                             "dpwan1.pcap"};
// Caps on copied dumps. The component cap counts over both component folders together; the program
// cap applies only in crash mode. MatchingFiles sorts the names, so the first names in order are
// the ones taken.
constexpr size_t kMaxComponentDumps = 10;
constexpr size_t kMaxProgramDumps = 5;

constexpr char kConnectionReport[] = "connection.log";
constexpr char kDeviceReport[] = "device.log";
constexpr char kNetworkReport[] = "network.log";
constexpr char kDatapathStartReport[] = "dispatchStart.log";
constexpr char kDatapathEndReport[] = "dispatchEnd.log";
constexpr char kNetctlReport[] = "netctl.log";
constexpr char kClientLogCopy[] = "ui.log";

// The collection lock: one run at a time, the next one waits.
std::mutex g_collection_lock;

// Runs on threads of their own are counted, so shutdown can wait for them.
struct RunRegistry {
  std::mutex mutex;
  std::condition_variable changed;
  size_t running = 0;
};
RunRegistry& RunsInProgress() {
  static RunRegistry* registry = new RunRegistry();  // threads may outlive static destruction
  return *registry;
}
// Raised by WaitForDiagnosisRuns: runs that began before stop at their next step.
std::atomic<uint64_t> g_stop_generation{0};

// State for one run, living on the stack of RunDiagnosis. The request is copied in, and the
// progress pointer may be null. generation_ holds the stop generation at construction, so any
// later WaitForDiagnosisRuns with stop makes Stopped() true for the rest of this run.
class Run {
 public:
  Run(const DiagnosisRequest& request, DiagnosisProgress* progress)
      : request_(request), progress_(progress), generation_(g_stop_generation.load()) {}

  DiagnosisOutcome Collect();

 private:
  bool Stopped() const { return g_stop_generation.load() != generation_; }
  void Step(const std::string& step) {
    if (progress_) progress_->Step(step);
  }
  std::vector<std::string> Secrets() const;
  void Pack();
  void AddCopy(const std::string& source, const std::string& name);
  void AddReport(const std::string& name);
  uint64_t ResultCode() const;
  DiagnosisOutcome Finish(std::unique_lock<std::mutex>& lock);
  void RemoveLooseFiles() const;

  const DiagnosisRequest request_;
  DiagnosisProgress* const progress_;
  const uint64_t generation_;
  DiagnosisOutcome out_;
  BundleArchive archive_;
  // Dump names gathered in crash mode with AddToCrashList. They are stored as CrashFileName only
  // after an upload has left DiagnosisResult at 0.
  std::string crash_list_;
  // Capture sources whose copy made it into the archive. Pack deletes them only after the archive
  // has closed successfully.
  std::vector<std::string> captures_to_delete_;
  // Report names inside the bundle folder. Collect masks them in place, and Pack adds those that
  // exist.
  std::vector<std::string> own_reports_;
};

// Empty setting values are skipped, so masking only looks for real values.
std::vector<std::string> Run::Secrets() const {
  std::vector<std::string> secrets;
  for (const char* key : {"AuthToken", "Password"}) {
    const std::string value = GetSettingString(key);
    if (!value.empty()) secrets.push_back(value);
  }
  return secrets;
}

// A failed copy is logged and adds no entry. The capture lambda in Pack relies on this, judging
// success by the entry count.
void Run::AddCopy(const std::string& source, const std::string& name) {
  const std::string copy = out_.bundle.File(name);
  if (int error = CopyRegularFile(source, copy)) {
    WriteLogF(kLogError, "Failed to copy file %s, reason %u", {source, error});
    return;
  }
  archive_.Add(copy, name, true);
}

// Reports that no step wrote are skipped silently, for example the connection report of a run
// without a main window.
void Run::AddReport(const std::string& name) {
  const std::string path = out_.bundle.File(name);
  if (access(path.c_str(), F_OK) != 0) return;
  archive_.Add(path, name, true);
}

// Entries are added in this order: component logs, captures, component dumps, program dumps, own
// reports, then the client log copy.
void Run::Pack() {
  const std::string path = out_.bundle.ArchivePath();
  WriteLogId(kLogInfo, 1585, {path});
  if (!archive_.Open(path)) {
    // No archive to hold them: the reports do not stay behind on their own.
    RemoveLooseFiles();
    return;
  }

  for (const char* name : kComponentLogs) {
    const std::string source = FindComponentFile(name);
    if (!source.empty()) AddCopy(source, name);
  }
  if (out_.connected_native) {
    auto add_capture = [this](const std::string& relative, const std::string& name) {
      const std::string source = FindComponentFile(relative);
      if (source.empty()) return;
      // AddCopy returns nothing, so comparing the entry count before and after tells whether it
      // succeeded. Only then is the source queued for deletion.
      const size_t before = archive_.entries().size();
      AddCopy(source, name);
      if (archive_.entries().size() > before) captures_to_delete_.push_back(source);
    };
    for (const char* name : kNordaCaptures)
      add_capture(std::string(kNordaCaptureFolder) + name, name);
    for (const char* name : kDatapathCaptures) add_capture(name, name);
  }
  size_t dumps = 0;
  for (const std::string& folder : ComponentFolders()) {
    for (const std::string& name : MatchingFiles(folder, "", kDumpSuffix)) {
      // The break leaves only the inner loop. Every later folder then breaks on its first name
      // too, so at most 10 component dumps are taken in all.
      if (dumps >= kMaxComponentDumps) break;
      AddCopy(folder + "/" + name, name);
      ++dumps;
      if (request_.crash) crash_list_ = AddToCrashList(crash_list_, name);
    }
  }
  if (request_.crash) {
    const std::string folder = CrashDumpFolder();
    size_t taken = 0;
    for (const std::string& name : MatchingFiles(folder, kProgramDumpPrefix, kDumpSuffix)) {
      // taken++ compares before it increments: names 0 through 4 are copied, and the sixth name
      // breaks the loop.
      if (taken++ >= kMaxProgramDumps) break;
      AddCopy(folder + "/" + name, name);
      crash_list_ = AddToCrashList(crash_list_, name);
    }
  }
  for (const std::string& name : own_reports_) AddReport(name);
  const std::string log = LogFilePath();
  // The client log is copied and the copy is masked; the original log file is left as it is.
  if (!log.empty() && access(log.c_str(), F_OK) == 0) {
    const std::string copy = out_.bundle.File(kClientLogCopy);
    if (int error = CopyRegularFile(log, copy)) {
      WriteLogF(kLogError, "Failed to copy file %s, reason %u", {log, error});
    } else {
      // The log never holds a secret; this is the last guard should one slip in.
      MaskSecretsInFile(copy, Secrets());
      archive_.Add(copy, kClientLogCopy, true);
    }
  }
  // The entry list is recorded even if Close then fails.
  out_.entries = archive_.entries();
  out_.archive_written = archive_.Close();
  WriteLogId(kLogInfo, 385);
  // A failed Close removes every regular file in the folder, the archive and the reports included.
  // The captures then stay at their sources.
  if (!out_.archive_written) {
    RemoveLooseFiles();
    return;
  }
  // The captures leave their source folder only now that the archive holding them exists.
  platform::TunnelHelper* helper = platform::CurrentPlatform().tunnel_helper;
  for (const std::string& source : captures_to_delete_) {
    // Without a tunnel helper the result is 0, so nothing is deleted and nothing is logged.
    // HResult values below 0 are failures.
    const platform::HResult result = helper ? helper->DelFile(source) : 0;
    if (result < 0) WriteLogId(kLogError, 1124, {static_cast<uint32_t>(result), "DelFile"});
  }
}

// Every file the run put into its bundle folder (reports and copies); the folder is the run's
// own, made for it and readable by the user only.
void Run::RemoveLooseFiles() const {
  // Names are collected first and unlinked after closedir, so the folder is not changed while it
  // is being read. lstat with S_ISREG skips ".", "..", sub-folders and links.
  DIR* dir = opendir(out_.bundle.directory.c_str());
  if (!dir) return;
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    const std::string path = out_.bundle.File(entry->d_name);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : files)
    if (unlink(path.c_str()) != 0)
      WriteLogF(kLogError, "Failed to delete %s error code %u", {path, errno});
}

// Token rejections win, checked in the order 1, 3, 5. Next, a 502 on an upload request that was
// not accepted triggers a notice query, and a running upgrade notice replaces the result.
// Otherwise two values add up: an accepted upload with a reachable target gives
// kDiagnosisUploadAccepted + kDiagnosisReachable, and neither gives 0.
uint64_t Run::ResultCode() const {
  const UploadOutcome& upload = out_.upload;
  if (upload.token_flag1) return kDiagnosisTokenReason1;
  if (upload.token_flag3) return kDiagnosisTokenReason3;
  if (upload.token_flag5) return kDiagnosisTokenReason5;
  if (upload.attempted && !upload.accepted && upload.failed_status == 502) {
    QueryNotice(GetSettingString("AuthUrl"), GetSettingString("CustomerId"), GetDeviceSerial());
    const OrchNotice notice = CurrentNotice();
    if (!notice.id.empty() && notice.state == "run" && notice.type == "upgrade")
      return kDiagnosisUpgradeNotice;
  }
  return (upload.accepted ? kDiagnosisUploadAccepted : 0) +
         (out_.reachable ? kDiagnosisReachable : 0);
}

DiagnosisOutcome Run::Collect() {
  // The lock is held until Finish unlocks it or the run returns. A second run blocks here, and
  // because its Stopped check comes after the wait, a stop raised in the meantime still ends it.
  std::unique_lock lock(g_collection_lock);
  if (Stopped()) {
    out_.skipped = "stopped";
    return out_;
  }
  // A retry run goes on only when the last upload left DiagnosisResult non-zero. A missing setting
  // counts as 0, so in that case nothing is retried.
  if (request_.retry_only && GetSettingInt("DiagnosisResult", 0) == 0) {
    out_.skipped = "the last upload did not fail";
    return out_;
  }
  if (request_.crash) {
    // The search is given the names stored in CrashFileName; kNone means no dump beyond those was
    // found.
    const CrashSearch search = SearchCrashDumps(GetSettingPlainString("CrashFileName"));
    out_.crash_kind = search.kind;
    if (search.kind == CrashKind::kNone) {
      out_.skipped = "no new crash dump";
      return out_;
    }
    WriteLogId(kLogWarn, 1602, {search.kind == CrashKind::kDatapath ? "DataPath" : "UI"});
  }

  // One time value, in seconds, names both the bundle folder and the archive, so the two carry the
  // same time suffix.
  const int64_t now = CurrentTimeMillis() / 1000;
  out_.bundle = CreateBundle(now, GetDeviceSerial());
  if (out_.bundle.directory.empty()) {
    // Nothing can be written, but the run still ends as a run does: its upload tells the
    // orchestrator that there is no file and leaves "DiagnosisResult" at 1, so a later connect
    // or disconnect tries again, and the window that asked hears the result.
    out_.skipped = "the bundle folder could not be made";
    // The upload still needs an archive name to report, so it is made the same way CreateBundle
    // would make it.
    out_.bundle.archive_name = BundleArchiveName(GetDeviceSerial(), now);
    return Finish(lock);
  }
  out_.ran = true;
  // Every other diagnosis_ folder is cleared at the start of each run, so only this run's folder
  // remains.
  RemoveOldBundles(out_.bundle.root, out_.bundle.directory);

  // Only a run for a main window writes the connection report. Its answer alone sets
  // connected_native, which gates the datapath steps and the captures.
  if (request_.main_window) {
    Step("Connection report");
    out_.connected_native = WriteConnectionReport(out_.bundle.File(kConnectionReport));
  }
  if (out_.connected_native && !Stopped()) {
    Step("Datapath diagnosis");
    WriteDatapathDiagnosis(out_.bundle.File(kDatapathStartReport));
    SwitchPacketCapture(true);
  }
  if (!Stopped()) {
    Step("Device report");
    WriteLogId(kLogInfo, 380);
    WriteDeviceReport(out_.bundle.File(kDeviceReport));
  }
  std::vector<std::string> journals;
  if (!Stopped()) {
    Step("System and user journals");
    journals = ExportJournals(out_.bundle.directory);
  }
  if (!Stopped()) {
    Step("Network check");
    WriteLogId(kLogInfo, 381);
    // reachable comes from the network report and later adds kDiagnosisReachable to the result.
    out_.reachable = WriteNetworkReport(NetworkCheckTargets(), out_.bundle.File(kNetworkReport));
    WriteLogId(kLogInfo, 382);
  }
  if (out_.connected_native) {
    // Captures go off even when stopping: they must not run on unattended.
    Step("Datapath diagnosis, second pass");
    WriteLogId(kLogInfo, 383);
    if (!Stopped()) WriteDatapathDiagnosis(out_.bundle.File(kDatapathEndReport));
    SwitchPacketCapture(false);
  }
  // A stop ends the run here without calling Finish: nothing is packed or uploaded, and no result
  // message is posted.
  if (Stopped()) {
    out_.skipped = "stopped";
    return out_;
  }
  Step("Network control log");
  if (platform::TunnelHelper* helper = platform::CurrentPlatform().tunnel_helper) {
    const platform::HResult result =
        helper->ProduceNetctlLog(InstallDirectory() + "/netctl", out_.bundle.File(kNetctlReport));
    if (result < 0)
      WriteLogId(kLogError, 1124, {static_cast<uint32_t>(result), "ProduceNetctlLog"});
  }

  // Of the four journal names, only those that ExportJournals returned are masked and archived.
  own_reports_ = {kDeviceReport,        kConnectionReport,  kNetworkReport,
                  kDatapathStartReport, kDatapathEndReport, kNetctlReport};
  // System first, then the user's, as the two event logs were ordered.
  for (const char* name :
       {kSystemJournalFile, kSystemJournalNote, kUserJournalFile, kUserJournalNote})
    if (std::find(journals.begin(), journals.end(), name) != journals.end())
      own_reports_.push_back(name);
  // Reports are masked in place before Pack adds them by path, without copying them, so the zip
  // holds the masked text.
  const std::vector<std::string> secrets = Secrets();
  for (const std::string& name : own_reports_) MaskSecretsInFile(out_.bundle.File(name), secrets);

  Step("Packing the archive");
  Pack();
  return Finish(lock);
}

// The upload, the result for the window and the end of the run.
DiagnosisOutcome Run::Finish(std::unique_lock<std::mutex>& lock) {
  // A stopped run skips the upload but still computes and posts its result. A run without a bundle
  // folder uploads with an empty directory.
  if (request_.upload && !Stopped()) {
    Step("Uploading");
    Engine().diagnosis_running = true;
    UploadInput input;
    input.archive_name = out_.bundle.archive_name;
    input.bundle_directory = out_.bundle.directory;
    input.connected_native = out_.connected_native;
    input.orchestrator_requested = request_.orchestrator_requested;
    input.crash = request_.crash;
    input.crash_kind = out_.crash_kind;
    out_.upload = UploadDiagnosticArchive(input);
    // Only a successful upload marks this run's dumps as reported; DiagnosisResult is read back,
    // with a missing value counting as 1. After a failed upload the same dumps are sent again next
    // time.
    if (request_.crash && GetSettingInt("DiagnosisResult", 1) == 0)
      SetSettingPlainString("CrashFileName", crash_list_);
    if (request_.orchestrator_requested && out_.upload.succeeded) {
      // The orchestrator has its copy; nothing of it stays on this machine.
      out_.bundle_removed = RemoveBundleDirectory(out_.bundle.directory);
    }
  }
  if (request_.report_window) out_.result = ResultCode();
  // The lock is dropped before posting and before diagnosis_running is cleared, so a waiting run
  // can begin its collection.
  lock.unlock();
  if (request_.report_window) request_.report_window->Post(kWmDiagnosisResult, out_.result, 0);
  // Cleared on every path through Finish, including the paths where no upload set it.
  Engine().diagnosis_running = false;
  return out_;
}

}  // namespace

DiagnosisOutcome RunDiagnosis(const DiagnosisRequest& request, DiagnosisProgress* progress) {
  Run run(request, progress);
  return run.Collect();
}

// The count goes up before the thread exists, so a WaitForDiagnosisRuns called in between already
// sees the run. If the thread cannot be created, the count is taken back down.
void StartDiagnosis(const DiagnosisRequest& request, std::shared_ptr<void> keep_alive) {
  RunRegistry& registry = RunsInProgress();
  {
    std::lock_guard lock(registry.mutex);
    ++registry.running;
  }
  try {
    // The request is copied into the thread, so the caller's record may be destroyed at once.
    std::thread([request, keep_alive = std::move(keep_alive)]() mutable {
      try {
        RunDiagnosis(request);
      } catch (...) {
        WriteLog("The diagnosis run ended with an unexpected error", kLogError);
      }
      // keep_alive is released before the count drops, so once a waiter sees zero, no run still
      // holds a window's sink.
      keep_alive.reset();
      RunRegistry& registry = RunsInProgress();
      std::lock_guard lock(registry.mutex);
      --registry.running;
      registry.changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    WriteLogF(kLogError, "Failed to start the diagnosis thread: %s", {error.what()});
    std::lock_guard lock(registry.mutex);
    --registry.running;
    registry.changed.notify_all();
  }
}

bool WaitForDiagnosisRuns(std::chrono::milliseconds bound, bool stop) {
  RunRegistry& registry = RunsInProgress();
  // The generation is raised before the wait. Runs made earlier stop at their next check; runs
  // made afterwards are not affected. The return value is the predicate's value when the wait
  // ends.
  if (stop) g_stop_generation.fetch_add(1);
  std::unique_lock lock(registry.mutex);
  return registry.changed.wait_for(lock, bound, [&] { return registry.running == 0; });
}

void StartDiagnosisFromSettingsPage(MessageSink* main_window) {
  DiagnosisRequest request;
  request.report_window = main_window;
  request.main_window = true;
  StartDiagnosis(request);
}

void StartDiagnosisFromSettingsPage(std::shared_ptr<MessageSink> main_window) {
  DiagnosisRequest request;
  // The raw pointer is taken before the shared pointer moves into the run. The run then keeps the
  // window alive until after its post.
  request.report_window = main_window.get();
  request.main_window = true;
  StartDiagnosis(request, std::move(main_window));
}

void StartCrashReportDiagnosis() {
  DiagnosisRequest request;
  request.crash = true;
  StartDiagnosis(request);
}

// report_window stays unset, so Finish computes no result and posts nothing. owner only decides
// whether the connection is looked at.
DiagnosisRequest EngineDiagnosisRequest(DiagnosticUploadKind kind, MessageSink* owner) {
  DiagnosisRequest request;
  request.main_window = owner != nullptr;
  request.orchestrator_requested = kind == DiagnosticUploadKind::kOrchestratorRequested;
  request.retry_only = kind == DiagnosticUploadKind::kLastDiagnosis;
  return request;
}

void InstallDiagnosisStarter() {
  // Each hook call starts a thread of its own; the runs still queue on the collection lock.
  SetDiagnosticUploadStarter([](DiagnosticUploadKind kind, MessageSink* owner) {
    StartDiagnosis(EngineDiagnosisRequest(kind, owner));
  });
}

}  // namespace veltrano
