// What the tunnels need from components the client does not own: the IPsec registry
// prerequisite for L2TP/IPsec behind address translation, the services the datapath and the
// dialer rely on, the repairs the helper service makes, and the DNS cache flush after every
// connect and disconnect. Checks only read; repairs go through the helper service.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

inline constexpr char kServiceBfe[] = "BFE";                // Base Filtering Engine
inline constexpr char kServiceIkeext[] = "IKEEXT";          // IKE and AuthIP keying modules
inline constexpr char kServiceRasMan[] = "RasMan";          // remote access connection manager
inline constexpr char kServiceDatapathDriver[] = "nrdnet";  // the datapath network driver
inline constexpr char kServiceTunnelHelper[] = "TunnelHelperService";

inline constexpr char kRasManParametersKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
inline constexpr char kProhibitIpSecValue[] = "ProhibitIpSec";
inline constexpr char kPolicyAgentKey[] = "SYSTEM\\CurrentControlSet\\Services\\PolicyAgent";
inline constexpr char kAssumeUdpEncapsulationValue[] = "AssumeUDPEncapsulationContextOnSendRule";

// "ProhibitIpSec" absent, unreadable or 0, and "AssumeUDPEncapsulationContextOnSendRule"
// absent, unreadable or exactly 2. Failed reads are logged (numbered debug log 1587).
bool IpsecPrerequisiteMet();

struct ServiceRunState {
  bool running = false;
  bool query_failed = false;  // the manager, the service or its status could not be read
};

// Running means the state "running". Failures log numbered 298/299/300 at ERROR, another
// state numbered 301 at ERROR.
ServiceRunState QueryServiceRunning(const std::string& name);
// Start type "disabled". Failures log numbered debug 298/299/1310 and count as not disabled.
bool IsServiceDisabled(const std::string& name);

// Datapath start: "BFE" running or its status unreadable, else 24553 (no message).
uint32_t CheckBaseFilteringEngine();
// Datapath start: "nrdnet" running, else 24551 with "2013 The driver is not running, reinstall
// and try again" in `message`.
uint32_t CheckDatapathDriver(std::string& message);
// Datapath start: "TunnelHelperService" running, else 24557 with "2033 The service is not
// running, reinstall and try again".
uint32_t CheckTunnelHelperService(std::string& message);
// DCPE start: "IKEEXT" disabled gives 24554, else "RasMan" disabled gives 24574 (no message).
uint32_t CheckDcpeServices();

// A dial that failed because a service has not been started (1062): true when one of the
// services the L2TP/IPsec dial relies on ("BFE", "IKEEXT", "RasMan") is read as not running, so
// the helper service's repair has something to do.
bool DialServicesNeedRepair();
// The helper service's RepairService for `error_code`; false when it failed (logged).
bool RepairStoppedService(uint32_t error_code);

// Connect worker, after the user accepted the automatic fix: the helper service restarts
// "RasMan"; 0, or 24575 when it could not.
uint32_t RestartRemoteAccessService();
// The automatic fix of the IPsec prerequisite (the helper service's AutoFixL2TPRegistry).
bool FixIpsecRegistry();

// Flushes the system's resolver cache ("resolvectl flush-caches" when installed, else logged
// as skipped), then asks the helper service to run "ipconfig /flushdns" whatever the first
// attempt did.
void FlushDnsCache();

}  // namespace veltrano
