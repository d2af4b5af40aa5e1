// The public-key answer: whatever "key" and "rsaType" hold, the key is kept as sent and
// encrypting with it either fails cleanly or yields "<key>:<cipher>".
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "foundation/CredentialCipher.h"
#include "foundation/JsonText.h"

using namespace veltrano;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  SetOaepEnabled(true);
  ApplyPublicKeyAnswer(answer);
  const std::string key = GetJsonString(answer, "key");
  fuzz::Require(PublicKeyText() == key, "the answer's key is kept");
  const std::string credential = EncryptCredential("Fuzz#Password1");
  if (!credential.empty()) {
    fuzz::Require(!key.empty() && credential.compare(0, key.size() + 1, key + ":") == 0,
                  "credential starts with its key", credential);
  }
  fuzz::TakeLogMessages();
  return 0;
}
