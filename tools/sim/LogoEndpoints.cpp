// The tenant's customer logos: "/getCustomerLogoUrl" names each asked-for logo's address and MD5,
// and the logo files themselves are served under /static/logo/.
//
// Scenario section "customerLogo":
//   {"files": {"<clientName>": "<path of a file to serve>", ...},
//    "clientName": {"<clientName>": "<name to answer instead>"},   (e.g. with path parts)
//    "md5": {"<clientName>": "<check value to answer instead>"},
//    "fail": ["<clientName>", ...]}                                 ("success": false)
// A logo without a file is answered with an empty "url" and "md5": the tenant has none.
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "SimServer.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Returns the scenario's "customerLogo" object, or a shared empty object when it is absent or not
// an object, so callers can look keys up without null checks.
const json& LogoSection(const Simulator& sim) {
  static const json kNone = json::object();
  const auto& raw = sim.scenario().raw;
  return raw.contains("customerLogo") && raw["customerLogo"].is_object() ? raw["customerLogo"]
                                                                         : kNone;
}

// Returns "" when the map is missing, is not an object, lacks the key or holds a non-string there;
// callers treat "" as not configured.
std::string MapValue(const json& section, const char* map, const std::string& key) {
  if (!section.contains(map) || !section[map].is_object()) return {};
  const json& m = section[map];
  return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string();
}

// Reads the whole file as raw bytes; false only when it cannot be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Each digest byte becomes two lowercase hex characters, high nibble first: 0x3f gives "3f", so
// the 16-byte MD5 gives 32 characters.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// The HTTPS origin is used only when a current connection reports "https"; with no current
// connection the HTTP origin is used.
std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  const bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// POST {"customerId":N,"resource":[{"keyName","clientName","dpi","heightPixel"}, ...]}
void LogoUrls(Simulator& sim, Exchange& ex) {
  const json& body = ex.json;
  // Either bad field replies 400 and stops before any entry is built.
  if (!body.is_object() || !body.contains("customerId") ||
      !body["customerId"].is_number_integer()) {
    ex.Violation("customerId is not a number");
    ex.Reply(400, {{"code", 400}, {"message", "customerId is not a number"}});
    return;
  }
  if (!body.contains("resource") || !body["resource"].is_array()) {
    ex.Violation("resource is not an array");
    ex.Reply(400, {{"code", 400}, {"message", "resource is not an array"}});
    return;
  }
  const json& section = LogoSection(sim);
  // The id goes into each url path: id 42 and clientName "acme" give origin +
  // "/static/logo/42/acme".
  const std::string customer = std::to_string(body["customerId"].get<int64_t>());
  ordered_json data = ordered_json::array();
  for (const json& item : body["resource"]) {
    const std::string asked = item.value("clientName", "");
    for (const char* key : {"keyName", "dpi", "heightPixel"})
      if (!item.contains(key)) ex.Violation(std::string("resource without ") + key);
    // The answered clientName may differ from the asked one, but the url still uses the asked
    // name, which is the key LogoFile looks up.
    const std::string answered_name = MapValue(section, "clientName", asked);
    ordered_json entry = {{"keyName", item.value("keyName", "")},
                          {"clientName", answered_name.empty() ? asked : answered_name}};
    bool failed = false;
    // failed is true when any entry of "fail" equals the asked name; non-string entries never
    // match.
    if (section.contains("fail") && section["fail"].is_array())
      for (const json& name : section["fail"]) failed = failed || name == asked;
    std::string bytes;
    const std::string file = MapValue(section, "files", asked);
    // A failed name, a name without a file, or an unreadable file all get an empty url and md5;
    // only "fail" makes success false.
    if (!failed && !file.empty() && ReadFile(file, &bytes)) {
      const std::string md5 = MapValue(section, "md5", asked);
      entry["url"] = RequestOrigin(sim) + "/static/logo/" + customer + "/" + asked;
      // A configured md5 replaces the computed one, so a mismatch with the served bytes can be set
      // up.
      entry["md5"] = md5.empty() ? Md5Hex(bytes) : md5;
    } else {
      entry["url"] = "";
      entry["md5"] = "";
    }
    entry["success"] = !failed;
    data.push_back(entry);
  }
  ex.Reply(200, {{"code", 0}, {"data", data}});
}

// GET /static/logo/<customerId>/<clientName>
void LogoFile(Simulator& sim, Exchange& ex) {
  // Group 2 of the route pattern is the clientName; the customer id in group 1 is not compared
  // with anything.
  const std::string name = ex.req.matches.size() > 2 ? ex.req.matches[2].str() : std::string();
  std::string bytes;
  const std::string file = MapValue(LogoSection(sim), "files", name);
  // An unlisted name or an unreadable file answers 404.
  if (file.empty() || !ReadFile(file, &bytes)) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  ex.res.status = 200;
  // Always sent as image/png, whatever the file holds.
  ex.res.set_content(bytes, "image/png");
}

}  // namespace

// The GET pattern allows only digits in the id and only letters, digits, ".", "_" and "-" in the
// name, so a name containing "/" never reaches LogoFile.
std::vector<Route> LogoRoutes() {
  return {
      {"POST", "/api/mobile/v2/getCustomerLogoUrl", BodyKind::kJson, LogoUrls},
      {"GET", "/static/logo/([0-9]+)/([A-Za-z0-9._-]+)", BodyKind::kRaw, LogoFile},
  };
}

}  // namespace veltrano::sim
