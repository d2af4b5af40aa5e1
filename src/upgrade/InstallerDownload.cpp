/*
 * Runs one installer download at a time on a worker thread and shares its progress and result
 * under mutex_. Start resets the shared state, joins the previous worker and starts Run. Run calls
 * Download, reports the result through the finished callback, then publishes result_, clears
 * running_ and wakes Wait. Download clears stale temporaries and removes a present installer that
 * does not match. It then fetches into a temporary file with a unique name, verifies that file and
 * only then renames it over the installer. Cancel sets cancel_ and, while a transfer runs, cancels
 * its registered client.
 */
#include "upgrade/InstallerDownload.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "engine/EndSession.h"
#include "foundation/HttpClient.h"
#include "foundation/HttpErrors.h"
#include "foundation/Logging.h"
#include "upgrade/InstallerVerification.h"

namespace veltrano {

namespace {

constexpr uint32_t kMsgBeginDownload = 1595;

constexpr char kTemporarySuffix[] = ".download";

// A name of its own for every download, beside the installer (same file system for the rename):
// "<installer>.<pid>-<n>.download".
std::string TemporaryName(const std::string& installer_path) {
  // The process ID tells downloads of different processes apart; the atomic counter tells apart
  // those of one process, even if two threads start at once. Example: process 4321's first
  // download of "setup.bin" goes to "setup.bin.4321-1.download".
  static std::atomic<unsigned> counter{0};
  return installer_path + "." + std::to_string(getpid()) + "-" + std::to_string(++counter) +
         kTemporarySuffix;
}

// The process ID in the name of a download's file beside `installer_name`, or 0 when `name` is
// not one: "<installer>.<pid>-<n>.download", or the HTTP client's file for it while the transfer
// runs, "<installer>.<pid>-<n>.download.XXXXXX.part".
pid_t DownloadProcessOf(const std::string& name, const std::string& installer_name) {
  // Worked example: "setup.bin.4321-7.download.ab12Cd.part" with installer "setup.bin" passes the
  // prefix, 4 pid digits, '-', the digits "7" and a 21-character rest, and gives 4321.
  const std::string prefix = installer_name + ".";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t at = prefix.size();
  const auto digits = [&] {
    const size_t begin = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at - begin;
  };
  const size_t pid_digits = digits();
  // At most 9 digits keep the std::stol result within pid_t; the bounds check comes before
  // name[at++], so a name that ends after the pid digits is rejected without reading past its end.
  if (pid_digits == 0 || pid_digits > 9 || at >= name.size() || name[at++] != '-' || digits() == 0)
    return 0;
  const std::string rest = name.substr(at);
  const bool download = rest == kTemporarySuffix;
  // The transfer form is ".download" (9 characters) plus '.', 6 characters that are not checked,
  // and ".part": 9 + 12 = 21 characters in all.
  const bool transfer = rest.size() == sizeof(kTemporarySuffix) - 1 + 12 &&
                        rest.compare(0, sizeof(kTemporarySuffix) - 1, kTemporarySuffix) == 0 &&
                        rest[sizeof(kTemporarySuffix) - 1] == '.' &&
                        rest.compare(rest.size() - 5, 5, ".part") == 0;
  if (!download && !transfer) return 0;
  return static_cast<pid_t>(std::stol(name.substr(prefix.size(), pid_digits)));
}

// Signal 0 only probes the process: EPERM means it exists but belongs to another user, so it still
// counts as running.
bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void RemoveFile(const std::string& path) {
  // A file that is already gone (ENOENT) is not a failure; any other error is logged and the file
  // stays.
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    WriteLogF(kLogWarn, "Failed to remove %s, error %d", {path, errno});
}

}  // namespace

// Without a slash the installer name is taken as relative to the current folder ".".
void RemoveStaleInstallerDownloads(const std::string& installer_path) {
  const std::string path = installer_path.empty() ? InstallerPath() : installer_path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string installer_name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = DownloadProcessOf(entry->d_name, installer_name);
    // Files of this process are kept, because its own downloads may be running. So is a file whose
    // process ID is now used by another running process, until that process ends.
    if (pid <= 0 || pid == getpid() || ProcessRuns(pid)) continue;
    const std::string stale = folder + "/" + entry->d_name;
    WriteLogF(kLogInfo, "Removing the download of a process that ended: %s", {stale});
    RemoveFile(stale);
  }
  closedir(dir);
}

InstallerDownload::InstallerDownload(std::string installer_path)
    : installer_path_(installer_path.empty() ? InstallerPath() : std::move(installer_path)) {}

// Cancel comes first so that the join does not wait for a whole transfer to finish.
InstallerDownload::~InstallerDownload() {
  Cancel();
  if (worker_.joinable()) worker_.join();
}

