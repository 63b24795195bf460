/*
 * Announces ended transfers by calling Notify on the desktop's notification server over D-Bus.
 * initialise must have succeeded first: it opens the connection through connect, and
 * showCompletionNotification returns at once without it. The ids the server hands back are
 * remembered so that a later notification can replace an earlier one. Coroutines here hold a
 * shared pointer to the service while suspended, so the object must be owned by a shared_ptr.
 */
#include "services/background_transfer_service.h"

#include <stdexcept>
#include <utility>

#include "async/errors.h"
#include "async/glib_handles.h"
#include "models/display_text.h"
#include "services/gio_call.h"

namespace prellix {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "SFTP Prellix";

}  // namespace

std::shared_ptr<BackgroundTransferService> BackgroundTransferService::instance() {
  // The static keeps its own reference, so the service outlives callers that drop theirs.
  static auto shared = create(Options{});
  return shared;
}

std::shared_ptr<BackgroundTransferService> BackgroundTransferService::create(Options options) {
  return std::make_shared<BackgroundTransferService>(std::move(options));
}

BackgroundTransferService::BackgroundTransferService(Options options) : options_(std::move(options)) {}

BackgroundTransferService::~BackgroundTransferService() = default;

std::int32_t BackgroundTransferService::notificationIdFor(const std::string& taskId) {
  // FNV-1a over the bytes: stable across runs and builds, unlike std::hash.
  std::uint32_t hash = 2166136261u;
  // Reading bytes as unsigned char keeps values above 127 from being sign-extended into the upper
  // bits. The unsigned multiplication wraps by definition.
  for (unsigned char c : taskId) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Clearing the top bit keeps the id non-negative when it becomes signed: a hash of 2166136261
  // turns into 18652613.
  return std::int32_t(hash & 0x7fffffffu);
}

Task<void> BackgroundTransferService::initialise() {
  auto self = shared_from_this();
  if (initialised_) co_return;
  if (connecting_) {
    // Waits on a copy, because the caller that runs the attempt empties connecting_ before it
    // publishes the result. The result itself is ignored here; callers look at initialised_.
    auto attempt = *connecting_;
    co_await attempt.wait();
    co_return;
  }
  connecting_.emplace();
  auto attempt = *connecting_;
  try {
    co_await connect();
    initialised_ = true;
  } catch (const std::exception& error) {
    // Nothing else changes: transfers run, their ends are not announced.
    if (!unavailableTold_) {
      unavailableTold_ = true;
      g_message(
          "Finished transfers will not be announced: the desktop's notification service cannot be "
          "reached (%s)",
          error.what());
    }
  }
  // Emptied before the waiters are released, so that one of them calling initialise again after a
  // failure starts a new attempt instead of joining the finished one.
  connecting_.reset();
  attempt.set(initialised_);
}

Task<void> BackgroundTransferService::connect() {
  auto self = shared_from_this();
  GErrorPtr error;
  GDBusConnection* connection = nullptr;
  if (options_.busAddress) {
    const std::string address = *options_.busAddress;
    GioCall call(options_.callTimeoutMs, [address](GCancellable* cancellable, GAsyncReadyCallback done,
                                                   gpointer data) {
      // Opening by address makes a plain peer connection unless told otherwise; the message bus
      // flag adds the greeting that a bus expects from its clients. g_bus_get below does this by
      // itself.
      g_dbus_connection_new_for_address(address.c_str(),
                                        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                        nullptr, cancellable, done, data);
    });
    GAsyncResult* result = co_await call;
    connection = g_dbus_connection_new_for_address_finish(result, error.out());
  } else {
    GioCall call(options_.callTimeoutMs,
                 [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                   g_bus_get(G_BUS_TYPE_SESSION, cancellable, done, data);
                 });
    GAsyncResult* result = co_await call;
    connection = g_bus_get_finish(result, error.out());
  }
  // Covers refusal and timeout alike, since a cancelled call also finishes without a connection.
  // initialise catches this and stays uninitialised.
  if (!connection) throw std::runtime_error(error.text());
  connection_.reset(connection);
}

Task<bool> BackgroundTransferService::requestBackgroundPermissions() {
  auto self = shared_from_this();
  co_await initialise();
  co_return true;
}

Task<void> BackgroundTransferService::showCompletionNotification(std::string fileName,
                                                                 std::int32_t notificationId,
                                                                 std::string title) {
  auto self = shared_from_this();
  if (!initialised_ || !connection_) co_return;
  const auto known = serverIds_.find(notificationId);
  // Zero asks the server for a new notification; another value names the one to replace.
  const std::uint32_t replaces = known == serverIds_.end() ? 0 : known->second;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The default action, as the desktop settings name it; nothing listens for it.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // A file name is bytes; D-Bus strings must be UTF-8 or the call is never made.
  const std::string summary = displayText(title);
  const std::string body = displayText(fileName);
  // Building the tuple consumes both builders, so they need no clearing. The result is a floating
  // reference that g_dbus_connection_call takes over. The empty string means no icon, and -1
  // leaves the display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", kAppName, replaces, "", summary.c_str(),
                                       body.c_str(), &actions, &hints, gint32(-1));

  // Holds a reference of its own across the wait, because both the start callback and the finish
  // call use this connection.
  GObjectPtr<GDBusConnection> connection(G_DBUS_CONNECTION(g_object_ref(connection_.get())));
  const int timeoutMs = options_.callTimeoutMs;
  // The call carries its own limit; the timer is a backstop.
  GioCall call(timeoutMs + 1000, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    // Declaring "(u)" as the reply type makes GIO turn any other reply shape into an error, so the
    // unpacking below can rely on it.
    g_dbus_connection_call(connection.get(), kBusName, kObjectPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancellable, done, data);
  });
  GAsyncResult* result = co_await call;
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(connection.get(), result, error.out()));
  if (!reply.get()) throw std::runtime_error(error.text());
  std::uint32_t serverId = 0;
  g_variant_get(reply.get(), "(u)", &serverId);
  // Stored only after a successful reply. If id 7 was answered with 42, the next notification
  // under 7 sends 42 as the one to replace.
  serverIds_[notificationId] = serverId;
}

void BackgroundTransferService::showProgressNotification(std::int32_t, const std::string&,
                                                         const std::string&) {}

}  // namespace prellix
