#pragma once

#include <memory>
#include <utility>

namespace prellix {

// An immutable value held behind a shared pointer, so that copying a state
// that carries it costs O(1) whatever its size. Equality checks identity first
// and compares contents only when the two pointers differ.
template <class T>
class Shared {
 public:
  Shared() : value_(std::make_shared<const T>()) {}
  Shared(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: implicit by design

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  bool sameAs(const Shared& other) const { return value_ == other.value_; }
  bool operator==(const Shared& other) const { return value_ == other.value_ || *value_ == *other.value_; }

 private:
  std::shared_ptr<const T> value_;
};

}  // namespace prellix
