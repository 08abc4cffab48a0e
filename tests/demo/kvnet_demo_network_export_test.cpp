// The "Export" button of the page Network: the link and node layers of the sample region read
// back by GDAL, and the array display.
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

TEST_F(DemoRegion, ExportWritesEveryLinkAndNode) {
  KVNET_REQUIRE_OGRINFO();
  // The output folder is cleared so that links.shp and nodes.shp come from this export only.
  fs::remove_all(Folders().Output);
  const std::string memo = Memo("export");
  EXPECT_EQ(memo, "\nDone, network exported to link and nodes layer\n");
  TNetwork& net = Net();

  const test::TOgrLayer links = test::OgrLayer(Folders().Output + "links.shp");
  ASSERT_TRUE(links.opened) << links.messages;
  // Links of zero length are not expected in the layer, so valid lists, in link order, the links
  // the rows must match one for one.
  std::vector<std::int32_t> valid;
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
    if (net.LinkLength(k) > 0) valid.push_back(k);
  }
  ASSERT_EQ(links.features.size(), valid.size());
  for (std::size_t r = 0; r < valid.size(); ++r) {
    const auto& values = links.features[r].values;
    const std::int32_t link = valid[r];
    ASSERT_EQ(values.at("ID"), std::to_string(link));
    EXPECT_EQ(values.at("FromNode"), std::to_string(net.Link2FromNode(link)));
    EXPECT_EQ(values.at("ToNode"), std::to_string(net.Link2ToNode(link)));
    EXPECT_EQ(values.at("Attribute"), std::to_string(net.AttributeGet(link)));
    EXPECT_EQ(values.at("Oneway"), std::to_string(net.OneWayGet(link)));
  }
  // Only the first link's geometry is checked, by its point count and its last point.
  const std::vector<TFloatPoint> first = test::LinePoints(links.features[0].geometry);
  const TFloatPointArrayEx expected = net.GetGISSection(valid[0]);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(expected.Count));
  EXPECT_NEAR(first.back().x, expected.Pnt.back().x, 1e-9);
  EXPECT_NEAR(first.back().y, expected.Pnt.back().y, 1e-9);

  const test::TOgrLayer nodes = test::OgrLayer(Folders().Output + "nodes.shp");
  ASSERT_TRUE(nodes.opened) << nodes.messages;
  ASSERT_EQ(static_cast<std::int32_t>(nodes.features.size()), net.NodeCount());
  // The first, middle and last nodes are sampled; node n is record n - 1.
  for (const std::int32_t node : {1, net.NodeCount() / 2, net.NodeCount()}) {
    const auto& values = nodes.features[static_cast<std::size_t>(node) - 1].values;
    EXPECT_EQ(values.at("ID"), std::to_string(node));
    EXPECT_EQ(values.at("Degree"), std::to_string(net.Degree(node)));
  }
}

TEST_F(DemoRegion, ExportInArrayFormatShowsBothLayers) {
  // The format is switched back to SHP straight after the export, because the other tests share
  // this session.
  Session().SetFormat(gfArray);
  const std::string memo = Memo("export");
  Session().SetFormat(gfSHP);
  // The link layer's fields, then the node layer's, each with its first records.
  const std::size_t linkFields = memo.find("Number of fields: ");
  // The node layer's header has exactly the two fields ID and Degree, and it must come after the
  // link layer's header.
  const std::size_t nodeFields = memo.find("Number of fields: 2\nID\nDegree\n");
  ASSERT_NE(linkFields, std::string::npos) << memo;
  ASSERT_NE(nodeFields, std::string::npos) << memo;
  EXPECT_LT(linkFields, nodeFields);
  EXPECT_NE(memo.find("FromNode\nToNode\nCulDeSac\n"), std::string::npos) << memo;
  EXPECT_TRUE(memo.ends_with("Done, network exported to link and nodes layer\n")) << memo;
  // After the array export, GISarray holds the node layer, which has one record per node.
  EXPECT_EQ(Net().GISarray().RecCount, Net().NodeCount());
}

}  // namespace
}  // namespace kvnet::demo
