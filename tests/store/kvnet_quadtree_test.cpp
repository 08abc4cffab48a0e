/*
 * Checks the spatial-index quad tree by writing index bytes by hand and loading them. TCellLayout
 * describes a tree, Divide and Number shape and number it, and IndexBytes with PutCell turns it
 * into an int32 cell count followed by the cells in pre-order. LoadBytes feeds such bytes to
 * LoadFromStream through a memory stream. The tests then check the loaded cells, FindLeaf and
 * VisitLeaves over the two-level tree, Clone, progress and cancelling, the depth limit, the check
 * against network sizes and the exact message for each corrupt or cut-short input, which must
 * leave a tree loaded before it in place.
 */
#include "store/kvnet_quadtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_io.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TTempDir;
using test::WriteFileBytes;

// A cell as the index file describes it; children 1..4 in order, none for a leaf.
struct TCellLayout {
  TFloatRect rect;
  std::int32_t id = 0;
  std::vector<TCellLayout> children;
  // Nodes and runs are only written for a leaf; PutCell ignores them on a divided cell.
  std::vector<std::int32_t> nodes;
  std::vector<TSubLink> runs;
};

// The argument's type sets how many bytes are written, so callers pick the width with
// Put<std::uint8_t> or a cast where the field is narrower than the value.
template <class T>
void Put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // the test hosts are little-endian
  out.append(bytes, sizeof(T));
}

// Writes xmin, ymin, xmax, ymax, id and a one-byte divided flag, then either the four children in
// turn or a uint16 entry count followed by the nodes and then the runs.
void PutCell(std::string& out, const TCellLayout& c) {
  Put(out, c.rect.xmin);
  Put(out, c.rect.ymin);
  Put(out, c.rect.xmax);
  Put(out, c.rect.ymax);
  Put(out, c.id);
  Put<std::uint8_t>(out, c.children.empty() ? 0 : 1);
  if (!c.children.empty()) {
    for (const TCellLayout& child : c.children)
      PutCell(out, child);
    return;
  }
  // Nodes and runs share one count, and the loader numbers entries from 1 across both: in leaf 4
  // of TwoLevelTree node 1 is entry 1 and the two runs are entries 2 and 3.
  Put(out, static_cast<std::uint16_t>(c.nodes.size() + c.runs.size()));
  for (const std::int32_t n : c.nodes) {
    Put(out, n);
    // A node record is its id padded with four zero bytes; as the corrupt-file cases show, an
    // entry whose sub2 is 0 is judged as a node.
    Put<std::uint32_t>(out, 0);
  }
  for (const TSubLink& s : c.runs) {
    Put(out, s.Link);
    Put(out, s.sub1);
    Put(out, s.sub2);
  }
}

// The count is written as given, not counted from the tree, so tests can put a wrong count in the
// header.
std::string IndexBytes(std::int32_t cellCount, const TCellLayout& root) {
  std::string out;
  Put(out, cellCount);
  PutCell(out, root);
  return out;
}

// Splits a leaf into its four quadrants, in the order north-east, north-west, south-west,
// south-east.
void Divide(TCellLayout& c) {
  // Midpoints come from the parent, so the four quadrants tile it exactly: (0,0)-(10,10) gives NE
  // (5,5)-(10,10) and SW (0,0)-(5,5).
  const TFloatRect r = c.rect;
  const double xmid = r.xmin + (r.xmax - r.xmin) * 0.5;
  const double ymid = r.ymin + (r.ymax - r.ymin) * 0.5;
  c.children.resize(4);
  c.children[0].rect = {xmid, ymid, r.xmax, r.ymax};
  c.children[1].rect = {r.xmin, ymid, xmid, r.ymax};
  c.children[2].rect = {r.xmin, r.ymin, xmid, ymid};
  c.children[3].rect = {xmid, r.ymin, r.xmax, ymid};
}

// Gives ids in pre-order from next on; returns the number of cells.
std::int32_t Number(TCellLayout& c, std::int32_t& next) {
  // A cell takes its id before its children do, so TwoLevelTree's root is 1 and its leaves 2 to 5
  // in child order.
  c.id = next++;
  std::int32_t count = 1;
  for (TCellLayout& child : c.children)
    count += Number(child, next);
  return count;
}

