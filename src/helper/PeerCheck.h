// Who may call the helper: the peer credentials of the connection (SO_PEERCRED), never an
// identity taken from the message. Root and members of the daemon's group always; another user
// only while one of their sessions is active and local (logind), as desktop network managers
// allow local users.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrano::helper {

struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups
};

enum class PeerVerdict { kRoot, kGroupMember, kLocalSession, kRefused };

// False when the socket's peer cannot be read.
bool ReadPeer(int fd, PeerIdentity& peer);

// `group`: the group whose members may call (no group when it does not exist).
PeerVerdict CheckPeer(const PeerIdentity& peer, const std::string& group);

const char* VerdictName(PeerVerdict verdict);

}  // namespace veltrano::helper
