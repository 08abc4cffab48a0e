/*
 * Tests the progress reporters through a subclass whose millisecond clock the test sets by hand,
 * so elapsed time is exact and repeatable. Most tests install a handler that records each
 * percentage it receives, feed values through ProgressExecute, and check which calls produce a
 * report. The cases cover throttling by change and by elapsed time, rounding within a start/stop
 * range, a zero maximum and NaN, a time limit across tick wrap-around, and the cancelling and
 * cost-passing variants.
 */
#include "foundation/kvnet_progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kvnet {
namespace {

// A progress object of the given kind whose millisecond clock the test sets.
template <class Base>
class TManualClock : public Base {
 public:
  // Read by the overridden TickCount; tests move time forward by adding to it.
  std::uint32_t now = 1000;

 protected:
  // Replaces the base's clock so that elapsed time depends only on now.
  std::uint32_t TickCount() const override { return now; }
};

TEST(Progress, ReportsOnlyChangesOrEveryTwoSeconds) {
  TManualClock<TProgress> p;
  std::vector<int> reports;
  p.OnProgress = [&](TProgress&, int percent) { reports.push_back(percent); };
  for (const double v : {0.0, 0.1, 0.2, 0.3, 0.4})
    p.ProgressExecute(v);
  // After the first report, 0.1 to 0.4 of the default range all round to the same 0 and no time
  // has passed, so none of them is reported.
  EXPECT_EQ(reports, (std::vector<int>{0}));
  p.now += 2000;  // exactly 2000 ms: not yet
  p.ProgressExecute(0.4);
  EXPECT_EQ(reports.size(), 1u);
  p.now += 1;
  p.ProgressExecute(0.4);
  // One millisecond past the 2000 ms interval, the unchanged 0 is reported again.
  EXPECT_EQ(reports, (std::vector<int>{0, 0}));
  p.ProgressExecute(1.0);
  p.ProgressExecute(1.2);
  // 1.2 rounds to 1 like 1.0 did, so only 1.0 adds a report.
  EXPECT_EQ(reports, (std::vector<int>{0, 0, 1}));
  p.ProgressExecuteZero();  // always reported
  EXPECT_EQ(reports.back(), 0);
  EXPECT_EQ(reports.size(), 4u);
}

TEST(Progress, PercentagesRoundHalfToEvenWithinTheRange) {
  TManualClock<TProgress> p;
  std::vector<int> reports;
  p.OnProgress = [&](TProgress&, int percent) { reports.push_back(percent); };
  p.SetProgressMaxValue(1000);
  p.SetProgressStart(20);
  p.SetProgressStop(40);
  for (const double v : {25.0, 75.0, 125.0, 500.0, 1000.0})
    p.ProgressExecute(v);
  // 20 + v * 20 / 1000: 20.5 -> 20, 21.5 -> 22, 22.5 -> 22, 30, 40
  EXPECT_EQ(reports, (std::vector<int>{20, 22, 30, 40}));
}

TEST(Progress, PercentageMultipliesByTheSpanBeforeDividingByTheMaximum) {
  // 545 * 100 / 1000 is exactly 54.5 and rounds to 54; 545 / 1000 * 100 gives 54.50000000000001.
  // Likewise 575 gives exactly 57.5 (58) where the other order gives 57.49999999999999.
  TManualClock<TProgressCancel> p;
  std::vector<int> reports;
  // The cancelling variant's handler also takes a cancel flag, which this test leaves alone.
  p.OnProgress = [&](TProgress&, int percent, bool&) { reports.push_back(percent); };
  p.SetProgressMaxValue(1000);
  for (const double v : {545.0, 575.0})
    p.ProgressExecute(v);
  EXPECT_EQ(reports, (std::vector<int>{54, 58}));
}

TEST(Progress, ZeroMaximumAndNaNDoNotDivideOrOverflow) {
  TManualClock<TProgress> p;
  std::vector<int> reports;
  p.OnProgress = [&](TProgress&, int percent) { reports.push_back(percent); };
  p.SetProgressMaxValue(0);
  p.SetProgressStart(10);
  p.ProgressExecute(5);
  p.SetProgressMaxValue(100);
  p.ProgressExecute(std::numeric_limits<double>::quiet_NaN());
  p.ProgressExecute(1e300);
  // With a zero maximum the percentage is ProgressStart, 10; the NaN and 1e300 calls together add
  // only one report, the int maximum.
  EXPECT_EQ(reports, (std::vector<int>{10, std::numeric_limits<int>::max()}));
}

TEST(Progress, TimeLimitDrivesThePercentageAndSurvivesTickWrap) {
  TManualClock<TProgress> p;
  std::vector<int> reports;
  p.OnProgress = [&](TProgress&, int percent) { reports.push_back(percent); };
  // 500 ms before the unsigned counter wraps to zero.
  p.now = 0xFFFFFFFFu - 499;  // the tick counter wraps during the run
  p.SetTimelimit(1000);
  p.now += 250;
  p.ProgressExecute(10);  // max(0.25, 0.10)
  EXPECT_FALSE(p.TimeHasPassed());
  p.now += 500;           // wrapped past zero: 750 ms elapsed
  p.ProgressExecute(90);  // max(0.75, 0.90)
  EXPECT_FALSE(p.TimeHasPassed());
  p.now += 251;
  // 1001 ms is past the 1000 ms limit, so the report is 100 although the value is 0.
  p.ProgressExecute(0);
  EXPECT_TRUE(p.TimeHasPassed());
  EXPECT_EQ(reports, (std::vector<int>{25, 90, 100}));
}

TEST(Progress, WithoutAHandlerOnlyTheClockOfATimeLimitMoves) {
  TManualClock<TProgress> p;
  p.ProgressExecute(50);
  EXPECT_EQ(p.Time(), 0u);
  p.SetTimelimit(10);
  p.now += 11;
  p.ProgressExecute(50);
  // With a time limit set, ProgressExecute reads the clock even with no handler, so Time() holds
  // the latest tick.
  EXPECT_EQ(p.Time(), p.now);
  EXPECT_TRUE(p.TimeHasPassed());
}

TEST(ProgressCancel, HandlerCancelsAndValuesAreCappedAtTheMaximum) {
  TManualClock<TProgressCancel> p;
  std::vector<int> reports;
  p.OnProgress = [&](TProgress&, int percent, bool& cancel) {
    reports.push_back(percent);
    // 150 is capped at the maximum and reported as 100, which sets the cancel flag.
    cancel = percent >= 50;
  };
  EXPECT_TRUE(p.EventAssigned());
  p.ProgressExecute(10);
  EXPECT_FALSE(p.Cancelled());
  p.ProgressExecute(150);
  EXPECT_TRUE(p.Cancelled());
  EXPECT_EQ(reports, (std::vector<int>{10, 100}));
  // Clearing the flag lets the same object be used again.
  p.ResetCancelled();
  EXPECT_FALSE(p.Cancelled());
}

TEST(ProgressCostCancel, PassesTheCostAndHandlesAZeroMaximum) {
  TManualClock<TProgressCostCancel> p;
  std::vector<std::pair<int, float>> reports;
  p.OnProgress = [&](TProgress&, int percent, float cost, bool&) {
    reports.emplace_back(percent, cost);
  };
  p.SetProgressStart(5);
  p.ProgressExecuteZero(1.5f);  // reports ProgressStart
  p.SetProgressMaxValue(0);
  p.ProgressExecute(3, 2.5f);  // no time limit: 0
  p.SetTimelimit(1000);
  p.now += 500;
  // 5 + (100 - 5) * 500 / 1000 = 52.5, which rounds half to even to 52.
  p.ProgressExecute(3, 3.5f);  // 95 * 0.5 + 5
  p.SetProgressMaxValue(100);
  // 5 + 80 * 95 / 100 = 81.
  p.ProgressExecute(80, 4.5f);
  using TReport = std::pair<int, float>;
  EXPECT_EQ(reports, (std::vector<TReport>{{5, 1.5f}, {0, 2.5f}, {52, 3.5f}, {81, 4.5f}}));
}

}  // namespace
}  // namespace kvnet
