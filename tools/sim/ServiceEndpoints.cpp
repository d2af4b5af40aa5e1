// The orchestrator's service endpoints that a sign-in checks first: upgrade, notices, error texts.
#include "DemoInstaller.h"
#include "Encoding.h"
#include "SimServer.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

const nlohmann::json& Section(const Simulator& sim, const char* name) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const auto& raw = sim.scenario().raw;
  return raw.contains(name) && raw[name].is_object() ? raw[name] : kNone;
}

// Strings of a section may name this simulator: "{orch}" / "{orch_http}".
nlohmann::ordered_json Resolved(const Simulator& sim, const nlohmann::json& section) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (it.value().is_string())
      out[it.key()] = sim.ResolveDomain(it.value().get<std::string>());
    else
      out[it.key()] = it.value();
  }
  return out;
}

std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// "upgrade": the answer's fields (version, minVersion, url, checksum, checkingPeriod, releaseNote,
// releaseNoteEn, ignore, errorInfo); without the section no installer is offered. With
// "installer", the offer is the demo installer: "url" and "checksum" default to it.
void Upgrade(Simulator& sim, Exchange& ex) {
  std::map<std::string, std::string> form = ParseForm(ex.body);
  for (const char* field : {"customerId", "type", "model", "version"})
    if (form.find(field) == form.end()) ex.Violation(std::string("missing ") + field);
  if (form["model"] != "windows") ex.Violation("model is not windows");
  const nlohmann::json& section = Section(sim, "upgrade");
  DemoInstaller installer;
  bool has_installer = false;
  std::string error;
  if (!ReadDemoInstaller(section, &installer, &has_installer, &error)) {
    ex.Reply(500, {{"code", 500}, {"message", "scenario: upgrade.installer: " + error}});
    return;
  }
  nlohmann::ordered_json answer = {{"code", 0}};
  const nlohmann::ordered_json fields = Resolved(sim, section);
  for (auto& [key, value] : fields.items()) {
    if (key != "installer") answer[key] = value;
  }
  if (has_installer) {
    if (!answer.contains("url")) answer["url"] = RequestOrigin(sim) + kDemoInstallerPath;
    if (!answer.contains("checksum")) answer["checksum"] = DemoInstallerChecksum(installer);
  }
  if (!answer.contains("url")) answer["url"] = "";
  ex.Reply(200, answer);
}

// "notice": id, type, template, title_en/zh, message_en/zh, startTime, endTime, currentTime,
// state, noticeTime; without the section there is no notice.
void Notice(Simulator& sim, Exchange& ex) {
  const nlohmann::json& body = ex.json;
  if (!body.is_object() || !body.contains("customerId") || !body["customerId"].is_number_integer())
    ex.Violation("customerId is not a number");
  if (!body.is_object() || body.value("model", "") != "windows")
    ex.Violation("model is not windows");
  nlohmann::ordered_json answer = {{"code", 0}, {"noticeTime", 60}};
  const nlohmann::ordered_json fields = Resolved(sim, Section(sim, "notice"));
  for (auto& [key, value] : fields.items()) answer[key] = value;
  ex.Reply(200, answer);
}

// "errorResources": {"version": "...", "entries":
// [{"error_Code":N,"en":..,"cn":..,"clientVersionLow":b}]}
void ErrorResourceUrl(Simulator& sim, Exchange& ex) {
  const nlohmann::json& section = Section(sim, "errorResources");
  ex.Reply(200, {{"code", 0},
                 {"errorResourceVersion", section.value("version", "1")},
                 {"errorResourceDownloadUrl", sim.HttpOrigin() + "/static/error/resource.json"}});
}

void ErrorResourceFile(Simulator& sim, Exchange& ex) {
  const nlohmann::json& section = Section(sim, "errorResources");
  nlohmann::json entries =
      section.contains("entries") ? section["entries"] : nlohmann::json::array();
  ex.ReplyJsonText(200, entries.dump());
}

}  // namespace

std::vector<Route> ServiceRoutes() {
  return {
      {"POST", "/s/mobile/v1/upgrade", BodyKind::kJsonIfTyped, Upgrade},
      {"POST", "/api/mobile/v2/upgradeNotice", BodyKind::kJson, Notice},
      {"POST", "/s/mobile/error/resource/url", BodyKind::kJsonIfTyped, ErrorResourceUrl},
      {"GET", "/static/error/resource\\.json", BodyKind::kRaw, ErrorResourceFile},
  };
}

}  // namespace veltrano::sim
