#include "platform/Platform.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/linux/AbstractSocketSignInGuard.h"
#include "platform/linux/KernelRandomSource.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/LinuxDataDirectory.h"
#include "platform/linux/LinuxInstallerStarter.h"
#include "platform/linux/LinuxServiceControl.h"
#include "platform/linux/LinuxSystemFacts.h"
#include "platform/linux/LogindSessionEvents.h"
#include "platform/linux/NetlinkNetworkEvents.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/linux/ProcProcessList.h"
#include "platform/linux/ResolvectlDnsCache.h"
#include "platform/linux/SocketIcmpEcho.h"
#include "platform/linux/SocketRouteHelper.h"
#include "platform/linux/SocketTunnelHelper.h"
#include "platform/linux/SqliteSettingsBackend.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/UnixSocketInstanceChannel.h"
#include "platform/linux/XdgBrowser.h"
#include "platform/standin/ScenarioJson.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinServiceControl.h"
#include "platform/standin/StandinTethering.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"

namespace veltrano::platform {

namespace {

// The Linux facilities, created once and kept for the life of the process.
struct DefaultFacilities {
  LinuxDataDirectory data_directory;
  // The settings backend is constructed at its default path whenever the defaults are built, even
  // if a replacement for it is installed in the same call.
  SqliteSettingsBackend settings{SqliteSettingsBackend::DefaultPath()};
  SystemClock clock;
  KernelRandomSource random;
  LinuxSystemFacts system_facts;
  // Windows-only components: stand-ins configured from the environment.
  StandinWindowsFacts windows_facts = StandinWindowsFacts::FromEnvironment();
  StandinMachineRegistry machine_registry;
  // The helper service: the daemon zorvik-helper, or its stand-ins when a stand-in scenario is
  // configured (the demo without root, tests that need none).
  const bool helper_standins = std::getenv(kScenarioVariable) != nullptr;
  StandinRouteHelper standin_route_helper;
  StandinTunnelHelper standin_tunnel_helper;
  StandinServiceControl standin_service_control;
  SocketRouteHelper socket_route_helper;
  SocketTunnelHelper socket_tunnel_helper;
  LinuxServiceControl linux_service_control;
  ResolvectlDnsCache dns_cache;
  XdgBrowser browser;
  UnixSocketInstanceChannel instance_channel;
  StandinDialer dialer = StandinDialer::FromEnvironment();
  ProcProcessList process_list;
  NetlinkNetworkEvents network_events;
  LogindSessionEvents session_events;
  StandinTethering tethering;
  PosixProcessLauncher process_launcher;
  AbstractSocketSignInGuard sign_in_guard;
  LinuxInstallerStarter installer_starter;
  SocketIcmpEcho icmp_echo;
  LibsecretSecretStore secret_store;

