/*
 * Turns a progress value into a whole percentage between FProgressStart and FProgressStop and
 * reports it through OnProgress. The percentage is either the value's share of FMaxValue or, when
 * a time limit is set, the larger of that share and the elapsed share of the limit. Reports are
 * throttled to changes of the percentage or a pause of more than two seconds. Without a handler
 * only the clock is kept current. The cancel variants also pass FCancelled, and the cost variant
 * passes the caller's cost.
 */
#include "foundation/kvnet_progress.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace kvnet {

namespace {

constexpr std::uint32_t kReportInterval = 2000;  // milliseconds between unchanged reports

// NaN becomes 0 and values beyond the int range are clamped; in the default rounding mode halves
// go to the even neighbour, so 2.5 gives 2.
int RoundToInt(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::nearbyint(std::clamp<double>(value, INT_MIN, INT_MAX)));
}

}  // namespace

// ---- TProgress

std::uint32_t TProgress::TickCount() const {
  // Milliseconds cut to 32 bits wrap after about 49.7 days; only differences of ticks are used.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A limit of 0 turns time-based progress off; setting any limit restarts the clock.
void TProgress::SetTimelimit(std::uint32_t value) {
  FTimelimit = value;
  FStarttime = TickCount();
}

bool TProgress::EventAssigned() const {
  return static_cast<bool>(OnProgress);
}

bool TProgress::TimeHasPassed() const {
  // Unsigned differences stay right when the tick counter wraps.
  return FTimelimit != 0 && Ftime - FStarttime > FTimelimit;
}

// With start 0, stop 100 and max 200, value 50 gives 50 * 100 / 200 = 25; with a 1000 ms limit and
// 600 ms elapsed the same value gives max(0.6, 0.25) * 100 = 60.
int TProgress::Percentage(double value) const {
  const double span = FProgressStop - FProgressStart;
  if (FTimelimit == 0) {
    // Multiplied before divided: the order decides the rounding of exact halves.
    const double part = FMaxValue != 0 ? value * span / FMaxValue : 0.0;
    return RoundToInt(FProgressStart + (std::isnan(part) ? 0.0 : part));
  }
  const double done = FMaxValue != 0 ? value / FMaxValue : 0.0;
  const double elapsed = static_cast<double>(Ftime - FStarttime) / FTimelimit;
  const double f = std::isnan(done) ? elapsed : std::max(elapsed, done);
  return RoundToInt(f * span + FProgressStart);
}

void TProgress::Throttled(int percentage, const std::function<void(int)>& report) {
  // Reports when the percentage changed or when more than kReportInterval ms have passed since the
  // last report.
  if (percentage != Fprogress_previous || Ftime - Ftime_previous > kReportInterval) {
    Remember(percentage);
    report(percentage);
  }
}

void TProgress::Remember(int percentage) {
  Fprogress_previous = percentage;
  Ftime_previous = Ftime;
}

void TProgress::ProgressExecute(double value) {
  if (!EventAssigned()) {
    // Keeps Ftime current so that TimeHasPassed still works when no handler is set.
    if (FTimelimit != 0) Ftime = TickCount();
    return;
  }
  Ftime = TickCount();
  Throttled(Percentage(value), [this](int p) { OnProgress(*this, p); });
}

void TProgress::ProgressExecuteZero() {
  if (!EventAssigned()) return;
  Ftime = TickCount();
  // Reports 0 whatever came before; a repeat of 0 within two seconds is then suppressed.
  Remember(0);
  OnProgress(*this, 0);
}

// ---- TProgressCancel

bool TProgressCancel::EventAssigned() const {
  return static_cast<bool>(OnProgress);
}

void TProgressCancel::ProgressExecute(double value) {
  // Values above the maximum are clamped, so the value share never passes FProgressStop.
  value = std::min(value, FMaxValue);
  if (!EventAssigned()) {
    if (FTimelimit != 0) Ftime = TickCount();
    return;
  }
  Ftime = TickCount();
  Throttled(Percentage(value), [this](int p) { OnProgress(*this, p, FCancelled); });
}

void TProgressCancel::ProgressExecuteZero() {
  if (!EventAssigned()) return;
  Ftime = TickCount();
  Remember(0);
  OnProgress(*this, 0, FCancelled);
}

// ---- TProgressCostCancel

bool TProgressCostCancel::EventAssigned() const {
  return static_cast<bool>(OnProgress);
}

void TProgressCostCancel::ProgressExecute(double value, float cost) {
  value = std::min(value, FMaxValue);
  if (!EventAssigned()) {
    if (FTimelimit != 0) Ftime = TickCount();
    return;
  }
  Ftime = TickCount();
  int percentage;
  // A zero maximum gives 0 without a time limit and the elapsed share alone with one: a 1000 ms
  // limit, 250 ms elapsed, start 0 and stop 100 give 25.
  if (FMaxValue == 0 && FTimelimit == 0) {
    percentage = 0;
  } else if (FMaxValue == 0) {
    percentage = RoundToInt(static_cast<double>(FProgressStop - FProgressStart) *
                                (Ftime - FStarttime) / FTimelimit +
                            FProgressStart);
  } else {
    percentage = Percentage(value);
  }
  Throttled(percentage, [this, cost](int p) { OnProgress(*this, p, cost, FCancelled); });
}

void TProgressCostCancel::ProgressExecuteZero(float cost) {
  if (!EventAssigned()) return;
  Ftime = TickCount();
  // Unlike the other variants, this one reports the start of the range rather than 0.
  Remember(FProgressStart);
  OnProgress(*this, FProgressStart, cost, FCancelled);
}

}  // namespace kvnet
