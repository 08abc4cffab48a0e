// The layout of the sample region: river, motorway, town, ring and main roads, estates, rural
// roads, villages and farm drives, as polylines in kilometres.
#include <algorithm>

#include "foundation/kvnet_exceptions.h"
#include "kvnet_demo_sample_region.h"

namespace kvnet::demo::region {

double LineLength(const TLine& line) {
  double s = 0;
  for (std::size_t i = 1; i < line.size(); ++i)
    s += Dist(line[i - 1], line[i]);
  return s;
}

// The point at arclength s, clamped to the line.
TXY PointAt(const TLine& line, double s) {
  for (std::size_t i = 1; i < line.size(); ++i) {
    const double d = Dist(line[i - 1], line[i]);
    if (s <= d && d > 0) return Lerp(line[i - 1], line[i], s / d);
    s -= d;
  }
  return line.back();
}

// The vertex nearest to arclength s.
std::size_t VertexAt(const TLine& line, double s) {
  double at = 0;
  std::size_t best = 0;
  double bestGap = std::abs(s);
  for (std::size_t i = 1; i < line.size(); ++i) {
    at += Dist(line[i - 1], line[i]);
    if (std::abs(at - s) < bestGap) {
      bestGap = std::abs(at - s);
      best = i;
    }
  }
  return best;
}

double ArcLengthTo(const TLine& line, std::size_t index) {
  double s = 0;
  for (std::size_t i = 1; i <= index && i < line.size(); ++i)
    s += Dist(line[i - 1], line[i]);
  return s;
}

TXY DirectionAt(const TLine& line, std::size_t i) {
  const std::size_t a = i == 0 ? 0 : i - 1;
  const std::size_t b = std::min(i + 1, line.size() - 1);
  return Unit(line[b] - line[a]);
}

// The part between arclengths s0 < s1, its ends interpolated.
TLine SubLine(const TLine& line, double s0, double s1) {
  TLine part{PointAt(line, s0)};
  double at = 0;
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    at += Dist(line[i - 1], line[i]);
    if (at > s0 && at < s1) part.push_back(line[i]);
  }
  part.push_back(PointAt(line, s1));
  return part;
}

