/*
 * Gives each native plug-in a registrar named after its interface's kName and lets it publish
 * through that. The order of the calls counts: the registry destroys plug-ins in reverse order of
 * publication.
 */
#include "plugin_registration.h"

#include <memory>
#include <vector>

#include "plugins/native_plugins.h"

namespace {

using prellix::host::PluginRegistrar;
using prellix::host::PluginRegistry;

// Keeps the registrars until every plug-in is registered, then releases them
// last obtained first, also when a registration throws.
class HeldRegistrars {
 public:
  explicit HeldRegistrars(PluginRegistry& registry) : registry_(registry) {}
  HeldRegistrars(const HeldRegistrars&) = delete;
  HeldRegistrars& operator=(const HeldRegistrars&) = delete;
  // Popped one by one because a vector's own destructor does not promise an order.
  ~HeldRegistrars() {
    while (!held_.empty()) held_.pop_back();
  }

  // The reference survives later calls: when held_ grows, it moves the shared pointers, not the
  // registrars.
  PluginRegistrar& obtain(std::string_view name) {
    held_.push_back(registry_.registrarForPlugin(std::string(name)));
    return *held_.back();
  }

 private:
  PluginRegistry& registry_;
  std::vector<std::shared_ptr<PluginRegistrar>> held_;
};

}  // namespace

void registerPlugins(PluginRegistry& registry) {
  using namespace prellix::host;
  HeldRegistrars registrars(registry);
  registerScreenInfoPlugin(registrars.obtain(ScreenInfo::kName));
  registerPdfViewerPlugin(registrars.obtain(PdfViewer::kName));
  registerLinkOpenerPlugin(registrars.obtain(LinkOpener::kName));
  registerWindowManagerPlugin(registrars.obtain(WindowManager::kName));
}
