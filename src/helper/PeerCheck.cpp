/*
 * Decides whether the peer of a connected socket may call the helper. ReadPeer fills a
 * PeerIdentity from the kernel's credentials for the socket: pid, uid, gid and supplementary
 * groups. CheckPeer then tries root, then membership of the named group, then an active local
 * logind session, in that order, and returns the first verdict that applies. VerdictName gives
 * each verdict a text for the logs.
 */
#include "helper/PeerCheck.h"

#include <grp.h>
#include <sys/socket.h>
#include <systemd/sd-login.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace veltrano::helper {

namespace {

bool HasActiveLocalSession(uid_t uid) {
  char** sessions = nullptr;
  // A negative count (an error) skips the loop; each returned name and the array itself are freed
  // whatever the verdict.
  const int count = sd_uid_get_sessions(uid, 1, &sessions);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (!found && sd_session_is_active(sessions[i]) > 0 && sd_session_is_remote(sessions[i]) == 0)
      found = true;
    free(sessions[i]);
  }
  free(sessions);
  return found;
}

}  // namespace

bool ReadPeer(int fd, PeerIdentity& peer) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  // First try with room for 64 groups; on ERANGE the kernel has set size to the bytes needed, so
  // the buffer is grown once to that size. A second failure leaves an empty list, not a failed
  // read.
  peer.groups.assign(64, 0);
  size = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0 &&
      errno == ERANGE) {
    peer.groups.assign(size / sizeof(gid_t), 0);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0) size = 0;
  }
  peer.groups.resize(size / sizeof(gid_t));
  return true;
}

PeerVerdict CheckPeer(const PeerIdentity& peer, const std::string& group) {
  if (peer.uid == 0) return PeerVerdict::kRoot;
  if (!group.empty()) {
    // A group that does not exist falls through to the session check.
    if (const struct group* entry = getgrnam(group.c_str())) {
      const gid_t allowed = entry->gr_gid;
      if (peer.gid == allowed ||
          std::find(peer.groups.begin(), peer.groups.end(), allowed) != peer.groups.end())
        return PeerVerdict::kGroupMember;
    }
  }
  if (HasActiveLocalSession(peer.uid)) return PeerVerdict::kLocalSession;
  return PeerVerdict::kRefused;
}

const char* VerdictName(PeerVerdict verdict) {
  switch (verdict) {
    case PeerVerdict::kRoot:
      return "root";
    case PeerVerdict::kGroupMember:
      return "group member";
    case PeerVerdict::kLocalSession:
      return "active local session";
    case PeerVerdict::kRefused:
      return "refused";
  }
  return "refused";
}

}  // namespace veltrano::helper
