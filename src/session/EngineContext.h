// The request record that carries credentials, tokens and a worker's result between a dialog
// (or the engine interface) and a worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

struct EngineContext {
  std::string customerId;      // numeric tenant ID as sent to the orchestrator ("CustomerId")
  std::string customerIdText;  // the customer ID as typed ("CustomerIdStr")
  std::string userName;
  std::string password;  // clear text; never persisted or logged
  std::string authUrl;   // orchestrator base URL ("AuthUrl")
  std::string authToken;
  std::string phoneMiddleToken;
  std::string message;                  // result text
  uint32_t resultCode = 0;              // 0 success
  MessageSink* notifyWindow = nullptr;  // null: no window
  std::string otpMiddleToken;
  std::string otpCode;
  std::string maskedPhone;
  std::string maskedMailbox;
  std::string verificationCode;
  int16_t reserved16 = 0;
  double displayScale = 1.0;
  std::string emailMiddleToken;
  uint32_t codeChannel = 0;
  int32_t signInMethod = 2;  // 1 single sign-on, 0 DingTalk
  std::string dingTalkId;
  bool autoLogin = false;
  bool outerAutoLogin = false;

  // Delivery to the notify window; nothing happens without one.
  void Post(uint32_t message_id, uint64_t wparam, int64_t lparam = 0, std::string text = {}) const {
    if (notifyWindow) notifyWindow->Post(message_id, wparam, lparam, std::move(text));
  }
  void Send(uint32_t message_id, uint64_t wparam, int64_t lparam = 0, std::string text = {}) const {
    if (notifyWindow) notifyWindow->Send(message_id, wparam, lparam, std::move(text));
  }
};

}  // namespace veltrano
