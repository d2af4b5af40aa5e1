// The run-time state of the simulated accounts that second factors and password changes need:
// middle-token sessions, bound authenticators, codes sent by SMS or e-mail and their delivery,
// and passwords changed or reset during the run.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::sim {

// What a middle token stands for: the first factor of one user, for one purpose.
struct FactorSession {
  int64_t customer_id = 0;
  std::string user;
  std::string kind;     // "otp", "sms", "reset-phone", "reset-mailbox"
  std::string otp_key;  // the key being bound ("otp" sessions that bind)
  int failures = 0;
};

inline FactorSession MakeSession(int64_t customer_id, std::string user, std::string kind,
                                 std::string otp_key = {}) {
  FactorSession session;
  session.customer_id = customer_id;
  session.user = std::move(user);
  session.kind = std::move(kind);
  session.otp_key = std::move(otp_key);
  return session;
}

class Accounts {
 public:
  static Accounts& Get();

  std::string NewSession(FactorSession session);
  std::optional<FactorSession> FindSession(const std::string& token);
  // A wrong code counts against the session; it ends after kMaxCodeFailures.
  void NoteFailure(const std::string& token);
  void EndSession(const std::string& token);

  // The password of the user: the scenario's, unless changed in this run.
  std::string Password(int64_t customer_id, const std::string& user,
                       const std::string& scenario_password);
  void SetPassword(int64_t customer_id, const std::string& user, const std::string& password);

  std::optional<std::string> BoundOtpKey(int64_t customer_id, const std::string& user);
  void BindOtpKey(int64_t customer_id, const std::string& user, const std::string& key);

  // The last code sent to a user through a channel ("sms", "reset-phone", "reset-mailbox"), and
  // how many were sent.
  void RememberCode(int64_t customer_id, const std::string& user, const std::string& channel,
                    const std::string& code);
  std::optional<std::string> SentCode(int64_t customer_id, const std::string& user,
                                      const std::string& channel);
  int SendCount(int64_t customer_id, const std::string& user, const std::string& channel);

  // A delivery whose status polls answer `states` in order (the last one repeats).
  std::string NewDelivery(std::vector<int> states);
  std::optional<int> NextDeliveryState(const std::string& id);

  static constexpr int kMaxCodeFailures = 5;
  static std::string RandomHex(size_t bytes);

 private:
  static std::string Key(int64_t customer_id, const std::string& user,
                         const std::string& more = {});

  std::mutex mutex_;
  std::map<std::string, FactorSession> sessions_;
  std::map<std::string, std::string> passwords_;
  std::map<std::string, std::string> otp_keys_;
  std::map<std::string, std::string> codes_;
  std::map<std::string, int> send_counts_;
  std::map<std::string, std::pair<std::vector<int>, size_t>> deliveries_;
};

}  // namespace veltrano::sim