// Root (0,0)-(10,10) split once: leaves 2 (NE), 3 (NW), 4 (SW), 5 (SE).
TCellLayout TwoLevelTree() {
  TCellLayout root;
  root.rect = {0, 0, 10, 10};
  Divide(root);
  root.children[0].nodes = {4};
  root.children[0].runs = {{7, 0, 2}};
  root.children[1].nodes = {3};
  root.children[2].nodes = {1};
  root.children[2].runs = {{7, 0, 1}, {8, 2, 5}};
  root.children[3].nodes = {2};
  std::int32_t next = 1;
  Number(root, next);
  return root;
}

// Divided `levels` times along the north-east corner, every other child a leaf.
TCellLayout ChainTree(int levels, std::int32_t& cellCount) {
  // Each Divide adds four cells, so the count is 1 + 4 * levels, and the 65536-wide root halved 16
  // times leaves a deepest cell 1 wide.
  TCellLayout root;
  root.rect = {0, 0, 65536, 65536};
  TCellLayout* cell = &root;
  for (int level = 0; level < levels; ++level) {
    Divide(*cell);
    cell = &cell->children[0];
  }
  cell->nodes = {1};
  std::int32_t next = 1;
  cellCount = Number(root, next);
  return root;
}

void LoadBytes(TQuadTree& tree, const std::string& bytes) {
  TKVMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Rewinding is needed because WriteBuffer leaves the position at the end.
  ms.SetPosition(0);
  tree.LoadFromStream(ms);
}

// Ids come back in the order VisitLeaves reaches the leaves.
std::vector<std::int32_t> Ids(const TQuadTree& tree, TFloatRect r,
                              const TBitArray* visited = nullptr) {
  std::vector<std::int32_t> ids;
  tree.VisitLeaves(r, visited, [&](const TQuadTreeCell& leaf) { ids.push_back(leaf.ID); });
  return ids;
}

std::vector<std::int32_t> Items(const TIntegerListUnsorted& list) {
  return {list.begin(), list.end()};
}

std::vector<TSubLink> Items(const TSubLinkList& list) {
  return {list.begin(), list.end()};
}

// The lists are sized to the entry count, so both capacities are exactly 3; with the root a leaf,
// FindLeaf returns it even for a point far outside its rectangle.
TEST(QuadTree, SingleLeafLoadsFromDirectoryWithExactlySizedLists) {
  TCellLayout leaf;
  leaf.rect = {-1.5, 2, 3, 4.25};
  leaf.id = 1;
  leaf.nodes = {1, 2, 5};
  leaf.runs = {{1, 0, 3}, {2, 0, 1}, {2, 4, 6}};
  TTempDir dir;
  WriteFileBytes(dir.File("spatialindex.bin"), IndexBytes(1, leaf));

  TQuadTree tree;
  tree.SetDirectory(dir.Path().string());
  tree.Load();
  ASSERT_EQ(tree.CellCount(), 1);
  const TQuadTreeCell* root = tree.MainCell();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->Divided);
  EXPECT_EQ(root->ID, 1);
  EXPECT_EQ(root->Rect.xmin, -1.5);
  EXPECT_EQ(root->Rect.ymin, 2);
  EXPECT_EQ(root->Rect.xmax, 3);
  EXPECT_EQ(root->Rect.ymax, 4.25);
  for (const auto& child : root->QTCellArray)
    EXPECT_EQ(child, nullptr);
  EXPECT_EQ(Items(root->nodes), leaf.nodes);
  EXPECT_EQ(Items(root->SLL), leaf.runs);
  EXPECT_EQ(root->nodes.Capacity(), 3);
  EXPECT_EQ(root->SLL.Capacity(), 3);
  EXPECT_EQ(tree.FindLeaf({100, -100}), root);
}

