// The generator of the demo's sample region, shared by its units: the frame and geometry helpers
// (kilometres east and north of the region's south-west corner), the roads of the layout and the
// network made of them. Only kvnet_demo_sample*.cpp include it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kvnet_random.h"
#include "foundation/kvnet_types.h"
#include "kvnet_demo_sample.h"

namespace kvnet::demo::region {

inline constexpr double kPi = std::numbers::pi;

// ---- the frame: kilometres east and north of the region's south-west corner

inline constexpr double kWest = -72.25;
inline constexpr double kSouth = 41.33;
inline constexpr double kKmPerLon = 83.4;  // one degree of longitude at 41.5 degrees north
inline constexpr double kKmPerLat = 111.0;
inline constexpr double kWidth = 0.30 * kKmPerLon;
inline constexpr double kHeight = 0.32 * kKmPerLat;
inline constexpr double kMargin = 0.25;  // roads keep this far from the region's edge

struct TXY {
  double x = 0;
  double y = 0;
};
inline TXY operator+(TXY a, TXY b) {
  return {a.x + b.x, a.y + b.y};
}
inline TXY operator-(TXY a, TXY b) {
  return {a.x - b.x, a.y - b.y};
}
inline TXY operator*(TXY a, double f) {
  return {a.x * f, a.y * f};
}
inline double Dot(TXY a, TXY b) {
  return a.x * b.x + a.y * b.y;
}
inline double Cross(TXY a, TXY b) {
  return a.x * b.y - a.y * b.x;
}
inline double Norm(TXY a) {
  return std::hypot(a.x, a.y);
}
inline double Dist(TXY a, TXY b) {
  return Norm(a - b);
}
inline TXY Unit(TXY a) {
  const double n = Norm(a);
  return n > 0 ? a * (1 / n) : TXY{1, 0};
}
inline TXY Left(TXY a) {
  return {-a.y, a.x};
}
inline TXY Lerp(TXY a, TXY b, double t) {
  return a + (b - a) * t;
}
inline TXY Polar(double r, double angle) {
  return {r * std::cos(angle), r * std::sin(angle)};
}
inline TXY Rotate(TXY a, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return {a.x * c - a.y * s, a.x * s + a.y * c};
}
inline double Angle(TXY a) {
  return std::atan2(a.y, a.x);
}

inline TXY ToKm(const TFloatPoint& p) {
  return {(p.x - kWest) * kKmPerLon, (p.y - kSouth) * kKmPerLat};
}
// Degrees rounded to 1e-7 (about a centimetre), as survey data are. Every point of the layer
// passes through here, so points that are equal in kilometres stay equal in degrees.
inline TFloatPoint ToDeg(TXY p) {
  return {std::round((kWest + p.x / kKmPerLon) * 1e7) / 1e7,
          std::round((kSouth + p.y / kKmPerLat) * 1e7) / 1e7};
}
inline bool InRegion(TXY p, double margin = kMargin) {
  return p.x >= margin && p.x <= kWidth - margin && p.y >= margin && p.y <= kHeight - margin;
}

using TLine = std::vector<TXY>;

double LineLength(const TLine& line);

// The point at arclength s, clamped to the line.
TXY PointAt(const TLine& line, double s);

// The vertex nearest to arclength s.
std::size_t VertexAt(const TLine& line, double s);

double ArcLengthTo(const TLine& line, std::size_t index);

TXY DirectionAt(const TLine& line, std::size_t i);

// The part between arclengths s0 < s1, its ends interpolated.
TLine SubLine(const TLine& line, double s0, double s1);

// Parameters t on a-b and u on c-d of the crossing of two segments; false when they do not
// meet or are parallel.
bool Intersect(TXY a, TXY b, TXY c, TXY d, double& t, double& u);

double SegmentDistance(TXY p, TXY a, TXY b);

// Samples a Catmull-Rom curve through the control points, about step apart.
TLine Smooth(const TLine& control, double step);

TLine Bezier(TXY a, TXY control, TXY b, int n);

// A fixed-seed stream of numbers; each part of the region draws from its own stream, so that a
// change in one part leaves the others as they were.
class TDraw {
 public:
  explicit TDraw(std::int64_t seed) { FRandom.SetSeed(seed); }
  double Uniform(double a, double b) { return a + (b - a) * FRandom.NextDouble(); }
  std::int32_t Int(std::int32_t n) { return FRandom.NextInt(n); }
  bool Chance(double p) { return FRandom.NextDouble() < p; }
  double Sign() { return Chance(0.5) ? 1.0 : -1.0; }

