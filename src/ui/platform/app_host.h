#pragma once

#include <string>
#include <string_view>

#include "host/host_api.h"

namespace prellix {

// The runner's host as the application library sees it: set once by the
// entry point, before anything else runs.
class AppHost {
 public:
  static void attach(host::Host& host);
  static void detach();
  // Null outside a runner, e.g. in widget tests.
  static host::Host* get();

  template <class P>
  static P* plugin() {
    return get() ? get()->plugin<P>() : nullptr;
  }

  // The file of an asset named like "assets/logo_sftp_prellix.png". Without a
  // host (widget tests), assets are looked up beside the running program.
  static std::string assetPath(std::string_view name);
};

}  // namespace prellix
