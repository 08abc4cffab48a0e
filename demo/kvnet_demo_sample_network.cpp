// The network of the sample region: roads cut at the river and joined where they cross become
// links between nodes; then roundabouts and deliberate faults, the import's node numbers, and
// the links the scenarios name placed at their record numbers.
#include <algorithm>
#include <queue>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "kvnet_demo_sample_region.h"
#include "store/kvnet_coordunit.h"

namespace kvnet::demo::region {

// ---- the network

// Ground roads without a bridge end 25 m from the middle of the river on either side.
void TRegion::CutAtRiver() {
  // The count is taken before the loop, so the pieces that AddRoad appends below are not
  // themselves cut again.
  const std::size_t count = FRoads.size();
  for (std::size_t index = 0; index < count; ++index) {
    TRoad& road = FRoads[index];
    // Only ground roads without a bridge are cut. Roads on level 1 (motorway and ramps) and
    // bridged roads run on over the river unchanged.
    if (road.level != 0 || road.bridge) continue;
    std::vector<double> cuts;
    double at = 0;
    for (std::size_t i = 1; i < road.pts.size(); ++i) {
      const double d = Dist(road.pts[i - 1], road.pts[i]);
      for (std::size_t k = 1; k < FRiver.size(); ++k) {
        double t = 0;
        double u = 0;
        // The river is sampled every 0.08 km of y. Any river vertex more than 0.5 km north or
        // south of this road vertex is skipped before the exact segment test.
        if (std::abs(FRiver[k].y - road.pts[i].y) > 0.5) continue;
        if (Intersect(road.pts[i - 1], road.pts[i], FRiver[k - 1], FRiver[k], t, u)) {
          // The cut is stored as an arclength along the road: the length up to the segment's start
          // plus t times the segment length.
          cuts.push_back(at + t * d);
        }
      }
      at += d;
    }
    if (cuts.empty()) continue;
    // A road can cross the river more than once, so the cuts are sorted to walk the pieces from
    // start to end.
    std::sort(cuts.begin(), cuts.end());
    // The pieces are taken from a copy, because the first piece overwrites the road's own points
    // while later pieces are still being cut.
    const TLine line = road.pts;
    double from = 0;
    // This sentinel beyond the end makes the last piece run to the road's end. min(cut - 0.025,
    // at) clamps it to at.
    cuts.push_back(at + 1);  // the end of the road
    bool first = true;
    for (const double cut : cuts) {
      // Each piece stops 25 m before a cut, and the next one starts 25 m after it. For a 1.0 km
      // road crossing at 0.4 km, the pieces are 0 to 0.375 and 0.425 to 1.0.
      const double to = std::min(cut - 0.025, at);
      // Pieces shorter than 30 m are dropped, and so are the gaps where from has passed to.
      if (to - from >= 0.03) {
        TRoad part = FRoads[index];
        part.pts = SubLine(line, from, to);
        // The first piece that is kept replaces the road at its own index. Later pieces become new
        // roads that copy every attribute, including the way number, so they still count as one
        // street.
        if (first) {
          FRoads[index] = std::move(part);
          first = false;
        } else {
          AddRoad(std::move(part));
        }
      }
      from = cut + 0.025;
    }
    // When no piece was long enough, the road keeps no points. BuildGraph then makes no links from
    // it.
    if (first) FRoads[index].pts.clear();
  }
}

// Ground roads that cross get a shared vertex at the crossing.
void TRegion::NodeCrossings() {
  // A segment is named by its road and the index of its first vertex.
  struct TSeg {
    std::int32_t road;
    std::int32_t index;
  };
  // Cells of the spatial hash are 0.2 km squares.
  constexpr double kCell = 0.2;
  std::vector<TSeg> segments;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> cells;
  // floor, not truncation, so that coordinates just below a cell boundary land in the lower cell.
  const auto cellOf = [](double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); };
  for (std::size_t r = 0; r < FRoads.size(); ++r) {
    const TRoad& road = FRoads[r];
    // Level-1 roads are left out, so the motorway and its ramps never share a vertex with ground
    // roads.
    if (road.level != 0) continue;
    for (std::size_t i = 1; i < road.pts.size(); ++i) {
      const TXY a = road.pts[i - 1];
      const TXY b = road.pts[i];
      const auto id = static_cast<std::int32_t>(segments.size());
      segments.push_back({static_cast<std::int32_t>(r), static_cast<std::int32_t>(i - 1)});
      // Each segment is registered in every cell its bounding box touches, so two segments may
      // meet as candidates in several cells.
      for (std::int64_t cx = cellOf(std::min(a.x, b.x)); cx <= cellOf(std::max(a.x, b.x)); ++cx) {
        for (std::int64_t cy = cellOf(std::min(a.y, b.y)); cy <= cellOf(std::max(a.y, b.y)); ++cy) {
          // The two cell coordinates are folded into one 64-bit key with the multiplier 1000003.
          cells[cx * 1000003 + cy].push_back(id);
        }
      }
    }
  }
  struct TInsert {
    std::int32_t index;
    double t;
    TXY p;
  };
  std::vector<std::vector<TInsert>> inserts(FRoads.size());
  // Records a point to be inserted into a road after vertex index, with t kept for ordering along
  // the segment.
  const auto insert = [&](std::int32_t road, std::int32_t index, double t, TXY p) {
    const TLine& line = FRoads[static_cast<std::size_t>(road)].pts;
    const TXY a = line[static_cast<std::size_t>(index)];
    const TXY b = line[static_cast<std::size_t>(index) + 1];
    // A crossing at an existing vertex needs no new point. Exact comparison works because the
    // snapping below copies the vertex itself.
    if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y)) return;
    inserts[static_cast<std::size_t>(road)].push_back({index, t, p});
  };
  // Keys are visited in sorted order so that the result does not depend on hashing.
  std::vector<std::int64_t> keys;
  keys.reserve(cells.size());
  for (const auto& entry : cells)
    keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  for (const std::int64_t key : keys) {
    const std::vector<std::int32_t>& ids = cells[key];
    for (std::size_t m = 0; m < ids.size(); ++m) {
      for (std::size_t n = m + 1; n < ids.size(); ++n) {
        const TSeg& s1 = segments[static_cast<std::size_t>(ids[m])];
        const TSeg& s2 = segments[static_cast<std::size_t>(ids[n])];
        // Segments of the same road are never joined to each other.
        if (s1.road == s2.road) continue;
        const TLine& l1 = FRoads[static_cast<std::size_t>(s1.road)].pts;
        const TLine& l2 = FRoads[static_cast<std::size_t>(s2.road)].pts;
        const TXY a = l1[static_cast<std::size_t>(s1.index)];
        const TXY b = l1[static_cast<std::size_t>(s1.index) + 1];
        const TXY c = l2[static_cast<std::size_t>(s2.index)];
        const TXY d = l2[static_cast<std::size_t>(s2.index) + 1];
        double t = 0;
        double u = 0;
        // Parallel segments, collinear overlaps included, make Intersect return false, so they get
        // no shared vertex.
        if (!Intersect(a, b, c, d, t, u)) continue;
        // A crossing within 1e-9 of a segment end is snapped to that exact vertex. Both roads then
        // hold bit-identical coordinates, which BuildGraph needs, since it finds shared points by
        // exact equality.
        constexpr double kSnap = 1e-9;
        TXY p = Lerp(a, b, t);
        if (t < kSnap)
          p = a;
        else if (t > 1 - kSnap)
          p = b;
        else if (u < kSnap)
          p = c;
        else if (u > 1 - kSnap)
          p = d;
        // A pair whose boxes share several cells is tested once per shared cell. Only the cell
        // that holds the crossing point inserts it, so each crossing is added once.
        if (cellOf(p.x) * 1000003 + cellOf(p.y) != key) continue;  // counted in its own cell
        insert(s1.road, s1.index, t, p);
        insert(s2.road, s2.index, u, p);
      }
    }
  }
  for (std::size_t r = 0; r < FRoads.size(); ++r) {
    std::vector<TInsert>& list = inserts[r];
    if (list.empty()) continue;
    // Sorting by segment index and then t keeps several crossings on one segment in order along
    // it.
    std::sort(list.begin(), list.end(), [](const TInsert& x, const TInsert& y) {
      return x.index != y.index ? x.index < y.index : x.t < y.t;
    });
    const TLine line = FRoads[r].pts;
    TLine out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      out.push_back(line[i]);
      // Insertions for segment i go in right after vertex i. The check below drops a point already
      // added, such as one crossing found against two other roads.
      while (next < list.size() && static_cast<std::size_t>(list[next].index) == i) {
        const TXY p = list[next++].p;
        if (p.x != out.back().x || p.y != out.back().y) out.push_back(p);
      }
    }
    FRoads[r].pts = std::move(out);
  }
}

