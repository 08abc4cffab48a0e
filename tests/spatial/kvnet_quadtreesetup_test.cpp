// Building the spatial index: the split rules, the runs of segments in every leaf they touch
// (checked against exact segment clipping), the file written, and the guards of the builder.
#include "spatial/kvnet_quadtreesetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_io.h"
#include "store/kvnet_network.h"
#include "store/kvnet_quadtree.h"
#include "support/kvnet_network_generator.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ParseLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;

// Turns on the spatial index for a written network. maxNodes is the node limit per cell, and key
// defaults to 0.
TNetworkWriterOptions IndexOptions(std::int32_t maxNodes, std::int64_t key = 0) {
  TNetworkWriterOptions options;
  options.spatialIndex = true;
  options.maxNodesPerCell = maxNodes;
  options.key = key;
  return options;
}

// SetDirectory must come before Load, which reads the spatial index of that directory into a tree
// returned by value.
TQuadTree LoadTree(const TNetworkDir& dir) {
  TQuadTree tree;
  tree.SetDirectory(dir.Path());
  tree.Load();
  return tree;
}

// Depth-first walk that calls f only on undivided cells, visiting children in QTCellArray order,
// so leaves are seen in the same order as the tree's pre-order numbering.
void ForEachLeaf(const TQuadTreeCell& cell, const std::function<void(const TQuadTreeCell&)>& f) {
  if (!cell.Divided) {
    f(cell);
    return;
  }
  for (const auto& child : cell.QTCellArray)
    ForEachLeaf(*child, f);
}

// Whether the closed segment a-b meets the closed rectangle (Liang-Barsky clipping).
bool SegmentMeetsRect(const TFloatPoint& a, const TFloatPoint& b, const TFloatRect& r) {
  // t0..t1 is the part of the segment still inside, as a parameter from a (0) to b (1); each of
  // the four edges cuts it down. For example, (0,0)-(10,0) against x 2..5, y -1..1 gives p =
  // {-10,10,0,0} and q = {-2,5,1,1}, so t0 = 0.2 and t1 = 0.5 and the segment meets the rectangle.
  double t0 = 0;
  double t1 = 1;
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.xmin, r.xmax - a.x, a.y - r.ymin, r.ymax - a.y};
  for (int i = 0; i < 4; ++i) {
    // A zero p means the segment runs parallel to that edge, so it misses only if it lies wholly
    // outside (q < 0).
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    // Only t0 > t1 rejects, so a segment touching an edge or corner at a single point (t0 == t1)
    // counts as meeting the closed rectangle.
    if (t0 > t1) return false;
  }
  return true;
}

TEST(QuadTreeSetup, SmallNetworkIsOneLeafWithEverything) {
  const TNetworkDir dir(test::SampleLinks(), IndexOptions(50));
  // The raw file is copied into a memory stream so its fields can be read at fixed offsets.
  const std::string bytes = test::ReadFileBytes(dir.File("spatialindex.bin"));
  TKVMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  // The leading int32 is 1 for this one-cell tree.
  EXPECT_EQ(stream.ReadInt32(), 1);
  // Skips the first int32 and the 32 bytes that follow it, landing on the root's id.
  stream.SetPosition(4 + 32);
  EXPECT_EQ(stream.ReadInt32(), 1);  // the root's id
  EXPECT_EQ(stream.ReadByte(), 0);   // a leaf
  const TQuadTree tree = LoadTree(dir);
  const TQuadTreeCell& root = *tree.MainCell();
  // With a limit of 50, all 8 nodes fit in the root, listed in ascending id order.
  EXPECT_EQ(root.nodes.Count(), 8);
  for (std::int32_t i = 0; i < root.nodes.Count(); ++i)
    EXPECT_EQ(root.nodes[i], i + 1);
  // One run per valid link, covering all its segments; the single-point link 8 is not there.
  std::vector<TSubLink> runs(root.SLL.begin(), root.SLL.end());
  // Each run is {link, first segment, end segment}, with the end excluded. So {6, 0, 2} covers
  // both segments of link 6, and {9, 0, 3} covers all three of link 9.
  EXPECT_EQ(runs, (std::vector<TSubLink>{{1, 0, 1},
                                         {2, 0, 1},
                                         {3, 0, 1},
                                         {4, 0, 1},
                                         {5, 0, 1},
                                         {6, 0, 2},
                                         {7, 0, 2},
                                         {9, 0, 3},
                                         {10, 0, 1},
                                         {11, 0, 1},
                                         {12, 0, 1}}));
  // 4 + 37 + 2 = 43 bytes of header and cell, then 8 bytes for each of the 8 nodes and 11 runs
  // (152), giving 195 bytes in all.
  EXPECT_EQ(bytes.size(), 4u + 37 + 2 + 8 * (8 + 11));
}

