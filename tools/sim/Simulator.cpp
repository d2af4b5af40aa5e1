/*
 * Builds the route table from the endpoint groups and binds each route to an httplib server
 * through Dispatch, which every request passes through. Dispatch records the request and applies
 * the fault rule for its path. It then parses the body when the route asks for JSON, runs the
 * endpoint and lets the fault reshape its answer. Init must run before Install, and SetPorts must
 * run before any origin or placeholder is resolved, since the origins are built from the stored
 * ports.
 */
#include "Simulator.h"

#include <chrono>
#include <thread>

#include "SimServer.h"

namespace veltrano::sim {

using nlohmann::json;

namespace {

// Catch-all endpoint: a JSON 404 that still goes through Dispatch, so the request is recorded and
// fault rules apply to it.
void NotFound(Simulator&, Exchange& ex) {
  ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
}

}  // namespace

void Exchange::Reply(int status, const nlohmann::ordered_json& body) {
  ReplyJsonText(status, body.dump());
}

void Exchange::ReplyJsonText(int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "application/json");
}

// Joins several problems with "; ": "missing sn" followed by "bad json" gives "missing sn; bad
// json".
void Exchange::Violation(const std::string& what) {
  violation += violation.empty() ? what : "; " + what;
}

// Stops at the first failure (fault rules, recorder, keys) and leaves its text in error; routes
// are appended only after all three succeed.
bool Simulator::Init(const Scenario& scenario, const std::string& record_path,
                     const std::string& files_dir, std::string* error) {
  scenario_ = scenario;
  files_dir_ = files_dir;
  if (!faults_.Load(scenario_.faults, error)) return false;
  if (!record_path.empty() && !recorder_.Open(record_path, error)) return false;
  if (!keys_.Generate(error)) return false;
  // Tables are appended in this order, and httplib tries handlers in registration order. An
  // earlier group therefore wins a path that two groups claim, as SsoRoutes does for the sign-in
  // path.
  for (auto table :
       {DiscoveryRoutes(), KeyRoutes(), RuleRoutes(), TransportRoutes(), ServiceRoutes(),
        InstallerRoutes(), SsoRoutes(), AuthRoutes(), CodeRoutes(), PasswordRoutes(),
        ConnectRoutes(), HeartbeatRoutes(), LogRoutes(), LogoRoutes(), DatapathRoutes()}) {
    routes_.insert(routes_.end(), table.begin(), table.end());
  }
  // Unknown paths are recorded and obey fault rules too, so a scenario can stub an answer
  // for a path that has no endpoint of its own.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    // Added last for each method, so the ".*" pattern only catches what no endpoint matched.
    routes_.push_back({method, ".*", BodyKind::kJsonIfTyped, NotFound});
  }
  return true;
}

void Simulator::SetPorts(int http_port, int https_port) {
  http_port_ = http_port;
  https_port_ = https_port;
}

std::string Simulator::HttpOrigin() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

std::string Simulator::HttpsOrigin() const {
  if (https_port_ <= 0) return HttpOrigin();
  return "https://127.0.0.1:" + std::to_string(https_port_);
}

std::string Simulator::ResolveDomain(const std::string& domain) const {
  std::string out = domain;
  // {comm} names the HTTPS listener, or the HTTP one when https_port_ is 0.
  const int comm_port = https_port_ > 0 ? https_port_ : http_port_;
  for (auto [placeholder, value] :
       {std::pair<std::string, std::string>{"{orch}", HttpsOrigin()},
        {"{orch_http}", HttpOrigin()},
        {"{comm}", "127.0.0.1:" + std::to_string(comm_port)}}) {
    for (size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

// Sleeps in slices of at most 20 ms, so a stop is noticed within about that time; returns true
// only when the full time has passed.
bool Simulator::SleepFor(int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopping_) return false;
    auto left = deadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return true;
}

void Simulator::Install(httplib::Server& server) {
  for (const Route& route : routes_) {
    // The lambdas keep a reference to the route inside routes_, so routes_ must not change after
    // Install.
    auto handler = [this, &route](const httplib::Request& req, httplib::Response& res) {
      Dispatch(route, req, res, req.body);
    };
    // Bodies are read here rather than by httplib, which would refuse form bodies over 8 KiB
    // before any handler (and so the recorder) saw the request.
    auto reading = [this, &route](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
      std::string body;
      if (!reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
          })) {
        // No answer is set here, and the request is neither dispatched nor recorded.
        return;  // the client went away mid-body
      }
      Dispatch(route, req, res, body);
    };
    // GET and OPTIONS get only the plain handler. The methods that carry bodies also get the
    // content-reader form, which reads the body itself.
    if (route.method == "GET") server.Get(route.pattern, handler);
    if (route.method == "OPTIONS") server.Options(route.pattern, handler);
    if (route.method == "POST") {
      server.Post(route.pattern, reading);
      server.Post(route.pattern, handler);
    }
    if (route.method == "PUT") {
      server.Put(route.pattern, reading);
      server.Put(route.pattern, handler);
    }
    if (route.method == "DELETE") {
      server.Delete(route.pattern, reading);
      server.Delete(route.pattern, handler);
    }
    if (route.method == "PATCH") {
      server.Patch(route.pattern, reading);
      server.Patch(route.pattern, handler);
    }
  }
}

