// The tenant's own logos, fetched during sign-in: the orchestrator names the address and MD5 of
// the picture logo and the text logo for the display scale; the files land in the data
// directory's folder of the customer, checked before they replace what was there.
#pragma once

#include <string>

namespace veltrano {

// The largest logo file taken (a logo is at most a few hundred pixels a side).
inline constexpr int kMaxLogoBytes = 1024 * 1024;
// The largest decoded logo, in pixels per side; what is larger is not shown at all.
inline constexpr int kMaxLogoSide = 2048;

struct LogoFetchResult {
  bool answered = false;  // the orchestrator answered status 200
  int downloaded = 0;     // logos downloaded and verified
  int removed = 0;        // logos the tenant no longer has, deleted
  int refused = 0;        // downloads that failed or did not verify
  std::string user_text;  // the failed request's text for the user (empty on success)
};

// "norda-round15.png" / "logo2x.png" ... for a scale index 0-4; `text_logo` picks the kind.
std::string LogoFileName(bool text_logo, int scale_index);
// Height in pixels of the logo at a scale index (picture 50-150, text 40-120).
int LogoHeight(bool text_logo, int scale_index);
// The scale index of a display scale factor (below 1.4, 1.9, 2.4, 2.9, else 4).
int LogoScaleIndex(double display_scale);

// A file name given by the server as a plain name in the logo folder: its last path part, only
// when it is a PNG name of letters, digits, '.', '-' and '_' not starting with '.'; else empty.
std::string PlainLogoFileName(const std::string& server_name);
// The data directory + "/" + the customer id; empty unless the id is 1-20 digits.
std::string CustomerLogoFolder(const std::string& customer_id);
// Whether the file starts like a PNG picture (signature and header chunk).
bool LooksLikePng(const std::string& path);

// Runs on the sign-in worker: asks "/getCustomerLogoUrl" next to `auth_url` and brings the
// customer's logo folder in line with the answer.
LogoFetchResult FetchCustomerLogos(const std::string& auth_url, const std::string& customer_id,
                                   double display_scale);

}  // namespace veltrano