 private:
  TRandom FRandom;
};

// A road between a and b that wanders sideways, vertices about step apart.
TLine Wander(TXY a, TXY b, double amplitude, double step, TDraw& draw);

// Segments of polylines in square cells, for nearness tests.
class TSegmentGrid {
 public:
  explicit TSegmentGrid(double cell) : FCell(cell) {}

  void AddLine(const TLine& line, std::int32_t tag) {
    for (std::size_t i = 1; i < line.size(); ++i) {
      const auto id = static_cast<std::int32_t>(FSegments.size());
      FSegments.push_back({line[i - 1], line[i], tag});
      ForCells(line[i - 1], line[i], 0, [&](std::int64_t key) { FCells[key].push_back(id); });
    }
  }

  // The distance from p to the nearest segment within radius whose tag is not skip; radius
  // when there is none.
  double Distance(TXY p, double radius, std::int32_t skip = -1) const {
    double best = radius;
    ForCells(p, p, radius, [&](std::int64_t key) {
      const auto cell = FCells.find(key);
      if (cell == FCells.end()) return;
      for (const std::int32_t id : cell->second) {
        const TSegment& s = FSegments[static_cast<std::size_t>(id)];
        if (s.tag != skip) best = std::min(best, SegmentDistance(p, s.a, s.b));
      }
    });
    return best;
  }

  // Whether segment a-b crosses a stored segment.
  bool Crosses(TXY a, TXY b) const {
    bool found = false;
    ForCells(a, b, 0, [&](std::int64_t key) {
      const auto cell = FCells.find(key);
      if (found || cell == FCells.end()) return;
      for (const std::int32_t id : cell->second) {
        const TSegment& s = FSegments[static_cast<std::size_t>(id)];
        double t = 0;
        double u = 0;
        if (Intersect(a, b, s.a, s.b, t, u)) found = true;
      }
    });
    return found;
  }

 private:
  struct TSegment {
    TXY a;
    TXY b;
    std::int32_t tag;
  };
  template <class Action>
  void ForCells(TXY a, TXY b, double pad, Action action) const {
    const auto lo = [&](double v) { return static_cast<std::int64_t>(std::floor(v / FCell)); };
    for (std::int64_t cx = lo(std::min(a.x, b.x) - pad); cx <= lo(std::max(a.x, b.x) + pad); ++cx) {
      for (std::int64_t cy = lo(std::min(a.y, b.y) - pad); cy <= lo(std::max(a.y, b.y) + pad);
           ++cy) {
        action(cx * 1000003 + cy);
      }
    }
  }