// A grid around (0, 0) between the root's dividing lines x = 0 and y = 0, with links that end on
// those lines or at the centre, and slanted ones across them.
std::vector<test::TSupportLink> CentredGridLinks() {
  // x and y run over -35..35 in steps of 10, so grid points never lie on the dividing lines
  // themselves.
  std::vector<test::TSupportLink> links;
  for (int i = -4; i < 4; ++i) {
    for (int j = -4; j < 4; ++j) {
      const double x = 10.0 * i + 5;
      const double y = 10.0 * j + 5;
      // i < 3 and j < 3 keep horizontal and vertical links inside the -35..35 grid.
      if (i < 3) links.push_back({{{x, y}, {x + 10, y}}});
      if (j < 3) links.push_back({{{x, y}, {x, y + 10}}});
    }
  }
  // Each pair has one link starting on x = 0 and one starting on y = 0, at three offsets.
  for (const double v : {-25.0, -5.0, 15.0}) {
    links.push_back({{{0, v}, {5, v}}});
    links.push_back({{{v, 0}, {v, -5}}});
  }
  // A diagonal across all four quadrants, and a two-segment link that bends at the exact centre.
  links.push_back({{{-38, -40}, {36, 40}}});
  links.push_back({{{-40, 31}, {0, 0}, {40, -37}}});
  return links;
}