// Nodes are keyed on exact float coordinates. A point seen before returns its node index; a new
// one is appended.
std::int32_t TRegion::NodeAt(const TFloatPoint& p) {
  const auto [it, added] =
      FNodeIndex.emplace(std::pair{p.x, p.y}, static_cast<std::int32_t>(FNodes.size()));
  if (added) FNodes.push_back(p);
  return it->second;
}

// Roads become links between nodes: a node wherever a road ends and wherever two roads share a
// point.
void TRegion::BuildGraph() {
  std::vector<std::vector<TFloatPoint>> lines(FRoads.size());
  std::map<std::pair<double, double>, std::int32_t> uses;
  for (std::size_t r = 0; r < FRoads.size(); ++r) {
    std::vector<TFloatPoint>& line = lines[r];
    for (const TXY& p : FRoads[r].pts) {
      // Points become TFloatPoint degrees here. Consecutive vertices that become equal after
      // conversion are dropped.
      const TFloatPoint d = ToDeg(p);
      if (line.empty() || !(line.back() == d)) line.push_back(d);
    }
    // A road with fewer than two distinct points, such as one emptied by CutAtRiver, gives no
    // links and takes no part in the counts.
    if (line.size() < 2) {
      line.clear();
      continue;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A road end counts 2 and an interior vertex counts 1. A vertex inserted by NodeCrossings
      // into two roads reaches 1 + 1 = 2, while a vertex inside one road stays at 1.
      uses[{line[i].x, line[i].y}] += (i == 0 || i + 1 == line.size()) ? 2 : 1;
    }
  }
  for (std::size_t r = 0; r < FRoads.size(); ++r) {
    const std::vector<TFloatPoint>& line = lines[r];
    if (line.empty()) continue;
    TLink link;
    link.road = static_cast<std::int32_t>(r);
    link.oneway = FRoads[r].oneway;
    for (std::size_t i = 0; i < line.size(); ++i) {
      link.pts.push_back(line[i]);
      // A link ends at the road's last point or at any shared point. The road's interior vertices
      // otherwise stay inside the link.
      const bool node = i == 0 || i + 1 == line.size() || uses[{line[i].x, line[i].y}] >= 2;
      if (i == 0) {
        link.from = NodeAt(line[i]);
      } else if (node) {
        link.to = NodeAt(line[i]);
        // A piece that starts and ends at the same node is not kept.
        if (link.from != link.to) FLinks.push_back(link);
        link.pts = {line[i]};
        link.from = link.to;
      }
    }
    // From here on a road only carries attributes; its geometry lives in the links that point back
    // to it.
    FRoads[r].pts.clear();
  }
}

// Each node gets the indices of its links, and a link is listed at both ends. Removed and loop
// links are left out, so every degree check ignores them.
std::vector<std::vector<std::int32_t>> TRegion::Adjacency() const {
  std::vector<std::vector<std::int32_t>> adjacency(FNodes.size());
  for (std::size_t l = 0; l < FLinks.size(); ++l) {
    const TLink& link = FLinks[l];
    if (link.removed || link.loop) continue;
    adjacency[static_cast<std::size_t>(link.from)].push_back(static_cast<std::int32_t>(l));
    adjacency[static_cast<std::size_t>(link.to)].push_back(static_cast<std::int32_t>(l));
  }
  return adjacency;
}

TLine TRegion::LinkLine(const TLink& link) const {
  TLine line;
  for (const TFloatPoint& p : link.pts)
    line.push_back(ToKm(p));
  return line;
}

// The length in km of the link's degree points converted back through ToKm.
double TRegion::LinkKm(const TLink& link) const {
  return LineLength(LinkLine(link));
}

// Short dead ends left where a road ran on past the one it met.
void TRegion::TrimStubs() {
  // Removing one stub can leave another link as a dead end, so there are three passes, each with a
  // freshly built adjacency. Within a pass the degrees are those from its start.
  for (int pass = 0; pass < 3; ++pass) {
    const auto adjacency = Adjacency();
    for (TLink& link : FLinks) {
      // Only ground links are trimmed.
      if (link.removed || FRoads[static_cast<std::size_t>(link.road)].level != 0) continue;
      const bool deadEnd = Degree(adjacency, link.from) == 1 || Degree(adjacency, link.to) == 1;
      // A link is dropped when either end is a dead end and it is under 30 m long.
      if (deadEnd && LinkKm(link) < 0.03) link.removed = true;
    }
  }
}

// Pieces that no road joins to the rest (cut off by the river, say) are left out.
void TRegion::KeepLargestPart() {
  // Union-find over node indices, each node starting as its own root.
  std::vector<std::int32_t> parent(FNodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i)
    parent[i] = static_cast<std::int32_t>(i);
  // Path halving: each step points a node at its grandparent, which shortens later finds.
  const std::function<std::int32_t(std::int32_t)> find = [&](std::int32_t n) {
    while (parent[static_cast<std::size_t>(n)] != n) {
      parent[static_cast<std::size_t>(n)] =
          parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(n)])];
      n = parent[static_cast<std::size_t>(n)];
    }
    return n;
  };
  for (const TLink& link : FLinks) {
    // Every link that is kept joins the sets of its two end nodes.
    if (!link.removed) parent[static_cast<std::size_t>(find(link.from))] = find(link.to);
  }
  std::map<std::int32_t, std::int32_t> size;
  for (const TLink& link : FLinks) {
    // Part sizes are counted in links, not nodes.
    if (!link.removed) ++size[find(link.from)];
  }
  std::int32_t largest = -1;
  std::int32_t most = 0;
  // Roots are visited in ascending order and only a strictly larger count replaces the best, so a
  // tie goes to the smaller root.
  for (const auto& [root, n] : size) {
    if (n > most) {
      most = n;
      largest = root;
    }
  }
  for (TLink& link : FLinks) {
    // Links of the other parts are removed. Their nodes stay in FNodes with no adjacency, and
    // NumberNodes gives them no number.
    if (!link.removed && find(link.from) != largest) link.removed = true;
  }
}

