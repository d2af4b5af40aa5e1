/*
 * Fetches the tenant's logos into a per-customer folder under the data directory.
 * FetchCustomerLogos checks the customer ID, creates the folder and posts one request naming both
 * logos at the display's scale. It then walks the answer object by object. An object without an
 * address or MD5 deletes the local file, and any other object goes to BringUpToDate. That function
 * downloads into a ".download" file and only renames it over the logo after a size cap, an MD5
 * check and a PNG check. Every outcome is counted in the LogoFetchResult that is returned.
 */
#include "auth/CustomerLogoFetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Hashing.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/TextUtils.h"
#include "session/ResponseErrors.h"

namespace veltrano {

namespace {

// Indexed by the clamped scale index: index 0 adds nothing ("logo.png"), index 2 adds "2x"
// ("logo2x.png").
constexpr const char* kSuffixes[] = {"", "15", "2x", "25", "3x"};

bool FileExists(const std::string& path) {
  struct stat st {};
  // Only a regular file counts, so a directory carrying the logo's name is treated as absent and
  // gets downloaded over.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFile(const std::string& path) {
  // ENOENT is not logged, so deleting a file that is already gone stays silent.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    WriteLogF(kLogError, "Failed to delete %s error code %u", {path, static_cast<uint32_t>(errno)});
}

// A text that cannot be loaded becomes an empty string rather than failing.
std::string NumberedText(uint32_t id) { return LoadNumberedText(id).value_or(std::string()); }

// The user text of a failed request: the orchestrator's own, else 1238 for 502, else 410.
std::string FailureText(const std::string& answer, uint32_t status) {
  std::string text = ResponseErrorText(answer);
  if (!text.empty()) return text;
  if (status == 502) return NumberedText(1238);
  return FormatText(NumberedText(410), {status});
}

// One logo of the answer: download it unless the file already has the expected MD5.
// Returns true when a download was attempted.
bool BringUpToDate(const std::string& url, const std::string& md5, const std::string& path,
                   const std::string& name, LogoFetchResult& result) {
  const std::string expected = ToLowerAscii(md5);
  // A file already matching the digest is left alone and no request is made; returning false keeps
  // it from counting as an attempt.
  if (FileExists(path) && FileMd5(path) == expected) return false;
  // Downloaded beside the logo and checked there: the window never sees a file half written or
  // not verified.
  const std::string partial = path + ".download";
  uint32_t status = 0;
  CHttpClient client;
  // The server decides what it sends: a logo larger than any logo needs is not taken.
  bool too_large = false;
  // The observer sees both the bytes written so far and the announced length, so an oversized logo
  // is stopped either from its header or mid-stream once 1 MiB is passed.
  client.SetDownloadObserver([&client, &too_large](int64_t written, int64_t length) {
    if (written > kMaxLogoBytes || length > kMaxLogoBytes) {
      too_large = true;
      client.Cancel();
    }
  });
  const uint32_t error = client.DownloadFile(url, partial, status);
  if (too_large)
    WriteLogF(kLogError, "The customer logo %s is larger than %d bytes", {path, kMaxLogoBytes});
  // A transport error, a status other than 200, or the size cap each discard the partial file and
  // count one refusal; the existing logo at path is untouched.
  if (error != 0 || status != 200 || too_large) {
    DeleteFile(partial);
    WriteLogF(kLogError, "Failed to download %s, save path: %s statusCode: %d ret: %u",
              {url, path, static_cast<int>(status), error});
    ++result.refused;
    return true;
  }
  const std::string computed = FileMd5(partial);
  if (computed != expected) {
    DeleteFile(partial);
    WriteLogF(kLogError, "Failed to verify md5 %s, orch md5: %s computed md5: %s",
              {path, md5, computed});
    ++result.refused;
    return true;
  }
  if (!LooksLikePng(partial)) {
    DeleteFile(partial);
    WriteLogF(kLogError, "The customer logo %s is not a PNG picture", {path});
    ++result.refused;
    return true;
  }
  // The rename happens only after all three checks pass; if it fails, the partial file is removed
  // and the old logo stays.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    WriteLogF(kLogError, "Failed to rename %s error code %u",
              {partial, static_cast<uint32_t>(errno)});
    DeleteFile(partial);
    ++result.refused;
    return true;
  }
  WriteLogId(kLogInfo, 1488, {name});
  ++result.downloaded;
  return true;
}

}  // namespace

// text_logo true with index 2 gives "logo2x.png"; false with index 1 gives "norda-round15.png". An
// index outside 0-4 is clamped first.
std::string LogoFileName(bool text_logo, int scale_index) {
  return std::string(text_logo ? "logo" : "norda-round") +
         kSuffixes[std::clamp(scale_index, 0, 4)] + ".png";
}

int LogoHeight(bool text_logo, int scale_index) {
  // Height is base × (2 + index) / 2: a picture at index 1 gives 50×3/2 = 75, and text at index 3
  // gives 40×5/2 = 100.
  return (text_logo ? 40 : 50) * (2 + std::clamp(scale_index, 0, 4)) / 2;
}

