#include "session/SecretMasking.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cctype>

namespace veltrano {

namespace {

constexpr size_t kNoMatch = std::string::npos;

// Shorter known values are not searched for: replacing every "1" would ruin the copy, and
// none of the secrets is that short.
constexpr size_t kMinKnownSecretLength = 4;

constexpr std::string_view kSecretKeys[] = {
    "password",         "encryptPassword", "oldPassword",
    "newPassword",      "confirmPassword", "X-FH-AUTH-HEADER",
    "middleToken",      "otpMiddleToken",  "phoneMiddleToken",
    "emailMiddleToken", "otpKey",          "otpRecoverCode",
    "recoverCode",      "supportOtpCode",  "otpCode",
    "verificationCode", "verifyCode",      "authorizationCode",
    "authCode",         "codeVerifier",    "psk",
    "ipsecPassword",    "token",
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

size_t SkipSpace(const std::string& s, size_t i) {
  while (i < s.size() && IsBlankChar(s[i])) ++i;
  return i;
}

// Just past the string token that opens at `open`; kNoMatch when it never closes.
size_t StringEnd(const std::string& s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kNoMatch;
}

// A member name as a JSON reader sees it, so "otp\u004bey" is still "otpKey". Only what a
// name comparison needs: simple escapes and \u escapes of ASCII characters.
std::string DecodeKey(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    char e = raw[++i];
    if (e == 'u') {
      int value = 0;
      bool ok = i + 4 < raw.size();
      for (size_t k = 1; ok && k <= 4; ++k) {
        int h = HexDigitValue(raw[i + k]);
        ok = h >= 0;
        value = value * 16 + h;
      }
      // Anything outside ASCII cannot be part of a secret member's name.
      out += ok && value < 0x80 ? static_cast<char>(value) : '?';
      if (ok) i += 4;
      continue;
    }
    out += e;
  }
  return out;
}

// Just past the value that starts at `pos`; kNoMatch when it never ends.
size_t ValueEnd(const std::string& s, size_t pos) {
  if (pos >= s.size()) return kNoMatch;
  char c = s[pos];
  if (c == '"') return StringEnd(s, pos);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        size_t end = StringEnd(s, i);
        if (end == kNoMatch) return kNoMatch;
        i = end - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return kNoMatch;
  }
  size_t i = pos;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsBlankChar(s[i])) ++i;
  return i;
}

// Replaces every occurrence of the known secrets by the mask, until none is left: a replacement
// can itself complete an occurrence ("a***" in "aa***"), so the search resumes before it, and
// masking one secret can complete another. Every replacement shortens the text (secrets are
// longer than the mask), so this ends.
void MaskKnown(std::string& text, const std::vector<std::string>& secrets) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& secret : secrets) {
      for (size_t at = text.find(secret); at != kNoMatch;
           at = text.find(secret, at >= secret.size() ? at - secret.size() + 1 : 0)) {
        text.replace(at, secret.size(), kMaskedSecret);
        again = true;
      }
    }
  }
}

}  // namespace

bool IsSecretJsonKey(std::string_view key) {
  for (std::string_view secret : kSecretKeys) {
    if (EqualsNoCase(key, secret)) return true;
  }
  return false;
}

std::string MaskJsonSecrets(const std::string& text,
                            const std::vector<std::string>& known_secrets) {
  // Known values are masked before the text is read as JSON as well as after: a value the
  // extractors read past a stray quote would otherwise be cut by the JSON reading, and its
  // tail (no longer matching the whole value) would stay in the copy.
  std::vector<std::string> secrets;
  for (const std::string& secret : known_secrets) {
    if (secret.size() >= kMinKnownSecretLength) secrets.push_back(secret);
  }
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string json = text;
  MaskKnown(json, secrets);

  const std::string masked_value = std::string("\"") + kMaskedSecret + "\"";
  std::string out;
  out.reserve(json.size());
  size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '"') {
      out += json[i++];
      continue;
    }
    size_t end = StringEnd(json, i);
    if (end == kNoMatch) {
      out.append(json, i, kNoMatch);
      break;
    }
    out.append(json, i, end - i);
    std::string_view name(json.data() + i + 1, end - i - 2);
    i = end;
    size_t colon = SkipSpace(json, i);
    if (colon >= json.size() || json[colon] != ':' || !IsSecretJsonKey(DecodeKey(name))) continue;
    size_t value = SkipSpace(json, colon + 1);
    out.append(json, i, value - i);
    size_t value_end = ValueEnd(json, value);
    if (value_end == kNoMatch) {
      // The rest is the secret itself, or hides it.
      out += masked_value;
      i = json.size();
      break;
    }
    // An empty text is no secret, and showing it tells more than "***" would.
    if (value_end == value + 2 && json[value] == '"') {
      out += "\"\"";
    } else {
      out += masked_value;
    }
    i = value_end;
  }
  MaskKnown(out, secrets);
  return out;
}

}  // namespace veltrano
