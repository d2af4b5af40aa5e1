/*
 * Checks the single process-wide wait for a browser redirect. Constructing a
 * BrowserRedirectAttempt with a query key and an expected value opens the wait.
 * DeliverBrowserRedirect hands a URL to it only while the wait is open, and only when that key
 * holds exactly that value. Wait then reports whether a redirect arrived, the time limit passed or
 * the wait was cancelled. Leaving the attempt's scope ends the wait, and a newer attempt cancels
 * an older one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ScopedPlatform.h"
#include "auth/BrowserRedirect.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

class BrowserRedirectTest : public ::testing::Test {
 protected:
  testing::IsolatedFoundation world_;  // the drop messages go to a private log
};

TEST_F(BrowserRedirectTest, TakenOnlyWhileWaitingAndOnlyWithTheExactState) {
  const std::string good = "com.zorvik://redirect?code=SECRETCODE1&state=S1";
  EXPECT_FALSE(DeliverBrowserRedirect(good));  // nobody waits yet
  std::string redirect;
  {
    // The first argument names the query key to check, and the second is the value that key must
    // hold.
    BrowserRedirectAttempt attempt("state", "S1");
    EXPECT_TRUE(BrowserRedirectWaiting());
    // Each URL breaks a different rule: a wrong value, a missing key, a value with extra text, a
    // key with extra text before it, and another scheme and host.
    for (const char* refused : {"com.zorvik://redirect?code=SECRETCODE1&state=S2",
                                "com.zorvik://redirect?code=SECRETCODE1",
                                "com.zorvik://redirect?code=SECRETCODE1&state=S1x",
                                "com.zorvik://redirect?code=SECRETCODE1&xstate=S1",
                                "https://elsewhere.example/?code=SECRETCODE1&state=S1"}) {
      EXPECT_FALSE(DeliverBrowserRedirect(refused)) << refused;
    }
    EXPECT_TRUE(BrowserRedirectWaiting());  // refused redirects do not end the wait
    EXPECT_TRUE(DeliverBrowserRedirect(good));
    EXPECT_FALSE(DeliverBrowserRedirect(good));  // once only
    // A zero limit still returns kReceived, because the redirect was stored before the call.
    EXPECT_EQ(attempt.Wait(0ms, &redirect), RedirectWaitResult::kReceived);
  }
  // The redirect stays in the caller's string after the attempt is gone.
  EXPECT_EQ(redirect, good);
  EXPECT_FALSE(BrowserRedirectWaiting());
  EXPECT_FALSE(DeliverBrowserRedirect(good));  // the attempt is over
  // The delivery made before any attempt existed is what logs this message.
  EXPECT_NE(world_.LogText().find("no sign-in is waiting"), std::string::npos);
  EXPECT_EQ(world_.LogText().find("SECRETCODE1"), std::string::npos);  // the code is never logged
}

TEST_F(BrowserRedirectTest, WaitEndsByRedirectTimeLimitOrCancel) {
  {
    BrowserRedirectAttempt attempt("state", "S");
    std::thread later([] {
      std::this_thread::sleep_for(50ms);
      DeliverBrowserRedirect("com.zorvik://redirect?state=S&code=x");
    });
    std::string redirect;
    EXPECT_EQ(attempt.Wait(10s, &redirect), RedirectWaitResult::kReceived);
    later.join();
    EXPECT_EQ(redirect, "com.zorvik://redirect?state=S&code=x");
  }
  {
    BrowserRedirectAttempt attempt("state", "S");
    auto start = std::chrono::steady_clock::now();
    // A null output pointer is accepted when the caller does not need the URL.
    EXPECT_EQ(attempt.Wait(100ms, nullptr), RedirectWaitResult::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(DeliverBrowserRedirect("com.zorvik://redirect?state=S&code=x"));  // too late
  }
  {
    BrowserRedirectAttempt attempt("state", "S");
    std::thread canceller([] {
      std::this_thread::sleep_for(50ms);
      CancelBrowserRedirectWait();
    });
    EXPECT_EQ(attempt.Wait(10s, nullptr), RedirectWaitResult::kCancelled);
    canceller.join();
  }
}

TEST_F(BrowserRedirectTest, ANewAttemptEndsTheOlderOne) {
  // Constructing the second attempt cancels the first before the first one ever waits.
  BrowserRedirectAttempt first("state", "OLD");
  BrowserRedirectAttempt second("state", "NEW");
  // The first attempt's Wait returns at once with kCancelled instead of running until the limit.
  EXPECT_EQ(first.Wait(10s, nullptr), RedirectWaitResult::kCancelled);
  EXPECT_FALSE(DeliverBrowserRedirect("com.zorvik://redirect?code=1&state=OLD"));
  EXPECT_TRUE(DeliverBrowserRedirect("com.zorvik://redirect?code=2&state=NEW"));
  std::string redirect;
  EXPECT_EQ(second.Wait(0ms, &redirect), RedirectWaitResult::kReceived);
  EXPECT_EQ(redirect, "com.zorvik://redirect?code=2&state=NEW");
}

}  // namespace
}  // namespace veltrano
