#pragma once

#include <gio/gio.h>

namespace prellix::test {

// A stand-in for the desktop's settings portal on the session bus: owns
// org.freedesktop.portal.Desktop and answers "color-scheme" of
// "org.freedesktop.appearance" with the scheme it is given (0 no
// preference, 1 dark, 2 light), announcing changes like the real one.
class FakePortal {
 public:
  explicit FakePortal(unsigned colorScheme);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void setColorScheme(unsigned colorScheme);
  int reads() const { return reads_; }

 private:
  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  unsigned scheme_;
  int reads_ = 0;
};

}  // namespace prellix::test
