#include "platform/app_plugins.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace prellix {

void registerEach(std::span<const PluginRegistration> registrations) {
  for (const auto& registration : registrations) {
    try {
      registration.registerPlugin();
    } catch (const std::exception& error) {
      std::printf("The %.*s plug-in failed to register: %s\n", int(registration.name.size()),
                  registration.name.data(), error.what());
      std::fflush(stdout);
    }
  }
}

AppPlugins& AppPlugins::instance() {
  static AppPlugins plugins;
  return plugins;
}

void AppPlugins::clear() {
  *this = AppPlugins();
}

void AppPlugins::registerAll(host::Host& host) {
  const PluginRegistration registrations[] = {
      {"device information", [this] { deviceInfo_ = std::make_unique<DeviceInfo>(DeviceInfo::read()); }},
      {"desktop file chooser", [this] { fileChooser_ = std::make_unique<FileChooser>(); }},
      // The notifications themselves are sent by the transfer service over
      // D-Bus; the desktop shows this name beside them.
      {"desktop notifications",
       [] {
         // Set once per process (GLib warns on a second time); until then the
         // name reads as the program name.
         if (g_strcmp0(g_get_application_name(), g_get_prgname()) == 0)
           g_set_application_name("SFTP Prellix");
       }},
      {"package information",
       [this] { packageInfo_ = std::make_unique<PackageInfo>(PackageInfo::current()); }},
      {"standard directories", [this] { standardDirs_ = std::make_unique<StandardDirs>(); }},
      {"web-link opener",
       [this, &host] {
         auto* native = host.plugin<host::LinkOpener>();
         if (!native) throw std::runtime_error("the runner has no native link opener");
         linkOpener_ = std::make_unique<LinkOpener>(*native);
       }},
      {"keep-awake", [this] { keepAwake_ = std::make_unique<KeepAwake>(); }},
  };
  registerEach(registrations);
}

}  // namespace prellix
