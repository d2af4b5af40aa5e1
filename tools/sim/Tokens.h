// Session tokens the simulated orchestrator handed out at sign-in, for every endpoint that
// checks "X-FH-AUTH-HEADER".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano::sim {

class Simulator;

struct TokenOwner {
  int64_t customer_id = 0;
  std::string user;
};

// Issued by a sign-in of this run and not signed out since.
// A new session token for the user, known to every endpoint that checks tokens.
std::string IssueToken(int64_t customer_id, const std::string& user);
bool IsIssuedToken(const std::string& token);
// The same, counting also the tokens a scenario gives its users ("signIn": {"token": ...}),
// which are valid from the start.
bool IsIssuedToken(const Simulator& sim, const std::string& token);
std::optional<TokenOwner> FindIssuedToken(const Simulator& sim, const std::string& token);
// Ends a session as a sign-out does (also a scenario token): later requests with it get 401.
void RevokeToken(const std::string& token);
// A successful connect with the token: heartbeat scripts that count per connect start again.
void NoteConnected(const std::string& token);

}  // namespace veltrano::sim
