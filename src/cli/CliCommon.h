// Shared bits of veltrano-cli's commands.
#pragma once

#include <string>
#include <vector>

namespace veltrano::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

// Prints "veltrano-cli: <message>" and the hint to standard error; returns kExitUsage.
int UsageError(const std::string& message, const std::string& usage);

// Takes "--name value" (or "--name=value") out of args; true when present.
bool TakeOption(Args& args, const std::string& name, std::string& value);
// Takes a flag "--name" out of args.
bool TakeFlag(Args& args, const std::string& name);
bool WantsHelp(const Args& args);

// Sets up logging and the message table as every command needs.
void InitCli();

int RunSettings(Args args);
int RunDevice(Args args);
int RunDiscover(Args args);
int RunRedirect(Args args);
int RunValidate(Args args);
int RunLogin(Args args);
int RunLogout(Args args);
int RunPassword(Args args);
int RunConnect(Args args);
int RunDisconnect(Args args);
int RunStatus(Args args);
int RunUp(Args args);
int RunUpgrade(Args args);
int RunDiagnose(Args args);

}  // namespace veltrano::cli
