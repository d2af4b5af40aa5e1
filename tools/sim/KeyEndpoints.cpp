// The orchestrator's public key, and a decryption check for tests of the client's encryption.
#include "Simulator.h"

namespace veltrano::sim {

namespace {

void ObtainPublicKey(Simulator& sim, Exchange& ex) {
  ex.Reply(
      200,
      {{"code", 0}, {"key", sim.keys().PublicKeyText()}, {"rsaType", sim.scenario().rsa_types}});
}

// Simulator only: {"credential":"<key>:<cipher>","rsaType":N} -> the value and its time stamp,
// so tests can prove that what the client encrypted is what the orchestrator will read.
void DecryptCheck(Simulator& sim, Exchange& ex) {
  const nlohmann::json& body = ex.json;
  if (!body.is_object() || !body.contains("credential") || !body["credential"].is_string() ||
      !body.contains("rsaType") || !body["rsaType"].is_number_integer()) {
    ex.Violation("bad decrypt request");
    ex.Reply(400, {{"code", 400}, {"message", "Bad request"}});
    return;
  }
  std::string value;
  int64_t millis = 0;
  if (!sim.keys().DecryptCredential(body["credential"].get<std::string>(),
                                    body["rsaType"].get<int>(), &value, &millis)) {
    ex.Reply(400, {{"code", 400}, {"message", "Cannot decrypt"}});
    return;
  }
  ex.Reply(200, {{"code", 0}, {"value", value}, {"millis", millis}});
}

}  // namespace

std::vector<Route> KeyRoutes() {
  return {
      {"POST", "/s/mobile/pubkey/obtain", BodyKind::kJson, ObtainPublicKey},
      {"POST", "/sim/decrypt", BodyKind::kJson, DecryptCheck},
  };
}

}  // namespace veltrano::sim