// Long links are split into pieces, as data split roads where their attributes change.
void TRegion::SplitLongLinks() {
  // A fixed seed of its own, so the split points are the same on every run.
  TDraw draw(2301);
  // The count is fixed first, so pieces appended below are not split again.
  const std::size_t count = FLinks.size();
  for (std::size_t l = 0; l < count; ++l) {
    const TRoad& road = FRoads[static_cast<std::size_t>(FLinks[l].road)];
    const bool motorway = road.kind == rkMotorway;
    // Only motorway, rural, primary, arterial and ring links are split; town streets and estates
    // stay whole.
    if (FLinks[l].removed || !(motorway || road.area == arRural || road.kind == rkPrimary ||
                               road.kind == rkArterial || road.ring)) {
      continue;
    }
    const TLine line = LinkLine(FLinks[l]);
    const double total = LineLength(line);
    // Motorways are split from 2 km up, the others from 0.45 km.
    if (total < (motorway ? 2.0 : 0.45)) continue;
    const TLink whole = FLinks[l];
    std::vector<TLink> pieces;
    TLink piece = whole;
    piece.pts = {whole.pts.front()};
    double at = 0;
    double since = 0;
    // Each piece aims at a length of 1.2 to 1.9 km on the motorway and 0.22 to 0.42 km elsewhere,
    // drawn again after every split.
    double target = motorway ? draw.Uniform(1.2, 1.9) : draw.Uniform(0.22, 0.42);
    for (std::size_t i = 1; i < line.size(); ++i) {
      const double d = Dist(line[i - 1], line[i]);
      at += d;
      since += d;
      piece.pts.push_back(whole.pts[i]);
      // A split happens at an interior vertex once the piece has reached its target and at least
      // 0.18 km of the link remains. This keeps the final piece from being a sliver.
      if (i + 1 < line.size() && since >= target && total - at >= 0.18) {
        // The split vertex was interior, so NodeAt normally adds a new node of degree 2 here.
        piece.to = NodeAt(whole.pts[i]);
        pieces.push_back(piece);
        piece.pts = {whole.pts[i]};
        piece.from = piece.to;
        since = 0;
        target = motorway ? draw.Uniform(1.2, 1.9) : draw.Uniform(0.22, 0.42);
      }
    }
    piece.to = whole.to;
    pieces.push_back(piece);
    // The first piece keeps the link's index and the rest are appended. All pieces keep the road,
    // oneway and flags of the whole.
    FLinks[l] = pieces.front();
    for (std::size_t k = 1; k < pieces.size(); ++k)
      FLinks.push_back(pieces[k]);
  }
}

// Roundabouts where a main road meets a ring road, and at village centres: the junction
// becomes a one-way circle, travelled anticlockwise, joining the legs where they meet it.
void TRegion::MakeRoundabouts() {
  // The adjacency is built once. Legs are edited in place below, and the arcs are appended without
  // entering it.
  const auto adjacency = Adjacency();
  std::vector<TXY> placed;
  // The circles add nodes; the junctions are among those that were there before.
  const std::size_t junctions = FNodes.size();
  for (std::size_t node = 0; node < junctions; ++node) {
    const auto& legs = adjacency[node];
    // Only junctions of three or four legs become roundabouts.
    if (legs.size() < 3 || legs.size() > 4) continue;
    const TXY c = ToKm(FNodes[node]);
    bool ring = false;
    bool main = false;
    bool fits = true;
    for (const std::int32_t l : legs) {
      const TLink& link = FLinks[static_cast<std::size_t>(l)];
      const TRoad& road = FRoads[static_cast<std::size_t>(link.road)];
      ring = ring || road.ring;
      main = main || road.kind == rkPrimary || road.kind == rkArterial;
      // Every leg must be a two-way ground link outside the one-way pair and longer than 70 m, so
      // the circle's radius cannot swallow a whole leg.
      fits = fits && road.level == 0 && link.oneway == 0 && !road.couplet && LinkKm(link) > 0.07;
    }
    // A village centre is a node within 2 m of a village point.
    const bool village =
        std::any_of(FVillages.begin(), FVillages.end(), [&](TXY v) { return Dist(v, c) < 0.002; });
    if (!fits || !((ring && main) || village)) continue;
    // Roundabouts keep at least 0.8 km apart. Nodes are taken in index order, so the first to
    // qualify wins.
    if (std::any_of(placed.begin(), placed.end(), [&](TXY p) { return Dist(p, c) < 0.8; }))
      continue;
    placed.push_back(c);
    // The radius is 16 m at a village and 20 m elsewhere.
    const double radius = village ? 0.016 : 0.02;
    struct TLeg {
      double angle;
      std::int32_t node;
      std::int32_t link;
    };
    std::vector<TLeg> ends;
    for (const std::int32_t l : legs) {
      TLink& link = FLinks[static_cast<std::size_t>(l)];
      const bool atFrom = static_cast<std::size_t>(link.from) == node;
      if (!atFrom) std::reverse(link.pts.begin(), link.pts.end());
      const TLine line = LinkLine(link);
      std::size_t m = 1;
      // m becomes the first vertex at or beyond the radius, but at most the last vertex.
      while (m + 1 < line.size() && Dist(line[m], c) < radius)
        ++m;
      // The point at the radius on segment m-1..m.
      const TXY a = line[m - 1];
      // The quadratic for t in |a + d t - c| = r. The larger root is where the segment leaves the
      // circle. For example, with a = c, d = 0.05 km along x and r = 0.02: qa = 0.0025, qb = 0, qc
      // = -0.0004, so t = 0.002 / 0.005 = 0.4, which is 20 m out.
      const TXY d = line[m] - a;
      const double qa = Dot(d, d);
      const double qb = 2 * Dot(a - c, d);
      const double qc = Dot(a - c, a - c) - radius * radius;
      const double t = (-qb + std::sqrt(qb * qb - 4 * qa * qc)) / (2 * qa);
      const TFloatPoint e = ToDeg(a + d * t);
      std::vector<TFloatPoint> pts{e};
      // The leg keeps its vertices from m on behind the new end point, skipping a copy of that
      // point.
      for (std::size_t i = m; i < link.pts.size(); ++i) {
        if (!(link.pts[i] == pts.back())) pts.push_back(link.pts[i]);
      }
      link.pts = pts;
      // The point on the circle becomes a new node. The old centre node loses all its legs and so
      // gets no number later.
      const std::int32_t end = NodeAt(e);
      if (atFrom) {
        link.from = end;
      } else {
        std::reverse(link.pts.begin(), link.pts.end());
        link.to = end;
      }
      // Each leg end is placed by its angle around the centre, which orders the arcs.
      ends.push_back({Angle(ToKm(e) - c), end, l});
    }
    // In ascending angle each arc runs from one leg to the next, closing back to the first.
    std::sort(ends.begin(), ends.end(),
              [](const TLeg& x, const TLeg& y) { return x.angle < y.angle; });
    TKind kind = rkDrive;
    std::int32_t name = 0;
    TArea area = arSuburb;
    for (const TLeg& leg : ends) {
      const TRoad& road =
          FRoads[static_cast<std::size_t>(FLinks[static_cast<std::size_t>(leg.link)].road)];
      // The circle takes kind, name and area from the leg whose kind compares lowest. Ties go to
      // the later leg in angle order.
      if (road.kind <= kind) {
        kind = road.kind;
        name = road.name;
        area = road.area;
      }
    }
    TRoad circle;
    circle.kind = kind;
    circle.area = area;
    circle.name = name;
    circle.oneway = 1;
    // The circle's road has no points; it only carries the attributes of the arc links.
    const std::int32_t road = AddRoad(std::move(circle));
    for (std::size_t k = 0; k < ends.size(); ++k) {
      const TLeg& a = ends[k];
      const TLeg& b = ends[(k + 1) % ends.size()];
      double to = b.angle;
      // The end angle is wrapped past the start so each arc runs forward. For example, from 5.9
      // rad to 0.3 rad becomes 5.9 to 6.58, an arc of 0.68 rad.
      if (to <= a.angle) to += 2 * kPi;
      TLink arc;
      arc.road = road;
      arc.oneway = 1;
      arc.roundabout = true;
      arc.from = a.node;
      arc.to = b.node;
      arc.pts = {FNodes[static_cast<std::size_t>(a.node)]};
      // Each step covers at most 0.45 rad, with at least two steps. For 0.68 rad, ceil(1.51) gives
      // 2 steps, which is one interior point.
      const int steps = std::max(2, static_cast<int>(std::ceil((to - a.angle) / 0.45)));
      for (int s = 1; s < steps; ++s) {
        const TFloatPoint p = ToDeg(c + Polar(radius, a.angle + (to - a.angle) * s / steps));
        // Points that become equal after conversion to degrees are dropped.
        if (!(p == arc.pts.back())) arc.pts.push_back(p);
      }
      arc.pts.push_back(FNodes[static_cast<std::size_t>(b.node)]);
      FLinks.push_back(arc);
    }
  }
}

