#include "async/main_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

TEST(PostToMain, EveryThreadsPostsRunOnTheUiThreadInTheOrderEachWasPosted) {
  constexpr int kThreads = 6;
  constexpr int kPosts = 2000;
  const auto uiThread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int offThread = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        postToMain(
            [&, t, i] {
              if (std::this_thread::get_id() != uiThread) ++offThread;
              seen[t].push_back(i);
            },
            i % 2 ? PostPriority::normal : PostPriority::afterRedraw);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  pumpUntil([&] {
    for (const auto& s : seen)
      if (s.size() < kPosts) return false;
    return true;
  });
  EXPECT_EQ(offThread, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each priority keeps its own order.
    std::vector<int> normal, afterRedraw;
    for (const int i : seen[t]) (i % 2 ? normal : afterRedraw).push_back(i);
    EXPECT_TRUE(std::is_sorted(normal.begin(), normal.end())) << t;
    EXPECT_TRUE(std::is_sorted(afterRedraw.begin(), afterRedraw.end())) << t;
  }
}

TEST(PostToMain, ALongRunOfPostsLetsTheLoopsOtherSourcesIn) {
  // Two hundred posts of a millisecond each: a 2 ms timer must get turns
  // between them rather than wait for all of them.
  constexpr int kPosts = 200;
  int ran = 0;
  int ranAtFirstTick = -1;
  for (int i = 0; i < kPosts; ++i) {
    postToMain([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
  }
  std::pair<int*, int*> state{&ran, &ranAtFirstTick};
  const guint timer = g_timeout_add(
      2,
      [](gpointer data) -> gboolean {
        auto* counts = static_cast<std::pair<int*, int*>*>(data);
        if (*counts->second < 0) *counts->second = *counts->first;
        return G_SOURCE_CONTINUE;
      },
      &state);
  pumpUntil([&] { return ran == kPosts && ranAtFirstTick >= 0; });
  g_source_remove(timer);
  EXPECT_LT(ranAtFirstTick, kPosts / 2);
}

}  // namespace
}  // namespace prellix
