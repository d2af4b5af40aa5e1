/*
 * Keeps the process-wide filter state (document text, route mode, white and black sets) behind one
 * mutex and decides at connect time whether the stored filter list is current. PrepareFilterList
 * loads the file's first line and clears the text when a communication server is missing from its
 * black set. It then compares a digest of the text and a version key with the remembered settings,
 * and any list that is not current goes to DownloadFilter. DownloadFilter fetches the list, merges
 * the servers into its black set, updates the mode and sets, remembers digest and key, and stores
 * the text only after the helper service accepts it.
 */
#include "engine/FilterConfig.h"

#include <fstream>
#include <mutex>

#include "engine/HelperService.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/Hashing.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

// The name is searched with its quotes so that only the member name matches.
constexpr char kBlackSetMember[] = "\"blackIpSet\"";
constexpr size_t kSetShownCharacters = 20;

std::mutex g_filter_mutex;
FilterState g_filter_state;

// An array member as a plain list: the inner text without quotes or blanks (addresses hold
// neither).
std::string ArrayList(const std::string& json, const std::string& key) {
  return WithoutBlanks(GetJsonArrayText(json, key));
}

// Route mode and sets of a document into the state (the caller holds the lock).
void ReadDocumentLocked(const std::string& text) {
  // A document without "ipSetMode" gets kRouteModeNone (99), which means no routes.
  g_filter_state.route_mode = GetJsonInt(text, "ipSetMode", kRouteModeNone);
  // The sets end up in routes the helper service installs: addresses only.
  g_filter_state.white_set = FilterIPv4List(ArrayList(text, "whiteIpSet"));
  g_filter_state.black_set = FilterIPv4List(ArrayList(text, "blackIpSet"));
}

// Cut to its first 20 characters with "..." when longer; "none" when empty.
std::string ShownSet(const std::string& set) {
  // An empty set is shown as the word for none in the current UI language.
  if (set.empty()) return UiLanguage() == kLangChineseSimplified ? "无" : "none";
  size_t characters = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut never
    // splits a character.
    if ((static_cast<unsigned char>(set[i]) & 0xC0) == 0x80) continue;
    // The cut falls before the 21st character: 25 ASCII characters give the first 20 plus "...",
    // while exactly 20 are returned whole.
    if (characters++ == kSetShownCharacters) return set.substr(0, i) + "...";
  }
  return set;
}

}  // namespace

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!IsBlankChar(c)) out += c;
  return out;
}

std::vector<std::string> SplitCommaList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    // Empty items are dropped: "a,,b," gives "a" and "b", and an empty list gives nothing.
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

FilterState CurrentFilterState() {
  std::lock_guard lock(g_filter_mutex);
  // A copy taken under the lock, so callers get a consistent snapshot without holding the lock.
  return g_filter_state;
}

void ResetFilterStateForTesting() {
  std::lock_guard lock(g_filter_mutex);
  g_filter_state = FilterState();
}

std::string FilterConfigPath() {
  platform::DataDirectory* dir = platform::CurrentPlatform().data_directory;
  // Without a data directory, the bare file name is used, relative to the current directory.
  if (!dir) return kFilterConfigFileName;
  return dir->Ensure() + dir->Separator() + kFilterConfigFileName;
}

void LoadFilterConfig() {
  std::ifstream in(FilterConfigPath(), std::ios::binary);
  if (!in) return;
  std::string line;
  std::getline(in, line);
  // An empty file sets only the fail and end flags, not bad, so it gets through: the text becomes
  // empty while the previous route mode and sets are kept.
  if (in.bad()) return;
  // Drops the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A fixed three-byte leading marker is removed before the text is stored or parsed.
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  std::lock_guard lock(g_filter_mutex);
  g_filter_state.text = line;
  if (!line.empty()) ReadDocumentLocked(line);
}

std::string CommunicationServerList(const std::string& connect_answer) {
  std::string list = GetJsonString(connect_answer, "commuServerAddr");
  std::string candidates = ArrayList(connect_answer, "candidateCommServers");
  if (!candidates.empty()) list = list.empty() ? candidates : list + "," + candidates;
  return FilterIPv4List(WithoutBlanks(list));
}

