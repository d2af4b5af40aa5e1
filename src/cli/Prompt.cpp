/*
 * Reads answers one line at a time from standard input, writing prompts to standard error only
 * when the input is a terminal, so piped answers produce no prompt text. ReadSecret also turns
 * terminal echo off for the read and restores the saved settings afterwards. A trailing carriage
 * return is dropped from every line.
 */
#include "cli/Prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace veltrano::cli {

namespace {

std::optional<std::string> ReadLineFromStdin() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> ReadLine(const std::string& prompt) {
  if (isatty(STDIN_FILENO)) std::cerr << prompt << std::flush;
  return ReadLineFromStdin();
}

std::optional<std::string> ReadSecret(const std::string& prompt) {
  if (!isatty(STDIN_FILENO)) return ReadLineFromStdin();
  std::cerr << prompt << std::flush;
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  auto line = ReadLineFromStdin();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  return line;
}

}  // namespace veltrano::cli
