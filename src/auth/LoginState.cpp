/*
 * Keeps this run's login flags in file-local globals behind plain getters and setters. The numeric
 * and boolean values are atomics that are read and written without a lock. The identity provider
 * string cannot be atomic, so it is guarded by its own mutex and returned as a copy.
 */
#include "auth/LoginState.h"

#include <atomic>
#include <mutex>

namespace veltrano {

namespace {

std::atomic<bool> g_credentials_edited{false};
std::atomic<uint32_t> g_otp_token_login{0};
std::atomic<bool> g_privacy_agreed_now{false};
std::atomic<bool> g_user_initiated{false};
// Guards only g_identity_provider; the atomics above never take it.
std::mutex g_provider_mutex;
std::string g_identity_provider;

}  // namespace

bool CredentialsEdited() { return g_credentials_edited.load(); }
void SetCredentialsEdited(bool edited) { g_credentials_edited.store(edited); }

uint32_t OtpTokenLogin() { return g_otp_token_login.load(); }
void SetOtpTokenLogin(uint32_t value) { g_otp_token_login.store(value); }

std::string SsoIdentityProvider() {
  std::lock_guard lock(g_provider_mutex);
  return g_identity_provider;
}

void SetSsoIdentityProvider(const std::string& provider) {
  std::lock_guard lock(g_provider_mutex);
  g_identity_provider = provider;
}

bool PrivacyAgreedNow() { return g_privacy_agreed_now.load(); }
void SetPrivacyAgreedNow(bool agreed) { g_privacy_agreed_now.store(agreed); }

bool UserInitiated() { return g_user_initiated.load(); }
void SetUserInitiated(bool user_initiated) { g_user_initiated.store(user_initiated); }

}  // namespace veltrano
