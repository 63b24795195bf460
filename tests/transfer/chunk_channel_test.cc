// The hand-over between a copy's reading and writing sides: write-sized chunks
// out of whatever a reader delivers, at most a few of them waiting, and an
// end or an error that reaches the writer after the chunks sent before it.
#include "features/transfer/chunk_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/transfer/chunk_gatherer.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;
using test::runTask;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One row: the chunk size, the reads in the order they arrive, and the chunks expected from them.
struct GatherCase {
  const char* name;
  std::size_t size;
  std::vector<std::string> reads;
  std::vector<std::string> chunks;
};

// The row "remainder carried over" with size 4: "abcde" gives "abcd" and leaves "e"; "fghij" makes
// that "efghij", which gives "efgh"; "ij" comes out at the end.
TEST(ChunkGathererTest, EveryChunkIsFullButTheLast) {
  const GatherCase cases[] = {
      {"nothing read", 4, {}, {}},
      {"empty reads", 4, {"", ""}, {}},
      {"shorter than a chunk", 4, {"ab"}, {"ab"}},
      {"exactly a chunk", 4, {"abcd"}, {"abcd"}},
      {"small reads joined", 4, {"ab", "c", "defg", "h"}, {"abcd", "efgh"}},
      {"one read of several chunks", 3, {"abcdefgh"}, {"abc", "def", "gh"}},
      {"remainder carried over", 4, {"abcde", "fghij"}, {"abcd", "efgh", "ij"}},
  };
  for (const auto& c : cases) {
    ChunkGatherer gatherer(c.size);
    std::vector<std::string> chunks;
    for (const auto& read : c.reads) {
      // One read can complete several chunks, so full ones are taken until none is left.
      // take(false) holds back a short remainder; take(true), after the last read, hands it out.
      gatherer.add(bytesOf(read));
      while (auto chunk = gatherer.take(false)) chunks.push_back(textOf(*chunk));
    }
    while (auto chunk = gatherer.take(true)) chunks.push_back(textOf(*chunk));
    EXPECT_EQ(chunks, c.chunks) << c.name;
  }
}

// Pushes the texts in order, counting those the channel took.
Task<void> produce(std::shared_ptr<ChunkChannel> channel, std::vector<std::string> texts,
                   std::shared_ptr<int> pushed, std::shared_ptr<bool> refused) {
  for (const auto& text : texts) {
    // Suspends here while the channel is full, so the count of pushed texts shows how far the
    // reader got.
    const bool open = co_await channel->push(bytesOf(text));
    // A closed channel answers false: the text is not counted and the remaining ones are not
    // offered.
    if (!open) {
      *refused = true;
      co_return;
    }
    ++*pushed;
  }
}

// Pops until the end, collecting the chunks, or the error that ended them.
Task<void> consume(std::shared_ptr<ChunkChannel> channel, std::shared_ptr<std::vector<std::string>> got,
                   std::shared_ptr<std::string> error, std::shared_ptr<bool> ended) {
  // Both kinds of end set *ended; *error stays empty unless pop() threw.
  try {
    while (auto chunk = co_await channel->pop()) got->push_back(textOf(*chunk));
  } catch (const std::exception& e) {
    *error = e.what();
  }
  *ended = true;
}

TEST(ChunkChannelTest, AFullChannelHoldsTheReaderUntilTheWriterTakes) {
  // The counters are shared with the coroutine because "d" is still waiting to be pushed when this
  // test returns.
  auto channel = std::make_shared<ChunkChannel>(2);
  auto pushed = std::make_shared<int>(0);
  auto refused = std::make_shared<bool>(false);
  spawn(produce(channel, {"a", "b", "c", "d"}, pushed, refused));
  pumpUntil([&] { return *pushed == 2; });
  // The condition is never true, so the loop runs for its full time. A third push that wrongly
  // went through would show in the count below.
  runMainLoopUntil([] { return false; }, 50);
  EXPECT_EQ(*pushed, 2);

  auto first = runTask(channel->pop());
  ASSERT_TRUE(first);
  EXPECT_EQ(textOf(*first), "a");
  // Taking "a" frees one place, which "c" fills, and "d" waits: one taken plus two waiting makes
  // three pushed.
  pumpUntil([&] { return *pushed == 3; });
  runMainLoopUntil([] { return false; }, 50);
  EXPECT_EQ(*pushed, 3);
  EXPECT_FALSE(*refused);
}

TEST(ChunkChannelTest, TheWriterGetsEveryChunkInOrderThenTheEnd) {
  auto channel = std::make_shared<ChunkChannel>(2);
  auto got = std::make_shared<std::vector<std::string>>();
  auto error = std::make_shared<std::string>();
  auto ended = std::make_shared<bool>(false);
  // The writer waits before anything was read.
  spawn(consume(channel, got, error, ended));
  runMainLoopUntil([] { return false; }, 20);
  // An empty channel makes the writer wait; it does not count as the end.
  EXPECT_FALSE(*ended);

  auto pushed = std::make_shared<int>(0);
  auto refused = std::make_shared<bool>(false);
  spawn(produce(channel, {"a", "b", "c", "d", "e"}, pushed, refused));
  // Five pushes fit through two places only because the writer keeps taking.
  pumpUntil([&] { return *pushed == 5; });
  // Even with everything pushed, the writer goes on waiting until finish() is called.
  EXPECT_FALSE(*ended);
  channel->finish(nullptr);
  pumpUntil([&] { return *ended; });
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(*error, "");
}

TEST(ChunkChannelTest, TheReadersErrorComesAfterTheChunksReadBeforeIt) {
  // Four places take both chunks with no writer running, so the error is already set when the
  // writer starts.
  auto channel = std::make_shared<ChunkChannel>(4);
  EXPECT_TRUE(runTask(channel->push(bytesOf("a"))));
  EXPECT_TRUE(runTask(channel->push(bytesOf("b"))));
  channel->finish(std::make_exception_ptr(std::runtime_error("source refused")));
  auto got = std::make_shared<std::vector<std::string>>();
  auto error = std::make_shared<std::string>();
  auto ended = std::make_shared<bool>(false);
  spawn(consume(channel, got, error, ended));
  pumpUntil([&] { return *ended; });
  EXPECT_EQ(*got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*error, "source refused");
}

TEST(ChunkChannelTest, AStoppedWriterReleasesAWaitingReader) {
  auto channel = std::make_shared<ChunkChannel>(1);
  auto pushed = std::make_shared<int>(0);
  auto refused = std::make_shared<bool>(false);
  spawn(produce(channel, {"a", "b", "c"}, pushed, refused));
  // "a" fills the only place and "b" waits in push().
  pumpUntil([&] { return *pushed == 1; });
  EXPECT_FALSE(*refused);
  // Closing wakes the waiting push of "b" with false, so the count stays at 1 and "c" is never
  // offered.
  channel->close();
  pumpUntil([&] { return *refused; });
  EXPECT_EQ(*pushed, 1);
  // A push after the close is refused as well, instead of waiting for a place.
  EXPECT_FALSE(runTask(channel->push(bytesOf("late"))));
}

}  // namespace
}  // namespace prellix