  double FCell;
  std::vector<TSegment> FSegments;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> FCells;
};

// ---- roads

enum TKind : std::uint8_t {
  rkMotorway,
  rkRamp,
  rkPrimary,
  rkArterial,
  rkCollector,
  rkStreet,
  rkResidential,
  rkDrive
};
struct TKindInfo {
  std::uint8_t roadClass;
  std::uint8_t hierarchy;
  std::int32_t speed;  // km/h of the speed field
};
inline constexpr TKindInfo kKinds[] = {{1, 0, 110}, {2, 1, 60}, {2, 1, 80}, {3, 2, 70},
                                       {4, 3, 50},  {5, 4, 40}, {6, 5, 30}, {6, 6, 20}};

enum TArea : std::uint8_t { arTown, arSuburb, arVillage, arRural, arMotorway };

struct TRoad {
  TLine pts;  // kilometres; emptied once the road has become links
  TKind kind = rkStreet;
  TArea area = arRural;
  std::uint8_t level = 0;   // 0 ground roads, joined where they cross; 1 motorway and ramps
  std::uint8_t oneway = 0;  // 0 two-way, 1 digitised direction only, 2 against it
  bool bridge = false;      // crosses the river on a bridge (else it ends at the banks)
  bool couplet = false;     // the town's one-way pair
  bool ring = false;        // one of the ring roads
  std::int32_t name = 0;    // into TRegion::FNames
  std::int32_t way = 0;     // the street of the external ids
};

inline constexpr const char* kStems[] = {
    "Maple",   "Cedar",        "Birch",    "Willow",   "Chestnut", "Hawthorn", "Juniper",
    "Laurel",  "Magnolia",     "Sycamore", "Aspen",    "Hemlock",  "Spruce",   "Poplar",
    "Alder",   "Linden",       "Hazel",    "Holly",    "Rowan",    "Elm",      "Oak",
    "Pine",    "Beech",        "Larch",    "Fern",     "Heather",  "Meadow",   "Orchard",
    "Quarry",  "Mill",         "Church",   "School",   "Market",   "Bridge",   "Station",
    "Harbor",  "Canal",        "Granite",  "Summit",   "Ridge",    "Valley",   "Brook",
    "Spring",  "Lake",         "Pond",     "Hill",     "Forest",   "Prospect", "Union",
    "Chapel",  "Garden",       "Park",     "Academy",  "Foundry",  "Tannery",  "Wharf",
    "Lantern", "Meetinghouse", "Cider",    "Ropewalk", "Kiln",     "Pasture",  "Sawmill"};
inline constexpr std::int32_t kStemCount = static_cast<std::int32_t>(std::size(kStems));
// Two names that writers must handle with care.
inline constexpr const char* kQuotedName = "Old \"Ferry\" Road, North";
inline constexpr const char* kAccentName = "Chemin de l'\xC3\x89glise";

struct TCircle {
  TXY centre;
  double radius = 0;
};

// A junction of the town grid used by a turn rule, with its links.
struct TJunction {
  std::int32_t node = 0;
  std::vector<std::int32_t> links;
};

// ---- the network made of the roads

struct TLink {
  std::vector<TFloatPoint> pts;  // degrees
  std::int32_t from = 0;         // graph nodes
  std::int32_t to = 0;
  std::int32_t road = 0;  // the road whose attributes the link carries
  std::uint8_t oneway = 0;
  bool roundabout = false;
  bool removed = false;
  bool loop = false;   // the closed polyline, which the import refuses
  bool fault = false;  // a deliberate fault: no scenario uses it
};

class TRegion {
 public:
  TRegion();
  TSampleRegion Write(const std::string& folder);

 private:
  // The layout, in kilometres.
  void MakeRiver();
  void MakeMotorway();
  void MakeTown();
  void MakeRings();
  void MakeRadials();
  void MakeInterchanges();
  void MakeEstates();
  void MakeRural();
  void MakeVillages();
  void MakeDrives();
  std::int32_t AddRoad(TRoad road);
  std::int32_t Name(const std::string& name);
  std::string Stem(TDraw& draw) const { return kStems[draw.Int(kStemCount)]; }
  double TownRadius(TXY p) const;
  double RingRadius(int ring, double angle) const;

  // The network.
  void CutAtRiver();
  void NodeCrossings();
  void BuildGraph();
  std::int32_t NodeAt(const TFloatPoint& p);
  std::vector<std::vector<std::int32_t>> Adjacency() const;
  std::int32_t Degree(const std::vector<std::vector<std::int32_t>>& adjacency,
                      std::int32_t node) const {
    return static_cast<std::int32_t>(adjacency[static_cast<std::size_t>(node)].size());
  }
  double LinkKm(const TLink& link) const;
  TLine LinkLine(const TLink& link) const;
  void TrimStubs();
  void KeepLargestPart();
  void SplitLongLinks();
  void MakeRoundabouts();
  void ClearDeadEnds();
  void AddFaults();
  bool CrossesRiver(const TLink& link) const;

  // Numbers and placement.
  void NumberNodes();
  void PlaceRouteTurn();
  void PlaceLinks();
  void PlaceSkipRoute();
  std::vector<TJunction> FreeJunctions(
      const std::vector<std::vector<std::int32_t>>& adjacency) const;
  void Pin(std::int32_t position, std::int32_t link);
  void OrderRecords();