// Load reads spatialindex.bin from the directory; two bytes are shorter than the four-byte cell
// count, and a file error names the path where a stream error says "stream".
TEST(QuadTree, MissingOrCorruptFileInDirectoryNamesThePath) {
  TTempDir dir;
  TQuadTree tree;
  tree.SetDirectory(dir.Path().string());
  const std::string path = tree.Directory() + "spatialindex.bin";
  try {
    tree.Load();
    FAIL() << "missing file was accepted";
  } catch (const EFileMissing& e) {
    EXPECT_EQ(std::string(e.what()), "File is missing: " + path);
  }
  WriteFileBytes(path, std::string("\x01\x00", 2));
  try {
    tree.Load();
    FAIL() << "corrupt file was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Spatial index " + path + " is corrupt: the file is too short for the cell count");
  }
}

// LoadFromStream starts at the current position and must stop right after the tree, leaving the
// trailer unread.
TEST(QuadTree, TwoLevelTreeReadsFromStreamPositionInPreOrder) {
  const TCellLayout layout = TwoLevelTree();
  const std::string tree = IndexBytes(5, layout);
  const std::string prefix = "header";
  const std::string bytes = prefix + tree + "trailer";
  TKVMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  ms.SetPosition(static_cast<std::int64_t>(prefix.size()));

  TQuadTree qt;
  qt.LoadFromStream(ms);
  EXPECT_EQ(ms.Position(), static_cast<std::int64_t>(prefix.size() + tree.size()));
  ASSERT_EQ(qt.CellCount(), 5);
  const TQuadTreeCell* root = qt.MainCell();
  ASSERT_TRUE(root->Divided);
  EXPECT_EQ(root->ID, 1);
  EXPECT_EQ(root->nodes.Count(), 0);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TQuadTreeCell* child = root->QTCellArray[i].get();
    const TCellLayout& expected = layout.children[i];
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->Divided);
    EXPECT_EQ(child->ID, static_cast<std::int32_t>(i) + 2);
    EXPECT_EQ(child->Rect.xmin, expected.rect.xmin);
    EXPECT_EQ(child->Rect.ymin, expected.rect.ymin);
    EXPECT_EQ(child->Rect.xmax, expected.rect.xmax);
    EXPECT_EQ(child->Rect.ymax, expected.rect.ymax);
    EXPECT_EQ(Items(child->nodes), expected.nodes);
    EXPECT_EQ(Items(child->SLL), expected.runs);
  }
}

// At the root's centre (5,5) only x above 5 goes east and only y above 5 goes north, so (5,2)
// lands in SW leaf 4 and (-50,80) in NW leaf 3.
TEST(QuadTree, FindLeafSendsPointsOnDividingLinesWestAndSouth) {
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  const struct {
    TFloatPoint p;
    std::int32_t leaf;
  } cases[] = {
      {{7, 7}, 2},
      {{2, 7}, 3},
      {{2, 2}, 4},
      {{7, 2}, 5},
      {{5, 5}, 4},  // the centre goes south-west
      {{5, 7}, 3},
      {{5, 2}, 4},  // on the vertical line: west
      {{7, 5}, 5},
      {{2, 5}, 4},  // on the horizontal line: south
      {{5.000001, 5.000001}, 2},
      {{-50, 80}, 3},  // outside the root: by side of the centre
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
    const TQuadTreeCell* leaf = qt.FindLeaf(c.p);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->ID, c.leaf);
  }
}

