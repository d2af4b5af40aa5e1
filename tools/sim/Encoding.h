// Small text codecs the simulator needs on the wire and in its records.
#pragma once

#include <map>
#include <string>

namespace veltrano::sim {

// Decodes %XX escapes and "+" (a space in form bodies). Malformed escapes stay as they are.
std::string PercentDecode(const std::string& text, bool plus_is_space);

// Splits an application/x-www-form-urlencoded body; a repeated name keeps its first value.
std::map<std::string, std::string> ParseForm(const std::string& body);

std::string Base64Encode(const std::string& bytes);
// Strict decoding: only the standard alphabet with "=" padding; false on anything else.
bool Base64Decode(const std::string& text, std::string* bytes);

std::string Sha256Hex(const std::string& bytes);

bool IsValidUtf8(const std::string& text);

// A file name without any folder part: no separators, not "." or "..", no NUL.
bool IsPlainFileName(const std::string& name);

}  // namespace veltrano::sim