// True when any segment of the link, back in km, crosses the river line.
bool TRegion::CrossesRiver(const TLink& link) const {
  const TLine line = LinkLine(link);
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (FRiverGrid.Crosses(line[i - 1], line[i])) return true;
  }
  return false;
}

// Dead ends keep well clear of the links they do not belong to: a cul-de-sac, branch or drive
// whose end comes within 22 m of another link is cut back until it does not, or left out when
// less than 30 m of it would remain. Only the deliberate faults (AddFaults) end near a link.
void TRegion::ClearDeadEnds() {
  // The clearance is 22 m, tested back along the link in 2 m steps.
  constexpr double kClear = 0.022;
  constexpr double kStep = 0.002;
  // Passes repeat until one changes nothing. Each pass rebuilds the adjacency and the grid from
  // the links as they now stand.
  for (bool changed = true; changed;) {
    changed = false;
    const auto adjacency = Adjacency();
    TSegmentGrid grid(0.1);
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      if (!FLinks[l].removed && !FLinks[l].loop) {
        grid.AddLine(LinkLine(FLinks[l]), static_cast<std::int32_t>(l));
      }
    }
    // Links cut back in this pass still stand in the grid with their whole line, which only
    // keeps the others further away; the next pass sees them as they are.
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      TLink& link = FLinks[l];
      if (link.removed || link.loop) continue;
      // The link's own tag goes with each distance query, so only other links count against its
      // end.
      const auto tag = static_cast<std::int32_t>(l);
      for (const bool atTo : {true, false}) {
        // Only an end of degree 1 is a dead end to clear. A link can have two.
        if (Degree(adjacency, atTo ? link.to : link.from) != 1) continue;
        TLine line = LinkLine(link);
        if (!atTo) std::reverse(line.begin(), line.end());  // the dead end last
        // An end already 22 m from every other link is left alone.
        if (grid.Distance(line.back(), kClear, tag) >= kClear) continue;
        changed = true;
        double s = LineLength(line);
        bool clear = false;
        // The end is walked back 2 m at a time until the point at s is clear, while at least 30 m
        // of the link would remain. For example, a 100 m drive whose tip is 10 m from a street is
        // shortened until the point at s is 22 m from it.
        while (!clear && s - kStep >= 0.03) {
          s -= kStep;
          clear = grid.Distance(PointAt(line, s), kClear, tag) >= kClear;
        }
        // A link that cannot be made clear within 30 m is removed, and its other end is no longer
        // looked at.
        if (!clear) {
          link.removed = true;
          break;
        }
        // The junction end keeps its exact coordinate.
        std::vector<TFloatPoint> pts{atTo ? link.pts.front() : link.pts.back()};
        // SubLine runs from the junction end to s. Its first point is replaced by the exact stored
        // coordinate above, so the junction node is not moved.
        const TLine part = SubLine(line, 0, s);
        for (std::size_t i = 1; i < part.size(); ++i) {
          const TFloatPoint d = ToDeg(part[i]);
          if (!(pts.back() == d)) pts.push_back(d);
        }
        // The new dead end is a new node.
        const std::int32_t end = NodeAt(pts.back());
        if (atTo) {
          link.to = end;
        } else {
          // A cut at the from end is reversed back, so the link keeps its digitised direction.
          std::reverse(pts.begin(), pts.end());
          link.from = end;
        }
        link.pts = std::move(pts);
      }
    }
  }
}

// The faults the network checks look for, each once or twice: one-way twins, a parallel pair,
// ends 4 m short of a junction, a spike, a polyline that crosses itself and a closed polyline.
void TRegion::AddFaults() {
  // Not const: it is rebuilt after each short-end fault, because moving a link's start changes
  // degrees.
  auto adjacency = Adjacency();
  // A candidate for a fault is a kept, two-way link of the given area and kind that is not yet a
  // fault, not a roundabout arc and not in the one-way pair.
  const auto ordinary = [&](std::size_t l, TArea area, TKind kind) {
    const TLink& link = FLinks[l];
    const TRoad& road = FRoads[static_cast<std::size_t>(link.road)];
    return !link.removed && !link.fault && !link.roundabout && link.oneway == 0 &&
           road.area == area && road.kind == kind && !road.couplet;
  };
  // Picks the candidate whose first point is nearest to from and marks it as a fault, so no later
  // fault takes it. It throws when nothing qualifies.
  const auto nearestFirst = [&](TArea area, TKind kind, TXY from,
                                const std::function<bool(std::size_t)>& more) {
    std::int32_t best = -1;
    double bestDistance = 1e9;
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      if (!ordinary(l, area, kind) || !more(l)) continue;
      const double d = Dist(ToKm(FLinks[l].pts.front()), from);
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<std::int32_t>(l);
      }
    }
    if (best < 0) throw Exception("Sample region: no place for a deliberate fault");
    FLinks[static_cast<std::size_t>(best)].fault = true;
    return static_cast<std::size_t>(best);
  };
  // Both ends are junctions of four links.
  const auto degreeFour = [&](std::size_t l) {
    return Degree(adjacency, FLinks[l].from) == 4 && Degree(adjacency, FLinks[l].to) == 4;
  };
  // One-way twins: an avenue block digitised twice, once for each direction.
  {
    const std::size_t l =
        nearestFirst(arTown, rkCollector, FCentre + TXY{-1.0, 0.4},
                     [&](std::size_t k) { return degreeFour(k) && !CrossesRiver(FLinks[k]); });
    // The twin copies points, nodes and road, so the same block is listed twice at both junctions:
    // once eastbound as digitised, once against it.
    FLinks[l].oneway = 1;
    TLink twin = FLinks[l];
    twin.oneway = 2;
    FLinks.push_back(twin);
  }
  // A parallel pair: a loop lane beside a village street, between the same two junctions.
  {
    // FVillages[2] is the first village chosen at random in MakeRural, after the two placed
    // villages.
    const std::size_t l = nearestFirst(arVillage, rkStreet, FVillages[2], [&](std::size_t k) {
      const double km = LinkKm(FLinks[k]);
      // The block is 70 to 200 m long and both of its ends are junctions of three or more links.
      return km > 0.07 && km < 0.2 && Degree(adjacency, FLinks[k].from) >= 3 &&
             Degree(adjacency, FLinks[k].to) >= 3;
    });
    const TLink& base = FLinks[l];
    const TXY a = ToKm(base.pts.front());
    const TXY b = ToKm(base.pts.back());
    TLink lane;
    lane.from = base.from;
    lane.to = base.to;
    TRoad road;
    road.kind = rkResidential;
    road.area = arVillage;
    road.name = Name("Pound Loop");
    // A road of its own, given no way, so AddRoad numbers a new way for it.
    lane.road = AddRoad(std::move(road));
    lane.fault = true;
    lane.pts = {base.pts.front()};
    for (int k = 1; k < 6; ++k) {
      const double u = k / 6.0;
      // Five interior points bulge to the left of the base, by 25 m times sin(pi u): about 12.5 m
      // at u = 1/6 and 25 m at the middle. The lane shares both end nodes with the base.
      lane.pts.push_back(ToDeg(Lerp(a, b, u) + Left(Unit(b - a)) * (0.025 * std::sin(kPi * u))));
    }
    lane.pts.push_back(base.pts.back());
    FLinks.push_back(lane);
  }
  // Ends 4 m short of the junction they should meet.
  for (const TXY from : {FCentre + TXY{0.8, -0.9}, FCentre + TXY{-0.6, -1.2}}) {
    const std::size_t l = nearestFirst(arTown, rkStreet, from, [&](std::size_t k) {
      return degreeFour(k) && LinkKm(FLinks[k]) > 0.08;
    });
    TLink& link = FLinks[l];
    // The point 4 m along the link from its start.
    const TFloatPoint p = ToDeg(PointAt(LinkLine(link), 0.004));
    // Moving the first point puts the link's start on a new node 4 m short of the junction. The
    // junction drops to three links, which is why the adjacency is rebuilt for the next pick.
    link.pts.front() = p;
    link.from = NodeAt(p);
    FShortEnds.push_back(static_cast<std::int32_t>(l));
    adjacency = Adjacency();
  }
  // A spike: a vertex that leaves a rural road and comes straight back.
  {
    // A rural street with at least six points and over 0.3 km long, the one whose start is nearest
    // to (5, 8) km.
    const std::size_t l = nearestFirst(arRural, rkStreet, TXY{5, 8}, [&](std::size_t k) {
      return FLinks[k].pts.size() >= 6 && LinkKm(FLinks[k]) > 0.3;
    });
    TLink& link = FLinks[l];
    const TLine line = LinkLine(link);
    // The middle vertex index, at least 3 given six points.
    const std::size_t k = line.size() / 2;
    const TXY m = Lerp(line[k - 1], line[k], 0.5);
    const TXY along = Unit(line[k] - line[k - 1]);
    // From the middle of segment k-1..k, the spike goes 30 m to the left and comes back to 3 m
    // ahead of where it left.
    const std::array<TFloatPoint, 3> spike{ToDeg(m), ToDeg(m + Left(along) * 0.03),
                                           ToDeg(m + along * 0.003)};
    // Inserted before vertex k, the sequence becomes line[k-1], m, spike tip, m plus 3 m, line[k].
    link.pts.insert(link.pts.begin() + static_cast<std::ptrdiff_t>(k), spike.begin(), spike.end());
  }
  // Two farm drives: one that crosses itself, one that ends in a closed loop.
  for (int fault = 0; fault < 2; ++fault) {
    const std::size_t l =
        nearestFirst(arRural, rkDrive, fault == 0 ? TXY{8, 28} : TXY{12, 5}, [&](std::size_t k) {
          // A drive whose to end is a dead end and which is over 120 m long.
          return Degree(adjacency, FLinks[k].to) == 1 && LinkKm(FLinks[k]) > 0.12;
        });
    TLink& link = FLinks[l];
    const TLine line = LinkLine(link);
    if (fault == 0) {
      // The knot starts 30% along the drive. Everything beyond is replaced.
      const double s = 0.3 * LineLength(line);
      const TXY a = PointAt(line, s);
      const TXY f = DirectionAt(line, VertexAt(line, s));
      const TXY side = Left(f);
      std::vector<TFloatPoint> pts{link.pts.front()};
      // Forward 60 m, left 30 m, back 30 m, across 60 m to the right, then forward to 80 m. The
      // crossing leg meets the first one 30 m past a.
      for (const TXY p : {a, a + f * 0.06, a + f * 0.06 + side * 0.03, a + f * 0.03 + side * 0.03,
                          a + f * 0.03 - side * 0.03, a + f * 0.08 - side * 0.03}) {
        pts.push_back(ToDeg(p));
      }
      link.pts = pts;
      // The drive now ends on a new node at the last knot point.
      link.to = NodeAt(pts.back());
    } else {
      // A circle of 18 m radius whose centre lies 18 m past the drive's end, starting and ending
      // at that end in 30-degree steps.
      const TXY w = line.back();
      const TXY f = Unit(line.back() - line[line.size() - 2]);
      const TXY centre = w + f * 0.018;
      const double start = Angle(w - centre);
      TLink loop = link;
      // The loop flag keeps this link out of Adjacency, so it adds no degree and no search enters
      // it.
      loop.loop = true;
      // from is the drive's end, and to is copied from the drive, so both are the same node.
      loop.from = link.to;
      loop.pts = {link.pts.back()};
      for (int k = 1; k < 12; ++k)
        loop.pts.push_back(ToDeg(centre + Polar(0.018, start + k * kPi / 6)));
      loop.pts.push_back(link.pts.back());
      FLinks.push_back(loop);
    }
  }
}

