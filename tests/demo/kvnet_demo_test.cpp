// The demo on its generated sample region: the region holds what the scenarios assume (checked
// after an import, so that a change of the generator that breaks a scenario fails here), Import
// and Open behave as the demo promises, every scenario answers in agreement with the network,
// written layers read back with GDAL, and the program runs everything in a fresh folder.
#include <numbers>

#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

// ---- the region

TEST_F(DemoRegion, HasTheExtentSizeAndLinksTheScenariosName) {
  const TNetwork& net = Net();
  // This count is the number of links every report line below must mention.
  std::int32_t valid = 0;  // the region's links of non-zero length: one piece
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link)
    valid += net.LinkLength(link) > 0 ? 1 : 0;
  // The whole memo is compared: one connected piece that holds all links of non-zero length and no
  // turn import errors.
  EXPECT_EQ(run->openMemo,
            "Import done\nCheck file network_report.txt for details on the process\n"
            "Connected pieces: 1, the largest with " +
                std::to_string(valid) + " of " + std::to_string(valid) +
                " links\n0 errors during turn import\n");
  // The scenario constants are link and node numbers, so the network needs at least that many
  // links and nodes.
  EXPECT_GE(net.LinkCount(), kStreamLink);
  EXPECT_GE(net.NodeCount(), kRouteTo);
  // The generator numbers the nodes as the import does.
  EXPECT_EQ(net.LinkCount(), run->region.LinkCount);
  EXPECT_EQ(net.NodeCount(), run->region.NodeCount);

  const TFloatRect& box = net.MBR();
  // These bounds keep the region inside a fixed box of degrees that the scenario points are chosen
  // from.
  EXPECT_GE(box.xmin, -72.26);
  EXPECT_LE(box.xmax, -71.94);
  EXPECT_GE(box.ymin, 41.32);
  EXPECT_LE(box.ymax, 41.66);
  // Each scenario point must lie strictly inside the network's box.
  for (const TFloatPoint& p : {kP0, kP1, kP2, kAltFrom, kAltTo}) {
    EXPECT_TRUE(p.x > box.xmin && p.x < box.xmax && p.y > box.ymin && p.y < box.ymax)
        << p.x << ' ' << p.y;
  }
  // Each link a scenario names must have geometry, because a zero-length link is the one that
  // carries no polyline.
  for (const std::int32_t link :
       {kCentreLink, kChain[0], kChain[1], kChain[2], kFileTurnTo, kTurnFrom, kPoiLink,
        kDistanceLink, kFileTurnFrom, kTurnTo, kCoordinateLink, kStreamLink}) {
    EXPECT_GT(net.LinkLength(link), 0) << link;
  }
  EXPECT_GT(net.Degree(kSkipNode), 0);
  EXPECT_GE(net.GetGISSection(kCoordinateLink).Count, 4);  // a curved street

  TSpatialSearch search(Net());
  TIntegerList near;
  // The radius is in km: 0.085 is 85 m and 0.5 is 500 m.
  search.SelectLinksList(kP2, 0.085, near);
  EXPECT_FALSE(near.IsEmpty()) << "no link within 85 m of P2";
  search.SelectLinksList(kP0, 0.5, near);
  EXPECT_TRUE(std::any_of(near.begin(), near.end(), [&](std::int32_t l) {
    return net.GetRoadClass(l) <= 2;
  })) << "no link of road class 1-2 within 500 m of P0";
}

TEST_F(DemoRegion, OpenStoresItsRulesAndCostsOnLinksThatFit) {
  const TNetwork& net = Net();
  EXPECT_NE(Shared(net, kTurnFrom, kTurnTo), 0);
  EXPECT_TRUE(HasRule(net, {kTurnFrom, kTurnTo}, -1));
  // A chain that can be driven both ways.
  EXPECT_NE(Shared(net, kChain[0], kChain[1]), 0);
  EXPECT_NE(Shared(net, kChain[1], kChain[2]), 0);
  for (const std::int32_t link : kChain)
    EXPECT_EQ(net.OneWayGet(link), 0) << link;
  EXPECT_TRUE(HasRule(net, {kChain[0], kChain[1], kChain[2]}, -1));
  // The first rule of turn.txt.
  EXPECT_NE(Shared(net, kFileTurnFrom, kFileTurnTo), 0);
  EXPECT_TRUE(HasRule(net, {kFileTurnFrom, kFileTurnTo}, -1));
  // Each id in kCostIds must resolve to a link, and Open must have set its cost in array 0 to its
  // time plus 10; for example, a time of 2.5 gives a cost of 12.5.
  for (const char* id : kCostIds) {
    const std::int32_t link = net.ExternalID2Link(id);
    ASSERT_GT(link, 0) << id;
    EXPECT_FLOAT_EQ(net.GetCost(0, link), net.GetTime(0, link) + 10) << id;
  }
}

// The turn-mode route takes a real detour: another way than the node-mode route, longer, and
// without turning back on a link (in a dead end, say) to undo the forbidden turn.
TEST_F(DemoRegion, TurnModeRouteAvoidsTheForbiddenTurnOfTheShortestRoute) {
  // The node-mode route serves as the reference: it ignores the turn rules, so it shows what an
  // unrestricted route looks like.
  TRouteCalc nodeMode(Net());
  nodeMode.SetShortest(false);
  const float shortest = nodeMode.Route(kRouteFrom, kRouteTo);
  // A positive distance means a route was found; without one, the comparisons below mean nothing.
  ASSERT_GT(shortest, 0);
  const std::vector<std::int32_t> nodeLinks = nodeMode.RouteFind(kRouteTo).links;
  // This is the precondition of the scenario: if the forbidden turn were not on the unrestricted
  // route, turn mode would have nothing to avoid.
  EXPECT_TRUE(Drives(nodeLinks, kFileTurnFrom, kFileTurnTo))
      << "the turn that turn.txt forbids is not on the shortest route";

  const std::string memo = Memo("route-turn");
  const std::string first = "Road distance from node 5647 to node 13704 is ";
  // rfind with position 0 only matches at the start, so this checks that the memo begins with a
  // newline followed by the first line.
  ASSERT_EQ(memo.rfind("\n" + first, 0), 0U) << memo;
  // The extra 1 in the offset skips the memo's leading newline; stof then reads the number and
  // stops at " km".
  const float d = std::stof(memo.substr(first.size() + 1));
  EXPECT_GT(d, shortest);
  const std::vector<std::int32_t> links = NumbersAfter(memo, "List of links, making up the route:");
  ASSERT_FALSE(links.empty());
  EXPECT_FALSE(Drives(links, kFileTurnFrom, kFileTurnTo));
  EXPECT_NE(links, nodeLinks);
  // Route links are signed by travel direction, so comparing absolute values also catches a U-turn
  // that drives the same link back the other way.
  for (std::size_t i = 1; i < links.size(); ++i) {
    EXPECT_NE(std::abs(links[i]), std::abs(links[i - 1])) << "turns back on link " << links[i];
  }
  EXPECT_NE(memo.find("\nThis avoided turn 7654-6474 as defined in file turns.txt\n"),
            std::string::npos);
}

// One-way flow through a node: the links leaving it (downstream) or entering it (upstream) in
// their one-way direction.
std::vector<std::int32_t> Flow(const TNetwork& net, std::int32_t node, bool leaving,
                               std::int32_t except) {
  // Only the node's links that are one-way count; a two-way link (code 0), a link with code
  // kAttrOneway and the link we came from are skipped.
  std::vector<std::int32_t> links;
  for (std::int32_t i = 1; i <= net.Degree(node); ++i) {
    const std::int32_t link = net.Node2Link(node, i);
    const std::uint16_t code = net.OneWayGet(link);
    if (link == except || code == 0 || code == kAttrOneway) continue;
    // A code equal to the FT bit alone means travel from the from-node to the to-node; any other
    // non-zero code left after the skips is taken as the reverse direction.
    const bool ft = code == (1U << kBitOnewayFT);
    const std::int32_t tail = ft ? net.Link2FromNode(link) : net.Link2ToNode(link);
    const std::int32_t head = ft ? net.Link2ToNode(link) : net.Link2FromNode(link);
    // leaving picks links whose tail is at the node, and entering picks links whose head is at the
    // node.
    if ((leaving ? tail : head) == node) links.push_back(link);
  }
  return links;
}

