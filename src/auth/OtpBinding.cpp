/*
 * Builds the text an authenticator app scans and draws it as a QR code. Labels are measured in
 * code points by NextCodePoint and LabelWeight, cut by ShortenLabel, then percent-encoded.
 * OtpAuthUri joins them with the filtered key in the otpauth format. EncodeQrSymbol turns that
 * text into a row-major grid of modules, and QrSymbolAsTextBlocks prints the grid two rows per
 * terminal line.
 */
#include "auth/OtpBinding.h"

#include <qrcodegen.hpp>

#include "auth/OrchestratorUrls.h"
#include "foundation/FormatText.h"
#include "foundation/Logging.h"

namespace veltrano {

namespace {

constexpr char kOtpAuthFormat[] = "otpauth://totp/%s?secret=%s&issuer=%s_%s";
constexpr char kBrandWord[] = "Zorvik";

// The next code point of UTF-8 text and its byte length; a broken sequence counts as one
// character of weight 9 (code U+FFFD) so that it is kept or cut whole.
char32_t NextCodePoint(const std::string& text, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // n is the sequence length read from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2,
  // 1110xxxx 3 and 11110xxx 4; a continuation byte or any other lead gives 0.
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || at + n > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  length = n;
  return c;
}

}  // namespace

int LabelWeight(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
  // Code 0 and codes above 254 fall through to 9, so each CJK character weighs 9.
  if (c >= 1 && c <= 254) return 3;
  return 9;
}

std::string ShortenLabel(const std::string& text, int limit) {
  int weight = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    weight += LabelWeight(NextCodePoint(text, at, length));
    at += length;
    // Example: with limit 45, an all-letter name is cut after its 45th letter, while five Chinese
    // characters (5 x 9) already reach the limit; a name of exactly 45 letters also gets "...".
    if (weight >= limit) return text.substr(0, at) + "...";
  }
  return text;
}

std::string EscapeLabel(const std::string& text) { return FormEncode(text); }

std::string OtpAuthUri(const std::string& account_name, const std::string& otp_key,
                       const std::string& customer_id_text) {
  std::string account = EscapeLabel(ShortenLabel(account_name, kAccountLabelWeight));
  // An all-digit customer ID needs no escaping, so it goes in unshortened.
  const bool digits = !customer_id_text.empty() &&
                      customer_id_text.find_first_not_of("0123456789") == std::string::npos;
  std::string customer =
      digits ? customer_id_text : EscapeLabel(ShortenLabel(customer_id_text, kCustomerLabelWeight));
  // The key comes from the orchestrator; only the base32 alphabet may go into the URI.
  std::string key;
  for (char c : otp_key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7') || c == '=')
      key += c;
  }
  return FormatText(kOtpAuthFormat, {account, key, kBrandWord, customer});
}

QrSymbol EncodeQrSymbol(const std::string& text) {
  QrSymbol symbol;
  try {
    std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(text.c_str());
    qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, true);
    symbol.size = code.getSize();
    symbol.modules.resize(static_cast<size_t>(symbol.size) * symbol.size);
    for (int y = 0; y < symbol.size; ++y) {
      for (int x = 0; x < symbol.size; ++x)
        symbol.modules[static_cast<size_t>(y) * symbol.size + x] = code.getModule(x, y);
    }
  } catch (const std::exception& e) {
    // The text is too long for any version: nothing to draw.
    WriteLogF(kLogError, "Can not encode the QR code: %s", {std::string(e.what())});
    symbol = {};
  }
  return symbol;
}

std::string QrSymbolAsTextBlocks(const QrSymbol& symbol, int quiet_zone) {
  if (symbol.size == 0) return {};
  const int first = -quiet_zone;
  const int last = symbol.size + quiet_zone;  // exclusive
  // Outside the grid Dark is false, so the quiet zone is light. A row at or past `last` counts as
  // dark and prints blank; the bottom half of the final line reaches such a row when the height is
  // odd.
  auto light = [&](int x, int y) { return y < last && !symbol.Dark(x, y); };
  std::string out;
  for (int y = first; y < last; y += 2) {
    for (int x = first; x < last; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += "\n";
  }
  return out;
}

}  // namespace veltrano
