// The browser's way back into the client: the identity provider redirects to
// "com.zorvik://redirect?...", the desktop starts a second copy of the program with that URL, and
// the second copy hands it over the instance channel to this (running) copy, where the waiting
// sign-in attempt takes it.
//
// A redirect is taken only while an attempt waits, only once, and only when its query carries
// the attempt's own state value; anything else is dropped. The URL carries an authorization
// code, so it is never logged or stored.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/InstanceChannel.h"

namespace veltrano {

inline constexpr char kRedirectUri[] = "com.zorvik://redirect";

// The value of the first query parameter named `key` (names compared exactly after decoding):
// the query is the text after the first "?" up to "#", split at "&" and at the first "=" of each
// part; "%XX" and "+" (space) are decoded in names and values. Empty when absent.
std::string FindQueryValue(const std::string& url, const std::string& key);
bool HasQueryKey(const std::string& url, const std::string& key);

// "com.zorvik://redirect" (scheme and host without case) followed by nothing, "?", "/" or "#".
bool IsBrowserRedirect(const std::string& text);

// How long a browser sign-in waits for its redirect; 5 minutes unless set (tests, host programs).
std::chrono::milliseconds BrowserRedirectWaitLimit();
void SetBrowserRedirectWaitLimit(std::chrono::milliseconds limit);

enum class RedirectWaitResult { kReceived, kTimedOut, kCancelled };

// One browser sign-in's wait. Create it before the browser opens (a fast browser may come back
// before Wait is called); it stops accepting when it is destroyed. Only one attempt waits at a
// time: a new attempt cancels the one before.
class BrowserRedirectAttempt {
 public:
  // Takes a redirect whose query parameter `state_key` equals `state` exactly (both non-empty).
  BrowserRedirectAttempt(std::string state_key, std::string state);
  ~BrowserRedirectAttempt();
  BrowserRedirectAttempt(const BrowserRedirectAttempt&) = delete;
  BrowserRedirectAttempt& operator=(const BrowserRedirectAttempt&) = delete;

  // Waits up to `limit` for the redirect (returns at once when it has come already).
  RedirectWaitResult Wait(std::chrono::milliseconds limit, std::string* redirect);

  struct Slot;

 private:
  std::shared_ptr<Slot> slot_;
};

// Hands a redirect to the waiting attempt. False when it was dropped.
bool DeliverBrowserRedirect(const std::string& url);

// Ends the waiting attempt, if any, with kCancelled (the login window closed, the user gave up).
void CancelBrowserRedirectWait();

// True while an attempt is waiting for its redirect.
bool BrowserRedirectWaiting();

// Makes this process the running copy on the platform's instance channel. Texts that are browser
// redirects go to DeliverBrowserRedirect and then to `other` as well (the window comes to the
// front; the answer to the sender stays whether the redirect was taken); any other text (a plain
// second start) goes to `other` alone, when given. Idempotent while listening.
platform::InstanceChannel::ListenResult ListenForSecondCopies(
    std::function<bool(const std::string&)> other = {}, std::string* error = nullptr);

// Listens again after the channel was given up for an installer that then did not start: with
// the handler of plain second starts that the last call of ListenForSecondCopies was given.
platform::InstanceChannel::ListenResult ListenAgainForSecondCopies(std::string* error = nullptr);

}  // namespace veltrano