// The chain is followed from kStreamLink both ways, one link at a time, for as long as exactly one
// one-way link continues it.
TEST_F(DemoRegion, StreamLinkIsOneWayInAChainWithoutACycle) {
  const TNetwork& net = Net();
  ASSERT_NE(net.OneWayGet(kStreamLink), 0);
  for (const bool downstream : {true, false}) {
    SCOPED_TRACE(downstream ? "downstream" : "upstream");
    std::set<std::int32_t> seen{kStreamLink};
    std::int32_t link = kStreamLink;
    for (;;) {
      const bool ft = net.OneWayGet(link) == (1U << kBitOnewayFT);
      // Downstream continues from the link's head and upstream from its tail; for a reverse link
      // the head is the from-node, which is why the direction test is compared with downstream.
      const std::int32_t node =
          (ft == downstream) ? net.Link2ToNode(link) : net.Link2FromNode(link);
      const std::vector<std::int32_t> next = Flow(net, node, downstream, link);
      // The walk ends at a node where the flow stops or branches (zero links, or two or more).
      if (next.size() != 1) break;
      link = next[0];
      // insert fails on a link already seen, which means the one-way chain closes on itself.
      ASSERT_TRUE(seen.insert(link).second) << "one-way cycle through link " << link;
    }
    // At least two links means the stream link has a one-way neighbour in this direction.
    EXPECT_GE(seen.size(), 2U) << "link " << kStreamLink << " is not inside a one-way chain";
  }
}

TEST_F(DemoRegion, HoldsTheFaultsTheNetworkChecksLookFor) {
  TNetwork& net = Net();
  // The closed polyline: refused by the import, kept as a link without geometry.
  const std::string report = test::ReadFileBytes(Folders().Network + "network_report.txt");
  // The loop link is the closed polyline, and it must appear in the import report.
  EXPECT_NE(report.find(" is a loop link"), std::string::npos);
  std::int32_t empty = 0;
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l)
    empty += net.LinkLength(l) == 0 ? 1 : 0;
  // Exactly one link may lack length: the refused loop link. Any other zero-length link would be a
  // different fault.
  EXPECT_EQ(empty, 1);

  // FindDuplicateLinks must report at least two.
  EXPECT_GE(net.FindDuplicateLinks(), 2) << "no one-way twins";

  // A parallel pair of two-way links (same ends, another polyline), ends 5 m from a link they
  // do not touch, a spike, a self-crossing polyline and roundabouts.
  bool parallel = false;
  bool dangling = false;
  bool spike = false;
  bool selfCrossing = false;
  std::int32_t roundabout = 0;
  TSpatialSearch search(net);
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    for (std::int32_t i = 1; i <= net.Degree(node); ++i) {
      for (std::int32_t j = i + 1; j <= net.Degree(node); ++j) {
        const std::int32_t a = net.Node2Link(node, i);
        const std::int32_t b = net.Node2Link(node, j);
        // Both links touch this node, so equal sums of end node numbers mean equal far ends: a's
        // ends are node and x, b's are node and y, so equal sums give x == y. Different point
        // counts mean different polylines.
        parallel =
            parallel || (net.OneWayGet(a) == 0 && net.OneWayGet(b) == 0 &&
                         net.Link2FromNode(a) + net.Link2ToNode(a) ==
                             net.Link2FromNode(b) + net.Link2ToNode(b) &&
                         Shared(net, a, b) != 0 && Points(net, a).size() != Points(net, b).size());
      }
    }
    // The search stops at the first dead end that has a link other than its own within 0.005 km,
    // which is 5 m.
    if (net.Degree(node) == 1 && !dangling) {
      TIntegerList links;
      search.SelectLinksList(net.Node2Coordinate(node), 0.005, links);
      dangling = std::any_of(links.begin(), links.end(),
                             [&](std::int32_t l) { return l != net.Node2Link(node, 1); });
    }
  }
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    if (net.LinkLength(l) == 0) continue;
    const std::vector<TFloatPoint> p = Points(net, l);
    for (std::size_t k = 1; k + 1 < p.size(); ++k) {
      const double ax = p[k - 1].x - p[k].x;
      const double ay = p[k - 1].y - p[k].y;
      const double bx = p[k + 1].x - p[k].x;
      const double by = p[k + 1].y - p[k].y;
      // The cosine compares the two arms leaving vertex k; a value near 1 means both arms point
      // almost the same way, so the line folds back on itself.
      const double cosine = (ax * bx + ay * by) / std::hypot(ax, ay) / std::hypot(bx, by);
      spike = spike || cosine > 0.98;  // the line turns back by more than 170 degrees
    }
    for (std::size_t i = 1; i < p.size(); ++i) {
      // Starting at i + 2 skips neighbouring segments, which share a vertex and would always meet.
      for (std::size_t k = i + 2; k < p.size(); ++k) {
        selfCrossing = selfCrossing || Cross(p[i - 1], p[i], p[k - 1], p[k]);
      }
    }
    if (net.AttributeGetBit(l, kBitRoundAbout)) {
      ++roundabout;
      // Every roundabout link found must be one-way.
      EXPECT_NE(net.OneWayGet(l), 0) << "roundabout link " << l << " is two-way";
    }
  }
  EXPECT_TRUE(parallel);
  EXPECT_TRUE(dangling) << "no end within 5 m of another link";
  EXPECT_TRUE(spike);
  EXPECT_TRUE(selfCrossing);
  EXPECT_GE(roundabout, 6);

  // Overpasses: the motorway crosses other links without a node.
  std::int32_t overpasses = 0;
  for (std::int32_t m = 1; m <= net.LinkCount(); ++m) {
    if (net.LinkLength(m) == 0 || net.GetRoadClass(m) != 1) continue;
    const std::vector<TFloatPoint> pm = Points(net, m);
    TIntegerList candidates;
    // Candidates are taken within 2 km of the middle vertex of the class 1 link.
    search.SelectLinksList(pm[pm.size() / 2], 2.0, candidates);
    for (const std::int32_t l : candidates) {
      // Links of class 1 or 2 are skipped, as are those Shared gives non-zero for with m.
      if (net.GetRoadClass(l) <= 2 || Shared(net, l, m) != 0) continue;
      const std::vector<TFloatPoint> pl = Points(net, l);
      for (std::size_t i = 1; i < pm.size(); ++i) {
        for (std::size_t k = 1; k < pl.size(); ++k) {
          // Every crossing pair of segments counts, so one pair of links can add more than one.
          overpasses += Cross(pm[i - 1], pm[i], pl[k - 1], pl[k]) ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GE(overpasses, 4);
}

// Distance in km from p to the segment a-b, on a plane at the region's latitude.
double SegmentKm(const TFloatPoint& p, const TFloatPoint& a, const TFloatPoint& b) {
  // 111.2 km per degree of latitude; a degree of longitude shrinks by cos(41.5°), about 0.749, to
  // roughly 83.3 km.
  constexpr double kLat = 111.2;
  const double kLon = kLat * std::cos(41.5 * std::numbers::pi / 180);
  const double bx = (b.x - a.x) * kLon;
  const double by = (b.y - a.y) * kLat;
  const double px = (p.x - a.x) * kLon;
  const double py = (p.y - a.y) * kLat;
  const double squared = bx * bx + by * by;
  // t is where p's projection falls on a-b, clamped to the segment, so beyond an end the distance
  // is measured to that end; for a zero-length segment t is 0 and the distance is to a. For
  // example, with a = (0,0), b = (0.01,0) and p = (0.02,0), t clamps to 1 and the result is about
  // 0.833 km.
  const double t = squared > 0 ? std::clamp((px * bx + py * by) / squared, 0.0, 1.0) : 0.0;
  return std::hypot(px - t * bx, py - t * by);
}

// The ends 4 m short of a junction are the only dead ends near a link they do not meet: every
// other dead end keeps well clear of the links around it. Checked against every link.
TEST_F(DemoRegion, OnlyTheDeliberateDeadEndsComeNearALink) {
  const TNetwork& net = Net();
  constexpr double kNear = 0.006;  // km
  // 0.0202 degrees is about 22 m of latitude and 17 m of longitude here, both more than kNear, so
  // the box test below never drops a link within 6 m.
  constexpr double kPad = 0.0002;  // degrees, more than 6 m either way
  // Boxes and lines are indexed by link number, so slot 0 is unused.
  std::vector<TFloatRect> boxes(static_cast<std::size_t>(net.LinkCount()) + 1);
  std::vector<std::vector<TFloatPoint>> lines(boxes.size());
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    lines[static_cast<std::size_t>(l)] = Points(net, l);
    // The box starts inverted; a link without points keeps it that way, and no point ever falls
    // inside it.
    TFloatRect box{1e9, 1e9, -1e9, -1e9};
    for (const TFloatPoint& p : lines[static_cast<std::size_t>(l)]) {
      box = {std::min(box.xmin, p.x - kPad), std::min(box.ymin, p.y - kPad),
             std::max(box.xmax, p.x + kPad), std::max(box.ymax, p.y + kPad)};
    }
    boxes[static_cast<std::size_t>(l)] = box;
  }
  std::set<std::int32_t> near;
  std::int32_t deadEnds = 0;
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    if (net.Degree(node) != 1) continue;
    ++deadEnds;
    const std::int32_t own = net.Node2Link(node, 1);
    const TFloatPoint p = net.Node2Coordinate(node);
    // The scan over links stops as soon as the node is known to be near something.
    for (std::int32_t l = 1; l <= net.LinkCount() && !near.contains(node); ++l) {
      const TFloatRect& box = boxes[static_cast<std::size_t>(l)];
      // A link's own end is always on the link, so the node's own link is skipped.
      if (l == own || p.x < box.xmin || p.x > box.xmax || p.y < box.ymin || p.y > box.ymax) {
        continue;
      }
      const std::vector<TFloatPoint>& line = lines[static_cast<std::size_t>(l)];
      for (std::size_t i = 1; i < line.size(); ++i) {
        if (SegmentKm(p, line[i - 1], line[i]) < kNear) near.insert(node);
      }
    }
  }
  EXPECT_GT(deadEnds, 500) << "cul-de-sacs, branches and drives";
  EXPECT_EQ(run->region.ShortEndNodes.size(), 2U);
  // The near dead ends must be exactly the generator's two short ends, no more and no fewer.
  EXPECT_EQ(near, std::set<std::int32_t>(run->region.ShortEndNodes.begin(),
                                         run->region.ShortEndNodes.end()));
}

TEST_F(DemoRegion, TableFieldsHoldTheAttributesTheStepsRead) {
  // Records are read from 1 to RecordCount.
  TDbfFile table(Folders().Source + "link.dbf", 0);
  table.Open(false);
  for (const char* field :
       {"attribute4", "max_weight", "bridges", "streetname", "ext_id", "speed"}) {
    EXPECT_GE(table.FindField(field), 0) << field;
  }
  const std::int32_t speed = table.FindField("speed");
  std::set<std::int64_t> speeds;
  for (std::int64_t r = 1; r <= table.RecordCount(); ++r)
    speeds.insert(table.ReadInteger(speed, r));
  // A record without a speed reads 0, and such records must exist so that Open's default speed
  // gets exercised.
  EXPECT_TRUE(speeds.contains(0)) << "no record without a speed";
  EXPECT_GE(speeds.size(), 5U);

  const TNetwork& net = Net();
  std::set<std::string> ids;
  std::set<std::uint8_t> classes;
  std::set<std::uint8_t> hierarchies;
  bool weight = false;
  bool bridge = false;
  bool quotedName = false;
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    // Each link's external id, road class and hierarchy are collected so that their variety can be
    // counted.
    ids.insert(net.Link2ExternalID(l));
    classes.insert(net.GetRoadClass(l));
    hierarchies.insert(net.GetHierarchy(l));
    weight = weight || net.GetLimit(1, l) > 0;
    bridge = bridge || net.GetLimitBit(2, l, 0);
    const std::string name = net.Link2RoadName(1, l);
    quotedName =
        quotedName || (name.find('"') != std::string::npos && name.find(',') != std::string::npos);
  }
  // All ids are distinct exactly when the set is as large as the link count.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(net.LinkCount())) << "external ids repeat";
  EXPECT_GE(classes.size(), 6U);
  EXPECT_GE(hierarchies.size(), 5U);
  EXPECT_TRUE(weight);
  EXPECT_TRUE(bridge);
  EXPECT_TRUE(quotedName) << "no road name with a quote and a comma";
}

