#include "foundation/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/TextEncoding.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"

namespace veltrano {

namespace {

// FF FE 00 00 (0xFEFF as a 32-bit little-endian value), then a UTF-16LE line feed.
constexpr char kLogHeader[] = {'\xFF', '\xFE', '\0', '\0', '\x0A', '\0'};
constexpr size_t kLogHeaderSize = sizeof kLogHeader;

struct LogState {
  std::recursive_mutex lock;
  bool initialised = false;
  std::string data_directory;
  std::string file_path;
  MessageSink* window = nullptr;
  std::deque<std::string> pending;
  std::deque<std::string> secrets;  // newest last
};

LogState& SharedLogState() {
  static LogState* state = new LogState();  // lives until the process ends
  return *state;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char buffer[128];
  if (!localtime_r(&now, &local) ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return {};
  return buffer;
}

// Appends the line's UTF-16LE bytes; the file is opened and closed for every line so other
// processes can read or copy it at any time.
void AppendToFile(const std::string& path, const std::string& utf8) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    CreateLogFile();
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return;
  WriteAll(fd, Utf8ToUtf16LeBytes(utf8));
  ::close(fd);
}

// The message as written: known secrets masked first, then cut to its bound (at a character
// boundary), so a cut can never leave part of a secret unmasked.
std::string ComposeMessage(const LogState& s, const std::string& text) {
  // Masked as it will be written: invalid UTF-8 becomes U+FFFD in the file, which could
  // otherwise complete a secret that the bytes did not match.
  std::string out = Utf16ToUtf8(Utf8ToUtf16(text));
  // Longest first: a secret that holds a shorter one must not leave its other part behind.
  std::vector<const std::string*> secrets;
  for (const std::string& secret : s.secrets) secrets.push_back(&secret);
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  // Until none is left: a replacement can complete another occurrence ("a***" in "aa***"), so
  // the search resumes before it. Secrets are longer than the mask: every replacement shortens
  // the text, so this ends.
  for (bool again = true; again;) {
    again = false;
    for (const std::string* secret : secrets) {
      const size_t n = secret->size();
      for (size_t at = out.find(*secret); at != std::string::npos;
           at = out.find(*secret, at >= n ? at - n + 1 : 0)) {
        out.replace(at, n, "***");
        again = true;
      }
    }
  }
  if (out.size() > kMaxLogMessageBytes) {
    size_t cut = kMaxLogMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    const size_t left_out = out.size() - cut;
    out.resize(cut);
    out += "... (" + std::to_string(left_out) + " more bytes)";
  }
  return out;
}

void WriteLine(const std::string& text, int level, bool forward) {
  LogState& s = SharedLogState();
  if (text.empty()) return;
  std::lock_guard lock(s.lock);
  if (!s.initialised) return;
  std::string line = TimeStamp() + " " + LogLevelTag(level) + " " + ComposeMessage(s, text) + "\n";
  AppendToFile(s.file_path, line);
  if (!forward) return;
  if (s.window) {
    s.window->Post(kWmLogLine, 0, 0, line);
  } else {
    s.pending.push_back(std::move(line));
    if (s.pending.size() > kMaxPendingLogLines) s.pending.pop_front();
  }
}

// The log's lines after the header, decoded; each without its line feed.
bool ReadLogLines(const std::string& path, std::vector<std::string>& lines, int* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = errno;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= kLogHeaderSize) return true;
  std::string text = Utf16LeBytesToUtf8(std::string_view(bytes).substr(kLogHeaderSize));
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return true;
}

// Whether the line's date lies within the last `days` days (and not in the future).
bool IsRecentLine(const std::string& line, int days) {
  std::string date = line.substr(0, line.find(' '));
  int parts[3];
  int count = 0;
  size_t start = 0;
  while (start <= date.size() && count < 3) {
    size_t dash = date.find('-', start);
    std::string piece =
        date.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (!piece.empty()) parts[count++] = std::atoi(piece.c_str());
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (count < 3) return false;
  int year = parts[0], month = parts[1], day = parts[2];
  if (year <= 2020 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  std::time_t now = std::time(nullptr);
  return now - static_cast<std::time_t>(days) * 86400 < t && t <= now;
}

}  // namespace

const char* LogLevelTag(int level) {
  switch (level) {
    case kLogDebug:
      return "[DEBUG]";
    case kLogInfo:
      return "[INFO]";
    case kLogWarn:
      return "[WARN]";
    case kLogError:
      return "[ERROR]";
    case kLogNotice:
      return "[NOTICE]";
    default:
      return "[UNKNOWN]";
  }
}

void InitLog(const char* module) {
  LogState& s = SharedLogState();
  std::lock_guard lock(s.lock);
  if (s.initialised) return;
  SelectMessageModule(module ? module : "");
  s.data_directory = platform::CurrentPlatform().data_directory->Ensure();
  s.file_path = s.data_directory.empty() ? std::string() : s.data_directory + "/clientUI.log";
  CreateLogFile();
  s.initialised = true;
}

bool IsLogInitialised() {
  std::lock_guard lock(SharedLogState().lock);
  return SharedLogState().initialised;
}

std::string DataDirectoryPath() {
  std::lock_guard lock(SharedLogState().lock);
  return SharedLogState().data_directory;
}

std::string LogFilePath() {
  std::lock_guard lock(SharedLogState().lock);
  return SharedLogState().file_path;
}

void SetLogFilePath(const std::string& path) {
  std::lock_guard lock(SharedLogState().lock);
  SharedLogState().file_path = path;
  CreateLogFile();
}

void CreateLogFile() {
  std::string path = LogFilePath();
  if (path.empty()) return;
  // O_EXCL: an existing file is left alone, as is one another process creates meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAll(fd, std::string(kLogHeader, kLogHeaderSize));
  ::close(fd);
}

void SetLogWindow(MessageSink* window) {
  std::lock_guard lock(SharedLogState().lock);
  SharedLogState().window = window;
}

std::vector<std::string> TakePendingLogLines() {
  std::lock_guard lock(SharedLogState().lock);
  std::vector<std::string> lines(SharedLogState().pending.begin(), SharedLogState().pending.end());
  SharedLogState().pending.clear();
  return lines;
}

void AddLogSecret(const std::string& raw) {
  const std::string value = Utf16ToUtf8(Utf8ToUtf16(raw));
  if (value.size() < kMinLogSecretLength) return;
  LogState& s = SharedLogState();
  std::lock_guard lock(s.lock);
  auto known = std::find(s.secrets.begin(), s.secrets.end(), value);
  if (known != s.secrets.end()) s.secrets.erase(known);
  s.secrets.push_back(value);
  if (s.secrets.size() > kMaxLogSecrets) s.secrets.pop_front();
}

void WriteLog(const std::string& text, int level) { WriteLine(text, level, true); }

void WriteDebugLog(const std::string& text) { WriteLine(text, kLogDebug, false); }

void WriteDebugLogF(std::string_view format, std::initializer_list<FormatArg> args) {
  if (format.empty()) return;
  WriteDebugLog(FormatText(format, args));
}

void WriteDebugLogId(uint32_t id, std::initializer_list<FormatArg> args) {
  if (auto format = LoadNumberedText(id)) WriteDebugLog(FormatText(*format, args));
}

void WriteLogId(int level, uint32_t id, std::initializer_list<FormatArg> args) {
  if (auto format = LoadNumberedText(id)) WriteLog(FormatText(*format, args), level);
}

void WriteLogIdPlain(uint32_t id, int level) {
  if (auto text = LoadNumberedText(id)) WriteLog(*text, level);
}

void WriteLogF(int level, std::string_view format, std::initializer_list<FormatArg> args) {
  WriteLog(FormatText(format, args), level);
}

void TrimLogFile() {
  LogState& s = SharedLogState();
  // Held so that no writer appends between reading and replacing the file.
  std::lock_guard lock(s.lock);
  std::vector<std::string> lines;
  if (s.file_path.empty() || !ReadLogLines(s.file_path, lines, nullptr) || lines.empty()) return;
  std::vector<std::string> kept;
  bool dropped = false;
  bool keeping = false;
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line takes no part and is never kept
    if (!keeping && IsRecentLine(lines[i], 60)) keeping = true;
    if (keeping)
      kept.push_back(lines[i]);
    else
      dropped = true;
  }
  if (!dropped) return;
  // Written beside the log and renamed over it, so a failure leaves the old log whole.
  std::string temp = s.file_path + ".trim";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string body;
  for (const auto& line : kept) body += line + "\n";
  bool ok = WriteAll(fd, std::string(kLogHeader, kLogHeaderSize)) &&
            WriteAll(fd, Utf8ToUtf16LeBytes(body));
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), s.file_path.c_str()) != 0) ::unlink(temp.c_str());
}

