#pragma once

namespace prellix {

// Keeps the desktop from idling or suspending while enabled.
class KeepAwake {
 public:
  KeepAwake() = default;
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void setEnabled(bool enabled);
  bool enabled() const { return cookie_ != 0; }

 private:
  unsigned cookie_ = 0;
};

}  // namespace prellix
