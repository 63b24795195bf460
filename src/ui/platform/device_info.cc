/*
 * Gathers the system's name, machine type and host name afresh on each call from GLib and uname().
 */
#include "platform/device_info.h"

#include <glib.h>
#include <sys/utsname.h>

namespace prellix {

DeviceInfo DeviceInfo::read() {
  DeviceInfo info;
  g_autofree char* os = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME);
  info.osName = os ? os : "Linux";
  utsname names{};
  // If uname() fails, machine stays empty.
  if (uname(&names) == 0) info.machine = names.machine;
  info.hostName = g_get_host_name();
  return info;
}

}  // namespace prellix
