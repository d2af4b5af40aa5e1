// The process-wide login state: what the login window (or veltrano-cli login) decided in this run
// that the sign-in requests read. The window writes it while no worker runs; the workers read it
// without waiting.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// The user changed customer ID, user name or password after they were filled in from the
// remembered values: a full password sign-in is required even with a saved token.
bool CredentialsEdited();
void SetCredentialsEdited(bool edited);

// 1 when the saved session token came from a sign-in that needed a one-time code.
uint32_t OtpTokenLogin();
void SetOtpTokenLogin(uint32_t value);

// The identity provider of the single-sign-on flow; password bodies carry it while it is set.
std::string SsoIdentityProvider();
void SetSsoIdentityProvider(const std::string& provider);

// The privacy policy was accepted in this run (not at some earlier start): every sign-in body
// sends it as "agreeToPrivacy". The stored "AgreePrivacyPolicy" says nothing about this run.
bool PrivacyAgreedNow();
void SetPrivacyAgreedNow(bool agreed);

// The running sign-in was started by the user (a button or Enter), not by the automatic sign-in
// at start; cleared when its result arrives.
bool UserInitiated();
void SetUserInitiated(bool user_initiated);

}  // namespace veltrano
