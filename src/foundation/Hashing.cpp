/*
 * Computes digests through OpenSSL's EVP interface and returns them as text. The Md5 class wraps
 * one incremental context, and the file helpers feed it 8192-byte blocks from a stream or a
 * descriptor. Once any step fails the context is dropped, later updates do nothing, and HexDigest
 * returns empty. Sha256Base64Url hashes in one call and rewrites the Base64 alphabet. Failures are
 * logged as numbered messages.
 */
#include "foundation/Hashing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "build_config.h"
#include "foundation/Base64.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

constexpr uint32_t kMsgHashStepFailed = 1118;
constexpr uint32_t kMsgHashOutOfMemory = 322;
constexpr uint32_t kMsgHashChecksumMismatch = 376;

// sizeof of a string literal counts its terminating NUL, hence the minus one; a suffix of any
// other length stops the build.
static_assert(sizeof(VELTRANO_DIGEST_SUFFIX) - 1 == 13,
              "the configuration digest suffix must be 13 characters");

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Takes the most recent OpenSSL error code, then clears the queue so a later step does not report
// a stale code.
void LogStepFailure(const char* step) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  WriteLogId(kLogError, kMsgHashStepFailed, {step, code});
}

// Each byte becomes two digits, high nibble first; 0xA5 gives "a5".
std::string LowerHex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// Incremental MD5; the digest is read once, at the end.
class Md5 {
 public:
  // On failure ctx_ stays null, so every later Update is skipped and HexDigest returns empty.
  Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) {
      LogStepFailure("EVP_MD_CTX_new");
    } else if (EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
      LogStepFailure("EVP_DigestInit_ex");
      ctx_.reset();
    }
  }

  void Update(const void* data, size_t size) {
    if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
      LogStepFailure("EVP_DigestUpdate");
      ctx_.reset();
    }
  }

  // 32 lower-case hex digits, or empty when any step failed.
  std::string HexDigest() {
    if (!ctx_) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) {
      LogStepFailure("EVP_DigestFinal_ex");
      ctx_.reset();
      return {};
    }
    // Freeing the context after finalising makes a second HexDigest call return empty instead of
    // finalising twice.
    ctx_.reset();
    return LowerHex(digest, size);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

bool OpenRegularFile(const std::string& path, std::ifstream& stream) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  stream.open(path, std::ios::binary);
  return stream.is_open();
}

std::string StreamMd5(std::ifstream& stream) {
  Md5 md5;
  char buffer[8192];
  // At end of file read sets failbit but still reports the short count, so the last partial block
  // is hashed before the loop ends.
  while (stream) {
    stream.read(buffer, sizeof(buffer));
    if (stream.gcount() > 0) md5.Update(buffer, static_cast<size_t>(stream.gcount()));
  }
  // bad() separates a real read error from the ordinary end-of-file stop.
  if (stream.bad()) return {};
  return md5.HexDigest();
}

}  // namespace

std::string Sha256Base64Url(std::string_view bytes) {
  if (bytes.size() > kMaxSha256Input) return {};
  try {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
      LogStepFailure("EVP_Digest");
      return {};
    }
    std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(digest), size));
    if (text.empty()) {
      LogStepFailure("Base64Encode");
      return {};
    }
    std::string out;
    out.reserve(text.size());
    // A 32-byte digest encodes to 44 characters ending in one '=', which leaves 43 characters
    // here.
    for (char c : text) {
      if (c == '+')
        out.push_back('-');
      else if (c == '/')
        out.push_back('_');
      else if (c != '=')
        out.push_back(c);
    }
    return out;
  } catch (const std::bad_alloc&) {
    WriteLogId(kLogError, kMsgHashOutOfMemory);
    return {};
  }
}

std::string DescriptorMd5(int fd) {
  Md5 md5;
  char buffer[8192];
  // pread with an explicit offset leaves the descriptor's own position untouched; after EINTR the
  // same offset is read again.
  for (off_t offset = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof(buffer), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    md5.Update(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return md5.HexDigest();
}

std::string FileMd5(const std::string& path) {
  std::ifstream stream;
  if (!OpenRegularFile(path, stream)) return {};
  return StreamMd5(stream);
}

bool VerifyFileMd5(const std::string& expected, const std::string& path) {
  std::ifstream stream;
  if (!OpenRegularFile(path, stream)) {
    WriteDebugLog("Failed to open file");
    return false;
  }
  // The file only has to open; with no expected value it is never hashed.
  if (expected.empty()) return true;
  std::string computed = StreamMd5(stream);
  // An empty result means the read failed, and it is logged as a mismatch too.
  if (computed.empty() || computed != expected) {
    WriteLogId(kLogError, kMsgHashChecksumMismatch, {expected, computed});
    return false;
  }
  return true;
}

std::string FixedSuffixDigest(std::string_view bytes) {
  static constexpr std::string_view kSuffix = VELTRANO_DIGEST_SUFFIX;
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  md5.Update(kSuffix.data(), kSuffix.size());
  return md5.HexDigest();
}

}  // namespace veltrano