// Each threshold sits halfway between steps: a scale of 1.5 gives index 1, and 2.0 gives index 2.
int LogoScaleIndex(double display_scale) {
  if (display_scale < 1.4) return 0;
  if (display_scale < 1.9) return 1;
  if (display_scale < 2.4) return 2;
  if (display_scale < 2.9) return 3;
  return 4;
}

std::string PlainLogoFileName(const std::string& server_name) {
  // Both slash kinds are cut, so "a/b\\logo.png" becomes "logo.png".
  const size_t slash = server_name.find_last_of("/\\");
  std::string name = slash == std::string::npos ? server_name : server_name.substr(slash + 1);
  // A leading dot refuses ".", ".." and hidden names; together with the character check, the name
  // cannot leave the logo folder.
  if (name.empty() || name.front() == '.' || name.size() > 64) return {};
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
      return {};
  // The suffix test is case-sensitive, so "LOGO.PNG" is refused.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) return {};
  return name;
}

std::string CustomerLogoFolder(const std::string& customer_id) {
  // Digits only, so the folder name cannot contain separators; leading zeros pass.
  if (customer_id.empty() || customer_id.size() > 20 ||
      !std::all_of(customer_id.begin(), customer_id.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  return DataDirectoryPath() + "/" + customer_id;
}

bool LooksLikePng(const std::string& path) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  std::ifstream in(path, std::ios::binary);
  unsigned char head[sizeof kSignature] = {};
  // A file shorter than the 16-byte signature fails the read and is not a PNG.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return std::equal(std::begin(kSignature), std::end(kSignature), head);
}

LogoFetchResult FetchCustomerLogos(const std::string& auth_url, const std::string& customer_id,
                                   double display_scale) {
  LogoFetchResult result;
  WriteLogIdPlain(1484, kLogInfo);
  const std::string folder = CustomerLogoFolder(customer_id);
  if (folder.empty()) {
    WriteLogF(kLogWarn, "No logo folder for the customer ID %s", {customer_id});
    return result;
  }
  // EEXIST is accepted so an existing folder is reused; mode 0700 applies only when the folder is
  // created.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    WriteLogId(kLogWarn, 1568, {folder});
    return result;
  }
  const int index = LogoScaleIndex(display_scale);
  // customerId goes in unquoted as a JSON number, which relies on CustomerLogoFolder having
  // required digits.
  const std::string body = FormatText(
      "{\"customerId\":%s,\"resource\":[{\"keyName\":\"pictureLogo\",\"clientName\":\"%s\","
      "\"dpi\":96,\"heightPixel\":%d}, {\"keyName\":\"textLogo\",\"clientName\":\"%s\","
      "\"dpi\":96,\"heightPixel\":%d}]}",
      {customer_id, LogoFileName(false, index), LogoHeight(false, index), LogoFileName(true, index),
       LogoHeight(true, index)});
  const std::string url = auth_url.substr(0, auth_url.rfind('/')) + "/getCustomerLogoUrl";
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  const uint32_t error =
      client.PostRequest(url, body, bytes, status, customer_id, GetDeviceSerial(), true);
  std::string answer = ResponseText(bytes);
  if (error != 0 || status != 200) {
    WriteDebugLogId(284, {error, answer, status});
    result.user_text = FailureText(answer, status);
    return result;
  }
  result.answered = true;
  WriteLogIdPlain(275, kLogInfo);
  WriteLog(answer, kLogInfo);
  // With brackets gone, each chunk up to and including the next '}' is read as one logo object,
  // and text after the last '}' forms a final chunk.
  std::erase(answer, '[');
  std::erase(answer, ']');
  bool attempted = false;
  for (size_t start = 0; start < answer.size();) {
    const size_t end = answer.find('}', start);
    const std::string object =
        answer.substr(start, end == std::string::npos ? end : end - start + 1);
    start = end == std::string::npos ? answer.size() : end + 1;
    const std::string client_name = GetJsonString(object, "clientName");
    // Chunks with no clientName, such as trailing text, are skipped without a log line.
    if (client_name.empty()) continue;
    const std::string name = PlainLogoFileName(client_name);
    if (name.empty()) {
      WriteLogF(kLogWarn, "Customer logo name refused: %s", {client_name});
      continue;
    }
    const std::string path = folder + "/" + name;
    // A missing "success" defaults to 1; only an explicit false skips the logo and leaves any
    // local file in place.
    if (GetJsonBool(object, "success", 1) == 0) {
      WriteLogIdPlain(1574, kLogWarn);
      continue;
    }
    const std::string logo_url = GetJsonString(object, "url");
    const std::string md5 = GetJsonString(object, "md5");
    // Removal happens only here, when the server still names the logo but gives no address or MD5.
    if (logo_url.empty() || md5.empty()) {
      // The tenant no longer has this logo.
      if (FileExists(path)) {
        DeleteFile(path);
        ++result.removed;
      }
      continue;
    }
    if (BringUpToDate(logo_url, md5, path, name, result)) attempted = true;
  }
  // Logged when no download was attempted: every logo was current, refused by name, skipped or
  // removed.
  if (!attempted) WriteLogIdPlain(1557, kLogInfo);
  return result;
}

}  // namespace veltrano
