/*
 * Reduces directory monitor events to one delayed callback. onEvent filters by event kind and file
 * name and starts a timer; onQuiet clears it and calls the owner. A non-zero timer_ means that a
 * report is already pending.
 */
#include "services/data_folder_watcher.h"

#include <string_view>
#include <utility>

#include "services/storage_service.h"

namespace prellix {

namespace {

// Saves replace a file by renaming a temporary one over it, so the name of
// interest may be either side of the event.
bool namesWatchedFile(GFile* file) {
  // The second file of an event is null when the event concerns just one file.
  if (!file) return false;
  const GFreePtr<char> name(g_file_get_basename(file));
  if (!name) return false;
  const std::string_view base = name.get();
  return base == StorageService::kConnectionsFile || base == StorageService::kBookmarksFile;
}

}  // namespace

DataFolderWatcher::DataFolderWatcher(const std::string& folder, std::function<void()> onChange,
                                     int coalesceMs)
    : onChange_(std::move(onChange)), coalesceMs_(coalesceMs) {
  const GObjectPtr<GFile> directory(g_file_new_for_path(folder.c_str()));
  GErrorPtr error;
  // The flag makes GIO report moves as RENAMED, MOVED_IN and MOVED_OUT, which onEvent accepts.
  monitor_.reset(g_file_monitor_directory(directory.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
  if (!monitor_) return;
  handler_ = g_signal_connect(monitor_.get(), "changed", G_CALLBACK(&DataFolderWatcher::onEvent), this);
}

DataFolderWatcher::~DataFolderWatcher() {
  // The timer and the signal handler both carry a raw pointer to this object, so both must be gone
  // before it is.
  if (timer_) g_source_remove(timer_);
  if (monitor_) {
    g_signal_handler_disconnect(monitor_.get(), handler_);
    g_file_monitor_cancel(monitor_.get());
  }
}

void DataFolderWatcher::onEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                                gpointer self) {
  auto* watcher = static_cast<DataFolderWatcher*>(self);
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      break;
    default:
      return;
  }
  if (!namesWatchedFile(file) && !namesWatchedFile(other)) return;
  // A running timer is not restarted, so the delay counts from the first change: with 250 ms,
  // events at 0, 100 and 200 ms give one report at about 250 ms.
  if (watcher->timer_) return;
  watcher->timer_ = g_timeout_add(guint(watcher->coalesceMs_), &DataFolderWatcher::onQuiet, watcher);
}

gboolean DataFolderWatcher::onQuiet(gpointer self) {
  auto* watcher = static_cast<DataFolderWatcher*>(self);
  // Cleared first because this source ends on return; a stale id would block later reports.
  watcher->timer_ = 0;
  watcher->onChange_();
  return G_SOURCE_REMOVE;
}

}  // namespace prellix
