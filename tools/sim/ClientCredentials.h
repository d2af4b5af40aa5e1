// Reading the credentials a client sends: an "encrypt..." member (RSA with the simulator's key,
// "rsaType" beside it) or the clear member.
#pragma once

#include <string>

#include "Simulator.h"

namespace veltrano::sim {

// The value of `encrypted_key` decrypted (the client's JSON escapes undone), else of
// `plain_key`; false when neither can be read. A stale encryption time stamp is recorded as a
// violation.
bool ReadClientCredential(const Simulator& sim, Exchange& ex, const char* encrypted_key,
                          const char* plain_key, std::string* value);

// The body's "customerId" as a number; answers 400 (and records the violation) otherwise.
bool ReadNumericCustomerId(Exchange& ex, int64_t* customer_id);

// The user of the tenant with that name; null when there is none.
const User* FindUser(const Tenant& tenant, const std::string& name);

}  // namespace veltrano::sim
