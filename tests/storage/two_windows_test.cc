// Two app processes saving into one data folder at the same time.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "models/data_folder.h"
#include "services/storage_service.h"

namespace prellix::test {
namespace {

// A missing file leaves the text empty, so parse() throws and the test fails instead of comparing
// nothing.
nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// Gathers ids without regard to order or repeats; an entry without an id throws from at().
std::set<std::string> idsIn(const nlohmann::json& list) {
  std::set<std::string> ids;
  for (const auto& entry : list) ids.insert(entry.at("id").get<std::string>());
  return ids;
}

struct Writer {
  GPid pid = 0;
  int input = -1;
};

Writer startWriter(const std::string& dataHome, const std::string& prefix, int count) {
  const std::string program = std::string(PRELLIX_STORAGE_WRITER);
  const std::string number = std::to_string(count);
  const char* argv[] = {program.c_str(), dataHome.c_str(), prefix.c_str(), number.c_str(), nullptr};
  Writer writer;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for waitpid() in finish() to collect. The
  // writer's standard input becomes a pipe whose write end lands in writer.input.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                nullptr, nullptr, &writer.pid, &writer.input, nullptr, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return writer;
}

// Blocks until the writer ends. Gives its exit code (0 once everything is saved, 1 or 2
// otherwise), or -1 when a signal killed it.
int finish(const Writer& writer) {
  int status = 0;
  ::waitpid(writer.pid, &status, 0);
  g_spawn_close_pid(writer.pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TwoWindows, SavingAtOnceLosesNothing) {
  char name[] = "/tmp/prellix-two-windows-XXXXXX";
  const std::string root = mkdtemp(name);
  const std::string dataHome = root + "/data";
  constexpr int kEach = 100;

  Writer first = startWriter(dataHome, "first", kEach);
  Writer second = startWriter(dataHome, "second", kEach);
  // Both are up and waiting; let them go together.
  for (const Writer* writer : {&first, &second}) {
    // Each writer blocks reading one byte before it touches storage, so process start-up time does
    // not keep their saves apart.
    ASSERT_EQ(::write(writer->input, "g", 1), 1);
    ::close(writer->input);
  }
  // Both writers must have exited before the files are read, or the comparison could catch a
  // half-finished run.
  EXPECT_EQ(finish(first), 0);
  EXPECT_EQ(finish(second), 0);

  const std::string folder = ensureDataFolder(dataHome);
  // Holds 200 names, first-0 to first-99 and second-0 to second-99. One set serves all three files
  // because saveAll() uses the same name for the server, the bookmark and the setting key.
  std::set<std::string> expected;
  for (const char* prefix : {"first", "second"})
    for (int i = 0; i < kEach; ++i) expected.insert(std::string(prefix) + "-" + std::to_string(i));
  EXPECT_EQ(idsIn(readJson(folder + "/" + StorageService::kConnectionsFile)), expected);
  EXPECT_EQ(idsIn(readJson(folder + "/" + StorageService::kBookmarksFile)), expected);
  const auto settings = readJson(folder + "/" + StorageService::kSettingsFile);
  std::set<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.insert(key);
  EXPECT_EQ(keys, expected);

  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace prellix::test
