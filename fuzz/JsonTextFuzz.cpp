// The JSON text extractors and rewriters on any text: no crash, no read outside the text, and
// the relations between them that the rest of the client relies on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "foundation/JsonText.h"
#include "session/SecretMasking.h"

using namespace veltrano;

namespace {

constexpr char kMissing[] = "\x01missing";

// Whether an unescaped quote lies in `text`.
bool HasBareQuote(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::Split(data, size, 2);
  const std::string& key = parts[0];
  const std::string& json = parts[1];

  const std::string value = GetJsonString(json, key, kMissing);
  const std::string field = GetJsonStringField(json, key, kMissing);
  GetJsonStringList(json, key, kMissing);
  GetJsonBool(json, key, -7);
  GetJsonInt(json, key, -7);
  GetJsonInt64(json, key);
  GetJsonArrayText(json, key, kMissing);
  GetJsonObjectText(json, key, kMissing);
  GetJsonObjectListText(json, key, kMissing);
  GetJsonObjectListTextToEnd(json, key, kMissing);
  SetJsonString(json, key, kMaskedSecret);
  SetJsonNumber(json, key, 42);

  // The field reader is the string reader stopped at the end of the JSON string. Found or not:
  // with two different defaults only a found value comes back the same.
  const bool found = GetJsonString(json, key, "\x01a") == GetJsonString(json, key, "\x01b");
  const bool field_found =
      GetJsonStringField(json, key, "\x01a") == GetJsonStringField(json, key, "\x01b");
  fuzz::Require(found == field_found, "field found exactly when string found");
  if (found) {
    fuzz::Require(value.compare(0, field.size(), field) == 0, "field is a prefix of the string",
                  value + "\n" + field);
    fuzz::Require(!HasBareQuote(field), "field holds no unescaped quote", field);
  }

  const std::string escaped = EscapeJsonString(json);
  fuzz::Require(!HasBareQuote(escaped), "escaped text holds no unescaped quote", escaped);
  for (unsigned char c : escaped)
    fuzz::Require(c >= 0x20 && c != 0x7F, "escaped text has no control", escaped);

  // The log copy of an answer shows none of the secrets the extractors read from it.
  std::vector<std::string> secrets;
  for (const char* name : {"X-FH-AUTH-HEADER", "middleToken", "otpMiddleToken", "otpKey",
                           "otpRecoverCode", "password", "encryptPassword"}) {
    secrets.push_back(GetJsonString(json, name));
  }
  const std::string masked = MaskJsonSecrets(json, secrets);
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    fuzz::Require(masked.find(secret) == std::string::npos, "masked copy shows no known secret",
                  secret + "\n" + masked);
  }
  return 0;
}
