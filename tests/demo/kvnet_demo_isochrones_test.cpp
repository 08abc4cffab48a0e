// Page "Isochrones": the memo lines, the service nodes written first, and the link layers read
// back by GDAL with every piece within the outer step, and the band doughnuts valid and disjoint.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

// The layers are written to the shared output folder, which is wiped first so that every shape
// file read back below comes from this test's three scenarios.
TEST_F(DemoRegion, IsochronePageWritesServicesAndLinkLayers) {
  KVNET_REQUIRE_OGRINFO();
  fs::remove_all(Folders().Output);
  std::string memo = Memo("iso-servicearea");
  EXPECT_TRUE(memo.ends_with("IsoLinkServiceArea calculated\n")) << memo;
  const test::TOgrLayer services = test::OgrLayer(Folders().Output + "Services.shp");
  ASSERT_TRUE(services.opened) << services.messages;
  EXPECT_EQ(services.features.size(), 5u);
  const test::TOgrLayer area = test::OgrLayer(Folders().Output + "IsoLinkServiceArea.shp");
  ASSERT_TRUE(area.opened) << area.messages;
  ASSERT_FALSE(area.features.empty());
  // Centre values must be 0 to 4, which ties each service area record to one of the five service
  // nodes counted just above.
  for (const auto& f : area.features) {
    const int center = std::stoi(f.values.at("Center"));
    EXPECT_GE(center, 0);
    EXPECT_LT(center, 5);
  }
  memo = Memo("iso-drivetime");
  EXPECT_TRUE(memo.ends_with("IsoLinkDriveTime calculated\n")) << memo;
  const test::TOgrLayer drive = test::OgrLayer(Folders().Output + "IsoLinkDriveTime.shp");
  ASSERT_TRUE(drive.opened) << drive.messages;
  ASSERT_FALSE(drive.features.empty());
  // Step k's band runs from steps[k - 1] to steps[k], so step 1 covers 0..1, step 2 covers 1..3
  // and step 3 covers 3..5; the leading 0 is the lower bound of step 1.
  const double steps[] = {0, 1, 3, 5};
  for (const auto& f : drive.features) {
    const int step = std::stoi(f.values.at("Step"));
    // This is an ASSERT rather than an EXPECT because steps[step] is indexed below, and a step
    // outside 1..3 would read past the array.
    ASSERT_TRUE(step >= 1 && step <= 3);
    const double c1 = std::stod(f.values.at("Cost1"));
    const double c2 = std::stod(f.values.at("Cost2"));
    EXPECT_LE(c1, c2 + 1e-9);
    EXPECT_GE(c1, steps[step - 1] - 1e-5);
    EXPECT_LE(c2, steps[step] + 1e-5);
  }
  memo = Memo("drivetime-simple");
  EXPECT_TRUE(memo.ends_with("DriveTimeSimpleDyn calculated\n")) << memo;
  const test::TOgrLayer bands = test::OgrLayer(Folders().Output + "DriveTimeSimpleDyn.shp");
  ASSERT_TRUE(bands.opened) << bands.messages;
  EXPECT_EQ(bands.features.size(), 3u);
  // The doughnuts are valid polygons that overlap nowhere (by Shapely).
  KVNET_REQUIRE_SHAPELY();
  test::TTempDir dir;
  std::ofstream script(dir.File("check.py"));
  // This builds a Python list literal of the WKT strings, one per band; the trailing comma after
  // the last string is legal in Python.
  script << "from shapely import wkt\ng = [wkt.loads(s) for s in [";
  for (const auto& f : bands.features)
    script << '"' << f.geometry << "\",";
  // Overlap is only checked between neighbouring bands, and up to a millionth of the inner band's
  // area is tolerated so that shared edges and rounding do not count as overlap.
  script << "]]\nprint(all(x.is_valid for x in g) and all(g[i].intersection(g[i + 1]).area < "
            "1e-6 * g[i].area for i in range(len(g) - 1)))\n";
  script.close();
  // A Python error, including an import failure or a syntax error in the generated script, gives a
  // non-zero exit status; the printed verdict goes to the file "out".
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + dir.File("check.py") + " > " + dir.File("out")).c_str()),
      0);
  EXPECT_EQ(test::ReadFileBytes(dir.File("out")), "True\n");
}

}  // namespace
}  // namespace kvnet::demo
