// The system's own message for an error number, as the windows show it after their own text
// ("Connection failed (error code 12029): A connection with the server could not be
// established"). The numbers are the Windows and Windows Internet ones the rest of the program
// speaks (HttpErrors.h); this host has no message table of its own for them, so the messages of
// the numbers the program produces are kept here, in English and simplified Chinese.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// The message for `code`, without a trailing full stop or line break; empty when the system has
// none for it.
std::string SystemErrorMessage(uint32_t code, bool chinese);

}  // namespace veltrano
