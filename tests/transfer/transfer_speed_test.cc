#include "features/transfer/transfer_speed.h"

#include <gtest/gtest.h>

#include <vector>

namespace prellix {
namespace {

struct Report {
  double time;
  std::int64_t bytes;
  double progress;
};

struct SpeedCase {
  const char* name;
  std::vector<Report> reports;
  bool hasEstimate;
  double bytesPerSecond;
  std::optional<double> secondsLeft;
};

TEST(TransferSpeedMeter, EstimatesFromReportsOverTime) {
  const SpeedCase cases[] = {
      {"one report says nothing yet", {{10, 1000, 0.1}}, false, 0, std::nullopt},
      {"reports closer than half a second say nothing yet",
       {{10, 0, 0}, {10.2, 5000, 0.5}},
       false,
       0,
       std::nullopt},
      {"steady 1 MB/s, a quarter done of 4 MB", {{0, 0, 0}, {1, 1 << 20, 0.25}}, true, 1 << 20, 3.0},
      {"a stall slows the speed down", {{0, 0, 0}, {1, 1000, 0.1}, {2, 1000, 0.1}}, true, 500, 18.0},
      {"only the last three seconds count",
       {{0, 0, 0.0}, {1, 100, 0.01}, {2, 200, 0.02}, {3, 300, 0.03}, {4, 10300, 0.5}, {5, 10400, 0.52}},
       true,
       3400,
       9600.0 / 3400},
      {"nothing moved: a speed of zero and no time left",
       {{0, 500, 0.1}, {1, 500, 0.1}},
       true,
       0,
       std::nullopt},
      {"a restart (fewer bytes) drops the old reports",
       {{0, 0, 0}, {1, 5000, 0.5}, {2, 0, 0}},
       false,
       0,
       std::nullopt},
      {"done: no time left", {{0, 0, 0}, {1, 2000, 1.0}}, true, 2000, 0.0},
  };
  for (const auto& c : cases) {
    TransferSpeedMeter meter;
    for (const auto& report : c.reports) meter.sample("task", report.bytes, report.progress, report.time);
    const auto estimate = meter.estimate("task");
    ASSERT_EQ(estimate.has_value(), c.hasEstimate) << c.name;
    if (!estimate) continue;
    EXPECT_NEAR(estimate->bytesPerSecond, c.bytesPerSecond, 1e-6) << c.name;
    ASSERT_EQ(estimate->secondsLeft.has_value(), c.secondsLeft.has_value()) << c.name;
    if (c.secondsLeft) {
      EXPECT_NEAR(*estimate->secondsLeft, *c.secondsLeft, 1e-6) << c.name;
    }
  }
}

TEST(TransferSpeedMeter, TasksAreMeasuredApartAndForgotten) {
  TransferSpeedMeter meter;
  meter.sample("a", 0, 0, 0);
  meter.sample("b", 0, 0, 0);
  meter.sample("a", 1000, 0.5, 1);
  meter.sample("b", 4000, 0.5, 1);
  EXPECT_DOUBLE_EQ(meter.estimate("a")->bytesPerSecond, 1000);
  EXPECT_DOUBLE_EQ(meter.estimate("b")->bytesPerSecond, 4000);
  meter.forget("a");
  EXPECT_FALSE(meter.tracks("a"));
  EXPECT_FALSE(meter.estimate("a"));
}

TEST(TransferSpeedMeter, Texts) {
  const std::pair<double, const char*> durations[] = {{0, "0 s"},         {0.2, "1 s"},       {59, "59 s"},
                                                      {60, "1 min"},      {125, "2 min 5 s"}, {3600, "1 h"},
                                                      {7260, "2 h 1 min"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), text) << seconds;
  EXPECT_EQ(speedText({2.5 * 1048576, 12.0}), "2.5 MB/s · 12 s left");
  EXPECT_EQ(speedText({512, std::nullopt}), "512 B/s");
  EXPECT_EQ(speedText({0, std::nullopt}), "0 B/s");
}

}  // namespace
}  // namespace prellix
