#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "host/host_api.h"
#include "platform/device_info.h"
#include "platform/file_chooser.h"
#include "platform/keep_awake.h"
#include "platform/link_opener.h"
#include "platform/package_info.h"
#include "platform/standard_dirs.h"

namespace prellix {

struct PluginRegistration {
  std::string_view name;
  std::function<void()> registerPlugin;
};

// Runs each registration on its own: one that fails prints a line naming it
// with the error's text on standard output, and the next one still runs.
void registerEach(std::span<const PluginRegistration> registrations);

// The application side of the platform plug-ins. Each accessor answers null
// when that plug-in failed to register.
class AppPlugins {
 public:
  static AppPlugins& instance();

  // Device information, desktop file chooser, desktop notifications, package
  // information, standard directories, web-link opener, keep-awake: in that order.
  void registerAll(host::Host& host);
  // Drops every plug-in, when the host they belong to goes away.
  void clear();

  const DeviceInfo* deviceInfo() const { return deviceInfo_.get(); }
  FileChooser* fileChooser() const { return fileChooser_.get(); }
  const PackageInfo* packageInfo() const { return packageInfo_.get(); }
  const StandardDirs* standardDirs() const { return standardDirs_.get(); }
  LinkOpener* linkOpener() const { return linkOpener_.get(); }
  KeepAwake* keepAwake() const { return keepAwake_.get(); }

 private:
  std::unique_ptr<DeviceInfo> deviceInfo_;
  std::unique_ptr<FileChooser> fileChooser_;
  std::unique_ptr<PackageInfo> packageInfo_;
  std::unique_ptr<StandardDirs> standardDirs_;
  std::unique_ptr<LinkOpener> linkOpener_;
  std::unique_ptr<KeepAwake> keepAwake_;
};

}  // namespace prellix