// Parameters t on a-b and u on c-d of the crossing of two segments; false when they do not
// meet or are parallel.
bool Intersect(TXY a, TXY b, TXY c, TXY d, double& t, double& u) {
  const TXY r = b - a;
  const TXY s = d - c;
  const double den = Cross(r, s);
  if (den == 0) return false;
  t = Cross(c - a, s) / den;
  u = Cross(c - a, r) / den;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

double SegmentDistance(TXY p, TXY a, TXY b) {
  const TXY ab = b - a;
  const double len2 = Dot(ab, ab);
  const double t = len2 > 0 ? std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return Dist(p, a + ab * t);
}

// Samples a Catmull-Rom curve through the control points, about step apart.
TLine Smooth(const TLine& control, double step) {
  TLine line{control.front()};
  for (std::size_t i = 0; i + 1 < control.size(); ++i) {
    const TXY p0 = control[i == 0 ? 0 : i - 1];
    const TXY p1 = control[i];
    const TXY p2 = control[i + 1];
    const TXY p3 = control[std::min(i + 2, control.size() - 1)];
    const int n = std::max(1, static_cast<int>(std::ceil(Dist(p1, p2) / step)));
    for (int k = 1; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      const double t2 = t * t;
      const double t3 = t2 * t;
      const TXY p = (p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 +
                     (p1 * 3 - p0 - p2 * 3 + p3) * t3) *
                    0.5;
      line.push_back(k == n ? p2 : p);
    }
  }
  return line;
}

TLine Bezier(TXY a, TXY control, TXY b, int n) {
  TLine line;
  for (int k = 0; k <= n; ++k) {
    const double t = static_cast<double>(k) / n;
    line.push_back(k == 0 ? a : k == n ? b : Lerp(Lerp(a, control, t), Lerp(control, b, t), t));
  }
  return line;
}

// A road between a and b that wanders sideways, vertices about step apart.
TLine Wander(TXY a, TXY b, double amplitude, double step, TDraw& draw) {
  const double f1 = draw.Uniform(0.4, 1.4);
  const double f2 = draw.Uniform(1.8, 3.6);
  const double p1 = draw.Uniform(0, 2 * kPi);
  const double p2 = draw.Uniform(0, 2 * kPi);
  const TXY side = Left(Unit(b - a));
  const int n = std::max(2, static_cast<int>(std::ceil(Dist(a, b) / step)));
  TLine line;
  for (int k = 0; k <= n; ++k) {
    const double u = static_cast<double>(k) / n;
    const double off =
        amplitude * std::sin(kPi * u) *
        (0.65 * std::sin(2 * kPi * f1 * u + p1) + 0.35 * std::sin(2 * kPi * f2 * u + p2));
    line.push_back(k == 0 ? a : k == n ? b : Lerp(a, b, u) + side * off);
  }
  return line;
}

TRegion::TRegion() {
  Name("");
  MakeRiver();
  MakeMotorway();
  MakeTown();
  MakeRings();
  MakeRadials();
  MakeInterchanges();
  MakeRural();
  MakeVillages();
  MakeEstates();
  MakeDrives();
  CutAtRiver();
  NodeCrossings();
  BuildGraph();
  TrimStubs();
  KeepLargestPart();
  SplitLongLinks();
  MakeRoundabouts();
  ClearDeadEnds();
  AddFaults();
  NumberNodes();
  PlaceRouteTurn();
  PlaceLinks();
  PlaceSkipRoute();
  OrderRecords();
}

std::int32_t TRegion::Name(const std::string& name) {
  const auto [it, added] = FNameIndex.emplace(name, static_cast<std::int32_t>(FNames.size()));
  if (added) FNames.push_back(name);
  return it->second;
}

std::int32_t TRegion::AddRoad(TRoad road) {
  if (road.way == 0) road.way = 30000001 + static_cast<std::int32_t>(FRoads.size());
  FRoads.push_back(std::move(road));
  return static_cast<std::int32_t>(FRoads.size()) - 1;
}

double TRegion::TownRadius(TXY p) const {
  const double a = Angle(p - FCentre);
  return 2.45 + 0.25 * std::sin(3 * a + 0.4) + 0.15 * std::cos(5 * a);
}

double TRegion::RingRadius(int ring, double a) const {
  if (ring == 1) return 3.25 + 0.12 * std::sin(4 * a + 1.0) + 0.06 * std::sin(7 * a);
  if (ring == 2) return 5.7 + 0.25 * std::sin(3 * a + 2.0) + 0.12 * std::sin(5 * a + 0.7);
  return 4.45 + 0.18 * std::sin(2 * a + 0.3) + 0.1 * std::sin(6 * a + 1.3);
}

// ---- layout

void TRegion::MakeRiver() {
  for (double y = -0.3; y <= kHeight + 0.3; y += 0.08) {
    FRiver.push_back({17.25 + 1.15 * std::sin(y / 3.3 + 0.3) + 0.45 * std::sin(y / 1.2 + 1.0) +
                          0.12 * std::sin(y / 0.41 + 2.0),
                      y});
  }
  FRiverGrid.AddLine(FRiver, 0);
}

// A dual carriageway from the south edge to the north edge, east of the town: the northbound
// carriageway on the east side, each digitised in its direction of travel.
void TRegion::MakeMotorway() {
  for (double y = kMargin; y <= kHeight - kMargin + 1e-9; y += 0.1) {
    FMotorway.push_back({21.35 + 0.9 * std::sin((y - 18.87) / 6.5) - 0.03 * (y - 18.87) +
                             0.3 * std::sin(y / 11 + 1),
                         y});
  }
  FMotorwayGrid.AddLine(FMotorway, 0);
  TLine north;
  TLine south;
  for (std::size_t i = 0; i < FMotorway.size(); ++i) {
    const TXY right = Left(DirectionAt(FMotorway, i)) * -1.0;
    north.push_back(FMotorway[i] + right * 0.014);
    south.push_back(FMotorway[i] - right * 0.014);
  }
  std::reverse(south.begin(), south.end());
  const std::int32_t name = Name("Valley Expressway");
  for (TLine* line : {&north, &south}) {
    TRoad road;
    road.pts = *line;
    road.kind = rkMotorway;
    road.area = arMotorway;
    road.level = 1;
    road.oneway = 1;
    road.bridge = true;
    road.name = name;
    AddRoad(std::move(road));
  }
}

// An irregular grid of streets, a little rotated and bent, inside a ragged outline, with a park
// around P1. Every sixth row is an avenue with a bridge over the river; the other streets end
// at the banks. Rows 2 and 3 carry a one-way pair west of the river.
void TRegion::MakeTown() {
  TDraw draw(1101);
  constexpr int kHalf = 24;
  constexpr double kSpacing = 0.105;
  const TXY park = ToKm(kP1);
  std::map<std::pair<int, int>, TXY> grid;
  for (int j = -kHalf; j <= kHalf; ++j) {
    for (int i = -kHalf; i <= kHalf; ++i) {
      const TXY local{i * kSpacing + 0.05 * std::sin(j * 0.31 + 0.5) + draw.Uniform(-0.02, 0.02),
                      j * kSpacing + 0.045 * std::sin(i * 0.27 + 1.1) + draw.Uniform(-0.02, 0.02)};
      const TXY p = FCentre + Rotate(local, 0.21);
      // A park around P1: the barrier lies in it.
      if (Dist(p, FCentre) < TownRadius(p) && Dist(p, park) > 0.13) grid[{i, j}] = p;
    }
  }
  // The one-way pair: six blocks of rows 2 and 3, the westernmost run whose blocks and the
  // two-way blocks on either side stay off the river and have cross streets.
  const auto pairFits = [&](int start) {
    for (int i = start - 2; i <= start + 8; ++i) {
      for (int j = 1; j <= 4; ++j) {
        if (!grid.contains({i, j})) return false;
      }
      for (int j = 2; j <= 3 && i < start + 8; ++j) {
        if (!grid.contains({i + 1, j}) || FRiverGrid.Crosses(grid[{i, j}], grid[{i + 1, j}])) {
          return false;
        }
      }
    }
    return true;
  };
  int pairStart = -kHalf + 2;
  while (pairStart <= 0 && !pairFits(pairStart))
    ++pairStart;
  if (pairStart > 0) throw Exception("Sample region: no room for the one-way pair");

  std::map<int, std::int32_t> rowNames;
  std::map<int, std::int32_t> columnNames;
  for (int k = -kHalf; k <= kHalf; ++k) {
    rowNames[k] = Name(std::string(kStems[(k + 40) * 7 % kStemCount]) + " Street");
    columnNames[k] = Name(std::string(kStems[(k + 40) * 11 % kStemCount]) + " Avenue");
  }
  rowNames[-2] = Name(kQuotedName);
  std::map<int, std::int32_t> rowWays;
  std::map<int, std::int32_t> columnWays;
  for (const auto& [key, p] : grid) {
    const auto [i, j] = key;
    for (const bool row : {true, false}) {
      const std::pair<int, int> next = row ? std::pair{i + 1, j} : std::pair{i, j + 1};
      const double keep = draw.Uniform(0, 1);
      const double bend = draw.Uniform(-0.008, 0.008);
      if (!grid.contains(next)) continue;
      const bool avenue = row && j % 6 == 0;
      const bool pair = row && (j == 2 || j == 3) && i >= pairStart && i < pairStart + 6;
      if (!avenue && !pair && keep > (row ? 0.95 : 0.93)) continue;
      const TXY a = p;
      const TXY b = grid[next];
      TRoad road;
      road.pts = {a, Lerp(a, b, 0.5) + Left(Unit(b - a)) * bend, b};
      road.kind = avenue ? rkCollector : rkStreet;
      road.area = arTown;
      road.bridge = avenue;
      road.couplet = pair;
      if (pair) road.oneway = j == 2 ? 1 : 2;  // eastbound as digitised, westbound against it
      road.name = row ? rowNames[j] : columnNames[i];
      std::int32_t& way = row ? rowWays[j] : columnWays[i];
      road.way = way;
      const std::int32_t index = AddRoad(std::move(road));
      if (way == 0) way = FRoads[static_cast<std::size_t>(index)].way;
    }
  }
  for (const auto& [key, p] : grid) {
    const auto [i, j] = key;
    if (!grid.contains({i + 1, j}) || !grid.contains({i - 1, j}) || !grid.contains({i, j + 1}) ||
        !grid.contains({i, j - 1})) {
      FTownEdge.push_back(p);
    }
  }
}

// Ring roads around the town: the inner ring (1), the outer ring (2), which passes over the
// motorway, and a middle road between them (3). All cross the river on bridges.
void TRegion::MakeRings() {
  for (const int ring : {1, 2, 3}) {
    TLine line;
    const double r0 = RingRadius(ring, 0);
    const int n = static_cast<int>(2 * kPi * r0 / 0.08);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * kPi * k / n;
      line.push_back(FCentre + Polar(RingRadius(ring, a), a));
    }
    line.push_back(line.front());
    TRoad road;
    road.pts = line;
    road.kind = rkCollector;
    road.area = arSuburb;
    road.bridge = true;
    road.ring = true;
    road.name = Name(ring == 1 ? "Inner Ring Road" : ring == 2 ? "Outer Ring Road" : "Middle Road");
    const std::int32_t index = AddRoad(std::move(road));
    FMajors.push_back(index);
    FMajorGrid.AddLine(line, index);
  }
}

