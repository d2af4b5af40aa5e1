// The settings cipher: any text survives the round trip (up to its first NUL, which ends a
// stored text), and any stored text, however damaged, deciphers without harm.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "foundation/SettingsStore.h"

using namespace veltrano;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string hex = EncipherSettingText(text);
  fuzz::Require(!hex.empty() && hex.size() % 32 == 0, "enciphered text is whole blocks in hex");
  for (char c : hex) fuzz::Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "upper hex");
  fuzz::Require(DecipherSettingText(hex) == text.substr(0, text.find('\0')), "round trip", text);
  // Damaged or foreign values.
  DecipherSettingText(text);
  return 0;
}
