/*
 * Reads barrier polylines from text, computes their bounding rectangles and tests whether a
 * segment crosses any barrier. ReadGeoBarrier parses the count line, then the point lines through
 * SplitFields and ParseNumber. It builds one TGeoBarrier and hands it to AddGeoBarrier only after
 * every line has parsed, so a failing file adds nothing. AddGeoBarrier fills the MBR, which
 * Intersection uses to skip barriers far from the segment before it tests each edge.
 */
#include "store/kvnet_geobarrier.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_textfile.h"

namespace kvnet {

namespace {

// Strips spaces, tabs and line ends from both ends; a string of blanks only becomes empty.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// The fields of a point line: separated by commas and blanks, double quotes group a field.
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  // quoted flips at each double quote, and the quotes themselves are dropped, so "1 2", 3 gives
  // the fields 1 2 and 3. A run of separators adds no empty field, but a bare pair of quotes does,
  // because it sets any.
  bool quoted = false;
  bool any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ',' || c == ' ' || c == '\t')) {
      if (any) fields.push_back(field);
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any) fields.push_back(field);
  return fields;
}

double ParseNumber(const std::string& text, std::int32_t lineNumber) {
  const std::string_view s = Trim(text);
  double value = 0;
  // The end check rejects trailing text such as 12abc, and isfinite rejects the inf and nan that
  // from_chars accepts.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(value)) {
    throw EInvalidParameter(
        Format("Barrier file: line %d: '%s' is not a number", lineNumber, std::string(s).c_str()));
  }
  return value;
}

}  // namespace

void TGeoBarrierList::ReadGeoBarrier(const std::string& filename) {
  TTextFileReader reader(filename, 1252);
  const std::string first(Trim(reader.ReadLine()));
  std::int64_t count = 0;
  // The count must fill the whole trimmed first line and fit in int32, because it is later printed
  // with %d; "3 points" and "-1" both raise.
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), count);
  if (first.empty() || ec != std::errc() || end != first.data() + first.size() || count < 0 ||
      count > std::numeric_limits<std::int32_t>::max()) {
    throw EInvalidParameter(
        Format("Barrier file: the number of points must be a whole number: '%s'", first.c_str()));
  }
  TGeoBarrier barrier;
  // Points are taken as the lines come: a count beyond the file's lines allocates nothing.
  for (std::int64_t i = 0; i < count; ++i) {
    const auto lineNumber = static_cast<std::int32_t>(i + 2);
    if (reader.Eof()) {
      throw EInvalidParameter(Format("Barrier file: %d points announced, the file ends at line %d",
                                     static_cast<std::int32_t>(count), lineNumber - 1));
    }
    const std::vector<std::string> fields = SplitFields(Trim(reader.ReadLine()));
    // Fields after the second are ignored.
    if (fields.size() < 2) {
      throw EInvalidParameter(Format("Barrier file: line %d needs x and y", lineNumber));
    }
    barrier.points.push_back(
        {ParseNumber(fields[0], lineNumber), ParseNumber(fields[1], lineNumber)});
  }
  AddGeoBarrier(barrier);
}

void TGeoBarrierList::AddGeoBarrier(const TGeoBarrier& geoBarrier) {
  TGeoBarrier barrier = geoBarrier;
  barrier.MBR = {};
  // An empty barrier keeps a zeroed MBR; Intersection skips such a barrier anyway, because it has
  // fewer than two points.
  if (!barrier.points.empty()) {
    barrier.MBR = {barrier.points[0].x, barrier.points[0].y, barrier.points[0].x,
                   barrier.points[0].y};
    for (const TFloatPoint& p : barrier.points) {
      barrier.MBR.xmin = std::min(barrier.MBR.xmin, p.x);
      barrier.MBR.ymin = std::min(barrier.MBR.ymin, p.y);
      barrier.MBR.xmax = std::max(barrier.MBR.xmax, p.x);
      barrier.MBR.ymax = std::max(barrier.MBR.ymax, p.y);
    }
  }
  Add(barrier);
}

bool TGeoBarrierList::Intersection(const TFloatPoint& a, const TFloatPoint& b) const {
  const TFloatRect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                       std::max(a.y, b.y)};
  for (const TGeoBarrier& barrier : *this) {
    if (barrier.points.size() < 2) continue;
    const TFloatRect& m = barrier.MBR;
    // A barrier whose MBR misses the segment's box cannot cross the segment, so none of its edges
    // is tested.
    if (m.xmin > box.xmax || m.xmax < box.xmin || m.ymin > box.ymax || m.ymax < box.ymin) continue;
    for (std::size_t k = 0; k + 1 < barrier.points.size(); ++k) {
      const TFloatPoint& p = barrier.points[k];
      const TFloatPoint& q = barrier.points[k + 1];
      // d is the cross product of the two directions. Zero means the lines are parallel or a
      // segment has zero length, and such an edge counts as not crossed.
      const double d = (b.x - a.x) * (q.y - p.y) - (b.y - a.y) * (q.x - p.x);
      if (d == 0) continue;
      // ua is the parameter of the meeting point along a-b and ub its parameter along p-q; both in
      // [0, 1], ends included, means the point lies on both segments. Example: a=(0,0), b=(2,0),
      // p=(1,-1), q=(1,1) gives d=4, ua=0.5, ub=0.5, a crossing.
      const double ua = ((a.y - p.y) * (q.x - p.x) - (a.x - p.x) * (q.y - p.y)) / d;
      const double ub = ((a.y - p.y) * (b.x - a.x) - (a.x - p.x) * (b.y - a.y)) / d;
      if (ua >= 0 && ua <= 1 && ub >= 0 && ub <= 1) return true;
    }
  }
  return false;
}

}  // namespace kvnet