TEST(QuadTreeSetup, LeavesHoldWhatLiesInThem) {
  test::TRoadNetworkOptions road;
  road.columns = 24;
  road.rows = 18;
  road.shapePointShare = 0.6;
  // Both a generated road network and the centred grid go through the same checks.
  for (const auto& links : {test::GenerateRoadNetwork(road), CentredGridLinks()}) {
    const TNetworkDir dir(links, IndexOptions(6));
    TNetwork net;
    net.SetDirectory(dir.Path());
    net.Open(false, true, true, 0);
    const TQuadTree& tree = *net.Quadtree();
    // A limit of 6 nodes per cell must give a tree deep enough that the per-leaf checks mean
    // something.
    ASSERT_GT(tree.CellCount(), 20);

    // Counts how often each node id appears among the leaves; index 0 is unused because node ids
    // start at 1.
    std::vector<int> seen(static_cast<std::size_t>(net.NodeCount()) + 1, 0);
    std::int32_t expectedId = 0;
    // Ids must run 1, 2, 3, ... in pre-order, and the last id must equal CellCount.
    std::function<void(const TQuadTreeCell&)> ids = [&](const TQuadTreeCell& c) {
      EXPECT_EQ(c.ID, ++expectedId);  // pre-order numbering
      if (c.Divided) {
        for (const auto& child : c.QTCellArray)
          ids(*child);
      }
    };
    ids(*tree.MainCell());
    EXPECT_EQ(expectedId, tree.CellCount());

    ForEachLeaf(*tree.MainCell(), [&](const TQuadTreeCell& leaf) {
      EXPECT_LE(leaf.nodes.Count(), 6);
      for (std::int32_t i = 0; i < leaf.nodes.Count(); ++i) {
        const std::int32_t n = leaf.nodes[i];
        ++seen[static_cast<std::size_t>(n)];
        const TFloatPoint p = net.Node2Coordinate(n);
        // Nodes on a dividing line belong to the eastern or northern cell.
        EXPECT_TRUE(p.x >= leaf.Rect.xmin && p.y >= leaf.Rect.ymin) << n;
        EXPECT_TRUE(p.x <= leaf.Rect.xmax && p.y <= leaf.Rect.ymax) << n;
        // Nodes within a leaf are strictly ascending, so a node is never listed twice in the same
        // leaf.
        if (i > 0) {
          EXPECT_LT(leaf.nodes[i - 1], n);
        }
      }
      // Every segment of every link is in exactly the leaves it meets, as maximal runs.
      std::vector<std::vector<bool>> inLeaf(static_cast<std::size_t>(net.LinkCount()) + 1);
      // Each link gets one flag per point; flag s stands for the segment from point s to point s +
      // 1.
      for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
        const TFloatPointArrayEx line = net.GetGISSection(l);
        inLeaf[static_cast<std::size_t>(l)].assign(static_cast<std::size_t>(line.Count), false);
      }
      // Runs are sorted by link. Two runs of one link must leave a gap (previous sub2 < next
      // sub1), because touching runs would have been stored as one maximal run.
      const TSubLink* previous = nullptr;
      for (const TSubLink& run : leaf.SLL) {
        ASSERT_LT(run.sub1, run.sub2);
        if (previous != nullptr) {
          ASSERT_TRUE(previous->Link < run.Link ||
                      (previous->Link == run.Link && previous->sub2 < run.sub1));
        }
        previous = &run;
        for (std::int32_t s = run.sub1; s < run.sub2; ++s)
          inLeaf[static_cast<std::size_t>(run.Link)][static_cast<std::size_t>(s)] = true;
      }
      for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
        // Zero-length links have no runs, as with the single-point link in the sample network.
        if (net.LinkLength(l) == 0) continue;
        const TFloatPointArrayEx line = net.GetGISSection(l);
        // The flag from the runs must match exact clipping for every segment, both ways: no
        // missing leaf and no extra one.
        for (std::int32_t s = 0; s + 1 < line.Count; ++s) {
          const bool meets = SegmentMeetsRect(line.Pnt[static_cast<std::size_t>(s)],
                                              line.Pnt[static_cast<std::size_t>(s) + 1], leaf.Rect);
          EXPECT_EQ(inLeaf[static_cast<std::size_t>(l)][static_cast<std::size_t>(s)], meets)
              << "link " << l << " segment " << s << " leaf " << leaf.ID;
        }
      }
    });
    // Each node is in exactly one leaf, even when it lies on a dividing line.
    for (std::int32_t n = 1; n <= net.NodeCount(); ++n)
      EXPECT_EQ(seen[static_cast<std::size_t>(n)], 1) << n;
  }
}

TEST(QuadTreeSetup, SplitRulesAtDividingLines) {
  // The root box -1000..1000, widened by 0.05 % to -1001..1001, divides at exactly 0.
  const TNetworkDir dir(
      ParseLinks("-1000 -1000, 0 0; 0 0, 1000 1000; -1000 1000, 0 -1000; 0 -1000, 1000 -1000"),
      IndexOptions(2));
  // Links are separated by ';' and points by ','. A limit of 2 forces the root to split.
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(false, true, true, 0);
  const TQuadTreeCell& root = *net.Quadtree()->MainCell();
  ASSERT_TRUE(root.Divided);
  // The first child is the north-east quadrant, and it starts exactly at 0.
  ASSERT_EQ(root.QTCellArray[0]->Rect.xmin, 0);
  ASSERT_EQ(root.QTCellArray[0]->Rect.ymin, 0);
  // Finds the leaf that holds the node at (x, y). It returns nullptr when no leaf lists that node.
  const auto leafOf = [&](double x, double y) {
    const std::int32_t node = test::NodeAt(net, x, y);
    const TQuadTreeCell* found = nullptr;
    ForEachLeaf(root, [&](const TQuadTreeCell& leaf) {
      for (const std::int32_t n : leaf.nodes) {
        if (n == node) found = &leaf;
      }
    });
    return found;
  };
  // Nodes on a dividing line go east and north.
  EXPECT_GE(leafOf(0, 0)->Rect.xmin, 0);
  EXPECT_GE(leafOf(0, 0)->Rect.ymin, 0);
  // (0, -1000) lies on x = 0, so it goes east, while staying in a southern cell.
  EXPECT_GE(leafOf(0, -1000)->Rect.xmin, 0);
  EXPECT_LE(leafOf(0, -1000)->Rect.ymax, 0);
  // A segment ending on the dividing lines is stored on both sides of them.
  std::int32_t leavesWithLink = 0;
  // Link 1 ends at the centre, so its segment touches the north-east quadrant as well as the
  // south-west one.
  const std::int32_t link = 1;  // -1000 -1000 -> 0 0
  ForEachLeaf(root, [&](const TQuadTreeCell& leaf) {
    for (const TSubLink& run : leaf.SLL)
      leavesWithLink += run.Link == link ? 1 : 0;
  });
  EXPECT_GE(leavesWithLink, 2);
}

