// Reading answers from the terminal, or from standard input when it is not one.
#pragma once

#include <optional>
#include <string>

namespace veltrano::cli {

// One line; nullopt at end of input.
std::optional<std::string> ReadLine(const std::string& prompt);
// One line without echo on a terminal (secrets: passwords, codes).
std::optional<std::string> ReadSecret(const std::string& prompt);

}  // namespace veltrano::cli