// ---- numbers and placement

// Nodes as the import numbers them: by degree from the highest down, then by x, then by y.
void TRegion::NumberNodes() {
  const auto adjacency = Adjacency();
  std::vector<std::int32_t> nodes;
  for (std::size_t n = 0; n < FNodes.size(); ++n) {
    // Nodes with no links get no number and keep 0 in FNodeNumber.
    if (!adjacency[n].empty()) nodes.push_back(static_cast<std::int32_t>(n));
  }
  std::sort(nodes.begin(), nodes.end(), [&](std::int32_t a, std::int32_t b) {
    const auto da = adjacency[static_cast<std::size_t>(a)].size();
    const auto db = adjacency[static_cast<std::size_t>(b)].size();
    const TFloatPoint& pa = FNodes[static_cast<std::size_t>(a)];
    const TFloatPoint& pb = FNodes[static_cast<std::size_t>(b)];
    if (da != db) return da > db;
    return pa.x != pb.x ? pa.x < pb.x : pa.y < pb.y;
  });
  FNodeNumber.assign(FNodes.size(), 0);
  // Numbers start at 1, and slot 0 holds -1.
  FNodeOfNumber.assign(nodes.size() + 1, -1);
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    FNodeNumber[static_cast<std::size_t>(nodes[k])] = static_cast<std::int32_t>(k) + 1;
    FNodeOfNumber[k + 1] = nodes[k];
  }
  FNodeCount = static_cast<std::int32_t>(nodes.size());
  std::int32_t links = 0;
  for (const TLink& link : FLinks)
    links += link.removed ? 0 : 1;
  // The scenarios name node kRouteTo and link position kStreamLink, so the region must have at
  // least that many.
  if (FNodeCount < kRouteTo || links < kStreamLink) {
    throw Exception(Format("Sample region too small: %d links, %d nodes", links, FNodeCount));
  }
}

// ---- searches

std::vector<float> TRegion::LinkLengths() const {
  // Each link's length is summed with UnitDistance in cuDeg and scaled by DistFactor(cuDeg).
  // Removed links get a length too.
  const double factor = DistFactor(cuDeg);
  std::vector<float> lengths(FLinks.size(), 0);
  for (std::size_t l = 0; l < FLinks.size(); ++l) {
    const std::vector<TFloatPoint>& pts = FLinks[l].pts;
    double length = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
      length += UnitDistance(cuDeg, pts[i - 1], pts[i]);
    lengths[l] = static_cast<float>(length * factor);
  }
  return lengths;
}

// From every dead end (in the order of the node numbers) into the network while the way on is
// unambiguous: through nodes of degree 2, and through junctions where exactly one link is left
// unmarked.
std::vector<bool> TRegion::CulDeSacLinks(
    const std::vector<std::vector<std::int32_t>>& adjacency) const {
  std::vector<bool> marked(FLinks.size(), false);
  // Walks start from dead ends in node-number order, so the marking does not depend on node
  // indices.
  for (std::int32_t number = 1; number <= FNodeCount; ++number) {
    std::int32_t node = FNodeOfNumber[static_cast<std::size_t>(number)];
    if (Degree(adjacency, node) != 1) continue;
    // A dead end has exactly one link.
    std::int32_t l = adjacency[static_cast<std::size_t>(node)][0];
    // The cap of twice the link count bounds each walk.
    for (std::size_t step = 0; step <= 2 * FLinks.size(); ++step) {
      marked[static_cast<std::size_t>(l)] = true;
      const TLink& link = FLinks[static_cast<std::size_t>(l)];
      // The walk moves to the far end of the link just marked.
      node = link.from == node ? link.to : link.from;
      const auto& slots = adjacency[static_cast<std::size_t>(node)];
      std::int32_t next = -1;
      // At a node of degree 2 the walk goes on along the other link. It stops if both slots hold
      // the same link.
      if (slots.size() == 2) {
        next = slots[0] == l ? slots[1] : slots[0];
        if (next == l) break;
      } else {
        std::int32_t unmarked = 0;
        for (const std::int32_t k : slots) {
          if (!marked[static_cast<std::size_t>(k)]) {
            ++unmarked;
            next = k;
          }
        }
        if (unmarked != 1) break;
      }
      l = next;
    }
  }
  return marked;
}

