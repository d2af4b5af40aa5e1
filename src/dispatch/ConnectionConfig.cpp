/*
 * Reads the saved key=value connection file into a ConnectionConfig and gathers the primary and
 * backup communication servers into one ordered list without duplicates. Lines without '=' are
 * skipped, unknown keys are ignored, and a repeated single-value key keeps its last value. Backups
 * are added only after the whole file is read, so the primary servers come first wherever the
 * backup line appears.
 */
#include "dispatch/ConnectionConfig.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace veltrano::dispatch {

namespace {

// Splits the list at commas, trims spaces and tabs around each item, and appends the items not
// listed yet; e.g. " a, ,b,a" adds "a" and "b" once each.
void AddServers(const std::string& list, std::vector<std::string>& servers) {
  size_t start = 0;
  // Using `<=` takes the item after the last comma, or the whole list when it has no comma; an
  // empty list yields one empty item, which is dropped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    const size_t first = item.find_first_not_of(" \t");
    if (first != std::string::npos)
      item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    else
      item.clear();
    bool known = false;
    for (const std::string& server : servers) known = known || server == item;
    if (!item.empty() && !known) servers.push_back(item);
    start = comma + 1;
  }
}

}  // namespace

bool LoadConnectionConfig(const std::string& path, ConnectionConfig& config, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "Cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The output is reset only after the file has opened, so a failed read leaves the caller's
  // config untouched.
  config = {};
  std::string backups;
  std::string line;
  while (std::getline(in, line)) {
    // Nothing is trimmed: the key must match exactly, and the value keeps everything after the
    // first '=', including any further '=' characters.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "commServer") AddServers(value, config.comm_servers);
    else if (key == "backupCommServers") backups = value;
    else if (key == "orchId") config.orch_id = value;
    else if (key == "cpeId") config.cpe_id = value;
    else if (key == "customerId") config.customer_id = value;
    else if (key == "token") config.token = value;
    else if (key == "serial") config.serial = value;
  }
  AddServers(backups, config.comm_servers);
  if (config.comm_servers.empty()) {
    error = path + " names no communication server";
    return false;
  }
  return true;
}

}  // namespace veltrano::dispatch
