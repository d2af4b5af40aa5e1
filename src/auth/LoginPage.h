// The login window's current page; it also selects the step of the credential-validation worker.
#pragma once

namespace veltrano {

enum class LoginPage : int {
  CustomerIdPage = 0,
  PasswordPage = 1,
  ExternalSignInPage = 2,
  PasswordAndExternalPage = 3,
  OtpBindPage = 4,
  OtpCodeRecoverablePage = 5,
  OtpCodePage = 6,
  ForgotPasswordPage = 7,
  OrganizationPage = 9,
  ChangePasswordPage = 10,
};

// Process-wide; written by the login window while no worker runs, and by the worker itself in
// the customer-ID step.
LoginPage CurrentLoginPage();
void SetLoginPage(LoginPage page);

// The pages of the first factor (customer ID, password, external sign-in, organisation).
bool IsFirstFactorPage(LoginPage page);

}  // namespace veltrano
