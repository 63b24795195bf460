#include "platform/package_info.h"

namespace prellix {

PackageInfo PackageInfo::current() {
  return PackageInfo{"SFTP Prellix", PRELLIX_APP_ID, PRELLIX_VERSION, PRELLIX_BUILD_NUMBER};
}

}  // namespace prellix
