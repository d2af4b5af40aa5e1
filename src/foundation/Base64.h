// Base64 with the standard alphabet, as used for key texts, ciphertexts and digests.
#pragma once

#include <string>
#include <string_view>

namespace veltrano {

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// Lenient decoding for key texts as servers hand them out: characters outside the alphabet
// ("=", spaces, line breaks, ...) are skipped, a final partial group gives its whole bytes,
// and decoding stops at a zero character.
std::string Base64Decode(std::string_view text);

}  // namespace veltrano
