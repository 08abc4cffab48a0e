// The point cloud of a polygon generation: the exchange text's exact format and round trip.
#include "store/kvnet_polygeneration.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

// FormatPolyReal writes a sign column (a space for zero or positive), one digit, 14 decimals and a
// signed four-digit exponent, so -0.00125 becomes -1.25000000000000E-0003; 1e38f keeps its float
// value, which is why its digits are not those of 1e38.
TEST(PolyGeneration, ExactNumberFormatAndRoundTrip) {
  EXPECT_EQ(FormatPolyReal(1.5), " 1.50000000000000E+0000");
  EXPECT_EQ(FormatPolyReal(-0.00125), "-1.25000000000000E-0003");
  EXPECT_EQ(FormatPolyReal(0), " 0.00000000000000E+0000");
  EXPECT_EQ(FormatPolyReal(1e38f), " 9.99999968028569E+0037");
  TPolyGeneration pg;
  pg.StartPoints = {{-76.6, 39.3}, {1.5, -2}};
  pg.CoordCostSiteList.Add({2.25f, 1, ciPoint, 0, {}, {-76.625, 39.25}});
  pg.CoordCostSiteList.Add({1e38f, 65535, ciPoint, 0, {}, {3, 4}});
  test::TTempDir dir;
  pg.Export2Txt(dir.File("pg.txt"));
  // The text holds the start-point count, a line of x and y per point, then the site count and a
  // line per site of cost, site and point, each line ending in CRLF; the site is written as a
  // plain integer, 65535 included.
  EXPECT_EQ(test::ReadFileBytes(dir.File("pg.txt")),
            "2\r\n-7.66000000000000E+0001  3.93000000000000E+0001\r\n"
            " 1.50000000000000E+0000 -2.00000000000000E+0000\r\n2\r\n"
            " 2.25000000000000E+0000 1 -7.66250000000000E+0001  3.92500000000000E+0001\r\n"
            " 9.99999968028569E+0037 65535  3.00000000000000E+0000  4.00000000000000E+0000\r\n");
  TPolyGeneration back;
  back.ImportFromText(dir.File("pg.txt"));
  EXPECT_EQ(back.StartPoints, pg.StartPoints);
  ASSERT_EQ(back.CoordCostSiteList.Count(), 2);
  // Only cost, site and point are compared, as a site line carries nothing else; the other values
  // given to Add are not in the text.
  for (std::int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.CoordCostSiteList[i].Cost, pg.CoordCostSiteList[i].Cost);
    EXPECT_EQ(back.CoordCostSiteList[i].Site, pg.CoordCostSiteList[i].Site);
    EXPECT_EQ(back.CoordCostSiteList[i].P, pg.CoordCostSiteList[i].P);
  }
  // Exporting the imported object must give the very same bytes, so nothing these values need is
  // lost on the way.
  back.Export2Txt(dir.File("again.txt"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("again.txt")), test::ReadFileBytes(dir.File("pg.txt")));
  // Damaged texts are refused and leave the object as it was.
  for (const std::string bad :
       {"1\r\n1 2 3\r\n0\r\n", "1\r\n1 2\r\n", "x\r\n", "0\r\n1\r\n1 2.5 3 4\r\n",
        "0\r\n99999999\r\n", "0\r\n1\r\nnan 1 2 3\r\n",
        // Sites that name no start point (65535, none, is the only other value).
        "1\r\n1 2\r\n1\r\n1 1 2 3\r\n", "1\r\n1 2\r\n1\r\n1 -1 2 3\r\n", "0\r\n1\r\n1 0 2 3\r\n",
        "2\r\n1 2\r\n3 4\r\n1\r\n1 65534 2 3\r\n", "0\r\n1\r\n1 65536 2 3\r\n"}) {
    // StartPoints still holds what the good import gave, so it must equal pg's after every refused
    // text; a site must be below the start-point count, which is why site 1 with one point and
    // site 0 with none are refused.
    EXPECT_THROW(back.ImportFromString(bad), Exception) << bad;
    EXPECT_EQ(back.StartPoints, pg.StartPoints);
  }
}

}  // namespace
}  // namespace kvnet
