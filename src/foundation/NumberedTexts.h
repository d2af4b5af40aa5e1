// Numbered texts: the per-language tables of user-visible texts and numbered log messages.
// A table is a UTF-8 file "<language>.txt" with lines "<number><TAB><text>"; "\n" and "\t"
// in a text stand for a line feed and a tab. Tables are looked up in $VELTRANO_TEXTS_DIR,
// then beside the program (../share/veltrano/texts), then in the build tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano {

constexpr uint32_t kLangChineseSimplified = 2052;

// The language of user-visible texts (2052 simplified Chinese, anything else English).
// Read once at start by the application; default English.
void SetUiLanguage(uint32_t lang_id);
uint32_t UiLanguage();
// "zh" or "en", the request parameter for the language.
const char* UiLanguageParam();

// Loads the table named `module` ("en", "zh"; empty = the table of the UI language) as the
// message module. Returns false when no table was found (numbered texts then write nothing).
bool SelectMessageModule(const std::string& module);

// Entry `id` of the message module; nullopt when the table lacks it.
std::optional<std::string> LoadNumberedText(uint32_t id);

}  // namespace veltrano
