// The orchestrator's filter list: which destinations the tunnel carries (white set) and which it
// leaves alone (black set). The last list is kept in "filterConfig.conf" (written by the helper
// service) and checked at every connect against a salted digest and a version key remembered in
// the settings "FilterVerify" and "FilterVersion"; a list that is not current is downloaded,
// completed with the datapath's communication servers and handed to the helper service.
//
// Address lists are comma-separated. Membership is decided element by element, and every
// address that reaches the helper service is checked to be an IPv4 address or prefix first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

// The text without spaces, tabs and line ends (address lists hold none of their own).
std::string WithoutBlanks(const std::string& text);
// The non-empty items of a comma-separated list.
std::vector<std::string> SplitCommaList(const std::string& list);

inline constexpr char kFilterConfigFileName[] = "filterConfig.conf";
// "ipSetMode" when the document has none: no routes.
inline constexpr int32_t kRouteModeNone = 99;

// The filter list as last read or downloaded (process-wide, kept from one connect to the next).
struct FilterState {
  std::string text;       // the filter document; empty when none
  std::string white_set;  // "whiteIpSet" as a comma-separated list of checked addresses
  std::string black_set;  // "blackIpSet", the same way
  int32_t route_mode = kRouteModeNone;  // -1 black set, 1 white set, 0 black set when not empty
                                        // else white set, other values no routes
};

FilterState CurrentFilterState();
// Tests only: start from nothing.
void ResetFilterStateForTesting();

// The file the helper service writes: "filterConfig.conf" in the data directory.
std::string FilterConfigPath();

// Reads the first line of the file into the filter text and, when it is not empty, its route
// mode and sets. A missing or unreadable file leaves the previous state.
void LoadFilterConfig();

// "commuServerAddr" and "candidateCommServers" of a "/connect" answer, joined with ","; only
// IPv4 addresses are kept (anything else is logged and dropped).
std::string CommunicationServerList(const std::string& connect_answer);

// True when every address of `servers` is an element of the current black set (true for an
// empty list). Logs the outcome once, with the whole list.
bool AllServersFiltered(const std::string& servers);

// "/<siteTemplateId>/<mobileTrafficVersion>" when both are given (version not -1); otherwise the
// last two directories of the download URL ("/a/b" of ".../a/b/list.json"); empty when the URL
// has fewer than three "/".
std::string FilterVersionKey(const std::string& site_template_id, int version,
                             const std::string& download_url);

// The salted digest remembered as "FilterVerify".
std::string FilterDigest(const std::string& text);

// A downloaded document completed with the communication servers missing from its black set:
// inserted at the end of "blackIpSet", and "ipSetMode" rewritten to 0 when the list would
// otherwise route only by its white set. `servers` must already be checked addresses.
// `added` receives the inserted addresses (quoted, comma-separated); empty when none.
std::string MergeCommunicationServers(const std::string& text, const std::string& servers,
                                      std::string* added = nullptr);

// Outcome of a filter download; on failure the pair the main window receives with WM_USER+3.
struct FilterDownloadResult {
  bool ok = false;
  uint32_t wparam = 0;  // 24550, or 24561 when the helper service refused the list
  int64_t lparam = 0;   // the transport code, or the HTTP status when the transport succeeded
};

FilterDownloadResult DownloadFilter(const std::string& url, const std::string& auth_header_line,
                                    const std::string& servers, const std::string& version_key);

// Writes the route mode and the two sets to the log.
void WriteRouteSummaryLog();

// The connect-time decision: loads the file, and downloads a new list unless the stored one is
// current. `datapath_mode` makes the communication servers part of the decision and the list.
enum class FilterDecision { kCurrent, kDownloaded, kFailed };
FilterDecision PrepareFilterList(const std::string& connect_answer, bool datapath_mode,
                                 const std::string& auth_header_line,
                                 FilterDownloadResult* download);

}  // namespace veltrano