// A cell counts when the query merely touches its edge, and leaves come in child order NE, NW, SW,
// SE: {5,1,6,2} touches SW at x 5 and lies in SE, giving 4 then 5, while x 10.5 starts beyond the
// root's xmax of 10.
TEST(QuadTree, VisitLeavesUsesClosedOverlapInChildOrder) {
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  const struct {
    TFloatRect r;
    std::vector<std::int32_t> leaves;
  } cases[] = {
      {{-1, -1, 11, 11}, {2, 3, 4, 5}},
      {{5, 5, 5, 5}, {2, 3, 4, 5}},  // the centre point touches all four
      {{5, 1, 6, 2}, {4, 5}},        // touches the south-west leaf at its eastern edge
      {{6, 6, 7, 7}, {2}},
      {{10, 10, 12, 12}, {2}},  // touches the root's corner
      {{10.5, 0, 12, 12}, {}},
      {{0, 0, 10, 4}, {4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.r.xmin << " " << c.r.ymin << " " << c.r.xmax << " " << c.r.ymax);
    EXPECT_EQ(Ids(qt, c.r), c.leaves);
  }
}

TEST(QuadTree, VisitLeavesSkipsVisitedCellsAndFollowsShrinkingRectangle) {
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  const TFloatRect all{0, 0, 10, 10};

  // Bits are indexed by cell id, and ids start at 1, hence CellCount() + 1 bits.
  TBitArray visited(qt.CellCount() + 1);
  visited.SetBit2(3, true);
  EXPECT_EQ(Ids(qt, all, &visited), (std::vector<std::int32_t>{2, 4, 5}));
  visited.SetBit2(1, true);  // the root covers everything below it
  EXPECT_EQ(Ids(qt, all, &visited), std::vector<std::int32_t>{});

  // After the first leaf the action shrinks the query to the south-west corner: leaf 3 and
  // leaf 5 no longer overlap it, leaf 4 does.
  TFloatRect r = all;
  std::vector<std::int32_t> seen;
  // VisitLeaves reads r through the reference it was given, so the change made by the action
  // applies to the children still to come.
  qt.VisitLeaves(r, nullptr, [&](const TQuadTreeCell& leaf) {
    seen.push_back(leaf.ID);
    r = {0, 0, 1, 1};
  });
  EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 4}));
}

TEST(QuadTree, CloneIsADeepIndependentCopy) {
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  TQuadTree copy;
  TCellLayout small;
  small.rect = {0, 0, 1, 1};
  small.id = 1;
  LoadBytes(copy, IndexBytes(1, small));  // replaced by the clone

  // Clone drops the single cell the copy held and builds cells of its own, so the two trees share
  // no cell.
  qt.Clone(copy);
  ASSERT_EQ(copy.CellCount(), 5);
  ASSERT_NE(copy.MainCell(), qt.MainCell());
  EXPECT_NE(copy.FindLeaf({2, 2}), qt.FindLeaf({2, 2}));

  // Reloading the original must not touch the copy, which must still answer from its own cells.
  LoadBytes(qt, IndexBytes(1, small));  // frees the original cells
  const TQuadTreeCell* leaf = copy.FindLeaf({2, 2});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->ID, 4);
  EXPECT_EQ(Items(leaf->nodes), std::vector<std::int32_t>{1});
  EXPECT_EQ(Items(leaf->SLL), (std::vector<TSubLink>{{7, 0, 1}, {8, 2, 5}}));
  EXPECT_EQ(Ids(copy, {0, 0, 10, 10}), (std::vector<std::int32_t>{2, 3, 4, 5}));
}

TEST(QuadTree, ProgressFollowsStreamPositionAndEndsWithZero) {
  const std::string bytes = IndexBytes(5, TwoLevelTree());
  TQuadTree qt;
  std::vector<int> reports;
  qt.OnProgress = [&](TProgress&, int progress, bool&) { reports.push_back(progress); };
  LoadBytes(qt, bytes);
  // Progress is a percent of the byte size: position * 100 / size, rounded.
  EXPECT_EQ(qt.ProgressMaxValue(), static_cast<double>(bytes.size()));
  // One report per cell at its start (4 bytes in for the root), then the final zero.
  ASSERT_EQ(reports.size(), 6u);
  // The root starts after the four-byte cell count, hence 400 / size.
  EXPECT_EQ(reports.front(), static_cast<int>(std::lround(400.0 / bytes.size())));
  for (std::size_t i = 1; i + 1 < reports.size(); ++i)
    EXPECT_GT(reports[i], reports[i - 1]);
  EXPECT_EQ(reports.back(), 0);
}

