/*
 * Keeps one process-wide Accounts that the simulator's endpoints share. It holds middle-token
 * sessions under random tokens. Passwords, bound authenticator keys, sent codes and send counts
 * are held per customer, user and optional channel. Scripted delivery states complete the set.
 * Every access takes the single mutex, and random tokens are made before taking it.
 */
#include "Accounts.h"

#include <openssl/rand.h>

namespace veltrano::sim {

Accounts& Accounts::Get() {
  // A function-local static is built once, on first call, even with concurrent callers.
  static Accounts accounts;
  return accounts;
}

// Two lowercase hex digits per byte, high nibble first: 12 bytes give a 24-character token, and a
// byte 0x3c gives "3c".
std::string Accounts::RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Joins the parts with newlines: 42, "ann", "sms" gives "42\nann\nsms", and without more it gives
// "42\nann\n".
std::string Accounts::Key(int64_t customer_id, const std::string& user, const std::string& more) {
  return std::to_string(customer_id) + "\n" + user + "\n" + more;
}

std::string Accounts::NewSession(FactorSession session) {
  std::string token = RandomHex(12);
  std::lock_guard lock(mutex_);
  sessions_[token] = std::move(session);
  return token;
}

std::optional<FactorSession> Accounts::FindSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void Accounts::NoteFailure(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  // Each wrong code raises the counter, and the fifth removes the session, so later lookups of
  // that token find nothing; an unknown token is ignored.
  if (it != sessions_.end() && ++it->second.failures >= kMaxCodeFailures) sessions_.erase(it);
}

void Accounts::EndSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

std::string Accounts::Password(int64_t customer_id, const std::string& user,
                               const std::string& scenario_password) {
  std::lock_guard lock(mutex_);
  auto it = passwords_.find(Key(customer_id, user));
  // Falls back to the scenario's password until SetPassword stored one for this user.
  return it == passwords_.end() ? scenario_password : it->second;
}

void Accounts::SetPassword(int64_t customer_id, const std::string& user,
                           const std::string& password) {
  std::lock_guard lock(mutex_);
  passwords_[Key(customer_id, user)] = password;
}

std::optional<std::string> Accounts::BoundOtpKey(int64_t customer_id, const std::string& user) {
  std::lock_guard lock(mutex_);
  auto it = otp_keys_.find(Key(customer_id, user));
  if (it == otp_keys_.end()) return std::nullopt;
  return it->second;
}

void Accounts::BindOtpKey(int64_t customer_id, const std::string& user, const std::string& key) {
  std::lock_guard lock(mutex_);
  otp_keys_[Key(customer_id, user)] = key;
}

void Accounts::RememberCode(int64_t customer_id, const std::string& user,
                            const std::string& channel, const std::string& code) {
  std::lock_guard lock(mutex_);
  // Only the last code per channel is kept, while the count grows with every send.
  codes_[Key(customer_id, user, channel)] = code;
  ++send_counts_[Key(customer_id, user, channel)];
}

std::optional<std::string> Accounts::SentCode(int64_t customer_id, const std::string& user,
                                              const std::string& channel) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(Key(customer_id, user, channel));
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

int Accounts::SendCount(int64_t customer_id, const std::string& user, const std::string& channel) {
  std::lock_guard lock(mutex_);
  auto it = send_counts_.find(Key(customer_id, user, channel));
  return it == send_counts_.end() ? 0 : it->second;
}

std::string Accounts::NewDelivery(std::vector<int> states) {
  // An empty script becomes a single state 0, so the last-state lookup below always has an
  // element.
  if (states.empty()) states.push_back(0);
  std::string id = RandomHex(8);
  std::lock_guard lock(mutex_);
  deliveries_[id] = {std::move(states), 0};
  return id;
}

std::optional<int> Accounts::NextDeliveryState(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = deliveries_.find(id);
  if (it == deliveries_.end()) return std::nullopt;
  auto& [states, next] = it->second;
  // next keeps growing but is clamped to the last index: states {1, 2} answer 1, 2, 2, 2 and so
  // on.
  int state = states[std::min(next, states.size() - 1)];
  ++next;
  return state;
}

}  // namespace veltrano::sim
