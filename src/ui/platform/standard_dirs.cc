/*
 * Finds the data and temporary folders anew on each call and keeps no state.
 */
#include "platform/standard_dirs.h"

#include <glib.h>

#include "models/data_folder.h"

namespace prellix {

std::string StandardDirs::applicationSupportDirectory() const {
  return resolveDataFolder();
}

std::string StandardDirs::temporaryDirectory() const {
  return g_get_tmp_dir();
}

}  // namespace prellix
