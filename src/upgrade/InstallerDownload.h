// The installer download of an accepted upgrade: one job on a worker thread that the progress
// dialog (or the terminal) follows.
//
// The file goes to a temporary name in the data directory, is verified against the offer's MD5
// there, and only then renamed over the installer, so the installer path only ever holds a
// verified file. A failed, unverified or cancelled download leaves nothing behind, and an
// installer already there that does not match the offer is removed when the download starts:
// nothing that fails verification remains to be started later.
//
// The owner (the sign-in dialog) keeps one InstallerDownload for its whole life: a download that
// still runs after its progress dialog was closed is followed again, not started twice. Each
// download has an HTTP client of its own, so a cancelled one does not fail the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace veltrano {

class CHttpClient;

enum class InstallerDownloadOutcome {
  kNone,            // nothing has finished yet
  kVerified,        // complete with status 200, verified, now at the installer path
  kTransferFailed,  // transport error or a status other than 200 (text 392 with error or status)
  kNotVerified,     // complete but failed verification (text 1437); nothing kept
  kCancelled,       // stopped by Cancel; nothing kept, no message
};

struct InstallerDownloadResult {
  InstallerDownloadOutcome outcome = InstallerDownloadOutcome::kNone;
  uint32_t error = 0;   // transfer error (or the error of putting the file in place); 0 = none
  uint32_t status = 0;  // HTTP status of the answer; 0 when none arrived
};

// What the progress dialog's timer reads.
struct InstallerDownloadState {
  bool running = false;  // the worker has not finished
  int percent = 0;       // 0-100: bytes written x 100 / announced length; 0 while it is unknown
  int64_t written = 0;   // bytes written so far
  int64_t length = 0;    // the answer's content length; 0 before the headers
};

// Removes the temporary files of downloads whose process no longer runs (killed before it could
// clean up) from beside `installer_path` (empty: the installer path). Every download does it
// before it starts, and the programs at their start.
void RemoveStaleInstallerDownloads(const std::string& installer_path = {});

class InstallerDownload {
 public:
  // Called on the worker thread: after every block written (bytes so far, announced length),
  // and once with the result, just before the download ends (Wait returns after it). They must
  // not call Start, Wait or the destructor of this object.
  using ProgressCallback = std::function<void(int64_t written, int64_t length)>;
  using FinishedCallback = std::function<void(const InstallerDownloadResult&)>;
  struct Callbacks {
    ProgressCallback progress;
    FinishedCallback finished;
  };

  enum class StartResult {
    kStarted,
    kAlreadyRunning,  // a download of this object still runs: follow it
    kFailed,          // no worker thread (text 1256)
  };

  // `installer_path` empty: the installer path of the data directory.
  explicit InstallerDownload(std::string installer_path = {});
  // Cancels a running download and waits for its worker.
  ~InstallerDownload();
  InstallerDownload(const InstallerDownload&) = delete;
  InstallerDownload& operator=(const InstallerDownload&) = delete;

  // Downloads `url` and verifies it against `checksum` (an empty checksum always fails
  // verification, after the download).
  StartResult Start(const std::string& url, const std::string& checksum, Callbacks callbacks = {});

  // Stops the running download at its next block; it ends as kCancelled.
  void Cancel();
  bool IsDownloading() const;
  InstallerDownloadState State() const;
  // The result of the last download once it has finished; kNone while one runs and before the
  // first. The worker verifies before it finishes, so running stays true until then.
  InstallerDownloadResult Result() const;
  // Waits until no download runs; false when `timeout` passed first.
  bool Wait(std::chrono::milliseconds timeout) const;

  const std::string& installer_path() const { return installer_path_; }

 private:
  void Run(std::string url, std::string checksum, Callbacks callbacks);
  InstallerDownloadResult Download(const std::string& url, const std::string& checksum,
                                   const ProgressCallback& progress);

  std::string installer_path_;
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::thread worker_;
  bool running_ = false;
  bool cancel_ = false;
  CHttpClient* client_ = nullptr;  // the running download's client, for Cancel
  int64_t written_ = 0;
  int64_t length_ = 0;
  InstallerDownloadResult result_;
};

}  // namespace veltrano
