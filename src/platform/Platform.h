// The one object that hands out the platform's facilities. Production code asks it for
// what it needs; tests install fakes with ScopedPlatform (tests/support).
#pragma once

#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/Dialer.h"
#include "platform/DnsResolverCache.h"
#include "platform/IcmpEcho.h"
#include "platform/InstallerStarter.h"
#include "platform/InstanceChannel.h"
#include "platform/MachineRegistry.h"
#include "platform/NetworkEvents.h"
#include "platform/ProcessLauncher.h"
#include "platform/ProcessList.h"
#include "platform/RandomSource.h"
#include "platform/RouteHelper.h"
#include "platform/SecretStore.h"
#include "platform/ServiceControl.h"
#include "platform/SessionEvents.h"
#include "platform/SettingsBackend.h"
#include "platform/SignInGuard.h"
#include "platform/SystemFacts.h"
#include "platform/Tethering.h"
#include "platform/TunnelHelper.h"
#include "platform/WindowsFacts.h"

namespace veltrano::platform {

struct Platform {
  DataDirectory* data_directory = nullptr;
  SettingsBackend* settings = nullptr;
  SystemFacts* system_facts = nullptr;
  WindowsFacts* windows_facts = nullptr;
  MachineRegistry* machine_registry = nullptr;
  Clock* clock = nullptr;
  RandomSource* random = nullptr;
  RouteHelper* route_helper = nullptr;
  TunnelHelper* tunnel_helper = nullptr;
  ServiceControl* service_control = nullptr;
  DnsResolverCache* dns_cache = nullptr;
  Browser* browser = nullptr;
  InstanceChannel* instance_channel = nullptr;
  Dialer* dialer = nullptr;
  ProcessList* process_list = nullptr;
  NetworkEvents* network_events = nullptr;
  SessionEvents* session_events = nullptr;
  ProcessLauncher* process_launcher = nullptr;
  Tethering* tethering = nullptr;
  SignInGuard* sign_in_guard = nullptr;
  InstallerStarter* installer_starter = nullptr;
  IcmpEcho* icmp_echo = nullptr;
  SecretStore* secret_store = nullptr;
};

// The process's platform. Facilities not installed otherwise are the Linux ones
// (and the stand-ins for the Windows-only facts), created on first use.
const Platform& CurrentPlatform();

// Installs facilities (non-null members replace the current ones) and returns the previous
// set. Meant for start-up and tests, before worker threads run.
Platform InstallPlatform(const Platform& replacement);

// Puts back exactly the set returned by InstallPlatform.
void RestorePlatform(const Platform& saved);

}  // namespace veltrano::platform
