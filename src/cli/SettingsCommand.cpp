// veltrano-cli settings get|set|list
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "cli/CliCommon.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"

namespace veltrano::cli {

namespace {

// The default kind comes from FindSettingKey's table. A key missing from that table needs --kind.
const char kSettingsUsage[] =
    "usage: veltrano-cli settings get KEY [--kind int|str|enc|bin]\n"
    "       veltrano-cli settings set KEY VALUE [--kind int|str|enc|bin]\n"
    "       veltrano-cli settings list\n"
    "The kind defaults to the one the client uses for KEY; secrets are shown as ***.\n";

// Values that are never shown in the clear.
bool IsSecret(const std::string& key) {
  // The match ignores case, so "authtoken" or "PASSWORD" is masked too.
  for (const char* k : {"AuthToken", "Password", "OtpRecover", "OauthBrowerRet",
                        "SettingsCipherKey", "DialPassword", "DialPresharedKey"})
    if (strcasecmp(k, key.c_str()) == 0) return true;
  return false;
}

bool ParseKind(const std::string& text, SettingType& kind) {
  if (text == "int")
    kind = SettingType::Integer;
  else if (text == "str")
    kind = SettingType::String;
  else if (text == "enc")
    kind = SettingType::Enciphered;
  else if (text == "bin")
    kind = SettingType::Binary;
  else
    return false;
  return true;
}

std::string Shown(const std::string& key, const std::string& value) {
  // An empty secret is shown as empty rather than ***, so an unset secret stays visible as unset.
  return IsSecret(key) && !value.empty() ? "***" : value;
}

// info is null when --kind was given for a key the table does not know. The defaults then fall
// back to 0 or "".
int Get(const std::string& key, SettingType kind, const SettingKeyInfo* info) {
  switch (kind) {
    case SettingType::Integer: {
      int64_t def = info ? info->int_default : 0;
      // Integers are stored as 32-bit unsigned. When the key's default is negative they are read
      // back as signed, so a stored 4294967295 prints as -1 instead.
      uint32_t v = GetSettingInt(key, static_cast<uint32_t>(def));
      // Keys whose default is negative hold signed values (CpeId, ErrorHasFix).
      if (def < 0)
        std::cout << static_cast<int32_t>(v) << "\n";
      else
        std::cout << v << "\n";
      return kExitOk;
    }
    case SettingType::String:
      std::cout << Shown(key, GetSettingPlainString(key, info ? info->text_default : "")) << "\n";
      return kExitOk;
    case SettingType::Enciphered:
      std::cout << Shown(key, GetSettingString(key, info ? info->text_default : "")) << "\n";
      return kExitOk;
    case SettingType::Binary:
      // Binary values have no default.
      std::cout << Shown(key, GetSettingBinaryString(key)) << "\n";
      return kExitOk;
  }
  // Reached only when kind holds a value outside the four enumerators.
  return kExitFailure;
}

int Set(const std::string& key, const std::string& value, SettingType kind) {
  bool ok = false;
  switch (kind) {
    case SettingType::Integer: {
      // errno is cleared first so that only an out-of-range error from this strtoll call rejects
      // the value.
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      // Accepts -2147483648 through 4294967295 and rejects empty input, trailing characters and
      // overflow. A negative value wraps when cast, so -1 is stored as 4294967295, which Get shows
      // as -1 again for keys with a negative default.
      if (value.empty() || *end || errno || n < INT32_MIN || n > UINT32_MAX)
        return UsageError("not a 32-bit integer: " + value, kSettingsUsage);
      ok = SetSettingInt(key, static_cast<uint32_t>(n));
      break;
    }
    case SettingType::String:
      ok = SetSettingPlainString(key, value);
      break;
    case SettingType::Enciphered:
      ok = SetSettingString(key, value);
      break;
    case SettingType::Binary:
      ok = SetSettingBinaryString(key, value);
      break;
  }
  if (!ok) std::cerr << "veltrano-cli: could not save " << key << " (see the log)\n";
  return ok ? kExitOk : kExitFailure;
}

int List() {
  // Lists every entry the platform store holds, including keys the table does not know. The shown
  // kind comes from the stored kind, except that string entries the table marks Enciphered are
  // read through GetSettingString. Other string entries print their raw stored bytes.
  for (const auto& e : platform::CurrentPlatform().settings->List()) {
    const SettingKeyInfo* info = FindSettingKey(e.key);
    std::string value;
    const char* kind = "str";
    if (e.kind == platform::SettingKind::Integer) {
      kind = "int";
      value = info && info->int_default < 0 ? std::to_string(static_cast<int32_t>(e.integer))
                                            : std::to_string(static_cast<uint32_t>(e.integer));
    } else if (e.kind == platform::SettingKind::Binary) {
      kind = "bin";
      value = GetSettingBinaryString(e.key);
    } else if (info && info->type == SettingType::Enciphered) {
      kind = "enc";
      value = GetSettingString(e.key);
    } else {
      value = e.bytes;
    }
    std::cout << e.key << "\t" << kind << "\t" << Shown(e.key, value) << "\n";
  }
  return kExitOk;
}

}  // namespace

// --kind is taken out before the verb is read, so it may stand anywhere among the arguments.
// InitCli runs only after the verb is present. The kind comes from an explicit --kind first, then
// the key table, otherwise the command is a usage error.
int RunSettings(Args args) {
  if (WantsHelp(args)) {
    std::cout << kSettingsUsage;
    return kExitOk;
  }
  std::string kind_text;
  bool has_kind = TakeOption(args, "--kind", kind_text);
  if (args.empty()) return UsageError("settings needs get, set or list", kSettingsUsage);
  std::string verb = args[0];
  InitCli();
  if (verb == "list")
    return args.size() == 1 ? List() : UsageError("list takes no arguments", kSettingsUsage);
  if (verb != "get" && verb != "set")
    return UsageError("unknown settings command: " + verb, kSettingsUsage);
  // get takes the verb and KEY (2 arguments), set takes the verb, KEY and VALUE (3 arguments).
  if (args.size() != (verb == "get" ? 2u : 3u))
    return UsageError("wrong number of arguments", kSettingsUsage);
  const std::string& key = args[1];
  const SettingKeyInfo* info = FindSettingKey(key);
  SettingType kind{};
  if (has_kind) {
    if (!ParseKind(kind_text, kind)) return UsageError("unknown kind: " + kind_text, kSettingsUsage);
  } else if (info) {
    kind = info->type;
  } else {
    return UsageError("unknown key " + key + "; give its --kind", kSettingsUsage);
  }
  return verb == "get" ? Get(key, kind, info) : Set(key, args[2], kind);
}

}  // namespace veltrano::cli
