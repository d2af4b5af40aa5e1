// The simulator's shared state and the path every request takes: record, faults, endpoint.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Faults.h"
#include "KeyStore.h"
#include "Recorder.h"
#include "Scenario.h"
#include "WireGuardPeer.h"

namespace veltrano::sim {

class Simulator;

// One request on its way through an endpoint.
struct Exchange {
  const httplib::Request& req;
  httplib::Response& res;
  const std::string& body;  // the request body (read by the simulator, not by httplib)
  nlohmann::json json;      // the parsed body of a JSON request; null when there is none
  std::string violation;    // what the client did wrong; lands in the record line
  // A fault rule will replace this answer (a failure status or another body), so the client
  // never learns what it says: endpoints with lasting effects (a peer added to a device) leave
  // them undone.
  bool answer_replaced = false;

  // Compact JSON answer; keys stay in the order written.
  void Reply(int status, const nlohmann::ordered_json& body);
  // Answer with text already serialised as JSON.
  void ReplyJsonText(int status, const std::string& text);
  void Violation(const std::string& what);
};

enum class BodyKind {
  kRaw,          // bytes, never parsed
  kJsonIfTyped,  // parsed when the Content-Type says JSON
  kJson,         // a non-empty body must be JSON
};

struct Route {
  std::string method;   // GET, POST, PUT, DELETE, PATCH, OPTIONS
  std::string pattern;  // httplib regular expression
  BodyKind body;
  std::function<void(Simulator&, Exchange&)> handler;
};

// Route tables of the endpoint groups.
std::vector<Route> DiscoveryRoutes();
std::vector<Route> KeyRoutes();
std::vector<Route> RuleRoutes();
std::vector<Route> TransportRoutes();
std::vector<Route> ServiceRoutes();
std::vector<Route> InstallerRoutes();
std::vector<Route> AuthRoutes();
std::vector<Route> SsoRoutes();  // before AuthRoutes: the code exchange shares the sign-in path
std::vector<Route> ConnectRoutes();
std::vector<Route> HeartbeatRoutes();
std::vector<Route> LogRoutes();       // the diagnostic upload
std::vector<Route> CodeRoutes();      // SMS and e-mail codes
std::vector<Route> PasswordRoutes();  // reset and change
std::vector<Route> LogoRoutes();      // customer logos
std::vector<Route> DatapathRoutes();  // WireGuard key registration and its control path

class Simulator {
 public:
  bool Init(const Scenario& scenario, const std::string& record_path, const std::string& files_dir,
            std::string* error);
  // Ports are known only after binding; https_port 0 = HTTPS off.
  void SetPorts(int http_port, int https_port);

  // Registers every route (and the catch-all) on a server.
  void Install(httplib::Server& server);

  void RequestStop() { stopping_ = true; }
  bool stopping() const { return stopping_; }
  // Sleeps up to ms; returns false when cut short by a stop.
  bool SleepFor(int ms) const;

  const Scenario& scenario() const { return scenario_; }
  const KeyStore& keys() const { return keys_; }
  const std::string& files_dir() const { return files_dir_; }
  // The datapath's WireGuard device; not started when the options name none.
  WireGuardPeer& wireguard() { return wireguard_; }
  std::string HttpOrigin() const;
  std::string HttpsOrigin() const;  // the HTTP origin when HTTPS is off
  // Replaces "{orch}" and "{orch_http}" (origins) and "{comm}" (host:port of the HTTPS
  // listener, the HTTP one when HTTPS is off) in a text of the scenario.
  std::string ResolveDomain(const std::string& domain) const;

 private:
  void Dispatch(const Route& route, const httplib::Request& req, httplib::Response& res,
                const std::string& body);
  RecordEntry MakeEntry(const httplib::Request& req, const std::string& body) const;

  Scenario scenario_;
  Recorder recorder_;
  FaultTable faults_;
  KeyStore keys_;
  std::string files_dir_;
  WireGuardPeer wireguard_;
  std::vector<Route> routes_;
  int http_port_ = 0;
  int https_port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace veltrano::sim
