#include "ssh/in_flight_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace prellix {
namespace {

using Clock = InFlightWindow::Clock;
constexpr std::size_t kMiB = 1u << 20;

// A link of a given round trip and bandwidth, answering a stream that keeps
// the window's bytes in flight: a round of W bytes takes a round trip, or
// longer when the bandwidth cannot carry W in one. The first round's replies
// answer requests that all went out together and arrive in a burst at the
// line's own speed, as they do through a real link.
std::size_t windowAfter(InFlightWindow& window, double rttSeconds, double bytesPerSecond, int rounds) {
  constexpr double kLineBytesPerSecond = 2e9;
  constexpr int kRepliesPerRound = 64;
  const auto roundTrip =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rttSeconds));
  window.roundTrip(roundTrip);
  Clock::time_point now{};
  for (int round = 0; round < rounds; ++round) {
    const double bytes = double(window.bytes());
    const double seconds =
        round == 0 ? bytes / kLineBytesPerSecond : std::max(rttSeconds, bytes / bytesPerSecond);
    const std::size_t reply = window.bytes() / kRepliesPerRound;
    for (int i = 0; i < kRepliesPerRound; ++i) {
      now += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(seconds / kRepliesPerRound));
      window.answered(reply, roundTrip, now);
    }
  }
  return window.bytes();
}

TEST(InFlightWindow, GrowsToTheLinksBandwidthDelayProductWithinTheCap) {
  struct Case {
    const char* name;
    double rttSeconds;
    double bytesPerSecond;
    std::size_t atLeast;
    std::size_t atMost;
  };
  const Case cases[] = {
      // 20 MB in flight per round trip: the burst of the first round must not
      // pass for the link's rate and stop the growth early.
      {"far and fast", 0.100, 200e6, 32 * kMiB, 32 * kMiB},
      {"far and slow", 0.100, 30e6, 4 * kMiB, 16 * kMiB},
      // Nearby, more in flight than the link carries in a few round trips
      // only waits in the server's buffers.
      {"near and fast", 0.0005, 1e9, kMiB / 2, 2 * kMiB},
      {"loopback", 0.0002, 400e6, InFlightWindow::kNearbyBytes, InFlightWindow::kNearbyBytes},
  };
  for (const auto& c : cases) {
    InFlightWindow window(InFlightWindow::kInitialBytes, InFlightWindow::kCapBytes);
    const std::size_t reached = windowAfter(window, c.rttSeconds, c.bytesPerSecond, 12);
    EXPECT_GE(reached, c.atLeast) << c.name;
    EXPECT_LE(reached, c.atMost) << c.name;
  }
}

TEST(InFlightWindow, TheNextStreamOfALinkStartsWhereTheLastLeftOff) {
  std::size_t learned = 0;
  InFlightWindow first(learned);
  EXPECT_EQ(first.bytes(), InFlightWindow::kInitialBytes);
  windowAfter(first, 0.100, 200e6, 12);
  EXPECT_EQ(learned, InFlightWindow::kCapBytes);

  InFlightWindow next(learned);
  EXPECT_EQ(next.bytes(), InFlightWindow::kCapBytes);
  // A stream that finds less does not take back what the link showed.
  windowAfter(next, 0.100, 1e6, 4);
  EXPECT_EQ(learned, InFlightWindow::kCapBytes);
}

TEST(InFlightWindow, TheFirstRoundTripSeenSetsWhereAStreamStarts) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::size_t learned;
    Clock::duration roundTrip;
    std::size_t expected;
  };
  const Case cases[] = {
      {"nearby, new link", 0, microseconds(200), InFlightWindow::kNearbyBytes},
      // A window learned while the machine was loaded does not flood the
      // server's buffers once the link shows itself near again.
      {"nearby, wide window learned before", InFlightWindow::kCapBytes, microseconds(200),
       InFlightWindow::kNearbyBytes},
      {"far, new link", 0, milliseconds(20), InFlightWindow::kInitialBytes},
      {"far, wide window learned before", InFlightWindow::kCapBytes, milliseconds(100),
       InFlightWindow::kCapBytes},
  };
  for (const auto& c : cases) {
    std::size_t learned = c.learned;
    InFlightWindow window(learned);
    window.roundTrip(c.roundTrip);
    EXPECT_EQ(window.bytes(), c.expected) << c.name;
    EXPECT_EQ(learned, c.learned) << c.name;
  }
}

}  // namespace
}  // namespace prellix