// Main roads from the edge of the town to the edge of the region; the east road passes P0.
void TRegion::MakeRadials() {
  TDraw draw(1301);
  struct TRadial {
    double degrees;
    TKind kind;
    const char* name;
  };
  constexpr TRadial kRadials[] = {
      {0, rkPrimary, "East Turnpike"},   {42, rkArterial, "Northeast Road"},
      {96, rkArterial, "North Road"},    {138, rkArterial, "Northwest Road"},
      {181, rkPrimary, "West Turnpike"}, {222, rkArterial, "Southwest Road"},
      {268, rkArterial, "South Road"},   {312, rkArterial, "Southeast Road"}};
  const TXY p0 = ToKm(kP0);
  for (const TRadial& radial : kRadials) {
    const TXY dir = Polar(1, radial.degrees * kPi / 180);
    TXY start = FTownEdge.front();
    double best = -1e9;
    for (const TXY& p : FTownEdge) {
      const double score = Dot(p - FCentre, dir) - 3 * std::abs(Cross(p - FCentre, dir));
      if (score > best) {
        best = score;
        start = p;
      }
    }
    TLine control{start};
    double heading = radial.degrees * kPi / 180;
    TXY at = start + dir * 1.2;
    if (radial.degrees == 0) {
      control.push_back(Lerp(start, p0, 0.5) + TXY{0, 0.15});
      at = p0 + TXY{0.04, 0.06};
    }
    while (InRegion(at, kMargin)) {
      control.push_back(at);
      heading += draw.Uniform(-0.12, 0.12);
      at = at + Polar(2.0, heading);
    }
    // The last step ends at the region's edge.
    const TXY last = control.back();
    double lo = 0;
    double hi = 1;
    for (int k = 0; k < 40; ++k) {
      const double mid = (lo + hi) / 2;
      (InRegion(Lerp(last, at, mid), kMargin) ? lo : hi) = mid;
    }
    control.push_back(Lerp(last, at, lo));
    TRoad road;
    road.pts = Smooth(control, 0.08);
    road.kind = radial.kind;
    road.area = arSuburb;
    road.bridge = true;
    road.name = Name(radial.name);
    const std::int32_t index = AddRoad(std::move(road));
    FMajors.push_back(index);
    FRadials.push_back(index);
    FMajorGrid.AddLine(FRoads[static_cast<std::size_t>(index)].pts, index);
  }
  // Some streets at the edge of the town run on to the inner ring.
  for (const TXY& p : FTownEdge) {
    if (!draw.Chance(0.3)) continue;
    const double angle = Angle(p - FCentre);
    const double length = RingRadius(1, angle) - Dist(p, FCentre) + 0.02;
    if (length < 0.1 || length > 1.2 || FMajorGrid.Distance(p, 0.2) < 0.2) continue;
    TRoad road;
    road.pts = Wander(p, p + Unit(p - FCentre) * length, 0.02, 0.06, draw);
    road.kind = rkStreet;
    road.area = arTown;
    road.name = Name(Stem(draw) + " Street");
    AddRoad(std::move(road));
  }
}

