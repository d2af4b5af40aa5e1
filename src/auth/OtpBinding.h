// Binding a new authenticator app: the "otpauth://" text the binding page shows as a QR code,
// and the QR symbol itself. The client never computes one-time codes; it only hands the key the
// orchestrator issued to the authenticator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

// Labels of the authenticator entry are cut where their weight reaches these limits.
inline constexpr int kAccountLabelWeight = 45;
inline constexpr int kCustomerLabelWeight = 36;

// Weight of one character (a Unicode code point) in a label: ASCII letters and digits 1, other
// characters with code 1 to 254 weigh 3, all others 9.
int LabelWeight(char32_t c);

// `text` (UTF-8) cut after the first character at which the summed weight reaches `limit`, with
// "..." appended; unchanged when the weight stays below the limit.
std::string ShortenLabel(const std::string& text, int limit);

// Percent-encoding of a label: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (UTF-8), so a
// name can never add a parameter to the URI or change its secret.
std::string EscapeLabel(const std::string& text);

// otpauth://totp/<account label>?secret=<otpKey>&issuer=Zorvik_<customer label>
// The account label is the shortened, escaped account name; the customer label is the customer
// text as typed when it is all digits, else shortened and escaped. The key is used unchanged.
std::string OtpAuthUri(const std::string& account_name, const std::string& otp_key,
                       const std::string& customer_id_text);

// A QR symbol: `size` x `size` modules, row by row, true = dark. Size 0 when encoding failed.
struct QrSymbol {
  int size = 0;
  std::vector<bool> modules;
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size && y < size && modules[static_cast<size_t>(y) * size + x];
  }
};

// Encodes `text` (ASCII after escaping) with error correction MEDIUM, boosted when possible,
// versions 1 to 40 and the automatic mask.
QrSymbol EncodeQrSymbol(const std::string& text);

// The symbol for a terminal with light text on a dark background: two module rows per line,
// light modules drawn with the block characters U+2580, U+2584, U+2588 and dark ones left blank,
// inside a light quiet zone of `quiet_zone` modules. Lines end with "\n".
std::string QrSymbolAsTextBlocks(const QrSymbol& symbol, int quiet_zone = 2);

}  // namespace veltrano
