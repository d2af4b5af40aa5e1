// URL handling on text from the orchestrator and the browser: redirects and their query,
// orchestrator origins and hosts, discovery domains, form encoding, and the single-sign-on
// configuration turned into an authorization URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "auth/BrowserRedirect.h"
#include "auth/LoginResult.h"
#include "auth/SsoSignIn.h"
#include "foundation/TextUtils.h"
#include "session/OrchestratorUrls.h"

using namespace veltrano;

namespace {

// The characters a form value may carry unescaped: ASCII letters and digits plus - _ . ~.
bool IsUnreserved(unsigned char c) {
  return isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With no 0x1E byte in the input, the whole input is the URL and the other text is empty.
  const auto parts = fuzz::Split(data, size, 2);
  const std::string& url = parts[0];
  const std::string& other = parts[1];

  FindQueryValue(url, other);
  HasQueryKey(url, other);
  IsBrowserRedirect(url);
  const std::string origin = OrchestratorOrigin(url);
  // An empty origin passes trivially; any other origin must be the URL's own leading text.
  fuzz::Require(url.compare(0, origin.size(), origin) == 0, "origin is a prefix of the URL");
  JoinUrlPath(url, other);
  UrlHost(url);
  IsOnOrchestratorHost(url, other);
  // Checked both ways: swapping the two texts must not change the answer.
  fuzz::Require(IsOnOrchestratorHost(url, other) == IsOnOrchestratorHost(other, url),
                "same host is symmetric");
  if (IsOrchestratorDomain(url)) {
    for (char c : url)
      fuzz::Require(c > ' ' && c != '?' && c != '@' && c != '#', "plain domain", url);
  }

  const std::string form = FormEncode(url);
  for (size_t i = 0; i < form.size(); ++i) {
    const unsigned char c = form[i];
    // Every escape must carry two hex digits, which i += 2 then skips; a space, for instance, must
    // come out as %20, since '+' is not unreserved.
    if (c == '%') {
      fuzz::Require(i + 2 < form.size() + 0 && isxdigit(form[i + 1]) && isxdigit(form[i + 2]),
                    "escape has two hex digits", form);
      i += 2;
    } else {
      fuzz::Require(IsUnreserved(c), "form value holds only unreserved characters", form);
    }
  }
  UrlEncode(url);

  // The answer of the single-sign-on configuration URL.
  const SsoParameters params = ParseSsoParameters(other);
  const AuthorizationRequest request =
      BuildAuthorizationUrl(params, params.pkceEnable, "STATE0123456789", "CHALLENGE");
  // The URL may come out empty, for instance on a configuration that does not parse; whenever one
  // is built, the state passed in must travel in its value under a non-empty key.
  if (!request.url.empty()) {
    fuzz::Require(!request.stateKey.empty() &&
                      request.stateValue.find("STATE0123456789") != std::string::npos,
                  "the state always travels", request.url);
  }
  return 0;
}