void ReadRecentLogLines(const std::string& marker_a, const std::string& marker_b,
                        std::vector<std::string>& lines) {
  lines.clear();
  std::vector<std::string> all;
  int error = 0;
  if (!ReadLogLines(LogFilePath(), all, &error)) {
    WriteLog(std::strerror(error), kLogError);
    return;
  }
  bool candidates = false;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (!candidates && IsRecentLine(line, 15)) candidates = true;
    if (!candidates) continue;
    if (line.find("[INFO]") == std::string::npos && line.find("[ERROR]") == std::string::npos &&
        line.find("[WARN]") == std::string::npos && line.find("[NOTICE]") == std::string::npos)
      continue;
    if (!marker_a.empty() && !marker_b.empty() && line.find(marker_a) != std::string::npos &&
        line.find(marker_b) != std::string::npos)
      break;
    lines.push_back(line);
  }
  std::reverse(lines.begin(), lines.end());  // newest first
}

void SplitLogLine(const std::string& line, std::string& date, std::string& time, std::string& tag,
                  std::string& message) {
  if (line.empty()) return;
  std::string* fields[] = {&date, &time, &tag};
  size_t start = 0;
  for (std::string* field : fields) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) {
      *field = line.substr(start);
      return;
    }
    *field = line.substr(start, space - start);
    start = space + 1;
  }
  message = line.substr(start);
}

void ResetLogForTesting() {
  LogState& s = SharedLogState();
  std::lock_guard lock(s.lock);
  s.initialised = false;
  s.data_directory.clear();
  s.file_path.clear();
  s.window = nullptr;
  s.pending.clear();
  s.secrets.clear();
}

}  // namespace veltrano
