#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "async/glib_handles.h"

namespace prellix {

// Tells its owner, on the UI thread, that the saved servers or the bookmarks
// of a data folder were replaced, by this process or by another window. A
// burst of changes (another window saving one record after another) is told
// once, a short while after its first change; a change after that is told
// again. Create and destroy it on the UI thread; nothing is called after it
// is destroyed.
class DataFolderWatcher {
 public:
  static constexpr int kCoalesceMs = 250;

  // Watches folder; a folder that cannot be watched is never reported.
  DataFolderWatcher(const std::string& folder, std::function<void()> onChange, int coalesceMs = kCoalesceMs);
  ~DataFolderWatcher();
  DataFolderWatcher(const DataFolderWatcher&) = delete;
  DataFolderWatcher& operator=(const DataFolderWatcher&) = delete;

 private:
  static void onEvent(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                      gpointer self);
  static gboolean onQuiet(gpointer self);

  std::function<void()> onChange_;
  int coalesceMs_;
  GObjectPtr<GFileMonitor> monitor_;
  gulong handler_ = 0;
  guint timer_ = 0;
};

}  // namespace prellix
