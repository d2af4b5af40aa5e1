// The seven functions libveltrano exports to host programs. Strings are null-terminated UTF-16;
// an output buffer is zero-filled over its whole capacity and receives at most capacity - 1
// characters. Nothing is thrown across this boundary.
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "veltrano/veltrano.h"

#include "api/EngineApi.h"
#include "api/EngineWiring.h"
#include "diagnostics/DiagnosisWorker.h"
#include "foundation/TextEncoding.h"
#include "session/ResultCodes.h"

#define VELTRANO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string FromHost(const char16_t* text) {
  return text ? veltrano::Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

std::optional<std::string> FromHostOptional(const char16_t* text) {
  if (!text) return std::nullopt;
  return veltrano::Utf16ToUtf8(std::u16string_view(text));
}

void ZeroFill(char16_t* buffer, uint64_t capacity) {
  if (buffer && capacity > 0) std::fill_n(buffer, capacity, u'\0');
}

// Copies at most capacity - 1 units after the buffer was zero-filled; a surrogate pair is
// never split, so the host never sees half a character.
void CopyToHost(const std::string& text, char16_t* buffer, uint64_t capacity) {
  if (!buffer || capacity == 0) return;
  std::u16string units = veltrano::Utf8ToUtf16(text);
  size_t count = static_cast<size_t>(std::min<uint64_t>(units.size(), capacity - 1));
  if (count > 0 && count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF)
    --count;
  std::copy_n(units.begin(), count, buffer);
}

// Runs `call` with a UTF-8 message (none for a null buffer) and hands the text to the host.
template <class Call>
uint32_t WithMessage(char16_t* buffer, uint64_t capacity, Call call) {
  try {
    std::string message;
    uint32_t result = call(buffer ? &message : nullptr);
    if (buffer) {
      ZeroFill(buffer, capacity);
      CopyToHost(message, buffer, capacity);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return veltrano::kResultNotEnoughMemory;
  } catch (...) {
    return veltrano::kResultFunctionFailed;
  }
}

}  // namespace

VELTRANO_EXPORT int32_t Init(const char16_t* log_file_path, const char16_t* message_module) {
  try {
    const int32_t ready =
        veltrano::Init(FromHostOptional(log_file_path), FromHostOptional(message_module));
    // The engine's stages ask for diagnostic bundles ("orch-logfile", a failed upload).
    if (ready == 1) veltrano::WireEngineHooks();
    return ready;
  } catch (...) {
    return 0;
  }
}

VELTRANO_EXPORT void Exit() {
  try {
    // A run still collecting stops at its next step; the library may be unloaded after Exit.
    veltrano::WaitForDiagnosisRuns(veltrano::kDiagnosisExitWait);
    veltrano::Exit();
  } catch (...) {
  }
}

VELTRANO_EXPORT uint32_t ValidateUser(const char16_t* customer_id, const char16_t* user_name,
                                      const char16_t* password, char16_t* message,
                                      uint64_t capacity) {
  return WithMessage(message, capacity, [&](std::string* text) {
    std::string secret = FromHost(password);
    uint32_t result =
        veltrano::ValidateUser(FromHost(customer_id), FromHost(user_name), secret, text);
    std::fill(secret.begin(), secret.end(), '\0');
    return result;
  });
}

VELTRANO_EXPORT uint32_t Connect(char16_t* message, uint64_t capacity) {
  return WithMessage(message, capacity, [](std::string* text) { return veltrano::Connect(text); });
}

VELTRANO_EXPORT uint32_t Disconnect(char16_t* message, uint64_t capacity) {
  return WithMessage(message, capacity,
                     [](std::string* text) { return veltrano::Disconnect(text); });
}

VELTRANO_EXPORT int32_t GetConnectionStep() { return veltrano::GetConnectionStep(); }

VELTRANO_EXPORT int32_t CheckStatus(int64_t* bytes_sent, int64_t* bytes_received) {
  try {
    return veltrano::CheckStatus(bytes_sent, bytes_received);
  } catch (...) {
    return 0;
  }
}