TEST_F(DemoRegion, TextFilesAreThoseTheScenariosRead) {
  const std::string turns = test::ReadFileBytes(Folders().Source + "turn.txt");
  // The text must start with "//" at byte 0, so a byte-order mark in front would fail this check.
  ASSERT_TRUE(turns.starts_with("//")) << "a comment first, without byte-order mark";
  std::set<char> types;
  bool quoted = false;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < turns.size();) {
    // Every line, including the last, must end in CR LF; text after the last CR LF makes find
    // return npos and stops the test.
    const std::size_t end = turns.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "lines end with CR LF";
    lines.push_back(turns.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& line : lines) {
    // Where char is signed, the test rejects NUL and every byte from 0x80 upwards.
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c > 0; }))
        << "not plain text: " << line;
    if (line.starts_with("//")) continue;
    // The first character of each rule line is its type, and the set must hold exactly the types 0
    // to 6.
    types.insert(line[0]);
    quoted = quoted || line.find('"') != std::string::npos;
  }
  ASSERT_GE(lines.size(), 2U);
  // The second line must be the rule that the route-turn memo reports as turn 7654-6474.
  EXPECT_EQ(lines[1], "1 7654 6474 -1");
  EXPECT_EQ(types, (std::set<char>{'0', '1', '2', '3', '4', '5', '6'}));
  EXPECT_TRUE(quoted);

  // The barrier lies across the way from P1 to the nearest position on the network.
  std::ifstream barrierFile(Folders().Source + "geobarrier.txt");
  std::size_t count = 0;
  // The file starts with the point count, followed by one "x,y" token per point.
  barrierFile >> count;
  std::vector<TFloatPoint> barrier;
  for (std::string line; barrierFile >> line;) {
    const std::size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    barrier.push_back({std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1))});
  }
  ASSERT_EQ(barrier.size(), count);
  ASSERT_GE(count, 2U);
  TSpatialSearch search(Net());
  TLocation loc;
  std::int32_t side = 0;
  double distance = 0;
  TFloatPoint pnew;
  // pnew is the nearest position on the network to P1.
  search.NearestLocation(kP1, loc, side, distance, pnew);
  bool blocked = false;
  for (std::size_t i = 1; i < barrier.size(); ++i) {
    // The barrier must cross the straight segment from P1 to pnew, so that the scenario reaching
    // from P1 has to deal with it.
    blocked = blocked || Cross(kP1, pnew, barrier[i - 1], barrier[i]);
  }
  EXPECT_TRUE(blocked);

  std::ifstream pointsFile(Folders().Source + "points.txt");
  std::int32_t points = 0;
  const TFloatRect& box = Net().MBR();
  for (std::string line; std::getline(pointsFile, line);) {
    std::istringstream fields(line);
    TFloatPoint p;
    // Each line must start with an x and a y; anything after them is ignored.
    ASSERT_TRUE(fields >> p.x >> p.y) << line;
    EXPECT_TRUE(p.x > box.xmin && p.x < box.xmax && p.y > box.ymin && p.y < box.ymax) << line;
    ++points;
  }
  EXPECT_GE(points, 10);
  EXPECT_LE(points, 20);
}

TEST_F(DemoRegion, Import2BuildsTheNetworkOfImport1) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  // The import goes to a temporary folder so that the shared network stays untouched while its
  // files serve as the reference.
  folders.Network = (dir.Path() / "bin_data").string() + "/";
  std::ostringstream memo;
  TDemoSession session(memo, memo, folders);
  Command("import2").Run(session);
  for (const char* file :
       {"link.bin", "node.bin", "coord.bin", "length.bin", "coord3.bin", "coord3i.bin",
        "attribute.bin", "limit1.bin", "limit2.bin", "roadname01.bin", "roadnumber01.bin",
        "index1.bin", "index2.bin", "spatialindex.bin"}) {
    // Every binary file import2 writes must match the shared network's file byte for byte.
    EXPECT_EQ(test::ReadFileBytes(folders.Network + file),
              test::ReadFileBytes(Folders().Network + file))
        << file;
  }
}