  // Searches as the library's route searches make them, for the placement of the routes the
  // scenarios show: link lengths as the import computes them, one-way rules obeyed.
  struct TStep {
    std::int32_t link;
    bool forward;  // travelled from its from-node
  };
  std::vector<float> LinkLengths() const;
  // The links of dead-end trees, found as the network finds them from its dead-end nodes: the
  // links on which a turn-mode search may turn back.
  std::vector<bool> CulDeSacLinks(const std::vector<std::vector<std::int32_t>>& adjacency) const;
  // Node mode: the cost of reaching every node from the seeds (a node and its starting cost),
  // never passing the node avoid (-1: none); via[n] is the link that reached node n, -1 for none.
  std::vector<float> NodeSearch(const std::vector<std::vector<std::int32_t>>& adjacency,
                                const std::vector<float>& lengths,
                                const std::vector<std::pair<std::int32_t, float>>& seeds,
                                std::int32_t avoid, std::vector<std::int32_t>& via) const;
  // Turn mode: the route from node source to node target that never turns from link banFrom
  // onto link banTo, turning back only on the links of dead-end trees; empty when there is none.
  std::vector<TStep> TurnRoute(const std::vector<std::vector<std::int32_t>>& adjacency,
                               const std::vector<float>& lengths, const std::vector<bool>& culDeSac,
                               std::int32_t source, std::int32_t target, std::int32_t banFrom,
                               std::int32_t banTo) const;

  // Output.
  void WriteLayer(const std::string& file, std::size_t first, std::size_t last) const;
  void WriteTurnFile(const std::string& file) const;
  void WriteBarrier(const std::string& file) const;
  void WritePoints(const std::string& file) const;
  std::string RecordText(std::int32_t link, TDraw& draw) const;
  std::string Id(std::int32_t link) const { return FExtId[static_cast<std::size_t>(link)]; }
  std::int32_t Number(std::int32_t link) const {
    return FNumberOfLink[static_cast<std::size_t>(link)];
  }

  const TXY FCentre{16.6, 19.6};
  TLine FRiver;
  TLine FMotorway;  // centre line, south to north
  TSegmentGrid FRiverGrid{0.25};
  TSegmentGrid FMotorwayGrid{0.25};
  TSegmentGrid FMajorGrid{0.25};  // main and ring roads, tagged by road
  std::vector<TRoad> FRoads;
  std::vector<std::string> FNames;
  std::map<std::string, std::int32_t> FNameIndex;
  std::vector<TXY> FTownEdge;         // grid points at the edge of the town
  std::vector<std::int32_t> FMajors;  // radials and rings
  std::vector<std::int32_t> FRadials;
  std::vector<std::int32_t> FRuralRoads;  // roads with farm drives
  std::vector<TXY> FVillages;
  std::vector<TCircle> FEstates;

  std::vector<TLink> FLinks;
  std::vector<TFloatPoint> FNodes;
  std::map<std::pair<double, double>, std::int32_t> FNodeIndex;

  std::vector<std::int32_t> FNodeNumber;  // by graph node, 0 for unused nodes
  std::vector<std::int32_t> FNodeOfNumber;
  std::int32_t FNodeCount = 0;
  std::set<std::int32_t> FBusyNodes;  // nodes the fixed links and rules keep apart from
  std::set<std::int32_t> FUsedLinks;
  std::map<std::int32_t, std::int32_t> FPins;  // record position -> link
  std::vector<std::int32_t> FOrder;            // record k (from 0) -> link
  std::vector<std::int32_t> FNumberOfLink;     // link -> record number
  std::vector<std::string> FExtId;
  std::vector<std::string> FRecordTexts;  // by record
  std::vector<TJunction> FRuleJunctions;  // for the lines of turn.txt
  std::array<std::int32_t, 3> FChain2{};  // a second chain for turn.txt
  std::array<std::int32_t, 3> FChain3{};
  std::vector<std::int32_t> FShortEnds;  // the links that end 4 m short of a junction
};

}  // namespace kvnet::demo::region
