// The datapath keeps what it learnt about a tenant in "PersistentConf.db" beside the program
// (here: in the data directory). When a different customer or user signs in, that knowledge is
// stale: the helper service deletes the file before the datapath starts again.
#pragma once

#include <string>

namespace veltrano {

inline constexpr char kDatapathDatabaseName[] = "PersistentConf.db";

// At main window start-up: compares "CustomerId" and the current user ("ThirdUser" after an
// external sign-in, else "Username") with "OldCustomerId"/"OldUsername"; on a change, deletes the
// datapath database when it exists and records the new pair. True when the pair changed.
bool DatapathDatabaseRule();

// Where the datapath database lives.
std::string DatapathDatabasePath();

}  // namespace veltrano
