/*
 * Keeps a table of fake services keyed by lower-cased name and answers queries, starts and
 * restarts from it under one mutex, returning the service manager's error codes. A name absent
 * from the table behaves as an existing, running, automatic-start service. Configure parses a
 * scenario into a fresh table and swaps it in only when every entry is valid, while SetService and
 * Reset change the table directly for tests. Start and restart requests are logged in actions_
 * before any check, so failed attempts show up too.
 */
#include "platform/standin/StandinServiceControl.h"

#include <cstdio>

namespace veltrano::platform {

namespace {

// Exact, case-sensitive match, so "Running" is rejected.
std::optional<ServiceState> StateFromText(const std::string& text) {
  if (text == "running") return ServiceState::Running;
  if (text == "stopped") return ServiceState::Stopped;
  if (text == "startPending") return ServiceState::StartPending;
  if (text == "stopPending") return ServiceState::StopPending;
  if (text == "paused") return ServiceState::Paused;
  return std::nullopt;
}

std::optional<ServiceStartType> StartTypeFromText(const std::string& text) {
  if (text == "boot") return ServiceStartType::Boot;
  if (text == "system") return ServiceStartType::System;
  if (text == "auto") return ServiceStartType::Auto;
  if (text == "demand") return ServiceStartType::Demand;
  if (text == "disabled") return ServiceStartType::Disabled;
  return std::nullopt;
}

// "running", "missing", ... into `service`; false for an unknown word.
bool ApplyStateText(const std::string& text, StandinService& service) {
  if (text == "missing") {
    service.exists = false;
    return true;
  }
  if (text == "denied") {
    service.open_error = kErrorAccessDenied;
    return true;
  }
  auto state = StateFromText(text);
  if (!state) return false;
  service.state = *state;
  return true;
}

bool ReadCode(const ScenarioValue& object, const char* key, uint32_t& out, std::string& why) {
  const ScenarioValue* value = object.Find(key);
  // An absent key leaves `out` unchanged and is not an error.
  if (!value) return true;
  auto number = value->Int();
  // Bounds are checked on the wide value before narrowing, so -1 or 4294967296 is rejected rather
  // than wrapped.
  if (!number || *number < 0 || *number > 0xFFFFFFFFll) {
    why = std::string(key) + ": expected a system error code";
    return false;
  }
  out = static_cast<uint32_t>(*number);
  return true;
}

bool ReadService(const ScenarioValue& value, StandinService& service, std::string& why) {
  if (auto text = value.String()) {
    if (ApplyStateText(*text, service)) return true;
    why = "unknown state \"" + *text + "\"";
    return false;
  }
  if (!value.IsObject()) {
    why = "expected a state text or an object";
    return false;
  }
  // Only state and startType are handled in the loop; the three error codes are read after it, so
  // "openError": 0 clears the open error a "denied" state set, whatever the member order.
  for (const auto& [key, member] : value.Members()) {
    if (key == "state") {
      auto text = member.String();
      if (!text || !ApplyStateText(*text, service)) {
        why =
            "state: expected running, stopped, startPending, stopPending, paused, missing or "
            "denied";
        return false;
      }
    } else if (key == "startType") {
      auto text = member.String();
      auto type = text ? StartTypeFromText(*text) : std::nullopt;
      if (!type) {
        why = "startType: expected boot, system, auto, demand or disabled";
        return false;
      }
      service.start_type = *type;
    } else if (key != "openError" && key != "queryError" && key != "startError") {
      why = "unknown field \"" + key + "\"";
      return false;
    }
  }
  return ReadCode(value, "openError", service.open_error, why) &&
         ReadCode(value, "queryError", service.query_error, why) &&
         ReadCode(value, "startError", service.start_error, why);
}

}  // namespace

// Lower-cases ASCII only, so "IKEEXT" and "ikeext" share one entry, and scenario names that differ
// only in case overwrite each other.
std::string StandinServiceControl::Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

const StandinService* StandinServiceControl::OpenLocked(const std::string& name,
                                                        ServiceError* error) const {
  // Stands in for every unlisted name, giving the default running, auto-start service.
  static const StandinService kDefault;
  auto fail = [&](ServiceStep step, uint32_t code) -> const StandinService* {
    if (error) *error = {step, code};
    return nullptr;
  };
  // Checks run in the order the real steps would fail: manager, existence, opening, then querying.
  // A missing service that also has a query error therefore reports OpenService with
  // kErrorServiceDoesNotExist.
  if (manager_error_) return fail(ServiceStep::OpenManager, manager_error_);
  auto found = services_.find(Key(name));
  const StandinService* service = found == services_.end() ? &kDefault : &found->second;
  if (!service->exists) return fail(ServiceStep::OpenService, kErrorServiceDoesNotExist);
  if (service->open_error) return fail(ServiceStep::OpenService, service->open_error);
  if (service->query_error) return fail(ServiceStep::Query, service->query_error);
  // Clears `error` on success, so a caller reusing one ServiceError sees no stale failure.
  if (error) *error = {};
  return service;
}

std::optional<ServiceState> StandinServiceControl::QueryState(const std::string& name,
                                                              ServiceError* error) {
  std::lock_guard lock(mutex_);
  const StandinService* service = OpenLocked(name, error);
  if (!service) return std::nullopt;
  return service->state;
}

std::optional<ServiceStartType> StandinServiceControl::QueryStartType(const std::string& name,
                                                                      ServiceError* error) {
  std::lock_guard lock(mutex_);
  const StandinService* service = OpenLocked(name, error);
  if (!service) return std::nullopt;
  return service->start_type;
}

uint32_t StandinServiceControl::StartService(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Logged before the checks, so Actions lists refused attempts too.
  actions_.push_back("start " + name);
  if (manager_error_) return manager_error_;
  auto found = services_.find(Key(name));
  // Works on a copy and writes it back only on success. An unlisted name is never added here,
  // because its default state is Running and is refused as already running.
  StandinService service = found == services_.end() ? StandinService() : found->second;
  if (!service.exists) return kErrorServiceDoesNotExist;
  if (service.open_error) return service.open_error;
  if (service.start_type == ServiceStartType::Disabled) return kErrorServiceDisabled;
  if (service.state == ServiceState::Running) return kErrorServiceAlreadyRunning;
  // query_error is not consulted, so a service whose queries fail can still start.
  if (service.start_error) return service.start_error;
  service.state = ServiceState::Running;
  services_[Key(name)] = service;
  return 0;
}

uint32_t StandinServiceControl::RestartService(const std::string& name) {
  std::lock_guard lock(mutex_);
  actions_.push_back("restart " + name);
  if (manager_error_) return manager_error_;
  auto found = services_.find(Key(name));
  StandinService service = found == services_.end() ? StandinService() : found->second;
  if (!service.exists) return kErrorServiceDoesNotExist;
  if (service.open_error) return service.open_error;
  // Unlike StartService, a running service is not refused, and an unlisted name gets its own table
  // entry after the restart.
  if (service.start_type == ServiceStartType::Disabled) return kErrorServiceDisabled;
  // Stopped first: a failed start leaves it stopped.
  service.state = service.start_error ? ServiceState::Stopped : ServiceState::Running;
  services_[Key(name)] = service;
  // Zero on success; otherwise the start error is returned as is, after the service has been
  // stored as Stopped.
  return service.start_error;
}

void StandinServiceControl::SetService(const std::string& name, const StandinService& service) {
  std::lock_guard lock(mutex_);
  services_[Key(name)] = service;
}

StandinService StandinServiceControl::Service(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = services_.find(Key(name));
  // An unlisted name reads as a default-constructed service rather than failing.
  return found == services_.end() ? StandinService() : found->second;
}

void StandinServiceControl::SetManagerError(uint32_t code) {
  std::lock_guard lock(mutex_);
  manager_error_ = code;
}

std::vector<std::string> StandinServiceControl::Actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

void StandinServiceControl::Reset() {
  std::lock_guard lock(mutex_);
  services_.clear();
  manager_error_ = 0;
  actions_.clear();
}

bool StandinServiceControl::Configure(const ScenarioValue& scenario, std::string* error) {
  // Parsed into locals and moved in under the lock only at the end, so a bad entry leaves the
  // current table and manager error untouched.
  std::map<std::string, StandinService> services;
  uint32_t manager_error = 0;
  std::string why;
  if (const ScenarioValue* section = scenario.Find("services")) {
    if (!section->IsObject()) {
      if (error) *error = "services: expected an object";
      return false;
    }
    for (const auto& [name, value] : section->Members()) {
      StandinService service;
      if (!ReadService(value, service, why)) {
        if (error) *error = "services." + name + ": " + why;
        return false;
      }
      services[Key(name)] = service;
    }
  }
  // Read even without a services section; when the key is absent, the applied manager error goes
  // back to 0.
  if (!ReadCode(scenario, "serviceManagerError", manager_error, why)) {
    if (error) *error = why;
    return false;
  }
  std::lock_guard lock(mutex_);
  // The whole table is replaced, so services that the section does not list revert to the default.
  services_ = std::move(services);
  manager_error_ = manager_error;
  return true;
}

void StandinServiceControl::LoadFromEnvironment() {
  ApplyScenarioFromEnvironment([this](const ScenarioValue& scenario, std::string* error) {
    return Configure(scenario, error);
  });
}

}  // namespace veltrano::platform
