#pragma once

#include <functional>

namespace prellix {

// Drives libssh's non-blocking login steps against the login's time limit.
class LoginDriver {
 public:
  virtual ~LoginDriver() = default;
  // Repeats step until it returns something other than again, waiting for the
  // socket in between; throws when the time limit passes.
  virtual int repeat(const std::function<int()>& step, int again) = 0;
};

}  // namespace prellix
