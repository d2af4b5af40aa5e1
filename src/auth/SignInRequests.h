// The requests that sign a user in at the orchestrator: password sign-in, token re-sign-in and
// one-time-code sign-in, and the common tail every sign-in body carries.
#pragma once

#include <cstdint>
#include <string>

#include "auth/LoginPage.h"
#include "auth/LoginState.h"
#include "session/EngineContext.h"

namespace veltrano {

// Completes a sign-in body: its final "}" becomes the device and privacy members and the
// "traceExtraInfo" object. A body that does not end with "}" is left unchanged. The tail holds
// no secret, so it serves log copies as well.
void AppendCommonTail(std::string& body, const std::string& serial);

// The values of one sign-in request, already in the form they are sent in.
struct SignInFields {
  bool encrypted = false;    // encryptPassword/encryptAccountName with "rsaType"
  bool token_mode = false;   // token re-sign-in: no password member
  std::string password;      // escaped clear text, or the encrypted credential
  std::string customer_id;   // digits only
  std::string account_name;  // escaped clear text, or the encrypted credential
  std::string poll_id;       // "requestIdForPoll" of the previous cycle; empty for none
  bool agree_to_privacy = false;
  int rsa_type = 0;
  std::string otp_middle_token;  // non-empty: one-time-code sign-in
  std::string otp_code;
  std::string identity_provider;
  bool has_token = false;  // a session token exists: "automaticLogin" is added
  bool auto_login = false;
};

// A sign-in body and its copy for the log, composed from the same formats with "***" in place
// of the password, the one-time code and the middle token.
struct SignInBody {
  std::string body;
  std::string log_copy;
};

SignInBody ComposeSignInBody(const SignInFields& fields, const std::string& serial);

// A value taken from an orchestrator answer as raw JSON text, made safe to insert between
// quotes: kept as it is when it is valid JSON string content, else escaped.
std::string JsonSafeRawValue(const std::string& raw);

// Signs in with the context's credentials: a full password sign-in (with the one-time code
// when ctx.otpMiddleToken is set), or a token re-sign-in when a token exists and the
// credentials were not edited. Fetches the public key first; polls an asynchronous approval
// and signs in again with its request ID. Every outcome is in ctx.resultCode / ctx.message and
// is reported once to ctx.notifyWindow (see LoginResult.h). Returns ctx.resultCode.
uint32_t PasswordSignIn(const std::string& serial, EngineContext& ctx,
                        LoginPage page = CurrentLoginPage());

}  // namespace veltrano
