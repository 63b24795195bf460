#include "platform/standard_dirs.h"

#include <glib.h>

namespace prellix {

std::string StandardDirs::applicationSupportDirectory() const {
  const std::string dataHome = g_get_user_data_dir();
  const std::string byId = dataHome + "/" + PRELLIX_APP_ID;
  if (!g_file_test(byId.c_str(), G_FILE_TEST_IS_DIR)) {
    g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe) {
      g_autofree char* exeName = g_path_get_basename(exe);
      const std::string byExe = dataHome + "/" + exeName;
      if (g_file_test(byExe.c_str(), G_FILE_TEST_IS_DIR)) return byExe;
    }
    g_mkdir_with_parents(byId.c_str(), 0700);
  }
  return byId;
}

std::string StandardDirs::temporaryDirectory() const {
  return g_get_tmp_dir();
}

}  // namespace prellix
