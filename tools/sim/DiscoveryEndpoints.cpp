// The discovery service: customer text -> orchestrator domain, and the privacy version file.
#include "Encoding.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

void OrchInfo(Simulator& sim, Exchange& ex) {
  // The one form-encoded request of the client: "customerId=%s&sn=%s&model=windows".
  std::map<std::string, std::string> form = ParseForm(ex.body);
  auto customer = form.find("customerId");
  if (customer == form.end()) ex.Violation("missing customerId");
  if (form.find("sn") == form.end()) ex.Violation("missing sn");
  if (form["model"] != "windows") ex.Violation("model is not windows");

  const Tenant* tenant =
      customer == form.end() ? nullptr : sim.scenario().FindByCustomer(customer->second);
  if (tenant == nullptr) {
    ex.Reply(400, {{"code", 1007}, {"message", "Customer not found"}});
    return;
  }
  ex.Reply(200, {{"code", 0},
                 {"customerId", tenant->answer_customer_id},
                 {"orchDomain", sim.ResolveDomain(tenant->orch_domain)}});
}

void PrivacyVersion(Simulator& sim, Exchange& ex) {
  // The client reads "sdwan_privacy_version"; "version" is kept for older readers.
  const std::string& version = sim.scenario().privacy_version;
  ex.Reply(200, {{"version", version}, {"sdwan_privacy_version", version}});
}

}  // namespace

std::vector<Route> DiscoveryRoutes() {
  return {
      {"POST", "/api/mobile/v1/orchinfo", BodyKind::kJsonIfTyped, OrchInfo},
      {"GET", "/static/version/privacyversion\\.json", BodyKind::kRaw, PrivacyVersion},
  };
}

}  // namespace veltrano::sim
