#pragma once

#include <memory>
#include <string>
#include <vector>

namespace prellix::host {

// Where the application library and its assets are, and what its entry point
// is given. Shared between the runner and the view that starts the library.
class HostProject {
 public:
  // The library at <executable dir>/lib/libsftp_prellix_app.so and the assets
  // below <executable dir>/assets, so the built tree can be moved as a whole.
  static std::shared_ptr<HostProject> createDefault();

  HostProject(std::string libraryPath, std::string assetsRoot);

  const std::string& libraryPath() const { return libraryPath_; }
  const std::string& assetsRoot() const { return assetsRoot_; }

  const std::vector<std::string>& entrypointArguments() const { return entrypointArguments_; }
  void setEntrypointArguments(std::vector<std::string> arguments) {
    entrypointArguments_ = std::move(arguments);
  }

 private:
  std::string libraryPath_;
  std::string assetsRoot_;
  std::vector<std::string> entrypointArguments_;
};

}  // namespace prellix::host