// A diamond interchange where a main road crosses the motorway: an off-ramp and an on-ramp on
// each side, meeting the main road on its own side of the motorway. The main road crosses the
// carriageways on a bridge, without a shared node.
void TRegion::MakeInterchanges() {
  const TLine north = FRoads[0].pts;  // the carriageways (AddRoad below moves the roads)
  const TLine south = FRoads[1].pts;
  std::vector<double> done;
  for (const std::int32_t radial : FRadials) {
    const TLine main = FRoads[static_cast<std::size_t>(radial)].pts;
    for (std::size_t i = 1; i < main.size(); ++i) {
      for (std::size_t k = 1; k < FMotorway.size(); ++k) {
        double t = 0;
        double u = 0;
        if (!Intersect(main[i - 1], main[i], FMotorway[k - 1], FMotorway[k], t, u)) continue;
        const TXY x = Lerp(main[i - 1], main[i], t);
        if (x.y < 2 || x.y > kHeight - 2) continue;
        if (std::any_of(done.begin(), done.end(), [&](double y) { return std::abs(y - x.y) < 3; }))
          continue;
        done.push_back(x.y);
        const TXY dirN = DirectionAt(FMotorway, k);
        const TXY east = Left(dirN) * -1.0;
        const double sMain = ArcLengthTo(main, i - 1) + Dist(main[i - 1], x);
        const double eastward = Cross(dirN, main[i] - main[i - 1]) < 0 ? 1.0 : -1.0;
        const TXY e = main[VertexAt(main, sMain + 0.17 * eastward)];
        const TXY w = main[VertexAt(main, sMain - 0.17 * eastward)];
        const auto carriage = [&](const TLine& line, double offset) {
          std::size_t nearest = 0;
          for (std::size_t v = 0; v < line.size(); ++v) {
            if (Dist(line[v], x) < Dist(line[nearest], x)) nearest = v;
          }
          return line[VertexAt(line, ArcLengthTo(line, nearest) + offset)];
        };
        const std::int32_t name = Name("Valley Expressway Exit " + std::to_string(done.size()));
        const auto ramp = [&](TXY a, TXY control, TXY b) {
          TRoad road;
          road.pts = Bezier(a, control, b, 10);
          road.kind = rkRamp;
          road.area = arMotorway;
          road.level = 1;
          road.oneway = 1;
          road.bridge = true;
          road.name = name;
          AddRoad(std::move(road));
        };
        const TXY nOff = carriage(north, -0.5);
        const TXY nOn = carriage(north, 0.5);
        const TXY sOff = carriage(south, -0.5);
        const TXY sOn = carriage(south, 0.5);
        ramp(nOff, nOff + dirN * 0.3 + east * 0.05, e);
        ramp(e, nOn - dirN * 0.3 + east * 0.05, nOn);
        ramp(sOff, sOff - dirN * 0.3 - east * 0.05, w);
        ramp(w, sOn + dirN * 0.3 - east * 0.05, sOn);
      }
    }
  }
}