// Prefers what the connection captured: the target and the header lines as the client sent them,
// in order. Without a connection it falls back to httplib's parsed target and header map. The
// target is split at the first '?': "/a?b=1" gives path "/a" and query "b=1", and without a '?'
// the whole target is the path.
RecordEntry Simulator::MakeEntry(const httplib::Request& req, const std::string& body) const {
  RecordEntry entry;
  entry.method = req.method;
  entry.body = body;
  Connection* connection = SimServer::CurrentConnection();
  RequestHead head;
  if (connection != nullptr) {
    entry.scheme = connection->scheme();
    head = connection->Head();
  }
  std::string target = head.target.empty() ? req.target : head.target;
  size_t question = target.find('?');
  entry.path = target.substr(0, question);
  entry.query = question == std::string::npos ? "" : target.substr(question + 1);
  if (connection != nullptr) {
    entry.headers = std::move(head.headers);
  } else {
    for (const auto& [name, value] : req.headers) entry.headers.emplace_back(name, value);
  }
  return entry;
}

void Simulator::Dispatch(const Route& route, const httplib::Request& req, httplib::Response& res,
                         const std::string& body) {
  const auto started = std::chrono::steady_clock::now();
  RecordEntry entry = MakeEntry(req, body);
  // At most one fault rule is applied per request, looked up by the path without its query.
  std::optional<FaultRule> fault = faults_.Take(req.path);
  if (fault && fault->delay_ms > 0) SleepFor(fault->delay_ms);
  // Hang and close faults record the request, with no violation or timing, and drop the connection
  // without any answer. A hang first waits, up to kMaxFaultMillis, for the client to give up.
  if (fault && (fault->hang || fault->close)) {
    recorder_.Write(entry);
    Connection* connection = SimServer::CurrentConnection();
    if (connection != nullptr) {
      if (fault->hang) connection->HoldUntilPeerLeaves(kMaxFaultMillis);
      connection->Abort();
    }
    return;
  }

  Exchange ex{req, res, body, json(), ""};
  // Only a status of 300 or above, a replaced or garbage body, or a large body counts as replacing
  // the answer. A fault with just a delay or a 2xx status lets the endpoint's effects stand.
  ex.answer_replaced = fault && ((fault->status && *fault->status >= 300) || fault->body ||
                                 fault->garbage || fault->large_body > 0);
  // For kJsonIfTyped, a Content-Type that merely contains "json" is enough, e.g.
  // "application/json; charset=utf-8".
  bool parse = route.body == BodyKind::kJson ||
               (route.body == BodyKind::kJsonIfTyped &&
                req.get_header_value("Content-Type").find("json") != std::string::npos);
  // An empty body leaves json null rather than discarded, so it still reaches the handler.
  // Unparsable text gets the 400 answer and the handler is skipped.
  if (parse && !body.empty()) ex.json = json::parse(body, nullptr, false);
  if (parse && ex.json.is_discarded()) {
    ex.Violation("bad json");
    ex.Reply(400, {{"code", 400}, {"message", "Bad JSON"}});
  } else {
    route.handler(*this, ex);
  }
  // Applied after the endpoint, so the fault's shape overrides whatever the endpoint answered.
  if (fault) ShapeAnswer(*fault, res);
  if (fault && fault->drip_ms > 0) {
    DripAnswer(
        fault->drip_ms, [this](int ms) { return SleepFor(ms); }, res);
  }
  entry.violation = ex.violation;
  // Measured from the start of Dispatch, so the time includes the fault delay, parsing, the
  // endpoint and the shaping.
  entry.handler_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  recorder_.Write(entry);
}

}  // namespace veltrano::sim
