// The process-wide log "clientUI.log" in the data directory (UTF-16LE, one line per entry)
// and the data directory itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"

namespace veltrano {

class MessageSink;

enum LogLevel : int {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarn = 2,
  kLogError = 3,
  kLogNotice = 4,
};

constexpr uint32_t kWmLogLine = 1024 + 1;  // WM_USER+1: a log line for the main window's list
constexpr size_t kMaxPendingLogLines = 2000;
// Longest message of one line: a longer one (a body from a broken server) is cut there, with
// the number of bytes left out.
constexpr size_t kMaxLogMessageBytes = 16 * 1024;
// Secrets of the moment that the log masks (see AddLogSecret).
constexpr size_t kMaxLogSecrets = 16;
constexpr size_t kMinLogSecretLength = 4;

// Idempotent. `module` names the numbered-text table (null or empty: the program's own,
// chosen by the UI language); fixes and creates the data directory and the log file.
void InitLog(const char* module = nullptr);
bool IsLogInitialised();

// The data directory without a trailing separator (fixed by InitLog).
std::string DataDirectoryPath();
std::string LogFilePath();
// The engine's Init may point the log elsewhere; the data directory stays.
void SetLogFilePath(const std::string& path);
// Creates the log file with its 6-byte header when it does not exist.
void CreateLogFile();

// The main window's log list. While none is set, lines wait in the pending list
// (at most kMaxPendingLogLines, oldest dropped first).
void SetLogWindow(MessageSink* window);
std::vector<std::string> TakePendingLogLines();

// Secrets the program holds at the moment (session token, middle tokens, recovery code,
// one-time-password key): every later line is composed with "***" in their place, whatever
// text brought them there (an answer the extractors misread, a stored value). The latest
// kMaxLogSecrets distinct values are kept; shorter than kMinLogSecretLength ones are ignored
// (masking every "1" would ruin the log, and no secret is that short).
void AddLogSecret(const std::string& value);

void WriteLog(const std::string& text, int level);
void WriteDebugLog(const std::string& text);
void WriteDebugLogF(std::string_view format, std::initializer_list<FormatArg> args = {});
void WriteDebugLogId(uint32_t id, std::initializer_list<FormatArg> args = {});
void WriteLogId(int level, uint32_t id, std::initializer_list<FormatArg> args = {});
void WriteLogIdPlain(uint32_t id, int level);

// Convenience: WriteLog(FormatText(format, args), level).
void WriteLogF(int level, std::string_view format, std::initializer_list<FormatArg> args = {});

const char* LogLevelTag(int level);

void TrimLogFile();
void ReadRecentLogLines(const std::string& marker_a, const std::string& marker_b,
                        std::vector<std::string>& lines);
void SplitLogLine(const std::string& line, std::string& date, std::string& time, std::string& tag,
                  std::string& message);

// Test hook: forget initialisation so a test can start from a fresh data directory.
void ResetLogForTesting();

}  // namespace veltrano