TEST(QuadTreeSetup, EncipheredNetworkGivesTheSameIndex) {
  test::TRoadNetworkOptions road;
  road.columns = 12;
  road.rows = 12;
  const auto links = test::GenerateRoadNetwork(road);
  const TNetworkDir plain(links, IndexOptions(5));
  const TNetworkDir secret(links, IndexOptions(5, 987654321));
  // The index file is byte for byte the same whether or not the network is enciphered.
  EXPECT_EQ(test::ReadFileBytes(plain.File("spatialindex.bin")),
            test::ReadFileBytes(secret.File("spatialindex.bin")));
  TNetwork net;  // and the enciphered network opens with it
  net.SetDirectory(secret.Path());
  net.SetEncryptionKey(987654321);
  // Opening the enciphered network needs the key set beforehand.
  EXPECT_NO_THROW(net.Open(true, false, true, 0));

  // Built into a stream at its position.
  TQuadTreeSetup setup;
  setup.SetDirectory(plain.Path());
  setup.SetMaxNodesPerCell(5);
  TKVMemoryStream stream;
  // Puts 4 bytes in front, so Build must write from the stream's current position, and the tree is
  // read back from offset 4.
  stream.WriteInt32(77);
  setup.Build(0, &stream);
  stream.SetPosition(4);
  TQuadTree tree;
  tree.LoadFromStream(stream);
  EXPECT_EQ(tree.CellCount(), setup.CellCount());
  // The tree read back is the tree built: cells, rectangles, node and run lists in order.
  std::function<void(const TQuadTreeCell&, const TQuadTreeCell&)> same =
      [&](const TQuadTreeCell& a, const TQuadTreeCell& b) {
        ASSERT_EQ(a.ID, b.ID);
        ASSERT_EQ(a.Divided, b.Divided);
        EXPECT_EQ(a.Rect.xmin, b.Rect.xmin);
        EXPECT_EQ(a.Rect.ymax, b.Rect.ymax);
        EXPECT_TRUE(std::equal(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end()));
        EXPECT_TRUE(std::equal(a.SLL.begin(), a.SLL.end(), b.SLL.begin(), b.SLL.end()));
        if (a.Divided) {
          for (std::size_t i = 0; i < 4; ++i)
            same(*a.QTCellArray[i], *b.QTCellArray[i]);
        }
      };
  same(*setup.MainCell(), *tree.MainCell());
}

TEST(QuadTreeSetup, FullLeavesAreSplitFurther) {
  // 24000 short links: 72000 entries would not fit one leaf, although no cell holds more nodes
  // than the limit allows.
  std::vector<test::TSupportLink> links;
  // 200 links per row over 120 rows, each from (x, y) to (x+3, y+3), so every link has two nodes
  // of its own: 48000 nodes.
  for (int i = 0; i < 24000; ++i) {
    const double x = (i % 200) * 10.0;
    const double y = (i / 200) * 10.0;
    links.push_back({{{x, y}, {x + 3, y + 3}}, 0});
  }
  // The node limit of 1000000 never forces a split, so any division comes from the 65535 cap on
  // nodes plus runs in a leaf.
  const TNetworkDir dir(links, IndexOptions(1000000));
  const TQuadTree tree = LoadTree(dir);
  ASSERT_TRUE(tree.MainCell()->Divided);
  std::int64_t nodes = 0;
  std::int64_t runs = 0;
  ForEachLeaf(*tree.MainCell(), [&](const TQuadTreeCell& leaf) {
    EXPECT_LE(leaf.nodes.Count() + leaf.SLL.Count(), 65535);
    nodes += leaf.nodes.Count();
    runs += leaf.SLL.Count();
  });
  EXPECT_EQ(nodes, 48000);
  // Links cut by dividing lines are stored in more than one leaf, so there can be more runs than
  // links.
  EXPECT_GE(runs, 24000);
}

