/*
 * Copies chosen GLib log records into the list of the current watch and passes each record on to
 * the default writer. The constructor sets the target list and the levels, the destructor clears
 * the target. One mutex guards both, as GLib may log from other threads.
 */
#include "support/glib_log_watch.h"

#include <glib.h>

#include <mutex>
#include <string_view>

namespace prellix::test {

namespace {

std::mutex watchLock;
std::vector<std::string>* active = nullptr;
int watchedLevels = 0;

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::unique_lock levels(watchLock);
  const bool watched = level & watchedLevels;
  levels.unlock();
  if (watched) {
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      // A negative length marks a nul-terminated string; other values may lack the terminator that
      // the assignments below rely on.
      if (fields[i].length >= 0 || !fields[i].value) continue;  // only the text fields
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    std::lock_guard lock(watchLock);
    // Checked again because the watch may have ended since the levels were read, and its
    // destructor leaves watchedLevels as it was.
    if (active) active->push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

GLibLogWatch::GLibLogWatch(bool withMessages) {
  // GLib takes one writer per process; it stays and only forwards once no watch is active.
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(write, nullptr, nullptr); });
  std::lock_guard lock(watchLock);
  active = &messages_;
  watchedLevels = G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | (withMessages ? G_LOG_LEVEL_MESSAGE : 0);
}

GLibLogWatch::~GLibLogWatch() {
  std::lock_guard lock(watchLock);
  active = nullptr;
}

}  // namespace prellix::test
