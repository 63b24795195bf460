#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "async/glib_handles.h"
#include "async/shared_result.h"
#include "async/task.h"

namespace prellix {

// Tells the user through the desktop's notification server (the freedesktop
// interface on the session bus) that a transfer has ended. Without a
// notification server it stays uninitialised and shows nothing; it never
// holds the transfer queue up.
class BackgroundTransferService : public std::enable_shared_from_this<BackgroundTransferService> {
 public:
  struct Options {
    // The bus to talk to; the user's session bus when empty.
    std::optional<std::string> busAddress;
    // Every bus operation gives up after this long, so a stuck notification
    // server cannot hold anything up.
    int callTimeoutMs = 5000;
  };

  // The one instance the application uses, made on first use.
  static std::shared_ptr<BackgroundTransferService> instance();
  static std::shared_ptr<BackgroundTransferService> create(Options options);
  // Use create() or instance().
  explicit BackgroundTransferService(Options options);
  ~BackgroundTransferService();
  BackgroundTransferService(const BackgroundTransferService&) = delete;
  BackgroundTransferService& operator=(const BackgroundTransferService&) = delete;

  // Connects to the bus. Concurrent callers share one attempt. Without a
  // notification server it completes uninitialised (the next call tries
  // again), and the first such attempt says once in the log that finished
  // transfers will not be announced: nothing else changes, so nothing fails.
  Task<void> initialise();
  // Waits for initialise and answers yes, also when it found no server: there
  // is no permission to ask for on this desktop, and a missing notification
  // server must not stop transfers.
  Task<bool> requestBackgroundPermissions();
  // Shows title and fileName as a notification under notificationId; a second
  // notification under the same id replaces the first. Skipped while not
  // initialised; fails with the bus error when the server refuses or does not
  // answer in time.
  Task<void> showCompletionNotification(std::string fileName, std::int32_t notificationId, std::string title);
  // Progress is not shown on the desktop.
  void showProgressNotification(std::int32_t notificationId, const std::string& title,
                                const std::string& body);

  bool isInitialised() const { return initialised_; }

  // A stable id for a task id: the same text always gives the same id.
  static std::int32_t notificationIdFor(const std::string& taskId);

 private:
  Task<void> connect();

  Options options_;
  GObjectPtr<GDBusConnection> connection_;
  bool initialised_ = false;
  bool unavailableTold_ = false;
  std::optional<SharedResult<bool>> connecting_;
  // Our notification id to the id the server gave that notification.
  std::map<std::int32_t, std::uint32_t> serverIds_;
};

}  // namespace prellix