// The same files on every run, and a folder counts as holding the region only while each file
// is there as the generator of this version wrote it.
TEST(DemoSample, IsTheSameOnEveryRunAndKnownByItsMarker) {
  const test::TTempDir dir;
  const std::string first = (dir.Path() / "first").string();
  const std::string second = (dir.Path() / "second").string();
  // The region is written twice into separate folders, and each file of the first must equal its
  // namesake in the second.
  WriteSampleRegion(first);
  WriteSampleRegion(second);
  EXPECT_TRUE(SampleRegionUpToDate(first));
  std::int32_t files = 0;
  for (const auto& entry : fs::directory_iterator(first)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(test::ReadFileBytes(entry.path().string()),
              test::ReadFileBytes((fs::path(second) / name).string()))
        << name;
    ++files;
  }
  EXPECT_EQ(files, 19);  // 18 and the marker

  const std::string marker = (fs::path(second) / kSampleMarker).string();
  const std::string text = test::ReadFileBytes(marker);
  const std::string version = "version " + std::to_string(kSampleRegionVersion);
  ASSERT_NE(text.find(version), std::string::npos) << text;
  // A file of the same size with other content, a marker of another version, a missing file.
  const std::string turns = test::ReadFileBytes((fs::path(second) / "turn.txt").string());
  std::string changed = turns;
  // Changing the first character of "7654" to '8' keeps the file's size, so only a check of the
  // content can notice it.
  changed[changed.find("7654")] = '8';
  test::WriteFileBytes((fs::path(second) / "turn.txt").string(), changed);
  EXPECT_FALSE(SampleRegionUpToDate(second)) << "turn.txt changed";
  test::WriteFileBytes((fs::path(second) / "turn.txt").string(), turns);
  // With the original bytes back, the folder must count as up to date again, which shows that the
  // check reads the content and not the file times.
  EXPECT_TRUE(SampleRegionUpToDate(second));
  std::string older = text;
  // A marker naming the previous version must be refused even though every file is intact.
  older.replace(older.find(version), version.size(),
                "version " + std::to_string(kSampleRegionVersion - 1));
  test::WriteFileBytes(marker, older);
  EXPECT_FALSE(SampleRegionUpToDate(second)) << "another version";
  test::WriteFileBytes(marker, text);
  EXPECT_TRUE(SampleRegionUpToDate(second));
  fs::remove(fs::path(second) / "points.txt");
  EXPECT_FALSE(SampleRegionUpToDate(second)) << "points.txt missing";
  // Every file of the region but no marker: written by an older generator.
  fs::remove(fs::path(first) / kSampleMarker);
  EXPECT_FALSE(SampleRegionUpToDate(first)) << "no marker";
}

// ---- Open

TEST_F(DemoRegion, TwoOpensGiveTheSameRandomSpeeds) {
  // Two separate Opens must give identical times in array 1, link for link.
  const std::unique_ptr<TNetwork> a = OpenNetwork(Session());
  const std::unique_ptr<TNetwork> b = OpenNetwork(Session());
  std::int32_t differentFromClasses = 0;
  for (std::int32_t l = 1; l <= a->LinkCount(); ++l) {
    ASSERT_EQ(a->GetTime(1, l), b->GetTime(1, l)) << l;
    if (a->LinkLength(l) == 0) continue;
    const float speed = a->GetSpeed(1, l);
    // Speeds in array 1 lie within about 60 to 99 km/h.
    EXPECT_TRUE(speed > 59.99f && speed < 99.01f) << l << ": " << speed;
    differentFromClasses += a->GetTime(1, l) != a->GetTime(0, l) ? 1 : 0;
  }
  // More than half of the links must take a time in array 1 different from array 0.
  EXPECT_GT(differentFromClasses, a->LinkCount() / 2);
}

// Open's steps on the times and costs: time array 0 from the speeds of the road classes, time
// array 2 from the speed field, and the lower-bound factors of every time and cost array.
TEST_F(DemoRegion, OpenFillsTheTimesAndTheLowerBounds) {
  // A network of its own: a route calculator made on the shared one updates its bounds too.
  const std::unique_ptr<TNetwork> opened = OpenNetwork(Session());
  const TNetwork& net = *opened;
  TDbfFile table(Folders().Source + "link.dbf", 0);
  table.Open(false);
  const std::int32_t speedField = table.FindField("speed");
  ASSERT_GE(speedField, 0);
  // Road classes 1 to 6 are given these speeds in km/h, and any other class gets 60.
  const float classKmh[] = {110, 80, 65, 55, 45, 25};
  std::set<std::uint8_t> classes;
  std::int32_t unknown = 0;
  std::vector<std::int32_t> wrong[2];  // links with another time in array 0, in array 2
  double largest[2] = {0, 0};          // the largest straight distance / value, times and costs
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    const float length = net.LinkLength(l);
    if (length == 0) continue;
    const std::uint8_t roadClass = net.GetRoadClass(l);
    classes.insert(roadClass);
    const float kmh = roadClass >= 1 && roadClass <= 6 ? classKmh[roadClass - 1] : 60;
    // Minutes are length / kmh × 60; for example, 2 km at class 2 (80 km/h) is 1.5 minutes. The
    // tolerance scales with the length.
    if (std::fabs(net.GetTime(0, l) - length / kmh * 60) > 1e-5 * length) wrong[0].push_back(l);
    // The record's speed; a record without one keeps 60 km/h.
    const std::int64_t speed = table.ReadInteger(speedField, l);
    unknown += speed == 0 ? 1 : 0;
    const double minutes = length / static_cast<double>(speed > 0 ? speed : 60) * 60;
    if (std::fabs(net.GetTime(2, l) - minutes) > 1e-5 * length) wrong[1].push_back(l);

    // The straight distance between the two end nodes divided by a link's value gives the largest
    // alpha that value allows.
    const double straight = net.DistanceBetweenNodes(net.Link2FromNode(l), net.Link2ToNode(l));
    for (std::int32_t k = 0; k < net.TimeCount(); ++k)
      largest[0] = std::max(largest[0], straight / net.GetTime(k, l));
    for (std::int32_t k = 0; k < net.CostCount(); ++k)
      largest[1] = std::max(largest[1], straight / net.GetCost(k, l));
  }
  EXPECT_TRUE(wrong[0].empty()) << wrong[0].size() << " times of array 0, link " << wrong[0][0];
  EXPECT_TRUE(wrong[1].empty()) << wrong[1].size() << " times of array 2, link " << wrong[1][0];
  EXPECT_TRUE(classes.contains(1) && classes.contains(6)) << "road classes missing";
  EXPECT_GT(unknown, 0);
  // Distance x alpha never exceeds a link's value, and comes close to it on some link.
  const float alpha[2] = {net.TimeAlpha(), net.CostAlpha()};
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "times" : "costs");
    EXPECT_GT(alpha[kind], 0);
    // If alpha × straight ≤ value on every link, then alpha × straight distance is a lower bound
    // of the value; the bound must also be tight: for example, a largest ratio of 2 km per minute
    // forces alpha into (0.49995, 0.5].
    EXPECT_LE(alpha[kind] * largest[kind], 1.0);
    EXPECT_GT(alpha[kind] * largest[kind], 0.9999);
  }
}

TEST_F(DemoRegion, EncryptedImportOpensOnlyWithTheKey) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  folders.Network = (dir.Path() / "bin_data").string() + "/";
  std::ostringstream memo;
  {
    TDemoSession session(memo, memo, folders);
    session.SetEncrypted(true);
    Command("import1").Run(session);
    Command("open").Run(session);
    EXPECT_TRUE(session.IsOpen());
  }
  TDemoSession plain(memo, memo, folders);
  try {
    Command("open").Run(plain);
    FAIL() << "a plain Open of an encrypted network succeeded";
  } catch (const EEncryptedData& e) {
    // The exception type and its exact message are both checked.
    EXPECT_STREQ(e.what(), "Network is encrypted, supply a key");
  }
  EXPECT_FALSE(plain.IsOpen());
  // With no network open, Network() throws rather than handing back an object.
  EXPECT_THROW(plain.Network(), Exception);
  // A second Open after the failure, now with the key.
  plain.SetEncrypted(true);
  // The same session that failed can still open once it has the key.
  Command("open").Run(plain);
  EXPECT_TRUE(plain.IsOpen());
  // A plain network opens with the key given too.
  TDemoSession keyed(memo, memo, Folders());
  keyed.SetEncrypted(true);
  Command("open").Run(keyed);
  EXPECT_TRUE(keyed.IsOpen());
}

