/*
 * Detects that a different customer or user has signed in since the last recorded pair and, on a
 * change, has the helper service delete the datapath database. The file lives in the platform's
 * data directory, which Ensure provides, or is named bare when the platform has no data directory.
 */
#include "engine/DatapathDatabaseRule.h"

#include <sys/stat.h>

#include "engine/HelperService.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"

namespace veltrano {

std::string DatapathDatabasePath() {
  platform::DataDirectory* directory = platform::CurrentPlatform().data_directory;
  if (!directory) return kDatapathDatabaseName;
  return directory->Ensure() + directory->Separator() + kDatapathDatabaseName;
}

bool DatapathDatabaseRule() {
  const std::string old_customer = GetSettingString("OldCustomerId");
  const std::string old_user = GetSettingString("OldUsername");
  const std::string customer = GetSettingString("CustomerId");
  // Only an EnableOuterAuth2 value of exactly 1 takes the user from the binary setting ThirdUser;
  // any other value, including the default 0 when unset, uses Username.
  const std::string user = GetSettingInt("EnableOuterAuth2", 0) == 1
                               ? GetSettingBinaryString("ThirdUser")
                               : GetSettingString("Username");
  if (customer == old_customer && user == old_user) return false;

  const std::string path = DatapathDatabasePath();
  WriteDebugLogF(
      "Clear Datapath DB: %s. Old customer %s old username %s new customer %s new username %s",
      {path, old_customer, old_user, customer, user});
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) HelperDelFile(path);  // a failure is logged by the call
  // The new pair is recorded even when no file existed, so a later start with the same pair
  // returns false and leaves the file alone.
  SetSettingString("OldCustomerId", customer);
  SetSettingString("OldUsername", user);
  return true;
}

}  // namespace veltrano
