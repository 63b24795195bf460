/*
 * Saves, loads and removes secrets in the desktop's secret service through libsecret's
 * asynchronous calls, each bounded by a GioCall time limit. service() provides one shared
 * connection, opened on first need by open() and kept in opening_. The three operations wait for
 * it, build a table of attributes that selects the items, start the call and then collect its
 * result. Failed calls surface as SecretStoreUnavailable. The tables and callbacks point into
 * coroutine frames, so whatever they refer to must stay there until the call has completed.
 */
#include "services/libsecret_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "async/glib_handles.h"
#include "services/gio_call.h"

namespace prellix {

namespace {

constexpr const char* kBusNameVariable = "SECRET_SERVICE_BUS_NAME";

const SecretSchema& schema() {
  static const SecretSchema value = [] {
    // Zeroing the struct also ends the attribute list, since libsecret stops at the first entry
    // without a name.
    SecretSchema s{};
    s.name = PRELLIX_APP_ID;
    // Without flags the schema name takes part in matching, so items saved under another schema
    // are not found even if their attributes agree.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return value;
}

[[noreturn]] void raise(const GioCall& call, GError* error, const char* what) {
  // Checked first because a timeout cancels the call, and the error would then speak only of
  // cancellation. The limit is told in whole seconds: 30000 ms becomes 30.
  if (call.timedOut())
    throw SecretStoreUnavailable(std::string("The secret service did not answer within ") +
                                 std::to_string(call.timeoutMs() / 1000) + " seconds");
  throw SecretStoreUnavailable(std::string(what) + ": " + (error ? error->message : "unknown error"));
}

// Attribute tables point into strings owned by the caller's coroutine frame,
// which outlives the call.
GHashTablePtr attributes(const std::string& connectionId, const char* kind) {
  // The table has no destroy functions, so freeing it leaves the keys and values alone.
  GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  // An empty id with no kind gives an empty table, which loadAll uses to match every item of the
  // schema. With a kind, the id is entered even when it is empty.
  if (!connectionId.empty() || kind)
    g_hash_table_insert(table.get(), const_cast<char*>("connection-id"),
                        const_cast<char*>(connectionId.c_str()));
  if (kind) g_hash_table_insert(table.get(), const_cast<char*>("kind"), const_cast<char*>(kind));
  return table;
}

// Names other than these two, or a missing one, give no kind, and loadAll then skips the item.
std::optional<SecretKind> kindFromName(const char* name) {
  if (!name) return std::nullopt;
  if (g_str_equal(name, "password")) return SecretKind::password;
  if (g_str_equal(name, "passphrase")) return SecretKind::passphrase;
  return std::nullopt;
}

}  // namespace

LibsecretStore::LibsecretStore() : LibsecretStore(Options{}) {}
LibsecretStore::LibsecretStore(Options options) : options_(std::move(options)) {}
LibsecretStore::~LibsecretStore() = default;

Task<LibsecretStore::ServicePtr> LibsecretStore::service() {
  // Concurrent first callers share one opening; a failed opening is forgotten
  // so that a later call tries again.
  if (!opening_) {
    // Filled before open is spawned, so that the opening coroutine and the callers work on copies
    // of the same shared result.
    opening_.emplace();
    spawn(open(options_, *opening_));
  }
  // A copy, because another waiter may empty opening_ while this one is suspended.
  SharedResult<ServicePtr> opening = *opening_;
  try {
    auto wait = opening.wait();
    co_return co_await std::move(wait);
  } catch (...) {
    // Several waiters can see the same failure. By the time a later one gets here, opening_ may
    // already hold a new attempt, which is left alone while it is still pending.
    if (opening_ && opening_->ready()) opening_.reset();
    throw;
  }
}

// Takes its arguments by value because service() spawns it without awaiting it, so it must not
// depend on the caller's frame or the store's members.
Task<void> LibsecretStore::open(Options options, SharedResult<ServicePtr> result) {
  const std::string busName = options.busName;
  GioCall call(
      options.timeoutMs, [busName](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // libsecret takes the bus name from its environment variable when it builds the
        // proxy (synchronously, inside this call) and ignores the argument.
        std::optional<std::string> saved;
        // The variable affects the whole process, so it is changed only around the open call and
        // then restored. A variable that was unset before is removed again, not left empty.
        if (!busName.empty()) {
          if (const char* value = g_getenv(kBusNameVariable)) saved = value;
          g_setenv(kBusNameVariable, busName.c_str(), TRUE);
        }
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, callback, data);
        if (!busName.empty()) {
          if (saved) {
            g_setenv(kBusNameVariable, saved->c_str(), TRUE);
          } else {
            g_unsetenv(kBusNameVariable);
          }
        }
      });
  GAsyncResult* done = co_await call;
  GErrorPtr error;
  SecretService* service = secret_service_open_finish(done, error.out());
  if (!service) {
    // The exception is raised and caught on the spot to obtain an exception_ptr for the waiters;
    // thrown out of this spawned coroutine it would not reach them.
    try {
      raise(call, error.get(), "Cannot reach the secret service");
    } catch (...) {
      result.fail(std::current_exception());
    }
    co_return;
  }
  // The finish function returns a reference that we own; the smart pointer takes it over and
  // releases it with the last user.
  result.set(ServicePtr(service, GObjectDeleter{}));
}

Task<SecretMap> LibsecretStore::loadAll() {
  auto opening = service();
  ServicePtr service = co_await std::move(opening);
  // No attributes: every item of our schema. Unlocking may prompt; the time limit covers it.
  GHashTablePtr none = attributes("", nullptr);
  GioCall call(options_.timeoutMs,
               [&service, &none](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                 secret_service_search(
                     service.get(), &schema(), none.get(),
                     SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                     cancellable, callback, data);
               });
  GAsyncResult* done = co_await call;
  GErrorPtr error;
  GList* items = secret_service_search_finish(service.get(), done, error.out());
  // An empty list is returned as null, just as on failure, so the error decides and not the list.
  if (error.get()) raise(call, error.get(), "Cannot read from the secret service");
  SecretMap secrets;
  for (GList* node = items; node; node = node->next) {
    auto* item = SECRET_ITEM(node->data);
    GHashTablePtr found(secret_item_get_attributes(item));
    // The string belongs to the found table, which therefore has to live until the key has been
    // built.
    const auto* id = static_cast<const char*>(g_hash_table_lookup(found.get(), "connection-id"));
    const auto kind = kindFromName(static_cast<const char*>(g_hash_table_lookup(found.get(), "kind")));
    SecretValue* value = secret_item_get_secret(item);
    // A locked item that stayed locked has no secret loaded: it counts as absent.
    if (id && kind && value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Built with an explicit length, so zero bytes inside a secret do not cut it short. If two
      // items share an id and kind, the later one in the list wins.
      secrets[SecretKey{id, *kind}] = std::string(bytes, length);
    }
    if (value) secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  co_return secrets;
}

Task<void> LibsecretStore::store(SecretKey key, std::string label, std::string secret) {
  auto opening = service();
  ServicePtr service = co_await std::move(opening);
  // These attributes identify the item: storing again under the same id and kind updates the
  // existing item instead of adding a second.
  GHashTablePtr match = attributes(key.connectionId, secretKindName(key.kind));
  SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
  GioCall call(options_.timeoutMs,
               [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                 secret_service_store(service.get(), &schema(), match.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, cancellable, callback, data);
               });
  GAsyncResult* done = co_await call;
  // Released before the result is checked, because raise throws and would skip it. It must not
  // happen before the await, as the call uses the value.
  secret_value_unref(value);
  GErrorPtr error;
  if (!secret_service_store_finish(service.get(), done, error.out()))
    raise(call, error.get(), "Cannot write to the secret service");
}

Task<void> LibsecretStore::remove(SecretKey key) {
  auto opening = service();
  ServicePtr service = co_await std::move(opening);
  // Both attributes are set, so removing a connection's password leaves its passphrase in place.
  GHashTablePtr match = attributes(key.connectionId, secretKindName(key.kind));
  GioCall call(options_.timeoutMs,
               [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                 secret_service_clear(service.get(), &schema(), match.get(), cancellable, callback, data);
               });
  GAsyncResult* done = co_await call;
  GErrorPtr error;
  // FALSE without an error means there was nothing to remove.
  if (!secret_service_clear_finish(service.get(), done, error.out()) && error.get())
    raise(call, error.get(), "Cannot remove from the secret service");
}

}  // namespace prellix
