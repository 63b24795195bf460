#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include <optional>

#include "async/glib_handles.h"

namespace prellix {

// The desktop's light/dark preference, followed live. The freedesktop
// settings portal ("color-scheme" of "org.freedesktop.appearance") decides
// while it answers with a preference; otherwise GTK's own settings do
// (gtk-application-prefer-dark-theme, or a theme name ending in "-dark").
class SystemAppearance {
 public:
  SystemAppearance();
  ~SystemAppearance();
  SystemAppearance(const SystemAppearance&) = delete;
  SystemAppearance& operator=(const SystemAppearance&) = delete;

  bool prefersDark() const { return prefersDark_; }
  // The portal's last answer: 0 no preference, 1 dark, 2 light; none while
  // no portal answers.
  std::optional<unsigned> portalColorScheme() const { return portalScheme_; }

  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  static void portalAppeared(GDBusConnection* bus, const char* name, const char* owner, gpointer self);
  static void portalVanished(GDBusConnection* bus, const char* name, gpointer self);
  static void portalAnswered(GObject* bus, GAsyncResult* result, gpointer self);
  static void portalSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer self);
  void readPortal();
  void dropPortal();
  void setPortalScheme(GVariant* value);
  bool gtkPrefersDark() const;
  void update();

  GtkSettings* settings_;
  gulong settingsHandlers_[2] = {0, 0};
  guint watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GObjectPtr<GCancellable> cancellable_;
  std::optional<unsigned> portalScheme_;
  bool prefersDark_ = false;
  sigc::signal<void()> changed_;
};

}  // namespace prellix
