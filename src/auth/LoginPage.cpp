/*
 * Keeps the login page process-wide in an atomic, so the window and the worker read and write it
 * without a lock, and tells which pages belong to the first factor.
 */
#include "auth/LoginPage.h"

#include <atomic>

namespace veltrano {

namespace {
std::atomic<LoginPage> g_page{LoginPage::CustomerIdPage};
}

LoginPage CurrentLoginPage() { return g_page.load(); }

void SetLoginPage(LoginPage page) { g_page.store(page); }

bool IsFirstFactorPage(LoginPage page) {
  return page == LoginPage::CustomerIdPage || page == LoginPage::PasswordPage ||
         page == LoginPage::ExternalSignInPage || page == LoginPage::PasswordAndExternalPage ||
         page == LoginPage::OrganizationPage;
}

}  // namespace veltrano