// Housing estates on the main and ring roads and on rural roads near the town: a curved loop
// street leaving the road and coming back to it, with cul-de-sacs on both sides. Estates keep
// clear of the town, the river, the motorway, villages and each other.
void TRegion::MakeEstates() {
  TDraw draw(1501);
  std::vector<std::int32_t> parents = FMajors;
  parents.insert(parents.end(), FRuralRoads.begin(), FRuralRoads.end());
  for (const std::int32_t parent : parents) {
    const TLine line = FRoads[static_cast<std::size_t>(parent)].pts;
    const bool ring = FRoads[static_cast<std::size_t>(parent)].ring;
    const bool innerRing = parent == FMajors[0];
    const double length = LineLength(line);
    double s = draw.Uniform(0.2, 0.5);
    double side = 1;
    while (s < length - 0.7) {
      const double span = draw.Uniform(0.38, 0.55);
      const double depth = draw.Uniform(0.26, 0.4);
      const double phase = draw.Uniform(0, 2 * kPi);
      side = ring ? draw.Sign() : -side;
      const std::size_t ia = VertexAt(line, s);
      const std::size_t ib = VertexAt(line, s + span);
      const TXY a = line[ia];
      const TXY b = line[ib];
      TXY normal = Left(Unit(b - a)) * side;
      // On the inner ring the estates lie outside the ring.
      if (innerRing && Dot(normal, Lerp(a, b, 0.5) - FCentre) < 0) {
        normal = normal * -1.0;
      }
      const TXY mid = Lerp(a, b, 0.5);
      const double r = Dist(mid, FCentre);
      bool fits = ib > ia + 1 && (ring || (r > 3.4 && r < 10.5));
      constexpr int kSteps = 14;
      TLine loop{a};
      for (int k = 1; k < kSteps && fits; ++k) {
        const double u = static_cast<double>(k) / kSteps;
        const double h =
            depth * std::pow(std::sin(kPi * u), 0.5) * (1 + 0.12 * std::sin(4 * kPi * u + phase));
        loop.push_back(Lerp(a, b, u) + normal * h);
      }
      loop.push_back(b);
      const TXY centre = mid + normal * (depth * 0.5);
      const double radius = std::max(Dist(a, b) / 2, depth / 2) + 0.18;
      for (std::size_t k = 1; k + 1 < loop.size() && fits; ++k) {
        const TXY p = loop[k];
        fits = InRegion(p, 0.4) && FRiverGrid.Distance(p, 0.3) > 0.15 &&
               FMotorwayGrid.Distance(p, 0.5) > 0.45 && Dist(p, FCentre) > TownRadius(p) + 0.35 &&
               (k < 3 || k + 3 > loop.size() || FMajorGrid.Distance(p, 0.2, parent) > 0.15);
      }
      for (const TCircle& estate : FEstates) {
        fits = fits && Dist(estate.centre, centre) > estate.radius + radius;
      }
      if (!fits) {
        s += 0.15;
        continue;
      }
      FEstates.push_back({centre, radius});
      TRoad street;
      street.pts = loop;
      street.kind = rkStreet;
      street.area = arSuburb;
      street.name = Name(Stem(draw) + " Drive");
      AddRoad(street);
      const TXY inside = mid + normal * (depth * 0.4);
      const char* const kEnds[] = {" Court", " Close", " Place", " Circle", " Way"};
      for (std::size_t k = 2; k + 2 < loop.size(); k += 1 + static_cast<std::size_t>(draw.Int(2))) {
        TXY out = Left(DirectionAt(loop, k));
        if (Dot(out, loop[k] - inside) < 0) out = out * -1.0;
        const TXY along = DirectionAt(loop, k);
        const double bend = draw.Uniform(-1, 1);
        const double len = draw.Uniform(0.06, 0.13);
        const std::int32_t name = Name(Stem(draw) + kEnds[draw.Int(5)]);
        TRoad culDeSac;
        culDeSac.kind = rkResidential;
        culDeSac.area = arSuburb;
        culDeSac.name = name;
        culDeSac.pts = {loop[k], loop[k] + out * (len * 0.5) + along * (len * 0.08 * bend),
                        loop[k] + out * len + along * (len * 0.25 * bend)};
        if (draw.Chance(0.2)) {
          // A short branch from the middle of the cul-de-sac.
          TRoad branch = culDeSac;
          const TXY m = culDeSac.pts[1];
          branch.pts = {m, m + along * (0.05 * (bend < 0 ? 1 : -1)) + out * 0.01};
          AddRoad(std::move(branch));
        }
        AddRoad(culDeSac);
        const double h = Dist(loop[k], Lerp(a, b, 0.5));
        if (depth > 0.3 && h > 0.2 && draw.Chance(0.35)) {
          culDeSac.pts = {loop[k], loop[k] - out * 0.035 + along * 0.01, loop[k] - out * 0.07};
          culDeSac.name = Name(Stem(draw) + kEnds[draw.Int(5)]);
          AddRoad(culDeSac);
        }
      }
      s += span + draw.Uniform(0.2, 0.45);
    }
  }
}