InstallerDownload::StartResult InstallerDownload::Start(const std::string& url,
                                                        const std::string& checksum,
                                                        Callbacks callbacks) {
  std::unique_lock lock(mutex_);
  // The reset below happens only when no download runs, so a download in progress never has its
  // counters or result cleared.
  if (running_) return StartResult::kAlreadyRunning;
  running_ = true;
  cancel_ = false;
  written_ = 0;
  length_ = 0;
  result_ = {};
  // The old worker is taken under the lock but joined outside it; it has already cleared running_,
  // so the join only waits for its return.
  std::thread finished_worker = std::move(worker_);
  lock.unlock();
  // The previous worker has finished; it may still be returning.
  if (finished_worker.joinable()) finished_worker.join();

  WriteLogIdPlain(kMsgBeginDownload, kLogInfo);
  std::thread worker;
  try {
    worker = std::thread(&InstallerDownload::Run, this, url, checksum, std::move(callbacks));
  } catch (const std::system_error& e) {
    WriteLogF(kLogError, "Failed to start the download thread: %s", {e.what()});
    lock.lock();
    // Clearing running_ and notifying lets any Wait that began during this call return instead of
    // waiting for a worker that never started.
    running_ = false;
    finished_.notify_all();
    return StartResult::kFailed;
  }
  lock.lock();
  // Run may already be on its way; worker_ is only touched under the lock, so a concurrent Start
  // sees either the old or the new thread.
  worker_ = std::move(worker);
  return StartResult::kStarted;
}

void InstallerDownload::Cancel() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  cancel_ = true;
  // client_ is set only while DownloadFile runs. Before that, Download finds cancel_ itself; after
  // it, Download reads cancel_ once the client has been unregistered.
  if (client_) client_->Cancel();
}

bool InstallerDownload::IsDownloading() const {
  std::lock_guard lock(mutex_);
  return running_;
}

InstallerDownloadState InstallerDownload::State() const {
  std::lock_guard lock(mutex_);
  InstallerDownloadState state;
  state.running = running_;
  state.written = written_;
  state.length = length_;
  // The percentage is capped at 100 when more than the announced length arrives. Example:
  // 1,500,000 of 3,000,000 bytes gives 50, and 3,100,000 of 3,000,000 gives 100. While the length
  // is 0 it stays 0, so no division by zero occurs.
  if (length_ > 0)
    state.percent = static_cast<int>(std::min<int64_t>(100, written_ * 100 / length_));
  return state;
}

InstallerDownloadResult InstallerDownload::Result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

bool InstallerDownload::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when nothing runs, and it guards against spurious wake-ups.
  return finished_.wait_for(lock, timeout, [this] { return !running_; });
}

void InstallerDownload::Run(std::string url, std::string checksum, Callbacks callbacks) {
  const InstallerDownloadResult result = Download(url, checksum, callbacks.progress);
  // The report comes before the end, so that whoever waits for the end has seen it too.
  if (callbacks.finished) callbacks.finished(result);
  {
    // result_ and running_ change under one lock, so whoever sees running_ false after a download
    // also sees its result.
    std::lock_guard lock(mutex_);
    result_ = result;
    running_ = false;
  }
  finished_.notify_all();
}

InstallerDownloadResult InstallerDownload::Download(const std::string& url,
                                                    const std::string& checksum,
                                                    const ProgressCallback& progress) {
  InstallerDownloadResult result;
  RemoveStaleInstallerDownloads(installer_path_);
  // An installer that does not match this offer could never be started for it; left in place,
  // it would look like a download that is ready.
  InstallerIdentity present;
  // An installer is removed only if a regular file is there and fails verification; a missing
  // installer leaves nothing to do.
  if (CurrentInstallerIdentity(installer_path_, &present) &&
      !VerifyInstaller(checksum, installer_path_)) {
    WriteLogF(kLogInfo, "Removing an installer that does not match the offer: %s",
              {installer_path_});
    RemoveFile(installer_path_);
  }

  const std::string temporary = TemporaryName(installer_path_);
  CHttpClient client;
  // The observer holds progress by reference; that is valid because DownloadFile runs and returns
  // within this function.
  client.SetDownloadObserver([this, &progress](int64_t written, int64_t length) {
    {
      std::lock_guard lock(mutex_);
      written_ = written;
      length_ = length;
    }
    if (progress) progress(written, length);
  });
  {
    std::lock_guard lock(mutex_);
    // A Cancel that came before the client was registered had no client to stop; it is honoured
    // here before any transfer starts.
    if (cancel_) {
      result.outcome = InstallerDownloadOutcome::kCancelled;
      result.error = kErrorInternetOperationCancelled;
      return result;
    }
    // client_ points at this stack object and is cleared below before the object is destroyed, so
    // Cancel never reaches a client that is gone.
    client_ = &client;
  }
  uint32_t status = 0;
  result.error = client.DownloadFile(url, temporary, status);
  result.status = status;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    client_ = nullptr;
    cancelled = cancel_;
  }

  // A cancel wins even over a transfer that completed, and its file is removed.
  if (cancelled) {
    RemoveFile(temporary);
    result.outcome = InstallerDownloadOutcome::kCancelled;
    return result;
  }
  if (result.error != 0 || status != 200) {
    RemoveFile(temporary);
    result.outcome = InstallerDownloadOutcome::kTransferFailed;
    return result;
  }
  if (!VerifyInstaller(checksum, temporary)) {
    RemoveFile(temporary);
    result.outcome = InstallerDownloadOutcome::kNotVerified;
    return result;
  }
  // The temporary file sits beside the installer on the same file system, so rename replaces the
  // installer in one step, and a verified file is what appears under the installer path.
  if (rename(temporary.c_str(), installer_path_.c_str()) != 0) {
    result.error = SystemErrorFromErrno(errno);
    WriteLogF(kLogError, "Failed to put the installer in place, error %u", {result.error});
    RemoveFile(temporary);
    result.outcome = InstallerDownloadOutcome::kTransferFailed;
    return result;
  }
  result.outcome = InstallerDownloadOutcome::kVerified;
  return result;
}

}  // namespace veltrano
