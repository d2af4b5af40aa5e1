// The Secret Service (gnome-keyring, KWallet, KeePassXC ...) over the user's session bus,
// through libsecret. Only an unlocked default collection is used: the lookup never asks to
// unlock (which would show a prompt), so a locked keyring is unavailable.
#pragma once

#include "platform/SecretStore.h"

namespace veltrano::platform {

class LibsecretSecretStore : public SecretStore {
 public:
  LookupResult Lookup(const Attributes& attributes, std::string* secret,
                      std::string* error) override;
  bool Store(const Attributes& attributes, const std::string& label, const std::string& secret,
             std::string* error) override;
};

}  // namespace veltrano::platform