bool AllServersFiltered(const std::string& servers) {
  const std::string black_set = CurrentFilterState().black_set;
  bool all = true;
  // The loop stops at the first server outside the black set; an empty list never enters the loop
  // and so counts as all filtered.
  for (const std::string& server : SplitCommaList(servers)) {
    if (!ListContains(black_set, server)) {
      all = false;
      break;
    }
  }
  WriteDebugLogF(all ? "Communication server IP %s are in the filter list"
                     : "Communication server IP %s are not in the filter list",
                 {servers});
  return all;
}

std::string FilterVersionKey(const std::string& site_template_id, int version,
                             const std::string& download_url) {
  // -1 is the caller's default for a missing version: "t1" with 3 gives "/t1/3", while an empty id
  // or version -1 falls back to the URL.
  if (!site_template_id.empty() && version != -1)
    return FormatText("/%s/%d", {site_template_id, version});
  size_t last = download_url.rfind('/');
  // The zero checks keep `last - 1` and `second - 1` from wrapping around into a search of the
  // whole string.
  if (last == std::string::npos || last == 0) return {};
  size_t second = download_url.rfind('/', last - 1);
  if (second == std::string::npos || second == 0) return {};
  size_t third = download_url.rfind('/', second - 1);
  if (third == std::string::npos) return {};
  return download_url.substr(third, last - third);
}

std::string FilterDigest(const std::string& text) { return FixedSuffixDigest(text); }

std::string MergeCommunicationServers(const std::string& text, const std::string& servers,
                                      std::string* added) {
  // The servers are compared with the document's own black set, not the stored state, because the
  // document is what goes to the helper service.
  const std::string black_set = ArrayList(text, "blackIpSet");
  std::string collection;
  for (const std::string& server : SplitCommaList(servers)) {
    if (ListContains(black_set, server) || ListContains(collection, "\"" + server + "\"")) continue;
    if (!collection.empty()) collection += ",";
    collection += "\"" + server + "\"";
  }
  if (added) *added = collection;
  // With nothing to add, the text is returned unchanged, "ipSetMode" included.
  if (collection.empty()) return text;

  std::string result = text;
  size_t name = text.find(kBlackSetMember);
  // Both brackets are searched from the member name. Without the member nothing is inserted,
  // although the route mode below may still be rewritten.
  size_t open = name == std::string::npos ? name : text.find('[', name);
  size_t close = name == std::string::npos ? name : text.find(']', name);
  if (close != std::string::npos) {
    bool empty_set = true;
    if (open != std::string::npos && open < close) {
      for (size_t i = open + 1; i < close; ++i)
        if (!IsBlankChar(text[i])) empty_set = false;
    }
    result.insert(close, (empty_set ? "" : ",") + collection);
    WriteDebugLogF("Add communication IP %s into filter %s", {collection, result});
  }
  // Routing by the white set alone would send the servers into the tunnel they carry.
  if (GetJsonInt(text, "ipSetMode", kRouteModeNone) != 0 &&
      !GetJsonArrayText(text, "whiteIpSet").empty()) {
    // Any mode other than 0 is rewritten whenever the white set has content, including the 99
    // default of a missing member.
    result = SetJsonNumber(result, "ipSetMode", 0);
  }
  return result;
}

