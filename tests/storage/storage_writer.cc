// One app window's share of the two-window test: waits for a byte on its
// standard input, then saves COUNT servers, bookmarks and settings into the
// data folder below DATA_HOME, one change at a time, as a user would.
//   storage_writer DATA_HOME PREFIX COUNT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "async/main_context.h"
#include "async/task.h"
#include "services/secret_store.h"
#include "services/storage_service.h"

namespace prellix {
namespace {

// These servers carry no secrets; the keyring is not what is tested here.
class NoSecrets : public SecretStore {
 public:
  Task<SecretMap> loadAll() override { co_return SecretMap{}; }
  Task<void> store(SecretKey, std::string, std::string) override { co_return; }
  Task<void> remove(SecretKey) override { co_return; }
};

Task<void> saveAll(StorageService storage, std::string prefix, int count, bool* done) {
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    auto saving = storage.saveConnection(ServerConnection(name, name + ".example", 22, "u"));
    co_await std::move(saving);
    auto adding = storage.addBookmark(
        nlohmann::ordered_json{{"id", name}, {"serverId", name}, {"path", "/" + name}, {"host", "h"}});
    co_await std::move(adding);
    auto setting = storage.updateSetting(name, i);
    co_await std::move(setting);
  }
  *done = true;
}

}  // namespace
}  // namespace prellix

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_HOME PREFIX COUNT\n", argv[0]);
    return 2;
  }
  char go = 0;
  if (::read(0, &go, 1) != 1) return 2;
  bool done = false;
  bool failed = false;
  prellix::StorageService storage(std::make_shared<prellix::NoSecrets>(), argv[1]);
  prellix::spawn(prellix::saveAll(storage, argv[2], std::atoi(argv[3]), &done),
                 [&failed](std::exception_ptr) { failed = true; });
  prellix::runMainLoopUntil([&] { return done || failed; }, 600000);
  return done ? 0 : 1;
}
