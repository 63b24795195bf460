// A backup file of any content, imported into an empty data folder: the
// import either refuses it or merges it, and what it merged survives a round
// trip (its export imported into another empty folder exports the same) and a
// second import of the same file changes nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "async/errors.h"
#include "async/main_context.h"
#include "async/task.h"
#include "scratch_folder.h"
#include "services/secret_store.h"
#include "services/storage_service.h"
#include "support/memory_secret_store.h"

namespace {

using namespace prellix;
using Json = nlohmann::ordered_json;

void check(bool holds) {
  if (!holds) std::abort();
}

// The task's result, or the error it ended with, on the main loop.
template <class T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
};

Outcome<std::string> run(Task<std::string> task) {
  auto outcome = std::make_shared<Outcome<std::string>>();
  spawn(
      [](Task<std::string> t, std::shared_ptr<Outcome<std::string>> o) -> Task<void> {
        o->value = co_await std::move(t);
        o->done = true;
      }(std::move(task), outcome),
      [outcome](std::exception_ptr e) {
        outcome->error = e;
        outcome->done = true;
      });
  check(runMainLoopUntil([&] { return outcome->done; }, 60000));
  return std::move(*outcome);
}

Task<std::string> importing(StorageService storage, std::string text) {
  auto import = storage.importData(std::move(text));
  co_await std::move(import);
  co_return std::string();
}

// Two data folders used again by every input (the service keeps one lock
// per folder for the life of the process), emptied before each.
struct Folder {
  std::string home;
  std::shared_ptr<test::MemorySecretStore> secrets;
  std::optional<StorageService> storage;

  explicit Folder(const std::string& root) : home(root) {}
  StorageService& fresh() {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    secrets = std::make_shared<test::MemorySecretStore>();
    storage.emplace(secrets, home);
    return *storage;
  }
};

Folder& folder(int which) {
  static const std::string root = scratchFolder("backup");
  static Folder folders[] = {Folder(root + "/a"), Folder(root + "/b")};
  return folders[which];
}

// The export without its time of writing.
Json exported(StorageService& storage) {
  auto outcome = run(storage.exportData());
  check(!outcome.error);
  Json backup = Json::parse(*outcome.value);
  backup.erase("timestamp");
  return backup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  StorageService& first = folder(0).fresh();
  auto imported = run(importing(first, text));
  if (imported.error) {
    try {
      std::rethrow_exception(imported.error);
    } catch (const GeneralError&) {
      // A refusal names what is wrong with the file.
    } catch (const std::exception&) {
      // Whatever else an import may fail with, it must not crash.
    }
    return 0;
  }
  const Json once = exported(first);

  auto again = run(importing(first, text));
  check(!again.error);
  check(exported(first) == once);

  StorageService& second = folder(1).fresh();
  auto roundTrip = run(importing(second, once.dump()));
  check(!roundTrip.error);
  check(exported(second) == once);
  return 0;
}
