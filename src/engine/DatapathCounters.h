// The datapath's byte counters as the dispatch reports them in its status text: "State: " lines
// and "Tunnel(txbytes/rxbytes/txpkts/rxpkts): tx,rx,..." lines.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

struct DatapathCounters {
  int64_t sent = 0;        // sum of txbytes over the tunnel lines read
  int64_t received = 0;    // sum of rxbytes
  bool found = false;      // at least one tunnel line was read
  bool connected = false;  // a "State: CONNECTED" or "State: UP" line was seen
  bool stalled = false;    // tunnel lines, but never a connected state
};

// Scans the text in order. Until a connected state is seen, each "State: " line is followed by
// at most one tunnel line (the first after it); from a connected state on, every further tunnel
// line counts. Tunnel lines before the first "State: " line are not read. Negative counts are
// read as 0; sums saturate rather than wrap.
DatapathCounters ParseDatapathCounters(const std::string& status_text);

// Asks the process's dispatch pipe for its status and parses it. 0, or the pipe's error code
// (the counters are then zero).
int32_t ReadDatapathCounters(DatapathCounters& counters);

}  // namespace veltrano