namespace {

// Whether a one-way rule lets the link be travelled in the direction.
bool Passable(const TLink& link, bool forward) {
  // oneway 1 allows only the digitised direction, 2 only the reverse, and 0 both.
  return forward ? link.oneway != 2 : link.oneway != 1;
}

}  // namespace

// Dijkstra over nodes from several seeds, each with its own starting cost. The avoid node is never
// seeded or entered. via gets, for each node, the link that reached it, or -1 for seeds and
// unreached nodes.
std::vector<float> TRegion::NodeSearch(const std::vector<std::vector<std::int32_t>>& adjacency,
                                       const std::vector<float>& lengths,
                                       const std::vector<std::pair<std::int32_t, float>>& seeds,
                                       std::int32_t avoid, std::vector<std::int32_t>& via) const {
  constexpr float kUnreached = 1e38f;
  std::vector<float> cost(FNodes.size(), kUnreached);
  via.assign(FNodes.size(), -1);
  using TItem = std::pair<float, std::int32_t>;
  std::priority_queue<TItem, std::vector<TItem>, std::greater<>> queue;
  for (const auto& [node, start] : seeds) {
    // The avoid node is not seeded, and a node seeded twice keeps the lower cost.
    if (node == avoid || start >= cost[static_cast<std::size_t>(node)]) continue;
    cost[static_cast<std::size_t>(node)] = start;
    queue.push({start, node});
  }
  while (!queue.empty()) {
    const auto [c, node] = queue.top();
    queue.pop();
    // An entry made stale by a later improvement is skipped.
    if (c > cost[static_cast<std::size_t>(node)]) continue;
    for (const std::int32_t l : adjacency[static_cast<std::size_t>(node)]) {
      const TLink& link = FLinks[static_cast<std::size_t>(l)];
      const bool forward = link.from == node;
      const std::int32_t other = forward ? link.to : link.from;
      if (!Passable(link, forward) || other == avoid) continue;
      // The sum is formed in double and stored as float.
      const auto next =
          static_cast<float>(static_cast<double>(c) + lengths[static_cast<std::size_t>(l)]);
      if (next < cost[static_cast<std::size_t>(other)]) {
        cost[static_cast<std::size_t>(other)] = next;
        via[static_cast<std::size_t>(other)] = l;
        queue.push({next, other});
      }
    }
  }
  return cost;
}

// States are links entered in a direction (2 x link, + 1 against the digitised direction).
std::vector<TRegion::TStep> TRegion::TurnRoute(
    const std::vector<std::vector<std::int32_t>>& adjacency, const std::vector<float>& lengths,
    const std::vector<bool>& culDeSac, std::int32_t source, std::int32_t target,
    std::int32_t banFrom, std::int32_t banTo) const {
  // Dijkstra over link-direction states. A turn depends on the link it arrives on, which a node
  // search cannot see.
  constexpr float kUnreached = 1e38f;
  std::vector<float> cost(2 * FLinks.size(), kUnreached);
  std::vector<std::int32_t> pred(2 * FLinks.size(), -1);
  std::vector<bool> settled(2 * FLinks.size(), false);
  using TItem = std::pair<float, std::int32_t>;
  std::priority_queue<TItem, std::vector<TItem>, std::greater<>> queue;
  // The node a state leads to: to for the digitised direction and from for the reverse.
  const auto head = [&](std::int32_t state) {
    const TLink& link = FLinks[static_cast<std::size_t>(state / 2)];
    return state % 2 == 0 ? link.to : link.from;
  };
  // Offers every passable link at node after arriving on arrival, which is -1 at the source.
  const auto expand = [&](std::int32_t node, std::int32_t arrival, float c) {
    const std::int32_t arrivalLink = arrival < 0 ? -1 : arrival / 2;
    for (const std::int32_t l : adjacency[static_cast<std::size_t>(node)]) {
      const TLink& link = FLinks[static_cast<std::size_t>(l)];
      const bool forward = link.from == node;
      if (!Passable(link, forward)) continue;
      // Turning back onto the arrival link is allowed only on links CulDeSacLinks marked.
      if (l == arrivalLink && !culDeSac[static_cast<std::size_t>(l)]) continue;
      // The one banned turn, from banFrom onto banTo.
      if (arrivalLink == banFrom && l == banTo) continue;
      const std::int32_t state = 2 * l + (forward ? 0 : 1);
      const auto next =
          static_cast<float>(static_cast<double>(c) + lengths[static_cast<std::size_t>(l)]);
      if (!settled[static_cast<std::size_t>(state)] &&
          next < cost[static_cast<std::size_t>(state)]) {
        cost[static_cast<std::size_t>(state)] = next;
        pred[static_cast<std::size_t>(state)] = arrival;
        queue.push({next, state});
      }
    }
  };
  // The source is expanded with no arrival, so every link leaving it may start the route.
  expand(source, -1, 0);
  std::int32_t reached = -1;
  // The first settled state that reaches the target has the lowest cost, so the search stops
  // there.
  while (!queue.empty() && reached < 0) {
    const auto [c, state] = queue.top();
    queue.pop();
    if (settled[static_cast<std::size_t>(state)]) continue;
    settled[static_cast<std::size_t>(state)] = true;
    if (head(state) == target) {
      reached = state;
    } else {
      expand(head(state), state, c);
    }
  }
  std::vector<TStep> route;
  // pred runs back to the -1 of the first link. route stays empty when the target was not reached.
  for (std::int32_t state = reached; state >= 0; state = pred[static_cast<std::size_t>(state)]) {
    route.push_back({state / 2, state % 2 == 0});
  }
  std::reverse(route.begin(), route.end());
  return route;
}

// ---- numbers and placement of the scenarios' routes

// The shortest route between the nodes kRouteFrom and kRouteTo gives the turn that turn.txt
// forbids: its last turn at a junction where the turn-mode route then finds another way, one
// that never turns back (in a dead end, say).
void TRegion::PlaceRouteTurn() {
  const auto adjacency = Adjacency();
  const std::vector<float> lengths = LinkLengths();
  const std::int32_t source = FNodeOfNumber[kRouteFrom];
  const std::int32_t target = FNodeOfNumber[kRouteTo];
  std::vector<std::int32_t> via;
  // A plain shortest route with no turn rules.
  NodeSearch(adjacency, lengths, {{source, 0.0f}}, -1, via);
  if (via[static_cast<std::size_t>(target)] < 0) {
    throw Exception("Sample region: no route between the nodes of the turn-mode scenario");
  }
  std::vector<std::int32_t> path;  // links from the target back to the source
  // Walks via back from the target. Every node on the route is marked busy so the other rules keep
  // off it.
  for (std::int32_t node = target; node != source;) {
    const std::int32_t l = via[static_cast<std::size_t>(node)];
    path.push_back(l);
    FBusyNodes.insert(node);
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    node = link.to == node ? link.from : link.to;
  }
  FBusyNodes.insert(source);
  const std::vector<bool> culDeSac = CulDeSacLinks(adjacency);
  // path runs backwards, so path[k + 1] is entered before path[k], and the turn is from the first
  // into the second.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const TLink& b = FLinks[static_cast<std::size_t>(path[k])];
    const TLink& a = FLinks[static_cast<std::size_t>(path[k + 1])];
    // The junction is whichever end of a touches b.
    const std::int32_t junction = (a.to == b.from || a.to == b.to) ? a.to : a.from;
    // Only a real junction of three or more links qualifies, and not where a roundabout arc or a
    // fault link is involved.
    if (Degree(adjacency, junction) < 3 || a.roundabout || b.roundabout || a.fault || b.fault) {
      continue;
    }
    // The route found again with this one turn banned.
    const std::vector<TStep> detour =
        TurnRoute(adjacency, lengths, culDeSac, source, target, path[k + 1], path[k]);
    // An empty detour means no way around. The same link twice in a row means a U-turn in a
    // cul-de-sac; either makes the junction unusable.
    bool turnsBack = detour.empty();
    for (std::size_t i = 1; i < detour.size(); ++i)
      turnsBack = turnsBack || detour[i].link == detour[i - 1].link;
    if (turnsBack) continue;
    Pin(kFileTurnFrom, path[k + 1]);
    Pin(kFileTurnTo, path[k]);
    // The other rules keep away from the detour too.
    for (const TStep& step : detour) {
      const TLink& link = FLinks[static_cast<std::size_t>(step.link)];
      FBusyNodes.insert(link.from);
      FBusyNodes.insert(link.to);
    }
    return;
  }
  throw Exception("Sample region: the turn-mode route has no junction with a way around");
}

