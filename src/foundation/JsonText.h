// Reading and rewriting the orchestrator's JSON as plain text. There is deliberately no parser:
// the matching rules below are what the orchestrator's answers are written against, so a field
// these functions cannot find counts as absent.
//
// Two ways of finding a key (searches are byte-wise and case-sensitive):
//  - quoted key: the first occurrence of the key text with a double quote right before and right
//    after it; other occurrences (for example "code" inside "errorCode") are skipped. The value
//    follows the closing quote and a colon, with no white space around the colon: string values
//    must start with `":"`, numbers and booleans with `":`, otherwise the value counts as absent.
//  - plain key: the first occurrence of the key text anywhere, quoted or not.
// A key matches at any depth; to read a field of a nested object cut the object out first with
// GetJsonObjectText. Values come back raw: escapes are not undone. An empty key is never found.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// Drops control characters (C0, DEL, C1) and escapes the double quote, the backslash and the
// slash. Nothing else is escaped; non-ASCII text passes through (invalid UTF-8 becomes U+FFFD).
std::string EscapeJsonString(const std::string& text);

// Undoes the escapes \/ \" and \\ (the orchestrator's way of quoting text inside a string);
// every other backslash stays.
std::string UndoJsonEscapes(const std::string& text);

// Quoted key. The value runs to the first `",` after its start, else to the first `"}`, else to
// the first `"` from its second character on; `def` when none exists.
std::string GetJsonString(const std::string& json, const std::string& key,
                          const std::string& def = {});
// As GetJsonString, but the value also ends at its first quote that no backslash escapes: in
// well-formed JSON that quote closes the string, so a value never runs on into the members
// after it (`"a":"x" ,"b":"y"` gives "x" where GetJsonString gives `x" ,"b":"y`). For values
// that are stored or shown.
std::string GetJsonStringField(const std::string& json, const std::string& key,
                               const std::string& def = {});
// As GetJsonString, but the first end tried is `","`, for values that may hold `",`.
std::string GetJsonStringList(const std::string& json, const std::string& key,
                              const std::string& def = {});
// Quoted key. The value runs to the first comma, else to the first `}`. 1 for "true", 0 for
// "false" (any case), `def` for anything else.
int GetJsonBool(const std::string& json, const std::string& key, int def);
// Quoted key, value ends as for GetJsonBool. The leading decimal number of the value (leading
// white space and a sign allowed, out-of-range values clamped; 0 when the value does not start
// with a number, e.g. a quoted number). `def` only when the key or the value's end is missing.
int GetJsonInt(const std::string& json, const std::string& key, int def);
// As GetJsonInt with 64 bits; 0 when missing.
int64_t GetJsonInt64(const std::string& json, const std::string& key);

// Plain key. The text between the first `[` after the key and the first `]` after that, with
// every double quote removed (a string array becomes "a,b"). `def` when a bracket is missing or
// nothing lies between them.
std::string GetJsonArrayText(const std::string& json, const std::string& key,
                             const std::string& def = {});
// Plain key. From the key itself to the `}` that balances the first `{` after it (braces inside
// strings count too). `def` when there is no `{` or the braces never balance.
std::string GetJsonObjectText(const std::string& json, const std::string& key,
                              const std::string& def = {});
// Plain key. The objects of the list after the key, separated by commas, without the brackets:
// the text after the first `[` up to the first `]`, from its first `{` on. `def` when a bracket
// or the brace is missing.
std::string GetJsonObjectListText(const std::string& json, const std::string& key,
                                  const std::string& def = {});
// As GetJsonObjectListText for objects that contain brackets themselves: the list ends with the
// first `}` that is directly followed by `]` (the `}` is kept).
std::string GetJsonObjectListTextToEnd(const std::string& json, const std::string& key,
                                       const std::string& def = {});

// Rewriting: the member is the first `"key":` in the text (a plain search could land inside a
// value, e.g. an account name containing the key, and leave the real value in place).
// Replaces the member's string value with `value` (inserted as given). Unchanged when the member
// is missing or its value is not a string.
std::string SetJsonString(const std::string& json, const std::string& key,
                          const std::string& value);
// Replaces the member's number (after any spaces; the orchestrator writes `": `) with `number`,
// up to the next comma or the closing brace. Unchanged when the member or that end is missing.
std::string SetJsonNumber(const std::string& json, const std::string& key, int number);

}  // namespace veltrano
