/*
 * Wraps two systemd calls: whether systemd manages the machine, and a Manager method for one unit.
 * The method is called over a system bus that is opened and closed again within the call. A
 * negative sd-bus result is passed back, and any bus error text goes into detail.
 */
#include "helper/SystemdUnits.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

namespace veltrano::helper {

bool SystemdRuns() { return sd_booted() > 0; }

int CallUnitMethod(const char* method, const std::string& unit, std::string& detail) {
  sd_bus* bus = nullptr;
  int rc = sd_bus_open_system(&bus);
  if (rc < 0) {
    detail = "no system bus";
    return rc;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  rc = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                          "org.freedesktop.systemd1.Manager", method, &error, &reply, "ss",
                          unit.c_str(), "replace");
  if (rc < 0 && error.message) detail = error.message;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return rc < 0 ? rc : 0;
}

}  // namespace veltrano::helper
