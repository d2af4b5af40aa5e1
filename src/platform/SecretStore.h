// The desktop's keeper of the user's secrets (the Secret Service on Linux): small secrets kept
// outside the program's own files, under a set of attributes that name them. It never asks the
// user anything: a keeper that is locked, missing or slow counts as unavailable.
#pragma once

#include <map>
#include <string>

namespace veltrano::platform {

class SecretStore {
 public:
  using Attributes = std::map<std::string, std::string>;
  enum class LookupResult { kFound, kNotFound, kUnavailable };

  virtual ~SecretStore() = default;
  // `secret` receives the secret when found; `error` says why the keeper is unavailable.
  virtual LookupResult Lookup(const Attributes& attributes, std::string* secret,
                              std::string* error) = 0;
  // Keeps `secret` under `attributes` (replacing one kept under the same attributes); false
  // with `error` when the keeper is unavailable or refused.
  virtual bool Store(const Attributes& attributes, const std::string& label,
                     const std::string& secret, std::string* error) = 0;
};

}  // namespace veltrano::platform
