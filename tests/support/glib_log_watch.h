#pragma once

#include <string>
#include <vector>

namespace prellix::test {

// Collects the GLib warnings and criticals logged while it lives (GTK and
// Pango report text that is not UTF-8 this way and carry on), and plain
// messages too when asked. Every message still reaches the default writer.
// One watch at a time.
class GLibLogWatch {
 public:
  explicit GLibLogWatch(bool withMessages = false);
  ~GLibLogWatch();
  GLibLogWatch(const GLibLogWatch&) = delete;
  GLibLogWatch& operator=(const GLibLogWatch&) = delete;

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace prellix::test