TEST(QuadTree, CancelledLoadLeavesUnreadSubtreesAbsent) {
  const std::string bytes = IndexBytes(5, TwoLevelTree());
  struct {
    int cancelAt;  // report number (1 = root) whose callback cancels
    std::vector<std::int32_t> leaves;
  } const cases[] = {{1, {}}, {3, {2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelAt);
    TQuadTree qt;
    int calls = 0;
    // The cell whose report cancels is still read and the ones after it are not: cancelling at 1
    // leaves a divided root without children, at 3 leaves 2 and 3 are read; CellCount stays 5
    // because it comes from the header.
    qt.OnProgress = [&](TProgress&, int, bool& cancel) {
      if (++calls == c.cancelAt) cancel = true;
    };
    LoadBytes(qt, bytes);
    ASSERT_NE(qt.MainCell(), nullptr);
    EXPECT_TRUE(qt.MainCell()->Divided);
    EXPECT_EQ(qt.CellCount(), 5);
    EXPECT_EQ(Ids(qt, {0, 0, 10, 10}), c.leaves);
    EXPECT_EQ(qt.FindLeaf({2, 2}), nullptr);  // leaf 4 was never read
  }
}

TEST(QuadTree, DivisionDeeperThanSixteenLevelsIsRefused) {
  std::int32_t count = 0;
  const TCellLayout sixteen = ChainTree(16, count);
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(count, sixteen));
  // 1 + 4 * 16 = 65 cells.
  ASSERT_EQ(qt.CellCount(), 65);
  const TQuadTreeCell* deepest = qt.FindLeaf({65535.5, 65535.5});
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(Items(deepest->nodes), std::vector<std::int32_t>{1});
  // 65536 halved 16 times is 1.
  EXPECT_EQ(deepest->Rect.xmax - deepest->Rect.xmin, 1.0);

  // The cells along the north-east chain have ids 1..18; cell 17 sits 16 levels down.
  const TCellLayout seventeen = ChainTree(17, count);
  const std::string deeper = IndexBytes(count, seventeen);
  try {
    LoadBytes(qt, deeper);
    FAIL() << "a tree of 17 levels was accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Spatial index stream is corrupt: cell 17 is divided below level 16");
  }
  EXPECT_EQ(qt.CellCount(), 65);  // the failed load kept the tree held before
}

TEST(QuadTree, CorruptFilesRaise) {
  // withLeaf edits SW leaf 4, withCount writes another header count and withRoot edits the root.
  const auto withLeaf = [](auto change) {
    TCellLayout root = TwoLevelTree();
    change(root.children[2]);
    return IndexBytes(5, root);
  };
  const auto withCount = [](std::int32_t count) { return IndexBytes(count, TwoLevelTree()); };
  const auto withRoot = [](auto change) {
    TCellLayout root = TwoLevelTree();
    change(root);
    return IndexBytes(5, root);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ten bytes from the end is the low byte of leaf 5's uint16 count (2 count + 4 id + 4 padding),
  // so after it 8 bytes remain, one entry short of two.
  std::string leafCountTooLarge = withLeaf([](TCellLayout&) {});
  // The entry count of the last leaf (one node) claims two entries.
  leafCountTooLarge[leafCountTooLarge.size() - 10] = 2;

  // The "count too large" bytes get 100 zero bytes more, so the count passes the size check and
  // the mismatch only shows once the tree is read.
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "the file is too short for the cell count"},
      {"count 0", withCount(0), "cell count 0 does not fit the file"},
      {"count -1", withCount(-1), "cell count -1 does not fit the file"},
      {"count huge", withCount(1000000), "cell count 1000000 does not fit the file"},
      {"count too small", withCount(4), "the tree holds more cells than its count 4"},
      {"count too large", withCount(6) + std::string(100, '\0'),
       "the tree holds 5 cells, its count says 6"},
      {"root id 2", withRoot([](TCellLayout& r) { r.id = 2; }), "cell id 2 where 1 was expected"},
      {"skipped id", withLeaf([](TCellLayout& l) { l.id = 5; }), "cell id 5 where 4 was expected"},
      {"leaf count beyond file", leafCountTooLarge,
       "leaf 5 holds 2 entries but only 8 bytes remain"},
      {"run sub2 = sub1", withLeaf([](TCellLayout& l) {
         // A run needs sub2 above sub1; this is entry 3 because leaf 4's node is entry 1.
         l.runs[1] = {8, 3, 3};
       }),
       "run entry 3 of leaf 4 is invalid"},
      {"run sub2 < sub1", withLeaf([](TCellLayout& l) {
         l.runs[0] = {7, 2, 1};
       }),
       "run entry 2 of leaf 4 is invalid"},
      {"run link 0", withLeaf([](TCellLayout& l) {
         l.runs[0] = {0, 0, 1};
       }),
       "run entry 2 of leaf 4 is invalid"},
      {"run link negative", withLeaf([](TCellLayout& l) {
         l.runs[0] = {-7, 0, 1};
       }),
       "run entry 2 of leaf 4 is invalid"},
      {"node id 0", withLeaf([](TCellLayout& l) { l.nodes[0] = 0; }),
       "node entry 1 of leaf 4 is invalid"},
      {"node entry with sub1", withLeaf([](TCellLayout& l) {
         // With sub2 0 the entry is judged a node, and a node's sub1 must be 0.
         l.runs[0] = {7, 1, 0};
       }),
       "node entry 2 of leaf 4 is invalid"},
      {"NaN rectangle", withLeaf([&](TCellLayout& l) { l.rect.ymax = nan; }),
       "cell 4 has an invalid rectangle"},
      {"infinite rectangle", withRoot([&](TCellLayout& r) { r.rect.xmin = -inf; }),
       "cell 1 has an invalid rectangle"},
      {"inverted rectangle", withLeaf([](TCellLayout& l) { l.rect.xmin = 6; }),
       "cell 4 has an invalid rectangle"},
      {"child beyond its parent", withLeaf([](TCellLayout& l) { l.rect.ymin = -1; }),
       "cell 4 lies outside its parent cell 1"},
  };
  // qt holds the five-cell tree first, so each failed load must leave CellCount at 5.
  TQuadTree qt;
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadBytes(qt, c.bytes);
      ADD_FAILURE() << "corrupt file was accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Spatial index stream is corrupt: ") + c.message);
    }
    EXPECT_EQ(qt.CellCount(), 5);
  }
}

