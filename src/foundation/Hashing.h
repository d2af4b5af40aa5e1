// Digests: the S256 code challenge, file checksums and the configuration check value.
#pragma once

#include <string>
#include <string_view>

namespace veltrano {

// Longest input Sha256Base64Url accepts (a PKCE verifier is at most 128 characters).
constexpr size_t kMaxSha256Input = 128;

// SHA-256 of `bytes`, Base64url without padding ("+" -> "-", "/" -> "_", "=" dropped).
// Empty when the input is longer than kMaxSha256Input or hashing fails.
std::string Sha256Base64Url(std::string_view bytes);

// MD5 of the file's content as 32 lower-case hex digits; empty when the file cannot be read.
std::string FileMd5(const std::string& path);

// MD5 of everything an open file holds, read from its start (the file position is left alone);
// empty when it cannot be read.
std::string DescriptorMd5(int fd);

// False when the file is missing or unreadable; true when `expected` is empty; otherwise the
// file's lower-case MD5 must equal `expected` exactly (numbered message 376 on a mismatch).
bool VerifyFileMd5(const std::string& expected, const std::string& path);

// MD5 of `bytes` followed by the build's 13-character digest suffix, 32 lower-case hex digits.
// The orchestrator computes the check values of the configuration it hands out the same way.
std::string FixedSuffixDigest(std::string_view bytes);

}  // namespace veltrano