  DefaultFacilities() {
    tethering.LoadFromEnvironment();
    machine_registry.LoadFromEnvironment();
    standin_tunnel_helper.LoadFromEnvironment();
    standin_service_control.LoadFromEnvironment();
  }
};

// Guards g_current and g_defaults_applied in all three entry points.
std::mutex g_mutex;
Platform g_current;
bool g_defaults_applied = false;

void ApplyDefaultsLocked() {
  // Defaults are applied at most once per process; after that, null slots left by RestorePlatform
  // stay null.
  if (g_defaults_applied) return;
  g_defaults_applied = true;
  // A function-local static pointer is initialised once; the object is never deleted, so pointers
  // held in g_current stay valid even while other statics are destroyed at exit.
  static DefaultFacilities* defaults = new DefaultFacilities();  // never freed: used until exit
  if (!g_current.data_directory) g_current.data_directory = &defaults->data_directory;
  if (!g_current.settings) g_current.settings = &defaults->settings;
  if (!g_current.clock) g_current.clock = &defaults->clock;
  if (!g_current.random) g_current.random = &defaults->random;
  if (!g_current.system_facts) g_current.system_facts = &defaults->system_facts;
  if (!g_current.windows_facts) g_current.windows_facts = &defaults->windows_facts;
  if (!g_current.machine_registry) g_current.machine_registry = &defaults->machine_registry;
  const bool standins = defaults->helper_standins;
  if (!g_current.route_helper)
    g_current.route_helper = standins ? static_cast<RouteHelper*>(&defaults->standin_route_helper)
                                      : &defaults->socket_route_helper;
  if (!g_current.tunnel_helper)
    g_current.tunnel_helper = standins
                                  ? static_cast<TunnelHelper*>(&defaults->standin_tunnel_helper)
                                  : &defaults->socket_tunnel_helper;
  if (!g_current.service_control)
    g_current.service_control =
        standins ? static_cast<ServiceControl*>(&defaults->standin_service_control)
                 : &defaults->linux_service_control;
  if (!g_current.dns_cache) g_current.dns_cache = &defaults->dns_cache;
  if (!g_current.browser) g_current.browser = &defaults->browser;
  if (!g_current.instance_channel) g_current.instance_channel = &defaults->instance_channel;
  if (!g_current.dialer) g_current.dialer = &defaults->dialer;
  if (!g_current.process_list) g_current.process_list = &defaults->process_list;
  if (!g_current.network_events) g_current.network_events = &defaults->network_events;
  if (!g_current.session_events) g_current.session_events = &defaults->session_events;
  if (!g_current.tethering) g_current.tethering = &defaults->tethering;
  if (!g_current.process_launcher) g_current.process_launcher = &defaults->process_launcher;
  if (!g_current.sign_in_guard) g_current.sign_in_guard = &defaults->sign_in_guard;
  if (!g_current.installer_starter) g_current.installer_starter = &defaults->installer_starter;
  if (!g_current.icmp_echo) g_current.icmp_echo = &defaults->icmp_echo;
  if (!g_current.secret_store) g_current.secret_store = &defaults->secret_store;
}

}  // namespace

const Platform& CurrentPlatform() {
  std::lock_guard lock(g_mutex);
  ApplyDefaultsLocked();
  // The reference outlives the lock, so a later InstallPlatform or RestorePlatform changes what a
  // caller sees through it.
  return g_current;
}

Platform InstallPlatform(const Platform& replacement) {
  std::lock_guard lock(g_mutex);
  ApplyDefaultsLocked();
  // Copied after the defaults are filled in, so the returned table has every slot set.
  Platform previous = g_current;
  // A null field in the replacement leaves the current slot as it is, so installing can never
  // clear a slot to null.
  if (replacement.data_directory) g_current.data_directory = replacement.data_directory;
  if (replacement.settings) g_current.settings = replacement.settings;
  if (replacement.system_facts) g_current.system_facts = replacement.system_facts;
  if (replacement.windows_facts) g_current.windows_facts = replacement.windows_facts;
  if (replacement.machine_registry) g_current.machine_registry = replacement.machine_registry;
  if (replacement.clock) g_current.clock = replacement.clock;
  if (replacement.random) g_current.random = replacement.random;
  if (replacement.route_helper) g_current.route_helper = replacement.route_helper;
  if (replacement.tunnel_helper) g_current.tunnel_helper = replacement.tunnel_helper;
  if (replacement.service_control) g_current.service_control = replacement.service_control;
  if (replacement.dns_cache) g_current.dns_cache = replacement.dns_cache;
  if (replacement.browser) g_current.browser = replacement.browser;
  if (replacement.instance_channel) g_current.instance_channel = replacement.instance_channel;
  if (replacement.dialer) g_current.dialer = replacement.dialer;
  if (replacement.process_list) g_current.process_list = replacement.process_list;
  if (replacement.network_events) g_current.network_events = replacement.network_events;
  if (replacement.session_events) g_current.session_events = replacement.session_events;
  if (replacement.process_launcher) g_current.process_launcher = replacement.process_launcher;
  if (replacement.tethering) g_current.tethering = replacement.tethering;
  if (replacement.sign_in_guard) g_current.sign_in_guard = replacement.sign_in_guard;
  if (replacement.installer_starter) g_current.installer_starter = replacement.installer_starter;
  if (replacement.icmp_echo) g_current.icmp_echo = replacement.icmp_echo;
  if (replacement.secret_store) g_current.secret_store = replacement.secret_store;
  return previous;
}

void RestorePlatform(const Platform& saved) {
  std::lock_guard lock(g_mutex);
  // Copies the table verbatim, null slots included, and does not reapply the defaults; a table
  // returned by InstallPlatform is already complete.
  g_current = saved;
}

}  // namespace veltrano::platform
