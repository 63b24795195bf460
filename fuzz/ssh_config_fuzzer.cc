// An SSH client configuration of any content, split into the main file and
// three more it may include (by relative names, wildcards and loops): resolving
// ends, fails only with the include limit, and agrees with the alias list on
// whether the includes can be read at all.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "scratch_folder.h"
#include "ssh/ssh_config.h"
#include "ssh/ssh_error.h"

namespace {

using namespace prellix;

void check(bool holds) {
  if (!holds) std::abort();
}

const std::string& scratchHome() {
  static const std::string home = [] {
    const std::string folder = scratchFolder("ssh-config");
    std::filesystem::create_directories(folder + "/.ssh");
    return folder;
  }();
  return home;
}

// Resolves alias; false when the includes were refused.
bool resolves(const SshConfig& config, const std::string& alias) {
  try {
    const SshHostSettings host = config.resolve(alias);
    check(host.port > 0 && host.port < 65536);
    for (const char c : host.hostName) check(!(c >= 'A' && c <= 'Z'));
    check(host.alias == alias);
    for (const auto& file : host.identityFiles) config.expandPath(file, host);
    parseJumpHosts(host.proxyJump);
    return true;
  } catch (const SshError& error) {
    check(std::string_view(error.what()).starts_with("Too many recursive configuration includes"));
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Only the files below the scratch folder may be read: an absolute or a
  // climbing Include could reach any file of this machine (a device that
  // never ends, a folder of thousands).
  if (text.find('/') != std::string::npos || text.find('~') != std::string::npos) return 0;
  const std::string ssh = scratchHome() + "/.ssh";
  // The main file, then a, b and c, separated by lines of "#---".
  const char* names[] = {"config", "a", "b", "c"};
  std::size_t start = 0;
  for (const char* name : names) {
    const std::size_t end = std::min(text.find("\n#---", start), text.size());
    std::ofstream(ssh + "/" + name, std::ios::binary | std::ios::trunc) << text.substr(start, end - start);
    start = std::min(end + 5, text.size());
  }
  const SshConfig config(ssh + "/config", scratchHome(), "me");
  bool listed = true;
  try {
    for (const std::string& alias : config.aliases()) check(resolves(config, alias));
  } catch (const SshError& error) {
    check(std::string_view(error.what()).starts_with("Too many recursive configuration includes"));
    listed = false;
  }
  check(resolves(config, "h") == listed);
  return 0;
}