TEST_F(DemoRegion, FailedOpenLeavesNoNetworkAndASecondOpenWorks) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  folders.Source = (dir.Path() / "shp_data").string() + "/";
  fs::create_directories(folders.Source);
  // Only the link layer is copied, so Open must get past reading it before it fails.
  for (const char* file : {"link.dbf", "link.shp", "link.shx"}) {
    fs::copy_file(Folders().Source + file, folders.Source + file);
  }
  std::ostringstream memo;
  TDemoSession session(memo, memo, folders);
  EXPECT_THROW(Command("open").Run(session), Exception);  // turn.txt is missing: the last steps
  EXPECT_FALSE(session.IsOpen());
  // A command that needs the network must throw after the failed Open.
  EXPECT_THROW(Command("nearest-node").Run(session), Exception);
  fs::copy_file(Folders().Source + "turn.txt", folders.Source + "turn.txt");
  // Open succeeds in the same session once turn.txt is present.
  Command("open").Run(session);
  EXPECT_TRUE(session.IsOpen());
}

TEST_F(DemoRegion, UnknownExternalIdIsReportedByName) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  folders.Network = (dir.Path() / "bin_data").string() + "/";
  fs::copy(Folders().Network, folders.Network);
  // Other ids for every link: neither of the two that Open raises the cost on is among them.
  TImportAttributes attributes;
  attributes.SetDirectory(folders.Network);
  // The event gives every link the id "x" plus its link number and sets last on the final link.
  attributes.OnReadExternalIDString = [&](TImportAttributes&, std::int32_t link, std::string& id,
                                          bool& last) {
    id = "x" + std::to_string(link);
    last = link == Net().LinkCount();
  };
  // The network copy's external ids are rewritten, so the ids Open looks up to raise the cost no
  // longer exist.
  attributes.ExecuteExternalIDStringEvent(12);
  std::ostringstream memo;
  TDemoSession session(memo, memo, folders);
  try {
    Command("open").Run(session);
    FAIL() << "Open succeeded without the ids";
  } catch (const Exception& e) {
    // The error must name the first of the missing ids.
    EXPECT_NE(std::string(e.what()).find(kCostIds[0]), std::string::npos) << e.what();
  }
  EXPECT_FALSE(session.IsOpen());
}

// ---- scenarios

TEST_F(DemoRegion, EveryAnalysisCommandPrintsItsPage) {
  // Each listed command's memo must start with a newline followed by this line.
  const std::map<std::string, std::string> firstLines = {
      {"select-roads", "List of one-way streets:"},
      {"distance-to-link", "Distance from (-72,41.5) to link 7557: "},
      {"list-of-coordinates", "List of coordinates for link 12301"},
      {"loop-links", "Network has no loop links"},
      {"nearest-node", "From (-72,41.5):"},
      {"nearest-link", "This lists what seems to be the link, for all bearings"},
      {"nearest-location-class12", "From (-72,41.5), but only for roadclass 1-2:"},
      {"select-nodes", "List of nodes within 1 km radius from (-72,41.5):"},
      {"select-links", "List of links within 1 km radius from (-72,41.5):"},
      {"route-node2node", "Road distance from node "},
      {"route-dynseg", "Road distance between locations is "},
      {"route-turn", "Road distance from node 5647 to node 13704 is "}};
  // The commands of the other pages and those added later are tested in files of their own.
  std::int32_t commands = 0;
  // The first page is skipped.
  for (const TDemoPage& page : DemoPages().subspan(1)) {
    for (const TDemoCommand& command : page.Commands) {
      if (!firstLines.contains(command.Name)) continue;
      SCOPED_TRACE(command.Name);
      const std::string memo = Memo(command.Name);
      EXPECT_EQ(memo.rfind("\n" + firstLines.at(command.Name), 0), 0U) << memo.substr(0, 200);
      ++commands;
    }
  }
  // The count catches a listed name that no page offers.
  EXPECT_EQ(commands, static_cast<std::int32_t>(firstLines.size()));
}

TEST_F(DemoRegion, NetworkPageAgreesWithTheNetwork) {
  const TNetwork& net = Net();
  std::vector<std::int32_t> oneWay;
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    // select-roads must list exactly the one-way links of non-zero length, in link order.
    if (net.LinkLength(l) > 0 && net.OneWayGet(l) != 0) oneWay.push_back(l);
  }
  EXPECT_EQ(NumbersAfter(Memo("select-roads"), "List of one-way streets:"), oneWay);

  const std::string distance = Lines(Memo("distance-to-link"))[1];
  const std::string prefix = "Distance from (-72,41.5) to link 7557: ";
  ASSERT_TRUE(distance.starts_with(prefix) && distance.ends_with(" km")) << distance;
  const double km = std::stod(distance.substr(prefix.size()));
  EXPECT_GT(km, 0);
  EXPECT_LT(km, 0.5);

  const std::vector<std::string> coordinates = Lines(Memo("list-of-coordinates"));
  const std::vector<TFloatPoint> points = Points(net, kCoordinateLink);
  // The coordinate list has two header lines and then one line per point, each formatted as the
  // test's FormatGeneral formats it.
  ASSERT_EQ(coordinates.size(), points.size() + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(coordinates[i + 2], FormatGeneral(points[i].x) + " , " + FormatGeneral(points[i].y));
  }
  // The loop link has no geometry, so the loop-links scan must report none.
  EXPECT_EQ(Memo("loop-links"), "\nNetwork has no loop links\n");
}

TEST_F(DemoRegion, SpatialPageAgreesWithBruteForce) {
  const TNetwork& net = Net();
  // The nearest node and the nodes within 1 km, by the distance to every node.
  std::int32_t nearest = 0;
  std::vector<std::int32_t> within;
  for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
    const double d = net.DistanceToNode(kP0, n);
    // The strict comparison keeps the lower node number on a tie.
    if (nearest == 0 || d < net.DistanceToNode(kP0, nearest)) nearest = n;
    // The 1 km radius includes its edge.
    if (d <= 1) within.push_back(n);
  }
  EXPECT_EQ(Lines(Memo("nearest-node"))[2], "Node: " + std::to_string(nearest));
  EXPECT_EQ(NumbersAfter(Memo("select-nodes"), "List of nodes within 1 km radius from (-72,41.5):"),
            within);

  // The links within 1 km, and the nearest position on a link of class 1 or 2.
  std::vector<std::int32_t> links;
  std::int32_t nearestMain = 0;
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    if (net.LinkLength(l) == 0) continue;
    const double d = net.DistanceToLinkSimple(kP0, l);
    if (d <= 1) links.push_back(l);
    // The first class 1 or 2 link with a strictly smaller distance wins, so ties keep the lower
    // link number.
    if (net.GetRoadClass(l) <= 2 &&
        (nearestMain == 0 || d < net.DistanceToLinkSimple(kP0, nearestMain))) {
      nearestMain = l;
    }
  }
  EXPECT_EQ(NumbersAfter(Memo("select-links"), "List of links within 1 km radius from (-72,41.5):"),
            links);
  EXPECT_EQ(Lines(Memo("nearest-location-class12"))[2], "Link: " + std::to_string(nearestMain));

  // Every bearing's candidate lies within 85 m of P2.
  const std::vector<std::string> bearings = Lines(Memo("nearest-link"));
  ASSERT_GT(bearings.size(), 2U);
  for (std::size_t i = 2; i < bearings.size(); ++i) {
    // Each bearing line from index 2 on starts with a link number, which stoi reads.
    const std::int32_t link = std::stoi(bearings[i]);
    // 0.0851 km is 85 m plus a small tolerance.
    EXPECT_LE(net.DistanceToLinkSimple(kP2, link), 0.0851) << bearings[i];
  }
}