// Each position and each link can be pinned once; a second pin throws. FPins maps position to
// link.
void TRegion::Pin(std::int32_t position, std::int32_t link) {
  if (FUsedLinks.contains(link) || FPins.contains(position)) {
    throw Exception(Format("Sample region: link %d placed twice", position));
  }
  FUsedLinks.insert(link);
  FPins[position] = link;
}

// Degree-4 junctions of the town away from the route and from each other, nearest to the
// centre first.
std::vector<TJunction> TRegion::FreeJunctions(
    const std::vector<std::vector<std::int32_t>>& adjacency) const {
  std::vector<std::pair<double, TJunction>> found;
  for (std::size_t node = 0; node < FNodes.size(); ++node) {
    const auto& links = adjacency[node];
    // Only junctions of exactly four links not already busy.
    if (links.size() != 4 || FBusyNodes.contains(static_cast<std::int32_t>(node))) continue;
    bool fits = true;
    for (const std::int32_t l : links) {
      const TLink& link = FLinks[static_cast<std::size_t>(l)];
      const TRoad& road = FRoads[static_cast<std::size_t>(link.road)];
      // All four legs must be two-way town links: no fault, not in the one-way pair, not used, and
      // not leading to a busy node.
      fits = fits && road.area == arTown && link.oneway == 0 && !link.fault && !road.couplet &&
             !FUsedLinks.contains(l) && !FBusyNodes.contains(link.from) &&
             !FBusyNodes.contains(link.to);
    }
    if (fits) {
      found.push_back(
          {Dist(ToKm(FNodes[node]), FCentre), TJunction{static_cast<std::int32_t>(node), links}});
    }
  }
  // Nearest to the centre first. The stable sort keeps node-index order among equal distances.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TJunction> junctions;
  for (auto& entry : found)
    junctions.push_back(std::move(entry.second));
  return junctions;
}

// The links the scenarios name get their numbers, and turn.txt its junctions.
void TRegion::PlaceLinks() {
  const auto adjacency = Adjacency();
  const auto other = [&](std::int32_t l, std::int32_t node) {
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    return link.from == node ? link.to : link.from;
  };
  // Takes a free junction and keeps the next ones away from it.
  const auto take = [&]() {
    // The list is rebuilt on every call, because each take makes more nodes busy.
    const std::vector<TJunction> free = FreeJunctions(adjacency);
    if (free.empty()) throw Exception("Sample region: too few junctions in the town");
    const TJunction junction = free.front();
    // The junction and its four neighbours become busy, so no later junction shares a link or a
    // neighbour with it.
    FBusyNodes.insert(junction.node);
    for (const std::int32_t l : junction.links)
      FBusyNodes.insert(other(l, junction.node));
    return junction;
  };
  // Three links in a row: one at a junction, one to a neighbouring free junction, one beyond.
  const auto chain = [&]() {
    // A chain goes from a free junction along one leg, middle, to a neighbour k that also has four
    // suitable legs.
    for (const TJunction& j : FreeJunctions(adjacency)) {
      for (const std::int32_t middle : j.links) {
        const std::int32_t k = other(middle, j.node);
        const auto& beyond = adjacency[static_cast<std::size_t>(k)];
        if (beyond.size() != 4) continue;
        bool fits = true;
        for (const std::int32_t l : beyond) {
          const TLink& link = FLinks[static_cast<std::size_t>(l)];
          fits = fits && link.oneway == 0 && !link.fault && !FUsedLinks.contains(l) &&
                 FRoads[static_cast<std::size_t>(link.road)].area == arTown &&
                 !FBusyNodes.contains(other(l, k));
        }
        if (!fits || FBusyNodes.contains(k)) continue;
        // first is j's first leg other than middle, and last is k's first leg other than middle,
        // both in adjacency order.
        const std::int32_t first = j.links[0] == middle ? j.links[1] : j.links[0];
        const std::int32_t last = beyond[0] == middle ? beyond[1] : beyond[0];
        // Both junctions and every node next to them become busy.
        for (const std::int32_t node : {j.node, k}) {
          FBusyNodes.insert(node);
          for (const std::int32_t l : adjacency[static_cast<std::size_t>(node)]) {
            FBusyNodes.insert(other(l, node));
          }
        }
        return std::array<std::int32_t, 3>{first, middle, last};
      }
    }
    throw Exception("Sample region: no room for a chain of three links");
  };

  const TJunction turn = take();
  Pin(kTurnFrom, turn.links[0]);
  Pin(kTurnTo, turn.links[1]);
  const auto links = chain();
  for (int k = 0; k < 3; ++k)
    Pin(kChain[k], links[static_cast<std::size_t>(k)]);
  // turn.txt: junctions for the types 1, 0, 3, 4 and 2, chains for the types 6 and 5.
  for (int k = 0; k < 5; ++k)
    FRuleJunctions.push_back(take());
  FChain2 = chain();
  FChain3 = chain();
  // The rule junctions and the two extra chains are not pinned to positions. They are marked used
  // so later picks keep off their links.
  for (const auto& c : {FChain2, FChain3}) {
    for (const std::int32_t l : c)
      FUsedLinks.insert(l);
  }
  for (const TJunction& j : FRuleJunctions) {
    for (const std::int32_t l : j.links)
      FUsedLinks.insert(l);
  }

  // A free link for a scenario: kept, not a loop, fault or roundabout arc, not used, and off every
  // busy node.
  const auto unused = [&](std::size_t l) {
    const TLink& link = FLinks[l];
    return !link.removed && !link.loop && !link.fault && !link.roundabout &&
           !FUsedLinks.contains(static_cast<std::int32_t>(l)) && !FBusyNodes.contains(link.from) &&
           !FBusyNodes.contains(link.to);
  };
  // The free link that passes nearest to p, measured to any of its segments. It throws when none
  // fits.
  const auto nearest = [&](TXY p, const std::function<bool(std::size_t)>& fits) {
    std::int32_t best = -1;
    double bestDistance = 1e9;
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      if (!unused(l) || !fits(l)) continue;
      const TLine line = LinkLine(FLinks[l]);
      double d = 1e9;
      for (std::size_t i = 1; i < line.size(); ++i) {
        d = std::min(d, SegmentDistance(p, line[i - 1], line[i]));
      }
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<std::int32_t>(l);
      }
    }
    if (best < 0) throw Exception("Sample region: no link for a scenario");
    return best;
  };
  const auto road = [&](std::size_t l) -> const TRoad& {
    return FRoads[static_cast<std::size_t>(FLinks[l].road)];
  };
  // The two links of the cost ids: avenue bridges over the river.
  for (const char* id : kCostIds) {
    const std::int32_t l = nearest(FCentre, [&](std::size_t k) {
      return road(k).area == arTown && road(k).kind == rkCollector && FLinks[k].oneway == 0 &&
             CrossesRiver(FLinks[k]);
    });
    // Marked used so the next cost id takes a different bridge.
    FUsedLinks.insert(l);
    FExtId.resize(FLinks.size());
    FExtId[static_cast<std::size_t>(l)] = id;
  }
  const auto town = [&](std::size_t k) { return road(k).area == arTown && FLinks[k].oneway == 0; };
  Pin(kCentreLink, nearest(FCentre, town));
  Pin(kPoiLink, nearest(FCentre + TXY{0.3, 0.2}, town));
  // The distance link is the ground link nearest P0, of any area.
  Pin(kDistanceLink, nearest(ToKm(kP0), [&](std::size_t k) { return road(k).level == 0; }));
  // A curved estate street: the one with the most vertices.
  {
    // On equal vertex counts the lower link index wins.
    std::int32_t best = -1;
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      if (unused(l) && road(l).area == arSuburb && road(l).kind == rkStreet &&
          (best < 0 || FLinks[l].pts.size() > FLinks[static_cast<std::size_t>(best)].pts.size())) {
        best = static_cast<std::int32_t>(l);
      }
    }
    if (best < 0) throw Exception("Sample region: no estate street");
    Pin(kCoordinateLink, best);
  }
  // The middle block of the eastbound street of the one-way pair.
  {
    // Eastbound blocks of the one-way pair, sorted west to east by the x of their first point.
    std::vector<std::pair<double, std::int32_t>> blocks;
    for (std::size_t l = 0; l < FLinks.size(); ++l) {
      if (!FLinks[l].removed && road(l).couplet && FLinks[l].oneway == 1) {
        blocks.push_back({FLinks[l].pts.front().x, static_cast<std::int32_t>(l)});
      }
    }
    std::sort(blocks.begin(), blocks.end());
    if (blocks.size() < 5) throw Exception("Sample region: the one-way pair is too short");
    // The median block. With six blocks, index 3 is taken.
    Pin(kStreamLink, blocks[blocks.size() / 2].second);
  }
}

