// ProduceNetctlLog's report: the machine's network state as the datapath sees it - addresses,
// the routes of every table, the routing rules, the nftables ruleset (when nft exists) and the
// datapath's own status (which holds no keys).
#pragma once

#include <string>

namespace veltrano::helper {

// `scratch_folder`: where the tools' output is collected (the daemon's state folder).
std::string CollectNetworkReport(const std::string& scratch_folder,
                                 const std::string& dispatch_socket, bool datapath_running);

}  // namespace veltrano::helper