// Rural roads between the points of a loose grid beyond the suburbs, and spokes from its
// inner points to the outer ring. Some roads cross the river on bridges.
void TRegion::MakeRural() {
  TDraw draw(1701);
  constexpr int kColumns = 23;
  constexpr int kRows = 33;
  constexpr double kSpacing = 1.1;
  std::vector<std::vector<TXY>> grid(kColumns, std::vector<TXY>(kRows));
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kColumns; ++i) {
      TXY p{0.5 + i * kSpacing + draw.Uniform(-0.38, 0.38),
            0.5 + j * kSpacing + draw.Uniform(-0.38, 0.38)};
      p.x = std::clamp(p.x, 0.3, kWidth - 0.3);
      p.y = std::clamp(p.y, 0.3, kHeight - 0.3);
      grid[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = p;
    }
  }
  // The village points next to the alternative route's start and to P2 sit where wanted.
  for (const auto& [target, shift] :
       {std::pair{ToKm(kAltFrom), TXY{0.05, 0.03}}, std::pair{ToKm(kP2), TXY{0.03, -0.02}}}) {
    TXY* nearest = &grid[0][0];
    for (auto& column : grid) {
      for (TXY& p : column) {
        if (Dist(p, target) < Dist(*nearest, target)) nearest = &p;
      }
    }
    *nearest = target + shift;
    FVillages.push_back(*nearest);
  }
  const auto inner = [&](TXY p) { return Dist(p, FCentre) < 7.3; };
  const auto at = [&](int i, int j) {
    return grid[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  };
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kColumns; ++i) {
      const TXY p = at(i, j);
      for (const bool row : {true, false}) {
        const int ni = row ? i + 1 : i;
        const int nj = row ? j : j + 1;
        const double keep = draw.Uniform(0, 1);
        if (ni >= kColumns || nj >= kRows) continue;
        const TXY q = at(ni, nj);
        if (inner(p) || inner(q)) {
          // A spoke from the outer point to the outer ring.
          const TXY outer = inner(p) ? q : p;
          const double length = Dist(outer, FCentre) - RingRadius(2, Angle(outer - FCentre)) + 0.02;
          if (inner(p) == inner(q) || length < 0.1 || length > 3.5 || keep > 0.7) continue;
          TRoad spoke;
          spoke.pts = Wander(outer, outer + Unit(FCentre - outer) * length, 0.08, 0.07, draw);
          spoke.kind = rkStreet;
          spoke.area = arRural;
          spoke.bridge = true;
          spoke.name = Name(Stem(draw) + " Road");
          const std::int32_t index = AddRoad(std::move(spoke));
          FRuralRoads.push_back(index);
          FMajorGrid.AddLine(FRoads[static_cast<std::size_t>(index)].pts, index);
          continue;
        }
        if (keep > 0.8) continue;
        const bool county = row ? j % 4 == 1 : i % 4 == 2;
        TRoad road;
        road.pts = Wander(p, q, draw.Uniform(0.05, 0.18), 0.07, draw);
        road.kind = county ? rkCollector : rkStreet;
        road.area = arRural;
        road.bridge = county || draw.Chance(0.5);
        road.name = county ? Name("County Road " + std::to_string(row ? 100 + j : 200 + i))
                           : Name(Stem(draw) + " Road");
        const std::int32_t index = AddRoad(std::move(road));
        FRuralRoads.push_back(index);
        FMajorGrid.AddLine(FRoads[static_cast<std::size_t>(index)].pts, index);
      }
    }
  }
  // More villages at grid points away from the town, the motorway and each other.
  std::vector<TXY> candidates;
  for (int j = 1; j + 1 < kRows; ++j) {
    for (int i = 1; i + 1 < kColumns; ++i)
      candidates.push_back(at(i, j));
  }
  for (int k = 0; k < 300 && FVillages.size() < 14; ++k) {
    const TXY p = candidates[static_cast<std::size_t>(
        draw.Int(static_cast<std::int32_t>(candidates.size())))];
    if (Dist(p, FCentre) < 9 || FMotorwayGrid.Distance(p, 1.3) < 1.3 ||
        FRiverGrid.Distance(p, 0.5) < 0.5) {
      continue;
    }
    if (std::all_of(FVillages.begin(), FVillages.end(), [&](TXY v) { return Dist(v, p) > 3.2; })) {
      FVillages.push_back(p);
    }
  }
}

