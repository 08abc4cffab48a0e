// Page "Isochrones": the memo lines, the service nodes written first, and the link layers read
// back by GDAL with every piece within the outer step.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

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
  const double steps[] = {0, 1, 3, 5};
  for (const auto& f : drive.features) {
    const int step = std::stoi(f.values.at("Step"));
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
}

}  // namespace
}  // namespace kvnet::demo
