// The packet captures the simulated datapath writes while capturing is on: the datapath
// engine's under "<folder>/norda/log/0/" and the dispatch's own in the folder, as the real
// components leave them in their install folder.
#pragma once

#include <string>

namespace zorvik_dispatch {

// Writes (replaces) the four captures of each switch that is on. False with a reason when a
// file cannot be written.
bool WriteCaptures(const std::string& folder, bool norda, bool datapath, std::string* error);

// A small valid pcap file (Ethernet link type) holding one frame.
std::string CaptureBytes(const std::string& name);

}  // namespace zorvik_dispatch
