// The stand-ins' scenario file: a small JSON document named by VELTRANO_STANDIN_SCENARIO that
// says how the Windows-only components behave on this host. The platform layer sits below the
// foundation, so it reads the file with this little reader of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrano::platform {

class ScenarioValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind() const { return kind_; }
  bool IsObject() const { return kind_ == Kind::Object; }

  // Member `key` of an object; null when this is not an object or has no such member.
  const ScenarioValue* Find(const std::string& key) const;
  // A number without fraction or exponent, or a string "0x..." of up to 8 hex digits read as
  // a 32-bit pattern (so HRESULTs can be written as they are usually seen).
  std::optional<int64_t> Int() const;
  std::optional<bool> Bool() const;
  std::optional<std::string> String() const;
  const std::vector<ScenarioValue>& Items() const { return items_; }
  const std::vector<std::pair<std::string, ScenarioValue>>& Members() const { return members_; }

 private:
  friend class ScenarioParser;
  Kind kind_ = Kind::Null;
  bool flag_ = false;
  bool integral_ = false;
  int64_t integer_ = 0;
  std::string text_;  // string value, or the number's literal
  std::vector<ScenarioValue> items_;
  std::vector<std::pair<std::string, ScenarioValue>> members_;
};

inline constexpr const char* kScenarioVariable = "VELTRANO_STANDIN_SCENARIO";

// Strict JSON (RFC 8259), nesting at most 64 deep. nullopt with a reason when invalid.
std::optional<ScenarioValue> ParseScenarioJson(const std::string& text, std::string* error);

// The file named by VELTRANO_STANDIN_SCENARIO. nullopt when the variable is unset (no error) or
// the file cannot be read or parsed (error says why).
std::optional<ScenarioValue> LoadScenarioFromEnvironment(std::string* error);

// Loads that file and hands it to `apply`, which takes its own section and returns false with a
// reason when the section is malformed. A missing, unreadable or malformed file or section is
// reported on standard error and leaves the stand-in as it was.
void ApplyScenarioFromEnvironment(
    const std::function<bool(const ScenarioValue& scenario, std::string* error)>& apply);

}  // namespace veltrano::platform
