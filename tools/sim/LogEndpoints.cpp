// The diagnostic upload: "/log/url" hands out where the archive goes, the archive arrives there
// in one PUT and is stored in the files folder as "<logId>.zip", and "/log/result" takes the
// outcome. The scenario's "logUpload" section picks the upload address's failures; failures of
// the two orchestrator requests are plain fault rules on their paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "Encoding.h"
#include "SimServer.h"
#include "Simulator.h"
#include "Tokens.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Upload addresses are built on this path, and the PUT route in LogRoutes matches the same prefix.
constexpr char kLogFilePath[] = "/logfiles/";

// What /log/url promised: file_size is taken from its request body, and stored turns true only
// after LogFile has renamed the archive into place.
struct PendingUpload {
  std::string request_id;
  std::string file_name;
  int64_t file_size = 0;
  bool stored = false;
};

// One process-wide registry shared by the three handlers; each member locks the mutex because
// requests can arrive on different server threads.
class PendingUploads {
 public:
  static PendingUploads& Get() {
    static PendingUploads uploads;
    return uploads;
  }
  // Both ids come from one counter, so log-3 always pairs with req-3, and no id repeats while the
  // process runs.
  std::string Add(PendingUpload upload, std::string* request_id) {
    std::lock_guard lock(mutex_);
    const int n = ++count_;
    const std::string log_id = "log-" + std::to_string(n);
    upload.request_id = *request_id = "req-" + std::to_string(n);
    uploads_[log_id] = std::move(upload);
    return log_id;
  }
  std::optional<PendingUpload> Find(const std::string& log_id) {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(log_id);
    if (it == uploads_.end()) return std::nullopt;
    return it->second;
  }
  // LogFile calls this only after Find has located log_id.
  void MarkStored(const std::string& log_id) {
    std::lock_guard lock(mutex_);
    uploads_[log_id].stored = true;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::map<std::string, PendingUpload> uploads_;
};

// When the scenario has no usable logUpload object, a static empty object is returned, so every
// value() lookup falls back to its default.
const json& LogSection(const Simulator& sim) {
  static const json kNone = json::object();
  const json& raw = sim.scenario().raw;
  return raw.is_object() && raw.contains("logUpload") && raw["logUpload"].is_object()
             ? raw["logUpload"]
             : kNone;
}

void ScenarioError(Exchange& ex, const std::string& error) {
  ex.Reply(500, {{"code", 500}, {"message", "scenario: logUpload." + error}});
}

std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  const bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// A loopback port nothing listens on (bound, read, closed).
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The session's tenant, with the header checks of the orchestrator's endpoints; 401 when the
// token is not a live one of this run.
std::optional<TokenOwner> RequireSession(Simulator& sim, Exchange& ex) {
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  if (ex.req.get_header_value("sn").empty()) ex.Violation("missing sn");
  std::optional<TokenOwner> owner =
      FindIssuedToken(sim, ex.req.get_header_value("X-FH-AUTH-HEADER"));
  if (!owner) {
    ex.Reply(401, {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}});
    return std::nullopt;
  }
  if (ex.req.get_header_value("customerId") != std::to_string(owner->customer_id))
    ex.Violation("customerId header differs from the session");
  return owner;
}

// Records violations only and never rejects, so LogUrl still hands out an address. Here customerId
// must be a string that equals the session's id.
void CheckUrlBody(Exchange& ex, const TokenOwner& owner) {
  const json& b = ex.json;
  if (!b.is_object()) {
    ex.Violation("log url body is not an object");
    return;
  }
  for (const char* key : {"customerId", "sn", "fileName", "fileSize", "type"})
    if (!b.contains(key)) ex.Violation(std::string("log url body lacks ") + key);
  if (b.contains("customerId") &&
      (!b["customerId"].is_string() || b["customerId"] != std::to_string(owner.customer_id)))
    ex.Violation("customerId differs from the session");
  if (b.contains("sn") && b["sn"] != ex.req.get_header_value("sn"))
    ex.Violation("sn header differs from the body");
  if (b.contains("fileName") &&
      (!b["fileName"].is_string() || !IsPlainFileName(b["fileName"].get<std::string>())))
    ex.Violation("fileName is not a plain file name");
  // fileSize must be a non-negative integer; a negative or fractional value is reported.
  if (b.contains("fileSize") && !b["fileSize"].is_number_unsigned())
    ex.Violation("fileSize is not a number");
  if (b.contains("type") && b["type"] != 0 && b["type"] != 1) ex.Violation("type is not 0 or 1");
  if (b.contains("cpeId") && !b["cpeId"].is_number_integer()) ex.Violation("cpeId is not a number");
  if (b.contains("crashType") && b["crashType"] != "DP_Crash" && b["crashType"] != "UI_Crash")
    ex.Violation("crashType is not DP_Crash or UI_Crash");
}

// The scheme the request came with, so the failing addresses fail in transport, not by scheme.
std::string Scheme(Simulator& sim) {
  return RequestOrigin(sim).substr(0, RequestOrigin(sim).find(':'));
}