// The dynamic-segmentation scenario draws two positions with its seeded generator (a record
// number out of the link count, then a fraction, twice) and skips node kSkipNode. The links
// placed at the two drawn numbers are streets whose shortest route passes that node, while a
// longer way round it remains.
void TRegion::PlaceSkipRoute() {
  // The count of kept links is the record count the scenario draws from.
  std::int32_t count = 0;
  for (const TLink& link : FLinks)
    count += link.removed ? 0 : 1;
  // The seed and the order of the calls must match the scenario's draws exactly, or the numbers
  // below point at other records.
  TRandom random;
  random.SetSeed(987654321);
  const std::int32_t number1 = random.NextInt(count) + 1;
  const double percent1 = random.NextDouble();
  const std::int32_t number2 = random.NextInt(count) + 1;
  const double percent2 = random.NextDouble();
  if (number1 == number2) throw Exception("Sample region: both positions fall on one link");

  const auto adjacency = Adjacency();
  const std::vector<float> lengths = LinkLengths();
  const std::int32_t skip = FNodeOfNumber[kSkipNode];
  std::vector<std::int32_t> via;
  // Costs from the skip node, used only to choose candidates nearby.
  const std::vector<float> fromSkip = NodeSearch(adjacency, lengths, {{skip, 0.0f}}, -1, via);
  // Two-way streets 0.3 to 1.2 km from the node, nearest first.
  std::vector<std::pair<float, std::int32_t>> candidates;
  for (std::size_t l = 0; l < FLinks.size(); ++l) {
    const TLink& link = FLinks[l];
    if (link.removed || link.loop || link.fault || link.roundabout || link.oneway != 0 ||
        FUsedLinks.contains(static_cast<std::int32_t>(l)) || link.from == skip || link.to == skip) {
      continue;
    }
    // A link's distance from the node is that of its nearer end.
    const float d = std::min(fromSkip[static_cast<std::size_t>(link.from)],
                             fromSkip[static_cast<std::size_t>(link.to)]);
    if (d >= 0.3f && d <= 1.2f) candidates.push_back({d, static_cast<std::int32_t>(l)});
  }
  std::sort(candidates.begin(), candidates.end());
  // Seeds for a position part way along a link. For a 0.2 km link at 0.25, from starts at 0.05 km
  // and to at 0.15 km.
  const auto seeds = [&](std::int32_t l, double percent) {
    const TLink& link = FLinks[static_cast<std::size_t>(l)];
    const double length = lengths[static_cast<std::size_t>(l)];
    return std::vector<std::pair<std::int32_t, float>>{
        {link.from, static_cast<float>(percent * length)},
        {link.to, static_cast<float>((1 - percent) * length)}};
  };
  constexpr double kMargin = 0.05;  // km by which the way round is longer
  // At most the 60 nearest links are tried as the first position.
  const std::size_t tries = std::min<std::size_t>(candidates.size(), 60);
  for (std::size_t i = 0; i < tries; ++i) {
    const std::int32_t first = candidates[i].second;
    std::vector<std::int32_t> viaRound;
    // The same start searched twice: once freely and once avoiding the skip node.
    const std::vector<float> any = NodeSearch(adjacency, lengths, seeds(first, percent1), -1, via);
    const std::vector<float> round =
        NodeSearch(adjacency, lengths, seeds(first, percent1), skip, viaRound);
    for (const auto& [d, second] : candidates) {
      const TLink& b = FLinks[static_cast<std::size_t>(second)];
      const TLink& a = FLinks[static_cast<std::size_t>(first)];
      // The two links must not share a node.
      if (second == first || b.from == a.from || b.from == a.to || b.to == a.from || b.to == a.to) {
        continue;
      }
      const double length = lengths[static_cast<std::size_t>(second)];
      const auto to = [&](const std::vector<float>& cost) {
        // The cost to the point at percent2 on the second link, by whichever end is cheaper.
        return std::min(cost[static_cast<std::size_t>(b.from)] + percent2 * length,
                        cost[static_cast<std::size_t>(b.to)] + (1 - percent2) * length);
      };
      // The way round must exist and be more than 50 m longer than the free route. The free route
      // therefore goes through the skip node.
      if (to(round) < 1e37 && to(any) + kMargin < to(round)) {
        Pin(number1, first);
        Pin(number2, second);
        return;
      }
    }
  }
  throw Exception("Sample region: no route through the node the scenario skips");
}

// Records in the order the roads were laid out, with the placed links swapped into their
// positions; external ids number the links of each street in record order.
void TRegion::OrderRecords() {
  // Kept links in index order form the starting record order.
  for (std::size_t l = 0; l < FLinks.size(); ++l) {
    if (!FLinks[l].removed) FOrder.push_back(static_cast<std::int32_t>(l));
  }
  std::vector<std::int32_t> position(FLinks.size(), -1);
  for (std::size_t k = 0; k < FOrder.size(); ++k) {
    position[static_cast<std::size_t>(FOrder[k])] = static_cast<std::int32_t>(k);
  }
  // FPins is taken in ascending position. Each pinned link is swapped into slot number - 1, and
  // both moved links get their positions updated. Pinned links are distinct, so a later swap never
  // moves an earlier one.
  for (const auto& [number, link] : FPins) {
    const auto want = static_cast<std::size_t>(number - 1);
    const auto have = static_cast<std::size_t>(position[static_cast<std::size_t>(link)]);
    std::swap(FOrder[want], FOrder[have]);
    position[static_cast<std::size_t>(FOrder[want])] = static_cast<std::int32_t>(want);
    position[static_cast<std::size_t>(FOrder[have])] = static_cast<std::int32_t>(have);
  }
  // Record numbers start at 1, and removed links keep 0.
  FNumberOfLink.assign(FLinks.size(), 0);
  for (std::size_t k = 0; k < FOrder.size(); ++k) {
    FNumberOfLink[static_cast<std::size_t>(FOrder[k])] = static_cast<std::int32_t>(k) + 1;
  }
  FExtId.resize(FLinks.size());
  std::map<std::int32_t, std::int32_t> counters;
  // Ids are way_k, where k counts the way's links in record order. A link with an id already set
  // still advances its way's counter.
  for (const std::int32_t l : FOrder) {
    std::string& id = FExtId[static_cast<std::size_t>(l)];
    const std::int32_t way =
        FRoads[static_cast<std::size_t>(FLinks[static_cast<std::size_t>(l)].road)].way;
    const std::int32_t k = ++counters[way];
    if (id.empty()) id = std::to_string(way) + "_" + std::to_string(k);
  }
}

}  // namespace kvnet::demo::region
