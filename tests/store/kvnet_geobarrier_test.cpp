// Barrier files and the crossing test: the file's forms and its faults, crossings against a
// table of hand-drawn segments, and against Shapely's intersects on random segments.
#include "store/kvnet_geobarrier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

TEST(GeoBarrier, ReadsPointsWithCommasBlanksAndQuotes) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("b.txt"), " 3 \r\n1,2\r\n\"3.5\" 4\n  -1e1 , 7.25  \n");
  TGeoBarrierList list;
  list.ReadGeoBarrier(dir.File("b.txt"));
  list.ReadGeoBarrier(dir.File("b.txt"));
  ASSERT_EQ(list.Count(), 2);
  const TGeoBarrier& b = list[0];
  ASSERT_EQ(b.points.size(), 3U);
  EXPECT_EQ(b.points[1], (TFloatPoint{3.5, 4}));
  EXPECT_EQ(b.points[2], (TFloatPoint{-10, 7.25}));
  EXPECT_EQ(b.MBR.xmin, -10);
  EXPECT_EQ(b.MBR.ymin, 2);
  EXPECT_EQ(b.MBR.xmax, 3.5);
  EXPECT_EQ(b.MBR.ymax, 7.25);
}

TEST(GeoBarrier, RefusesBadFilesWithoutAddingOrAllocating) {
  test::TTempDir dir;
  const char* cases[] = {
      "",                        // no count
      "two\n1 2\n3 4\n",         // count not a number
      "-2\n1 2\n3 4\n",          // negative count
      "2.5\n1 2\n3 4\n",         // not whole
      "2000000000\n1 2\n3 4\n",  // far more points than lines: no huge allocation
      "99999999999999\n1 2\n",   // beyond 32 bits
      "3\n1 2\n3 4\n",           // too few lines
      "2\n1 2\n3\n",             // a line with one field
      "2\n1 2\n3 x\n",           // not a number
      "2\n1 2\n3 nan\n",         // not finite
  };
  for (const char* text : cases) {
    test::WriteFileBytes(dir.File("b.txt"), text);
    TGeoBarrierList list;
    EXPECT_THROW(list.ReadGeoBarrier(dir.File("b.txt")), Exception) << text;
    EXPECT_EQ(list.Count(), 0) << text;
  }
  TGeoBarrierList list;
  EXPECT_THROW(list.ReadGeoBarrier(dir.File("missing.txt")), Exception);
}

TEST(GeoBarrier, CrossingTable) {
  TGeoBarrierList list;
  EXPECT_FALSE(list.Intersection({0, 0}, {1, 1})) << "an empty list";
  list.AddGeoBarrier(TGeoBarrier{{{0, 0}, {10, 0}, {10, 10}}, {}});
  list.AddGeoBarrier(TGeoBarrier{{{50, 50}}, {}});  // one point: no edge
  struct TCase {
    TFloatPoint a, b;
    bool crosses;
  } cases[] = {
      {{5, -1}, {5, 1}, true},      // through the first edge
      {{5, -1}, {5, 0}, true},      // ends exactly on an edge
      {{2, 0}, {8, 0}, false},      // runs along an edge
      {{5, 1}, {5, 2}, false},      // above it
      {{11, 5}, {9, 5}, true},      // the second edge
      {{1, 9}, {9, 1}, false},      // the open side: last point not joined to the first
      {{50, 49}, {50, 51}, false},  // the one-point barrier
      {{-5, -5}, {-1, -1}, false},  // far away
  };
  for (const TCase& c : cases)
    EXPECT_EQ(list.Intersection(c.a, c.b), c.crosses) << c.a.x << ' ' << c.a.y << ' ' << c.b.x;
}

TEST(GeoBarrier, AgreesWithShapelyOnRandomSegments) {
  KVNET_REQUIRE_SHAPELY();
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> coord(0, 20);  // a coarse grid: touching ends are common
  test::TTempDir dir;
  TGeoBarrierList list;
  std::ostringstream script;
  script << "from shapely.geometry import LineString\nbarriers = []\n";
  for (int i = 0; i < 5; ++i) {
    TGeoBarrier b;
    script << "barriers.append(LineString([";
    for (int k = 0; k < 4; ++k) {
      b.points.push_back({static_cast<double>(coord(rng)), static_cast<double>(coord(rng))});
      script << '(' << b.points.back().x << ',' << b.points.back().y << "),";
    }
    script << "]))\n";
    list.AddGeoBarrier(b);
  }
  std::vector<bool> ours;
  script << "segs = [";
  for (int i = 0; i < 300; ++i) {
    TFloatPoint a{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))};
    TFloatPoint b{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))};
    if (a == b) b.x += 1;
    ours.push_back(list.Intersection(a, b));
    script << "((" << a.x << ',' << a.y << "),(" << b.x << ',' << b.y << ")),";
  }
  // Shapely counts collinear overlaps as intersecting; the crossing test does not, so only
  // segments that share no collinear stretch with a barrier edge are compared.
  script << "]\nfor a, b in segs:\n    s = LineString([a, b])\n"
            "    inter = [s.intersection(x) for x in barriers]\n"
            "    overlap = any(i.length > 0 for i in inter)\n"
            "    print('skip' if overlap else int(any(not i.is_empty for i in inter)))\n";
  std::ofstream(dir.File("check.py")) << script.str();
  const std::string command =
      "/usr/bin/python3 " + dir.File("check.py") + " > " + dir.File("out.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream out(dir.File("out.txt"));
  std::string line;
  int compared = 0;
  for (std::size_t i = 0; std::getline(out, line); ++i) {
    ASSERT_LT(i, ours.size());
    if (line == "skip") continue;
    ++compared;
    EXPECT_EQ(ours[i], line == "1") << "segment " << i;
  }
  EXPECT_GT(compared, 250);
}

}  // namespace
}  // namespace kvnet
