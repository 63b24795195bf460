/*
 * Builds the package information from constants fixed at build time, and offers it to screens as
 * an awaited answer.
 */
#include "platform/package_info.h"

#include "platform/app_plugins.h"
#include "platform/package_build.h"

namespace prellix {

PackageInfo PackageInfo::current() {
  return PackageInfo{"SFTP Prellix", PRELLIX_APP_ID, PRELLIX_VERSION, PRELLIX_BUILD_NUMBER};
}

Task<PackageInfo> readPackageInfo() {
  auto turn = delay(0);
  co_await std::move(turn);
  // Looked up after the wait, so it reflects what is registered when the coroutine resumes.
  if (const PackageInfo* plugin = AppPlugins::instance().packageInfo()) co_return *plugin;
  co_return PackageInfo::current();
}

}  // namespace prellix