// Reads a route layer pair back: route1 one polyline, route2 one record per link, the links
// forming a path from node1 to node2 whose length is the printed distance.
void CheckRouteLayers(const TNetwork& net, const std::string& memo, const std::string& output,
                      const std::string& extension, bool geometry) {
  std::int32_t node1 = 0;
  std::int32_t node2 = 0;
  float km = 0;
  // The memo begins with a newline, then the distance line; all three numbers must be read.
  ASSERT_EQ(std::sscanf(memo.c_str(), "\nRoad distance from node %d to node %d is %f km", &node1,
                        &node2, &km),
            3)
      << memo;
  if (extension == ".csv") {
    // GDAL reads no CSV file of a single column.
    EXPECT_EQ(test::ReadFileBytes(output + "route1.csv"), "\"ID\"\r\n1\r\n");
  } else {
    const test::TOgrLayer route1 = test::OgrLayer(output + "route1" + extension);
    ASSERT_TRUE(route1.opened) << route1.messages;
    ASSERT_EQ(route1.features.size(), 1U);
    EXPECT_EQ(route1.features[0].values.at("ID"), "1");
    // Shape and MIF layers must carry a line geometry, while DBF and CSV layers must not.
    EXPECT_EQ(route1.features[0].geometry.rfind("LINESTRING", 0) == 0, geometry);
  }

  const test::TOgrLayer route2 = test::OgrLayer(output + "route2" + extension);
  ASSERT_TRUE(route2.opened) << route2.messages;
  // route2 has exactly two fields in this order: LinkID and Roadname.
  ASSERT_EQ(route2.fields.size(), 2U);
  EXPECT_EQ(route2.fields[0].first, "LinkID");
  EXPECT_EQ(route2.fields[1].first, "Roadname");
  if (extension != ".csv") {  // GDAL reads every CSV column as text
    EXPECT_TRUE(route2.fields[0].second.starts_with("Integer")) << route2.fields[0].second;
    EXPECT_TRUE(route2.fields[1].second.starts_with("String")) << route2.fields[1].second;
  }
  ASSERT_FALSE(route2.features.empty());
  // The walk starts at node1; each link must touch the current node, and the walk moves on to its
  // other end. For example, from node 3, link 10 (3-7) and link 12 (7-9) end at node 9.
  std::int32_t at = node1;
  double length = 0;
  for (const test::TOgrLayerFeature& feature : route2.features) {
    const std::int32_t link = std::stoi(feature.values.at("LinkID"));
    EXPECT_EQ(feature.values.at("Roadname"), net.Link2RoadName(1, link)) << link;
    ASSERT_TRUE(net.Link2FromNode(link) == at || net.Link2ToNode(link) == at) << link;
    at = net.Link2FromNode(link) == at ? net.Link2ToNode(link) : net.Link2FromNode(link);
    length += net.LinkLength(link);
  }
  EXPECT_EQ(at, node2);
  // The sum of the link lengths must match the printed distance to 1 m.
  EXPECT_NEAR(length, km, 1e-3);
}

TEST_F(DemoRegion, NodeToNodeRouteWritesItsLayersInEveryFormat) {
  KVNET_REQUIRE_OGRINFO();
  const struct {
    TGISFormat format;
    const char* extension;
    bool geometry;
  } kCases[] = {
      {gfSHP, ".shp", true}, {gfMIF, ".mif", true}, {gfDBF, ".dbf", false}, {gfCSV, ".csv", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extension);
    fs::remove_all(Folders().Output);  // a .dbf beside an earlier .shp reads as the shape file
    // The format is a session setting, so each case sets it before the scenario runs.
    Session().SetFormat(c.format);
    const std::string memo = Memo("route-node2node");
    CheckRouteLayers(Net(), memo, Folders().Output, c.extension, c.geometry);
    EXPECT_TRUE(memo.ends_with("km\nCreated output tabels route1 and route2\n")) << memo;
  }
  // The array format, and "With output" unchecked, write nothing and print the same lines.
  for (const bool array : {true, false}) {
    fs::remove_all(Folders().Output);
    Session().SetFormat(array ? gfArray : gfSHP);
    Session().SetWithOutput(array);
    const std::string memo = Memo("route-node2node");
    EXPECT_TRUE(memo.ends_with("km\nCreated output tabels route1 and route2\n")) << memo;
    EXPECT_FALSE(fs::exists(Folders().Output)) << array;
  }
  // The session's settings are restored for the other tests that share it.
  Session().SetFormat(gfSHP);
  Session().SetWithOutput(true);
}

TEST_F(DemoRegion, DynamicSegmentationRouteRunsBetweenThePositions) {
  KVNET_REQUIRE_OGRINFO();
  TNetwork& net = Net();
  fs::remove_all(Folders().Output);
  const std::string memo = Memo("route-dynseg");
  // The same draws as the scenario, for the positions and the route to compare with.
  TRandom random;
  // The seed gives the same two random positions the scenario draws.
  random.SetSeed(987654321);
  const TLocation loc1 = net.RandomLocation(random);
  const TLocation loc2 = net.RandomLocation(random);
  TRouteCalc calc(net);
  // The bit array is indexed by node number, so it needs NodeCount + 1 bits.
  TBitArray skip(static_cast<std::int64_t>(net.NodeCount()) + 1);
  skip.SetBit(kSkipNode, true);
  calc.SetSkipNodeList(&skip);
  TRoute route;
  const float d = calc.RouteDynEx(loc1, loc2, route);
  ASSERT_GT(d, 0);
  // The skip matters: the shortest route passes the node, the route without it is longer.
  TRouteCalc free(net);
  TRoute through;
  const float shortest = free.RouteDynEx(loc1, loc2, through);
  // The skipped node must lie on the unrestricted route, and that route must be shorter, so the
  // skip visibly changes the result.
  EXPECT_NE(std::find(through.nodes.begin(), through.nodes.end(), kSkipNode), through.nodes.end());
  EXPECT_GT(d, shortest);
  // The whole memo is compared, numbers included, each formatted as FormatGeneral formats it.
  EXPECT_EQ(memo, "\nRoad distance between locations is " + FormatGeneral(d) +
                      " km\nDirect distance is " +
                      FormatGeneral(static_cast<float>(net.DistanceBetweenPoints(
                          net.Location2Coordinate(loc1, 0), net.Location2Coordinate(loc2, 0)))) +
                      " km\nCreated output tabels routedyn1 and routedyn2\n");
  EXPECT_TRUE(std::find(route.nodes.begin(), route.nodes.end(), kSkipNode) == route.nodes.end());
  // The route line and the links, cut at the two positions, in travel direction.
  const test::TOgrLayer line = test::OgrLayer(Folders().Output + "routedyn1.shp");
  ASSERT_EQ(line.features.size(), 1U) << line.messages;
  const test::TOgrLayer links = test::OgrLayer(Folders().Output + "routedyn2.shp");
  ASSERT_EQ(links.features.size(), route.links.size()) << links.messages;
  const TFloatPoint start = net.Location2Coordinate(loc1, 0);
  const TFloatPoint end = net.Location2Coordinate(loc2, 0);
  const auto near = [](const TFloatPoint& a, const TFloatPoint& b) {
    return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9;
  };
  // The route line must start exactly at the first position and end exactly at the second.
  const std::vector<TFloatPoint> whole = test::LinePoints(line.features[0].geometry);
  ASSERT_GE(whole.size(), 2U);
  EXPECT_TRUE(near(whole.front(), start) && near(whole.back(), end));
  double km = 0;
  for (std::size_t i = 0; i < route.links.size(); ++i) {
    // The layer gives link numbers without their direction sign.
    EXPECT_EQ(links.features[i].values.at("LinkID"), std::to_string(std::abs(route.links[i])));
    const std::vector<TFloatPoint> part = test::LinePoints(links.features[i].geometry);
    ASSERT_GE(part.size(), 2U);
    // Only the first part must start at the start position, and only the last part must end at the
    // end position.
    EXPECT_TRUE(i != 0 || near(part.front(), start));
    EXPECT_TRUE(i + 1 != route.links.size() || near(part.back(), end));
    for (std::size_t k = 1; k < part.size(); ++k)
      km += net.DistanceBetweenPoints(part[k - 1], part[k]);
  }
  // The length of the written geometry must agree with the routed distance to within 0.1%.
  EXPECT_NEAR(km, d, 1e-3 * d);
}

TEST_F(DemoRegion, RoadNamesWithQuotesAndCommasReadBack) {
  KVNET_REQUIRE_OGRINFO();
  const TNetwork& net = Net();
  std::int32_t quoted = 0;
  std::int32_t accented = 0;
  // The scan stops once a name with both a quote and a comma, and a name with the searched bytes,
  // have each been found.
  for (std::int32_t l = 1; l <= net.LinkCount() && (quoted == 0 || accented == 0); ++l) {
    const std::string name = net.Link2RoadName(1, l);
    if (name.find('"') != std::string::npos && name.find(',') != std::string::npos) quoted = l;
    if (name.find("\xC3\x89") != std::string::npos) accented = l;
  }
  ASSERT_GT(quoted, 0);
  ASSERT_GT(accented, 0);
  TRoute route;
  // The negative sign writes the second link against its digitised direction.
  route.links = {quoted, -accented};
  WriteRouteLinks(Session(), "names", route);
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "names.shp");
  ASSERT_EQ(layer.features.size(), 2U) << layer.messages;
  EXPECT_EQ(layer.features[0].values.at("Roadname"), net.Link2RoadName(1, quoted));
  EXPECT_EQ(layer.features[1].values.at("Roadname"), net.Link2RoadName(1, accented));
  EXPECT_EQ(layer.features[1].values.at("LinkID"), std::to_string(accented));
  // Against its digitised direction: the polyline starts at the link's to-node.
  const TFloatPoint to = net.Node2Coordinate(net.Link2ToNode(accented));
  // The geometry text must start with the to-node's coordinates, formatted as FormatGeneral
  // formats them.
  EXPECT_EQ(layer.features[1].geometry.rfind(
                "LINESTRING (" + FormatGeneral(to.x) + " " + FormatGeneral(to.y), 0),
            0U)
      << layer.features[1].geometry;
}