FilterDownloadResult DownloadFilter(const std::string& url, const std::string& auth_header_line,
                                    const std::string& servers, const std::string& version_key) {
  FilterDownloadResult outcome;
  // A missing URL is a list failure with lparam 0.
  if (url.empty()) {
    outcome.wparam = kResultFilterListFailed;
    return outcome;
  }
  CHttpClient client;
  std::string bytes;
  uint32_t status = 0;
  uint32_t error =
      client.GetRequest(url, bytes, status, auth_header_line, "sn:" + GetDeviceSerial());
  std::string body = ResponseText(bytes);
  if (error != 0 || status != 200) {
    WriteDebugLogId(306, {error, status, body});
    outcome.wparam = kResultFilterListFailed;
    // Example: a 404 over a working transport gives lparam 404, while a transport error gives its
    // own code whatever the status.
    outcome.lparam = error != 0 ? error : status;
    return outcome;
  }

  // The servers are filtered to IPv4 again before the merge, which expects checked addresses.
  std::string text = MergeCommunicationServers(body, FilterIPv4List(servers));
  {
    std::lock_guard lock(g_filter_mutex);
    // The route mode and sets follow the downloaded document at once, before the helper service
    // saves it.
    ReadDocumentLocked(text);
  }
  // The digest and key are those of the merged text, which is what the file will hold, so the next
  // connect finds it current.
  SetSettingString("FilterVerify", FilterDigest(text));
  SetSettingString("FilterVersion", version_key);
  WriteRouteSummaryLog();

  // The helper service writes and applies the list (it logs its own failures).
  if (HelperSaveFilterConfig(text) < 0) {
    outcome.wparam = kResultHelperSaveFailed;
    return outcome;
  }
  {
    std::lock_guard lock(g_filter_mutex);
    // The text is stored only after the helper service has accepted the list.
    g_filter_state.text = text;
  }
  outcome.ok = true;
  return outcome;
}

void WriteRouteSummaryLog() {
  FilterState state = CurrentFilterState();
  // Mode 1, mode -1 and every other mode each pick their own message.
  WriteLogId(kLogInfo, state.route_mode == 1 ? 342 : state.route_mode == -1 ? 343 : 344);
  // The white set is logged for every mode up to 1 and the black set for 0 and -1, so 0 and -1 log
  // both sets, 1 logs only the white set and 99 logs neither.
  if (state.route_mode <= 1) WriteLogId(kLogInfo, 345, {ShownSet(state.white_set)});
  if (state.route_mode == 0 || state.route_mode == -1)
    WriteLogId(kLogInfo, 349, {ShownSet(state.black_set)});
}

FilterDecision PrepareFilterList(const std::string& connect_answer, bool datapath_mode,
                                 const std::string& auth_header_line,
                                 FilterDownloadResult* download) {
  WriteLogId(kLogInfo, 276);
  // The state is refreshed from the file first, so the digest below is that of the list the helper
  // service last wrote.
  LoadFilterConfig();
  const std::string digest = FilterDigest(CurrentFilterState().text);
  const std::string stored_digest = GetSettingString("FilterVerify");

  std::string servers;
  if (datapath_mode) {
    servers = CommunicationServerList(connect_answer);
    // Clearing the text makes the check below fail, which forces a download that merges the
    // missing servers.
    if (!AllServersFiltered(servers)) {
      std::lock_guard lock(g_filter_mutex);
      g_filter_state.text.clear();
    }
  }

  const std::string url = GetJsonString(connect_answer, "mobileTrafficDownloadUrl");
  // A missing "mobileTrafficVersion" reads as -1, which sends FilterVersionKey to the URL.
  const std::string key =
      FilterVersionKey(GetJsonString(connect_answer, "siteTemplateId"),
                       GetJsonInt(connect_answer, "mobileTrafficVersion", -1), url);
  const std::string stored_key = GetSettingString("FilterVersion");

  // All four conditions must hold. An empty key never counts as current, so a list without version
  // information is downloaded at every connect.
  if (digest == stored_digest && !CurrentFilterState().text.empty() && key == stored_key &&
      !key.empty()) {
    WriteLogId(kLogInfo, 277);
    return FilterDecision::kCurrent;
  }
  WriteLogId(kLogInfo, 278);
  // Outside datapath mode `servers` is empty, so nothing is merged.
  FilterDownloadResult result = DownloadFilter(url, auth_header_line, servers, key);
  // `download` is written only when a download was attempted.
  if (download) *download = result;
  return result.ok ? FilterDecision::kDownloaded : FilterDecision::kFailed;
}

}  // namespace veltrano