// Villages: a few short streets around the junction of their rural roads, and cul-de-sacs.
void TRegion::MakeVillages() {
  TDraw draw(1901);
  bool accent = false;
  for (const TXY& v : FVillages) {
    constexpr int kHalf = 4;
    constexpr double kSpacing = 0.1;
    const double rotation = draw.Uniform(0, kPi / 2);
    std::map<std::pair<int, int>, TXY> grid;
    for (int j = -kHalf; j <= kHalf; ++j) {
      for (int i = -kHalf; i <= kHalf; ++i) {
        const TXY jitter{draw.Uniform(-0.012, 0.012), draw.Uniform(-0.012, 0.012)};
        if (i * i + j * j > 17) continue;
        grid[{i, j}] =
            (i == 0 && j == 0) ? v : v + Rotate(TXY{i * kSpacing, j * kSpacing} + jitter, rotation);
      }
    }
    FEstates.push_back({v, 0.55});  // estates keep away from the village
    const std::int32_t mainName = Name(accent ? Stem(draw) + " Street" : kAccentName);
    accent = true;
    for (const auto& [key, p] : grid) {
      const auto [i, j] = key;
      for (const bool row : {true, false}) {
        const std::pair<int, int> next = row ? std::pair{i + 1, j} : std::pair{i, j + 1};
        const double keep = draw.Uniform(0, 1);
        // The rural roads leave the centre; the village streets do not run along them.
        if (!grid.contains(next) || keep > 0.85 || (i == 0 && j == 0) || next == std::pair{0, 0})
          continue;
        TRoad road;
        road.pts = {p, grid[next]};
        road.kind = (row ? j == 1 : i == 1) ? rkCollector : rkStreet;
        road.area = arVillage;
        road.name = (row ? j == 1 : i == 1) ? mainName : Name(Stem(draw) + " Lane");
        AddRoad(std::move(road));
      }
      if (i * i + j * j >= 10 && draw.Chance(0.5)) {
        const TXY out = Unit(p - v);
        TRoad culDeSac;
        culDeSac.pts = {p,
                        p + out * draw.Uniform(0.05, 0.12) + Left(out) * draw.Uniform(-0.02, 0.02)};
        culDeSac.kind = rkResidential;
        culDeSac.area = arVillage;
        culDeSac.name = Name(Stem(draw) + " Close");
        AddRoad(std::move(culDeSac));
      }
    }
  }
}