TEST_F(DemoRegion, GuardsRestoreTheNetworkAlsoOnAnException) {
  TNetwork& net = Net();
  const std::int32_t link = kCentreLink;
  const std::uint16_t oneWay = net.OneWayGet(link);
  // A copy of entries 0 to LinkCount of cost array 0 is kept for comparison.
  std::vector<float> costs(net.CostArray(0), net.CostArray(0) + net.LinkCount() + 1);
  try {
    // The guards are made before the changes and destroyed while the exception unwinds, so the
    // network is back before the catch block runs.
    const TOneWayRestore restoreOneWay(net, link);
    const TCostArrayRestore restoreCosts(net, 0);
    net.OneWaySet(link, kAttrOneway);
    for (std::int32_t l = 1; l <= 100; ++l)
      net.SetCost(0, l, 1000);
    throw Exception("scenario failed");
  } catch (const Exception&) {
  }
  EXPECT_EQ(net.OneWayGet(link), oneWay);
  EXPECT_TRUE(std::equal(costs.begin(), costs.end(), net.CostArray(0)));
}

TEST_F(DemoRegion, ArrayDisplayListsTheFieldsAndAtMostFiveRecords) {
  std::ostringstream memo;
  std::ostringstream progress;
  TDemoSession session(memo, progress, Folders());
  // This session has a memo stream of its own, so its text can be checked from the start.
  session.Publish(OpenNetwork(session));
  session.ArrayDisplay(session.Network().GISarray());
  // Before any array layer exists, ArrayDisplay adds nothing; the only line is Open's.
  EXPECT_EQ(memo.str(), "0 errors during turn import\n") << "the array display is for arrays only";
  session.SetFormat(gfArray);
  std::unique_ptr<TGISWriter> writer = session.Writer("array");
  writer->StartHeader(2, otPline);
  writer->AddField("Id", gfInteger, 0, 0);
  writer->AddField("Name", gfChar, 10, 0);
  for (std::int32_t r = 1; r <= 7; ++r) {
    // Seven records are written, each a two-point line from (1.5, r) to (2, r + 0.25), so the
    // display must stop after five.
    writer->AddLine(1.5, r, 2, r + 0.25, std::to_string(r) + ",\"r" + std::to_string(r) + "\"");
  }
  session.Finish(*writer, "array");
  // The array format writes no files, so no layer is listed.
  EXPECT_TRUE(session.Layers().empty());
  memo.str("");
  session.ArrayDisplay(session.Network().GISarray());
  const std::string text = memo.str();
  EXPECT_TRUE(
      text.starts_with("\nNumber of fields: 2\nId\nName\n--------------------------\n"
                       "Record: 1\nField 1: 1\nField 2: r1\nSection: 1\n1.5 1\n2 1.25\n"
                       "--------------------------\nRecord: 2\n"))
      << text;
  EXPECT_NE(text.find("Record: 5\n"), std::string::npos);
  EXPECT_EQ(text.find("Record: 6\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("--------------------------\nA maximum of 5 records were printed\n"));
}

// ---- the command line

TEST_F(DemoRegion, CommandLineKeepsToThePageGate) {
  std::ostringstream out;
  std::ostringstream err;
  // Exit code 1 means a command was refused; the empty output shows that route-turn did not run
  // after nearest-node was refused.
  EXPECT_EQ(RunDemo({"nearest-node", "route-turn"}, out, err, Folders()), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("nearest-node: the page \"Spatial search\" opens with the network: "
                           "run 'open' first"),
            std::string::npos)
      << err.str();
  err.str("");
  // open and nearest-node run and print, and import1 is then refused because the network is open.
  EXPECT_EQ(RunDemo({"open", "nearest-node", "import1"}, out, err, Folders()), 1);
  EXPECT_NE(out.str().find("\nNode: "), std::string::npos);
  EXPECT_NE(
      err.str().find("import1: the page \"Import / Open\" is closed once the network is open"),
      std::string::npos)
      << err.str();
}

TEST(DemoCommandLine, RefusesWhatItDoesNotKnowBeforeRunningAnything) {
  const test::TTempDir dir;
  const TDemoFolders folders = FoldersIn(dir.Path());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sample", "frobnicate"},
                                               {"sample", "--format"},
                                               {"sample", "--format", "png"},
                                               {"--colour", "sample"}}) {
    std::ostringstream out;
    std::ostringstream err;
    // Exit code 2 covers an unknown command, a missing format value, an unknown format and an
    // unknown option.
    EXPECT_EQ(RunDemo(args, out, err, folders), 2) << args.back();
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("kvnet_demo help lists the commands"), std::string::npos);
  }
  // Nothing runs before the arguments are checked, so not even the sample is written.
  EXPECT_FALSE(fs::exists(folders.Source)) << "the sample was written";
  // Formats without a writer in this build are refused with the library's reason.
  for (const auto& [name, format] :
       {std::pair{"gml2", gfGML2}, std::pair{"kml2", gfKML2}, std::pair{"geojson", gfGeoJSON},
        std::pair{"mitab", gfMITAB}}) {
    SCOPED_TRACE(name);
    bool available = true;
    try {
      // GetGISObject throwing EInvalidParameter is how the test learns that this build has no
      // writer for the format.
      TGISWriter::GetGISObject(format);
    } catch (const EInvalidParameter&) {
      available = false;
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunDemo({"--format", name, "help"}, out, err, folders), available ? 0 : 2);
    if (!available) {
      EXPECT_NE(err.str().find(std::string("the output format ") + name +
                               " is not available: No "
                               "writer for output format"),
                std::string::npos)
          << err.str();
    }
  }
}

// What a terminal shows of text written to it: a carriage return goes back to the start of the
// line and later characters overwrite earlier ones; blanks at the end of a line are not seen.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  // An all-blank line gives npos from find_last_not_of, and npos + 1 is 0, so erase empties it.
  const auto trimmed = [](std::string l) {
    l.erase(l.find_last_not_of(' ') + 1);
    return l;
  };
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(trimmed(line));
      line.clear();
      column = 0;
    } else if (c == '\r') {
      // For example, "open 50%\rDone\n" shows "Done%": the later characters overwrite the first
      // four and the rest stays.
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  // Text after the last newline counts only when it is not blank.
  if (!trimmed(line).empty()) lines.push_back(trimmed(line));
  return lines;
}

// Standard output and standard error on one terminal: the progress line is gone before the
// memo writes, so the terminal shows the memo's lines and nothing else.
TEST_F(DemoRegion, ProgressLineNeverMixesWithTheMemo) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  folders.Network = (dir.Path() / "bin_data").string() + "/";
  folders.Output = (dir.Path() / "output").string() + "/";
  const std::vector<std::string> args{"import1", "open", "route-node2node", "route-turn"};
  std::ostringstream memo;
  std::ostringstream progress;
  // The first run keeps the memo apart from the progress text.
  ASSERT_EQ(RunDemo(args, memo, progress, folders), 0) << progress.str();
  EXPECT_NE(progress.str().find("import1 100% "), std::string::npos) << "no progress shown";
  EXPECT_NE(progress.str().find("open "), std::string::npos) << "no progress shown";
  std::ostringstream terminal;
  // The second run writes both streams to one buffer, as a terminal would show them, and the
  // screen must equal the memo's lines.
  ASSERT_EQ(RunDemo(args, terminal, terminal, folders), 0);
  EXPECT_EQ(Screen(terminal.str()), Lines(memo.str()));
}

