#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace prellix {

// Owning handles for GLib objects and buffers. GObject types come from
// libraries built on GLib (GIO, libsecret, GDK), so the deleter takes any of them.

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GFreeDeleter {
  void operator()(gpointer data) const { g_free(data); }
};
template <class T>
using GFreePtr = std::unique_ptr<T, GFreeDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GHashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;

// Receives the GError a GLib call may set through its last argument.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      if (error_) g_error_free(error_);
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  ~GErrorPtr() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  std::string text() const { return error_ ? error_->message : "Unknown error"; }

 private:
  GError* error_ = nullptr;
};

// A random identifier for saved records and tasks (RFC 4122 version 4 text).
inline std::string newUuid() {
  return GFreePtr<gchar>(g_uuid_string_random()).get();
}

}  // namespace prellix