// Farm drives off the rural roads and the main roads beyond the suburbs.
void TRegion::MakeDrives() {
  TDraw draw(2101);
  std::vector<std::int32_t> roads = FRuralRoads;
  for (const std::int32_t radial : FRadials)
    roads.push_back(radial);
  for (const std::int32_t index : roads) {
    const TLine line = FRoads[static_cast<std::size_t>(index)].pts;
    for (std::size_t k = 3 + static_cast<std::size_t>(draw.Int(5)); k + 3 < line.size();
         k += 2 + static_cast<std::size_t>(draw.Int(5))) {
      const TXY p = line[k];
      const double side = draw.Sign();
      const double length = draw.Uniform(0.06, 0.24);
      const double bend = draw.Uniform(-1, 1);
      const bool named = draw.Chance(0.2);
      if (Dist(p, FCentre) < 7.3 ||
          std::any_of(FEstates.begin(), FEstates.end(),
                      [&](const TCircle& c) { return Dist(c.centre, p) < c.radius + 0.1; })) {
        continue;
      }
      const TXY along = DirectionAt(line, k);
      const TXY out = Left(along) * side;
      const TXY end = p + out * length + along * (length * 0.2 * bend);
      if (!InRegion(end) || FRiverGrid.Distance(end, 0.06) < 0.06 ||
          FMotorwayGrid.Distance(end, 0.1) < 0.1) {
        continue;
      }
      TRoad drive;
      drive.pts = {p, p + out * (length * 0.35) + along * (length * 0.05 * bend),
                   p + out * (length * 0.7) + along * (length * 0.12 * bend), end};
      drive.kind = rkDrive;
      drive.area = arRural;
      drive.name = named ? Name(Stem(draw) + " Farm Lane") : 0;
      AddRoad(std::move(drive));
    }
  }
}

}  // namespace kvnet::demo::region