// An import whose attribute table is damaged fails and leaves the network folder as it was: the
// previous network, byte for byte, which still opens.
TEST_F(DemoRegion, AnImportWithADamagedTableKeepsThePreviousNetwork) {
  const test::TTempDir dir;
  TDemoFolders folders = Folders();
  folders.Source = (dir.Path() / "shp_data").string() + "/";
  folders.Network = (dir.Path() / "bin_data").string() + "/";
  folders.Output = (dir.Path() / "output").string() + "/";
  fs::copy(Folders().Source, folders.Source);
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(RunDemo({"import1"}, out, err, folders), 0) << err.str();
  const auto files = [&] {
    std::map<std::string, std::string> bytes;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.Network))
      bytes[entry.path().filename().string()] = test::ReadFileBytes(entry.path().string());
    return bytes;
  };
  // The snapshot maps each file name in the network folder to its bytes.
  const auto before = files();
  const std::string table = folders.Source + "link.dbf";
  const std::string bytes = test::ReadFileBytes(table);
  // Half of the table is cut off, which makes the second import fail.
  test::WriteFileBytes(table, bytes.substr(0, bytes.size() / 2));  // cut off half-way
  EXPECT_EQ(RunDemo({"import1"}, out, err, folders), 1);
  EXPECT_NE(err.str().find("kvnet_demo: import1: "), std::string::npos) << err.str();
  // The network folder is unchanged, and no entry whose name contains kvnet-build is left beside
  // it.
  EXPECT_EQ(files(), before);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().filename().string().find("kvnet-build"), std::string::npos);
  test::WriteFileBytes(table, bytes);  // Open reads the speeds from the table too
  EXPECT_EQ(RunDemo({"open"}, out, err, folders), 0) << err.str();
}

TEST(DemoCommandLine, HelpOffersOnlyTheFormatsThisBuildWrites) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunDemo({"help"}, out, err), 0);
  const std::string text = out.str();
  const std::size_t begin = text.find("--format F");
  const std::size_t end = text.find("--encrypted");
  // The format paragraph runs from "--format F" up to "--encrypted".
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << text;
  // The words of the paragraph, those after "not available" apart.
  const std::string paragraph = text.substr(begin, end - begin);
  const std::size_t notAvailable = paragraph.find("not available");
  std::set<std::string> offered;
  std::set<std::string> refused;
  std::string word;
  // The loop runs to i == size so that the final word is flushed too.
  for (std::size_t i = 0; i <= paragraph.size(); ++i) {
    if (i < paragraph.size() && std::isalnum(static_cast<unsigned char>(paragraph[i]))) {
      word.push_back(paragraph[i]);
    } else if (!word.empty()) {
      (i < notAvailable ? offered : refused).insert(word);
      word.clear();
    }
  }
  for (const auto& [name, format] :
       {std::pair{"shp", gfSHP}, std::pair{"mif", gfMIF}, std::pair{"dbf", gfDBF},
        std::pair{"csv", gfCSV}, std::pair{"mitab", gfMITAB}, std::pair{"gml2", gfGML2},
        std::pair{"kml2", gfKML2}, std::pair{"geojson", gfGeoJSON}}) {
    bool available = true;
    try {
      TGISWriter::GetGISObject(format);
    } catch (const EInvalidParameter&) {
      available = false;
    }
    // Each format must be offered exactly when a writer is available, and refused exactly when it
    // is not.
    EXPECT_EQ(offered.contains(name), available) << name << "\n" << paragraph;
    EXPECT_EQ(refused.contains(name), !available) << name << "\n" << paragraph;
  }
  EXPECT_TRUE(offered.contains("array")) << paragraph;
}

TEST(DemoCommandLine, HelpListsEveryCommand) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunDemo({"help"}, out, err), 0);
  for (const char* name :
       {"help", "about", "sample", "all", "--format", "--encrypted", "--no-output"}) {
    EXPECT_NE(out.str().find(name), std::string::npos) << name;
  }
  for (const TDemoPage& page : DemoPages()) {
    EXPECT_NE(out.str().find("Page \"" + std::string(page.Title) + "\""), std::string::npos);
    for (const TDemoCommand& command : page.Commands) {
      // Two leading blanks and a trailing blank keep a short name from matching inside a longer
      // one.
      EXPECT_NE(out.str().find("  " + std::string(command.Name) + " "), std::string::npos)
          << command.Name;
      EXPECT_NE(out.str().find(command.Caption), std::string::npos) << command.Caption;
    }
  }
}

// The program as the README runs it: everything, in a fresh folder. The folder holds what an
// earlier run may have left: a sample region that is not the generator's (every file there,
// but empty) and a layer's files in another format, which are not of this run.
TEST(DemoProgram, AllWritesTheRegionTheNetworkAndTheLayersInAFreshFolder) {
  KVNET_REQUIRE_OGRINFO();
  const test::TTempDir dir;
  const fs::path work = dir.Path() / "work";
  fs::create_directories(work / "output");
  // Old MIF files of route1 must be gone after the run, because they are not this run's.
  test::WriteFileBytes((work / "output" / "route1.mif").string(), "stale");
  test::WriteFileBytes((work / "output" / "route1.mid").string(), "stale");
  fs::create_directories(dir.Path() / "shp_data");
  // Every sample file is present but empty, so the program has to recognise the region as not its
  // generator's and write it anew.
  for (const char* layer : {"link", "link_1", "link_2"}) {
    for (const char* extension : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) {
      test::WriteFileBytes((dir.Path() / "shp_data" / (std::string(layer) + extension)).string(),
                           "");
    }
  }
  for (const char* file : {"turn.txt", "geobarrier.txt", "points.txt"})
    test::WriteFileBytes((dir.Path() / "shp_data" / file).string(), "");
  // The program runs from a work folder, and the sample is expected in ../shp_data/.
  const std::string command =
      "cd '" + work.string() + "' && '" KVNET_DEMO_PROGRAM "' all > out.txt 2> err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes((work / "err.txt").string());
  const std::string out = test::ReadFileBytes((work / "out.txt").string());
  EXPECT_TRUE(
      out.starts_with("The sample region in ../shp_data/ is incomplete or not this "
                      "generator's: writing it anew\n"
                      "Sample region written to ../shp_data/: "))
      << out.substr(0, 200);
  EXPECT_NE(out.find("\nImport done\n"), std::string::npos);
  EXPECT_NE(out.find("\n0 errors during turn import\n"), std::string::npos);
  // The list at the end: the layers of this run, each with the five files of a shape layer.
  const std::size_t list = out.rfind("\nLayers written:\n");
  ASSERT_NE(list, std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  // 17 is the length of "\nLayers written:\n", so the list starts right after the heading.
  const std::vector<std::string> layers = Lines(out.substr(list + 17));
  for (const char* layer : {"route1", "route2", "routedyn1", "routedyn2"}) {
    const std::string l(layer);
    EXPECT_NE(std::find(layers.begin(), layers.end(),
                        "  output/" + l + ": " + l + ".cpg " + l + ".dbf " + l + ".prj " + l +
                            ".shp " + l + ".shx"),
              layers.end())
        << layer << "\n"
        << out.substr(list);
  }
  for (const std::string& line : layers) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    ASSERT_TRUE(name.starts_with("output/") && name.ends_with(":")) << line;
    // This strips "output/" (7 characters) and the trailing ":"; for example, "output/route1:"
    // gives "route1".
    name = name.substr(7, name.size() - 8);
    std::vector<std::string> files;
    for (std::string file; words >> file;) {
      files.push_back(file);
      EXPECT_TRUE(fs::exists(work / "output" / file)) << file;
    }
    // Each layer lists exactly its five shape files, in this order.
    EXPECT_EQ(files, (std::vector<std::string>{name + ".cpg", name + ".dbf", name + ".prj",
                                               name + ".shp", name + ".shx"}))
        << line;
  }
  // Error lines begin with "kvnet_demo:", so none may appear in the error output.
  EXPECT_EQ(test::ReadFileBytes((work / "err.txt").string()).find("kvnet_demo:"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(work / "output" / "route1.mif")) << "a layer's old files are left";
  EXPECT_TRUE(fs::exists(work / "bin_data" / "kvnet_config.ini"));
  // The rewritten sample must now count as up to date.
  EXPECT_TRUE(SampleRegionUpToDate((dir.Path() / "shp_data").string()));
  for (const char* layer : {"output/route1.shp", "output/route2.shp"}) {
    const test::TOgrLayer read = test::OgrLayer((work / layer).string());
    EXPECT_TRUE(read.opened) << layer << read.messages;
    EXPECT_FALSE(read.features.empty()) << layer;
  }
}

}  // namespace
}  // namespace kvnet::demo
