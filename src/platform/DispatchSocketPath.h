// Where the "dispatch" datapath process listens. On Windows it is the named pipe
// "\\.\pipe\dispatch_config_pipe"; here a Unix-domain socket in the user's runtime folder.
#pragma once

#include <string>

namespace veltrano::platform {

inline constexpr const char* kDispatchSocketVariable = "VELTRANO_DISPATCH_SOCKET";
inline constexpr const char* kDispatchSocketName = "ZORVIK-dispatch.sock";

struct DispatchSocketLocation {
  std::string path;
  // Set by VELTRANO_DISPATCH_SOCKET: the user picked the place, so its folder is not checked.
  bool chosen_by_user = false;
};

// VELTRANO_DISPATCH_SOCKET when set; else where the helper daemon said its datapath listens;
// else "ZORVIK-dispatch.sock" in $XDG_RUNTIME_DIR when that is a private folder; else in
// /tmp/ZORVIK-<uid> (which the dispatch process creates 0700).
DispatchSocketLocation DispatchSocket();

// The helper daemon's word on where its datapath listens (empty: forget it). Taken only when
// the folder is root's and nobody else may change it, as the helper's runtime folder is.
void SetHelperDispatchSocket(const std::string& path);

// A real directory (not a link) owned by this user that nobody else may enter or change.
bool IsPrivateFolder(const std::string& folder);

// The folder part of a socket path ("." when it has none).
std::string SocketFolder(const std::string& path);

}  // namespace veltrano::platform
