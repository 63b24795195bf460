/*
 * Works out whether the desktop asks for a dark look and signals when the answer changes. The
 * settings portal on the session bus is consulted first, with GTK's own settings as the fallback.
 * Portal replies, portal signals and GTK notifications lead to update(), which weighs both
 * sources. The callbacks hold a raw pointer to the object, so the destructor has to cancel or
 * disconnect them.
 */
#include "app/system_appearance.h"

#include <string>

namespace prellix {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";
// A portal that does not answer in time counts as absent.
constexpr int kPortalTimeoutMs = 2000;

}  // namespace

SystemAppearance::SystemAppearance()
    : settings_(gtk_settings_get_default()), cancellable_(g_cancellable_new()) {
  auto onSetting = G_CALLBACK(
      +[](GObject*, GParamSpec*, gpointer self) { static_cast<SystemAppearance*>(self)->update(); });
  settingsHandlers_[0] =
      g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", onSetting, this);
  settingsHandlers_[1] = g_signal_connect(settings_, "notify::gtk-theme-name", onSetting, this);
  // Watched without auto-start: a desktop without a portal must not get one
  // started for us, and one that appears later is picked up.
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, portalAppeared,
                            portalVanished, this, nullptr);
  // A first answer from GTK alone; the portal reports later through the main loop and may still
  // change it, with a signal.
  prefersDark_ = gtkPrefersDark();
}

SystemAppearance::~SystemAppearance() {
  // A Read still under way then ends with the cancelled error, which portalAnswered() checks
  // before it touches the object.
  g_cancellable_cancel(cancellable_.get());
  g_bus_unwatch_name(watch_);
  dropPortal();
  for (gulong handler : settingsHandlers_) g_signal_handler_disconnect(settings_, handler);
}

void SystemAppearance::portalAppeared(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<SystemAppearance*>(data);
  // Releases any earlier subscription and bus reference before the fields are overwritten.
  self->dropPortal();
  self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // Matching on the owner and on the appearance namespace as first argument keeps other senders
  // and settings out.
  self->subscription_ = g_dbus_connection_signal_subscribe(bus, owner, kSettingsInterface, "SettingChanged",
                                                           kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           portalSettingChanged, self, nullptr);
  // Read after subscribing, so a change between the two steps arrives as a signal instead of being
  // missed.
  self->readPortal();
}

void SystemAppearance::portalVanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<SystemAppearance*>(data);
  self->dropPortal();
  // Forgetting the portal's value makes update() fall back to GTK's settings.
  self->portalScheme_.reset();
  self->update();
}

void SystemAppearance::readPortal() {
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, cancellable_.get(),
                         portalAnswered, this);
}

void SystemAppearance::portalAnswered(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // After cancellation the object may be gone: touch nothing.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<SystemAppearance*>(data);
  // A timeout, a missing portal or a reply of the wrong type all end here and count as no
  // preference.
  if (!reply) {
    self->portalScheme_.reset();
  } else {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    self->setPortalScheme(value);
  }
  self->update();
}

void SystemAppearance::portalSettingChanged(GDBusConnection*, const char*, const char*, const char*,
                                            const char*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SystemAppearance*>(data);
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  // "&s" borrows the key from parameters, so it must not be freed; "v" hands over a new reference,
  // which the autoptr releases.
  g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
  if (g_strcmp0(key, kColorScheme) != 0) return;
  self->setPortalScheme(value);
  self->update();
}

void SystemAppearance::setPortalScheme(GVariant* value) {
  // Older portals wrap the value in one more variant.
  g_autoptr(GVariant) inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    // The inner value has its own reference, so the wrapper can be released before moving on. A
    // number wrapped twice takes two rounds.
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // A value of any other type counts as no answer.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    portalScheme_ = g_variant_get_uint32(inner);
  } else {
    portalScheme_.reset();
  }
}

void SystemAppearance::dropPortal() {
  // Unsubscribing needs the connection, so bus_ is released last. With no portal attached the zero
  // id is skipped and clearing a null pointer does nothing.
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
  g_clear_object(&bus_);
}

bool SystemAppearance::gtkPrefersDark() const {
  gboolean preferDark = FALSE;
  g_autofree char* themeName = nullptr;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName,
               nullptr);
  if (preferDark) return true;
  if (!themeName) return false;
  g_autofree char* lower = g_ascii_strdown(themeName, -1);
  // Lower-casing first lets "Adwaita-dark" and "Adwaita-Dark" match alike.
  return g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
}

// A portal value of 1 means dark and any other non-zero value light, both overriding GTK: with a
// value of 2, even a theme named "Adwaita-dark" gives light.
void SystemAppearance::update() {
  // "No preference" from the portal leaves the choice to GTK's settings.
  const bool dark = portalScheme_ && *portalScheme_ != 0 ? *portalScheme_ == 1 : gtkPrefersDark();
  if (dark == prefersDark_) return;
  // Stored before emitting, so the new preference is in place when listeners run.
  prefersDark_ = dark;
  changed_.emit();
}

}  // namespace prellix
