/*
 * Puts a settings object on the session bus and owns the portal's well-known name, so that code
 * under test can ask for the colour scheme and hear it change. The constructor registers the
 * object first and then pumps the main loop until the name is owned. Calls arrive in onMethodCall
 * through the same main loop, which must therefore run while a client waits for an answer. scheme_
 * is shared by the replies and the change signal, and reads_ counts the answered requests.
 */
#include "gui/fake_portal.h"

#include <gtest/gtest.h>

#include "support/main_loop.h"

namespace prellix::test {

namespace {

constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)xml";

}  // namespace

FakePortal::FakePortal(unsigned colorScheme) : scheme_(colorScheme) {
  g_autoptr(GError) error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    ADD_FAILURE() << "no session bus: " << error->message;
    return;
  }
  // The node is freed when the constructor returns; the connection keeps its own reference to the
  // interface description.
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  object_ =
      g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable, this, nullptr, &error);
  EXPECT_NE(object_, 0u) << (error ? error->message : "");
  // Owning a name is asynchronous: the callback that sets owned_ runs from the main loop, hence
  // the pumping below.
  name_ = g_bus_own_name_on_connection(
      bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) { static_cast<FakePortal*>(self)->owned_ = true; },
      nullptr, this, nullptr);
  pumpUntil([this] { return owned_; });
}

FakePortal::~FakePortal() {
  // An id of 0 means that step never succeeded, as after the early return without a bus, and is
  // skipped.
  if (name_) g_bus_unown_name(name_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_clear_object(&bus_);
}

void FakePortal::setColorScheme(unsigned colorScheme) {
  // Stored before the signal goes out, so a client that reads again on the signal gets the new
  // value.
  scheme_ = colorScheme;
  g_dbus_connection_emit_signal(
      bus_, nullptr, kPath, kInterface, "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(colorScheme)),
      nullptr);
}

void FakePortal::onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  const char* space = nullptr;
  const char* key = nullptr;
  // "&s" borrows the strings from parameters, so they must not be freed here.
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  // Only requests for the known setting count; the error path above returns before this.
  ++self->reads_;
  GVariant* value = g_variant_new_uint32(self->scheme_);
  // Read answers the way older portals do, with one more variant around it.
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  // With scheme 1, ReadOne answers a variant holding uint32 1, and Read a variant holding a
  // variant holding uint32 1.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

}  // namespace prellix::test