TEST(QuadTreeSetup, RefusesWhatCannotBeIndexed) {
  // 66000 links through one point: every cell around it holds them all, down to the last level.
  std::vector<test::TSupportLink> star;
  // Diameters of the unit circle at angles from 0 up to just under pi, all crossing the origin.
  for (int i = 0; i < 66000; ++i) {
    const double a = 3.14159 * i / 66000;
    star.push_back({{{-std::cos(a), -std::sin(a)}, {std::cos(a), std::sin(a)}}, 0});
  }
  TNetworkWriterOptions noIndex;
  const TNetworkDir dir(star, noIndex);
  TQuadTreeSetup setup;
  setup.SetDirectory(dir.Path());
  setup.SetMaxNodesPerCell(100000);
  try {
    setup.Build(0);
    ADD_FAILURE() << "built";
  } catch (const Exception& e) {
    // Build fails with a message naming the 65535 limit.
    EXPECT_NE(std::string(e.what()).find("more than 65535"), std::string::npos) << e.what();
  }
  // A failed build leaves no index file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("spatialindex.bin")));

  // A link joining a node that does not exist.
  const TNetworkDir small(ParseLinks("0 0, 1 1; 1 1, 2 0"), noIndex);
  std::string ends = test::ReadFileBytes(small.File("link.bin"));
  // Overwrites byte 4 of link.bin with 9; the network has only 3 nodes.
  ends[4] = 9;
  test::WriteFileBytes(small.File("link.bin"), ends);
  TQuadTreeSetup broken;
  broken.SetDirectory(small.Path());
  EXPECT_THROW(broken.Build(0), Exception);
  // Once coord.bin is gone, Build reports the missing file instead.
  std::filesystem::remove(small.File("coord.bin"));
  EXPECT_THROW(broken.Build(0), EFileMissing);
  // A node limit of 0 is rejected.
  EXPECT_THROW(broken.SetMaxNodesPerCell(0), EInvalidParameter);
}

TEST(QuadTreeSetup, CancelledBuildWritesNothing) {
  // Cancelled at the first report, and at the last one (100 %, the final link).
  for (const int cancelAt : {0, 100}) {
    SCOPED_TRACE(testing::Message() << "cancel at " << cancelAt << " %");
    const TNetworkDir dir(test::SampleLinks());
    TQuadTreeSetup setup;
    setup.SetDirectory(dir.Path());
    // A limit of 1 forces splits, so the build makes progress reports before it finishes.
    setup.SetMaxNodesPerCell(1);
    std::vector<int> reports;
    setup.OnProgress = [&](TProgress&, int percent, bool& cancel) {
      reports.push_back(percent);
      // Cancels once the reported percent reaches cancelAt.
      cancel = percent >= cancelAt;
    };
    setup.Build(0);
    EXPECT_TRUE(setup.Cancelled());
    // With 0, the first report cancels, so the first and last reports are equal. With 100, the
    // last report is 100.
    EXPECT_EQ(reports.back(), std::max(cancelAt, reports.front()));
    EXPECT_FALSE(std::filesystem::exists(dir.File("spatialindex.bin")));
    TKVMemoryStream stream;
    // The flag is cleared, but the callback still cancels, so the stream build is cancelled too
    // and writes nothing.
    setup.ResetCancelled();
    setup.Build(0, &stream);
    EXPECT_TRUE(setup.Cancelled());
    EXPECT_EQ(stream.Size(), 0);
  }
}

}  // namespace
}  // namespace kvnet
