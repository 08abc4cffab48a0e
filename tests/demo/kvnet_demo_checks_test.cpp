// The network checks of the page Network (parallel links, topological join, object check, down
// and up stream) and the repair searches of the page Spatial search (overpasses, non-connected
// ends, split and snap) on the sample region: memo texts, and every layer read back by GDAL.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

// The number at the start of the memo line that ends with text.
std::int32_t CountBefore(const std::string& memo, const std::string& text) {
  for (const std::string& line : Lines(memo)) {
    // The size check demands at least one character before the text, e.g. "7 parallel links were
    // found" gives "7" and so 7; the first matching line wins.
    if (line.size() > text.size() && line.ends_with(text)) {
      return std::stoi(line.substr(0, line.size() - text.size()));
    }
  }
  // The failure does not stop the test, and -1 makes the caller's later count checks fail as well.
  ADD_FAILURE() << "no line ending with '" << text << "' in:\n" << memo;
  return -1;
}

TEST_F(DemoRegion, NetworkChecksWriteTheirLayers) {
  KVNET_REQUIRE_OGRINFO();
  // The output folder is emptied so that the existence checks below see only files written by this
  // test.
  fs::remove_all(Folders().Output);
  TNetwork& net = Net();

  const std::string parallel = Memo("parallel-links");
  const std::int32_t pairs = CountBefore(parallel, " parallel links were found");
  EXPECT_GT(pairs, 0) << "the sample region has parallel links";
  const test::TOgrLayer layer = test::OgrLayer(Folders().Output + "parallellinks.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  // One feature for each pair counted in the memo.
  ASSERT_EQ(static_cast<std::int32_t>(layer.features.size()), pairs);
  for (const auto& f : layer.features) {
    const std::int32_t link = std::stoi(f.values.at("Link"));
    EXPECT_TRUE(net.LinkLength(link) > 0);
    EXPECT_FALSE(f.values.at("Group").empty());
  }

  EXPECT_EQ(Memo("topological-join"), "\nDone, joined links identified\n");
  const test::TOgrLayer join = test::OgrLayer(Folders().Output + "join.shp");
  ASSERT_TRUE(join.opened) << join.messages;
  EXPECT_GT(join.features.size(), 100U);
  EXPECT_TRUE(join.features[0].values.contains("Roadname1"));
  EXPECT_TRUE(fs::exists(Folders().Output + "join_0.turn"));

  const std::string check = Memo("object-check");
  const std::int32_t faults = CountBefore(check, " links with non-critical issues were found");
  EXPECT_GE(faults, 0);
  // objectcheck.shp must exist exactly when issues were counted.
  EXPECT_EQ(fs::exists(Folders().Output + "objectcheck.shp"), faults > 0);
}

TEST_F(DemoRegion, StreamsFollowTheOneWayFlowOfTheStreamLink) {
  TNetwork& net = Net();
  // The memo headers name 15382 literally, so they match only while kStreamLink holds that number.
  ASSERT_LE(kStreamLink, net.LinkCount());
  const std::vector<std::int32_t> down =
      NumbersAfter(Memo("down-stream"), "Downstream links from 15382:");
  const std::vector<std::int32_t> up =
      NumbersAfter(Memo("up-stream"), "Upstream links from 15382:");
  EXPECT_GE(down.size(), 2U) << "link 15382 is one-way and its flow goes on";
  // EXPECT_GE does not stop the test, so this guards the call to front().
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.front(), kStreamLink);
  // The link has to be in the upstream list, but not in any particular place.
  EXPECT_NE(std::find(up.begin(), up.end(), kStreamLink), up.end());
}

TEST_F(DemoRegion, RepairSearchesFindTheDeliberateFaults) {
  KVNET_REQUIRE_OGRINFO();
  // The output folder is emptied so that the check on nonconnected_nodes.shp sees only this run's
  // files.
  fs::remove_all(Folders().Output);
  const std::string overpasses = Memo("overpasses");
  const std::int32_t crossings = CountBefore(overpasses, " overpasses were found");
  EXPECT_NE(overpasses.find("Network split according to overpasses\n"), std::string::npos);
  // The split layer is opened whatever the overpass count, while the points layer is checked only
  // when there are crossings.
  const test::TOgrLayer split = test::OgrLayer(Folders().Output + "Split_overpass.shp");
  ASSERT_TRUE(split.opened) << split.messages;
  if (crossings > 0) {
    const test::TOgrLayer points = test::OgrLayer(Folders().Output + "overpasses.shp");
    ASSERT_TRUE(points.opened) << points.messages;
    EXPECT_EQ(static_cast<std::int32_t>(points.features.size()), crossings);
  }

  const std::string nonConnected = Memo("nonconnected");
  const std::int32_t linkNode =
      CountBefore(nonConnected, " non-connected link-node were found within a 5 meter radius");
  const std::int32_t nodeNode =
      CountBefore(nonConnected, " non-connected node-node were found within a 5 meter radius");
  EXPECT_GT(linkNode, 0) << "the sample region has ends short of a street";
  if (linkNode > 0) {
    const test::TOgrLayer lines = test::OgrLayer(Folders().Output + "nonconnected_links.shp");
    ASSERT_TRUE(lines.opened) << lines.messages;
    EXPECT_EQ(static_cast<std::int32_t>(lines.features.size()), linkNode);
    for (const auto& f : lines.features)
      EXPECT_LT(std::stod(f.values.at("distance")), 0.005);
  }
  // The node-node layer must exist exactly when such pairs were counted.
  EXPECT_EQ(fs::exists(Folders().Output + "nonconnected_nodes.shp"), nodeNode > 0);

  const std::string snap = Memo("split-and-snap");
  const std::int32_t snapped =
      CountBefore(snap, " snap situations were found within a 5 meter radius");
  EXPECT_GT(snapped, 0);
  if (snapped > 0) {
    const test::TOgrLayer points = test::OgrLayer(Folders().Output + "snap.shp");
    ASSERT_TRUE(points.opened) << points.messages;
    // Each snap situation writes at least two points, so more are allowed.
    EXPECT_GE(static_cast<std::int32_t>(points.features.size()), 2 * snapped);
  }
}

}  // namespace
}  // namespace kvnet::demo