// Every shorter prefix, the empty one too, must raise a stream-corrupt error.
TEST(QuadTree, EveryTruncationRaises) {
  const std::string bytes = IndexBytes(5, TwoLevelTree());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    TQuadTree qt;
    try {
      LoadBytes(qt, bytes.substr(0, length));
      ADD_FAILURE() << "a file cut short was accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Spatial index stream is corrupt: "), std::string::npos)
          << e.what();
    }
  }
}

// The arguments are the network's node and link counts: TwoLevelTree's highest node is 4 (leaf 2)
// and highest link 8 (leaf 4), so (4, 8) passes while 3 nodes or 7 links are refused.
TEST(QuadTree, CheckAgainstRefusesIdsBeyondTheNetwork) {
  TQuadTree qt;
  qt.CheckAgainst(0, 0);  // no tree held: nothing to check
  LoadBytes(qt, IndexBytes(5, TwoLevelTree()));
  qt.CheckAgainst(4, 8);
  EXPECT_THROW(
      {
        try {
          qt.CheckAgainst(3, 8);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(),
                       "Spatial index stream is corrupt: leaf 2 holds node 4, the network has 3 "
                       "nodes");
          throw;
        }
      },
      Exception);
  EXPECT_THROW(qt.CheckAgainst(4, 7), Exception);
}

TEST(QuadTreeSubLinkList, IncSub2GrowsTheLastRunAndVertexcountSkipsNodeRecords) {
  TSubLinkList list;
  // With no entry there is no run to grow.
  EXPECT_THROW(list.incsub2(), EOutOfRange);
  list.Add({3, 0, 1});
  list.Add({5, 0, 0});  // not a run
  list.Add({9, 4, 5});
  list.incsub2();
  EXPECT_EQ(list.Last(), (TSubLink{9, 4, 6}));
  // Vertexcount adds sub2 - sub1 + 1 per run: {3,0,1} gives 2, {9,4,6} gives 3, and {5,0,0} adds
  // nothing.
  EXPECT_EQ(list.Vertexcount(), 2 + 3);
  list.Add({9, 0, 65535});
  // sub2 65535 cannot be raised further, and the run 0 to 65535 counts 65536 vertices.
  EXPECT_THROW(list.incsub2(), EOutOfRange);
  EXPECT_EQ(list.Vertexcount(), 5 + 65536);
}

}  // namespace
}  // namespace kvnet
