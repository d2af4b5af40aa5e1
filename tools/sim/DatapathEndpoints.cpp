// The datapath's communication server: a signed-in client registers its WireGuard key and is
// told the server's key, endpoint and its tunnel address; the peer goes onto the real device.
// The control path lets a test take every peer away again, so the tunnel is lost.
#include <iostream>

#include "Encoding.h"
#include "Simulator.h"
#include "Tokens.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

void Refuse(Exchange& ex, int status, const std::string& message) {
  ex.Reply(status, {{"code", status}, {"message", message}});
}

void NoPeer(Exchange& ex) { Refuse(ex, 503, "No datapath peer"); }

void DeviceFailed(Exchange& ex, const char* what, const std::string& error) {
  std::cerr << "zorvik-sim: " << what << ": " << error << std::endl;
  Refuse(ex, 503, "Datapath peer failed");
}

// Wire-contract checks; broken ones are recorded, the request goes on.
void CheckHeaders(Exchange& ex) {
  if (ex.req.get_header_value("Content-Type").find("application/json") != 0)
    ex.Violation("Content-Type is not application/json");
  const std::string sn = ex.req.get_header_value("sn");
  if (sn.empty()) {
    ex.Violation("missing sn");
  } else if (ex.json.is_object() && ex.json.contains("serial") && ex.json["serial"] != sn) {
    ex.Violation("sn header differs from the body");
  }
}

// The first member that is missing or of the wrong type; empty when all are there.
std::string MissingMember(const json& body) {
  if (!body.is_object()) return "body is not an object";
  for (const char* key : {"orchId", "cpeId", "customerId"}) {
    if (!body.contains(key)) return std::string("missing ") + key;
    if (!body[key].is_number_integer()) return std::string(key) + " is not a number";
  }
  for (const char* key : {"serial", "publicKey"}) {
    if (!body.contains(key)) return std::string("missing ") + key;
    if (!body[key].is_string() || body[key].get<std::string>().empty())
      return std::string(key) + " is not a text";
  }
  return "";
}

// POST /api/datapath/v1/register
void Register(Simulator& sim, Exchange& ex) {
  CheckHeaders(ex);
  std::optional<TokenOwner> owner =
      FindIssuedToken(sim, ex.req.get_header_value("X-FH-AUTH-HEADER"));
  if (!owner) return Refuse(ex, 401, "Invalid token");
  const std::string missing = MissingMember(ex.json);
  if (!missing.empty()) {
    ex.Violation(missing);
    return Refuse(ex, 400, missing);
  }
  if (ex.json["customerId"].get<int64_t>() != owner->customer_id)
    return Refuse(ex, 403, "Wrong customer");
  std::string key;
  if (!Base64Decode(ex.json["publicKey"].get<std::string>(), &key) || key.size() != 32) {
    ex.Violation("publicKey is not base64 of 32 bytes");
    return Refuse(ex, 400, "publicKey is not base64 of 32 bytes");
  }
  WireGuardPeer& peer = sim.wireguard();
  if (!peer.started()) return NoPeer(ex);
  if (ex.answer_replaced) return Refuse(ex, 503, "Registration refused by a fault rule");

  std::string address;
  std::string error;
  if (!peer.AddClient(key, &address, &error)) return DeviceFailed(ex, "register", error);
  ordered_json answer;
  answer["code"] = 0;
  answer["serverPublicKey"] = Base64Encode(peer.public_key());
  answer["endpoint"] = peer.options().endpoint;
  answer["address"] = address + "/32";
  answer["network"] = peer.options().network;
  answer["keepalive"] = peer.options().keepalive;
  ex.Reply(200, answer);
}

// POST /sim/datapath/drop-peers: the tunnel is lost, the client's handshakes go unanswered.
void DropPeers(Simulator& sim, Exchange& ex) {
  WireGuardPeer& peer = sim.wireguard();
  if (!peer.started()) return NoPeer(ex);
  int dropped = 0;
  std::string error;
  if (!peer.DropClients(&dropped, &error)) return DeviceFailed(ex, "drop-peers", error);
  ex.Reply(200, {{"code", 0}, {"dropped", dropped}});
}

}  // namespace

std::vector<Route> DatapathRoutes() {
  return {
      {"POST", "/api/datapath/v1/register", BodyKind::kJson, Register},
      {"POST", "/sim/datapath/drop-peers", BodyKind::kRaw, DropPeers},
  };
}

}  // namespace veltrano::sim