void LogUrl(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireSession(sim, ex);
  if (!owner) return;
  CheckUrlBody(ex, *owner);
  const json& section = LogSection(sim);
  // Without uploadHost the archive goes back to this simulator over the scheme the request used.
  const std::string host = section.value("uploadHost", "self");
  std::string origin;
  if (host == "self") {
    origin = RequestOrigin(sim);
  } else if (host == "plain") {
    origin = sim.HttpOrigin();  // plain http, also for a request that came over https
  } else if (host == "refused") {
    origin = Scheme(sim) + "://127.0.0.1:" + std::to_string(ClosedPort());
  } else if (host == "unresolvable") {
    // A label over 63 characters: the resolver refuses the name before asking anyone.
    origin = Scheme(sim) + "://" + std::string(64, 'u') + ".invalid";
  } else {
    return ScenarioError(ex, "uploadHost: expected self, plain, refused or unresolvable");
  }
  // A fileName or fileSize of the wrong type leaves the field empty or 0, so a later PUT is then
  // compared against a size of 0.
  PendingUpload upload;
  const json& b = ex.json;
  if (b.is_object() && b.contains("fileName") && b["fileName"].is_string())
    upload.file_name = b["fileName"].get<std::string>();
  if (b.is_object() && b.contains("fileSize") && b["fileSize"].is_number_integer())
    upload.file_size = b["fileSize"].get<int64_t>();
  std::string request_id;
  // The upload is registered even when the body checks above reported violations.
  const std::string log_id = PendingUploads::Get().Add(upload, &request_id);
  // For example, the first upload gets the origin followed by "/logfiles/log-1.zip", with
  // requestId "req-1" and logId "log-1".
  ex.Reply(200, {{"code", 0},
                 {"uploadUrl", origin + kLogFilePath + log_id + ".zip"},
                 {"requestId", request_id},
                 {"logId", log_id}});
}

// PUT <uploadUrl>: the archive as the raw body, stored as "<files folder>/<logId>.zip".
void LogFile(Simulator& sim, Exchange& ex) {
  // The route's capture group: the single path segment after /logfiles/.
  const std::string name = ex.req.matches[1];
  // Drops the last four characters to recover the log id, for example "log-1.zip" becomes "log-1";
  // a name of four characters or fewer is looked up as it stands.
  const std::string log_id = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  std::optional<PendingUpload> upload = PendingUploads::Get().Find(log_id);
  // An unknown id and a name that is not a plain file name are both refused, and the name is
  // joined to files_dir below.
  if (!upload || !IsPlainFileName(name)) {
    ex.Violation("upload to an address that was not handed out");
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  // The header and size checks below only record violations; the archive is still stored.
  if (ex.req.get_header_value("Content-Type") != "application/zip")
    ex.Violation("upload is not application/zip");
  if (ex.req.get_header_value("Content-Disposition") !=
      "attachment; filename=\"windows_diagnosis.zip\"")
    ex.Violation("upload lacks the attachment name windows_diagnosis.zip");
  if (static_cast<int64_t>(ex.body.size()) != upload->file_size)
    ex.Violation("uploaded size differs from fileSize");
  const json& section = LogSection(sim);
  // putStatus lets a scenario refuse the upload after the checks. Nothing is written, and stored
  // stays false.
  const int status = section.value("putStatus", 200);
  if (status != 200) {
    ex.Reply(status, {{"code", status}, {"message", "Upload refused"}});
    return;
  }
  const std::string path = sim.files_dir() + "/" + name;
  // Writing to a ".part" file and then renaming it means the final name only ever holds a complete
  // archive; on any failure the temporary file is removed.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(ex.body.data(), static_cast<std::streamsize>(ex.body.size()));
    if (!out.flush()) {
      std::remove(temp.c_str());
      ex.Reply(500, {{"code", 500}, {"message", "Cannot store file"}});
      return;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    ex.Reply(500, {{"code", 500}, {"message", "Cannot store file"}});
    return;
  }
  // LogResult checks this later, when the client reports uploaded as true.
  PendingUploads::Get().MarkStored(log_id);
  ex.res.status = 200;
  ex.res.set_content("", "text/plain");
}

void LogResult(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireSession(sim, ex);
  if (!owner) return;
  const json& b = ex.json;
  if (!b.is_object()) {
    ex.Violation("log result body is not an object");
  } else {
    for (const char* key :
         {"logId", "errorCode", "reason", "requestId", "uploaded", "uploadedTime"})
      if (!b.contains(key)) ex.Violation(std::string("log result body lacks ") + key);
    std::optional<PendingUpload> upload;
    if (b.contains("logId") && b["logId"].is_string())
      upload = PendingUploads::Get().Find(b["logId"].get<std::string>());
    if (!upload) {
      ex.Violation("unknown logId");
    } else {
      // A missing requestId is compared as an empty text, so it never matches the "req-N" that was
      // handed out.
      if (b.value("requestId", "") != upload->request_id) ex.Violation("requestId differs");
      // A missing uploaded counts as false, so that claim is not checked.
      if (b.value("uploaded", false) && !upload->stored)
        ex.Violation("uploaded is true but nothing was stored");
    }
  }
  // Answers success whatever was found; the problems show up only as violations.
  ex.Reply(200, {{"code", 0}});
}

}  // namespace

std::vector<Route> LogRoutes() {
  return {
      {"POST", "/api/mobile/v2/log/url", BodyKind::kJson, LogUrl},
      {"PUT", "/logfiles/([^/]+)", BodyKind::kRaw, LogFile},
      {"POST", "/api/mobile/v2/log/result", BodyKind::kJson, LogResult},
  };
}

}  // namespace veltrano::sim
