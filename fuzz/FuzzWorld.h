// What every fuzz target shares: a private world of its own (settings database, data directory
// and log in a temporary folder) from which no request can leave the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::fuzz {

// Once per process, before the first input: points the user's folders to a fresh temporary
// folder (removed at exit), sends every HTTP(S) request through a "proxy" on a closed loopback
// port, and starts the log there.
void InitWorld();

// The messages logged since the last call, without date, time and level; empties the log.
std::vector<std::string> TakeLogMessages();

// The input cut at the byte 0x1E into exactly `count` parts (missing parts are empty; the last
// part keeps any further separators).
std::vector<std::string> Split(const uint8_t* data, size_t size, size_t count);

// Ends the run with a message when a property does not hold (libFuzzer keeps the input).
void Require(bool holds, const char* property, const std::string& detail = {});

}  // namespace veltrano::fuzz
