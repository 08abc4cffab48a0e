/*
 * Exercises the network's GIS exports: whole links, links split at locations or per segment, links
 * with joined nodes, nodes, location and node lists, traffic lists, the point-cloud layers and the
 * restriction layer. A six-link fixture network, with imported external ids, road names and one
 * limit slot, is exported in one of two ways. Either it goes into the in-memory array writer,
 * whose rows are compared field by field, or it goes to files that GDAL reads back through the
 * test helpers. Other tests use writers that fill up, progress handlers that raise or cancel, and
 * bad arguments. They check that a failed or cancelled export leaves no files, and that arguments
 * are checked before anything is written.
 */
#include "store/kvnet_network_export.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "gisout/kvnet_giswriterarray.h"
#include "gisout/kvnet_giswritershp.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_polygeneration.h"
#include "store/kvnet_trafficlist.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::TSupportLink;

using test::Failure;
using test::TFileLimit;

// Links in metres:
//   1: (0,0)-(100,0)             two-way, road class 3, hierarchy 2
//   2: (100,0)-(100,50)-(200,50) one-way from-to, roundabout, 150 m with a shape point
//   3: (100,0)-(100,-100)        one-way to-from
//   4: (200,50)                  a single point: a non-valid link
//   5: (200,50)-(300,50)         closed both ways
//   6: (300,50)-(400,50)         a dead end
// Link 5's external id holds a quote; link 6's road name is 300 characters long.
const char* const kLinks =
    "0 0, 100 0; 100 0, 100 50, 200 50; 100 0, 100 -100; 200 50; 200 50, 300 50; 300 50, 400 50";
// Attribute word per link, in the same order as kLinks. The expected table in
// LinksCarryEveryAttributeColumn reads the words back: 3 | (2 << 5) = 67 gives RoadClass 3 and
// Hierarchy 2, and 0x200 | 0x800 | 5 = 2565 gives RoadClass 5, Oneway 512 and RoundAbout 1.
constexpr std::uint16_t kWords[] = {3 | (2 << 5), 0x200 | 0x800 | 5, 0x400 | 6, 0, 0x600 | 7, 9};

std::vector<TSupportLink> ExportLinksFixture() {
  std::vector<TSupportLink> links = test::ParseLinks(kLinks);
  // Words are paired with parsed links by position, so kLinks and kWords must list the same links
  // in the same order.
  for (std::size_t i = 0; i < links.size(); ++i)
    links[i].attribute = kWords[i];
  return links;
}

std::string LongName() {
  // 300 characters is more than the 254-character width that text columns are clamped to, so this
  // name exercises that clamp in every format.
  return std::string(300, 'x');
}

struct TExportNetwork {
  // The external ids and road names are written into the fixture directory through import events
  // before the network is opened on that same directory with road names and limit file 1.
  TExportNetwork() : dir(ExportLinksFixture(), Options()) {
    TImportAttributes attributes;
    attributes.SetDirectory(dir.Path());
    // Called per link: link 5 gets an id holding a double quote and the others "L" plus the link
    // number. last is raised at link 6, the fixture's final link.
    attributes.OnReadExternalIDString = [](TImportAttributes&, std::int32_t link, std::string& id,
                                           bool& last) {
      id = link == 5 ? "a\"b" : "L" + std::to_string(link);
      last = link == 6;
    };
    attributes.ExecuteExternalIDStringEvent(6);
    // Link 6 gets the 300-character name and the others "Street " plus the link number, again with
    // last raised at link 6.
    attributes.OnReadRoadName = [](TImportAttributes&, std::int32_t link, std::string& name,
                                   bool& last) {
      name = link == 6 ? LongName() : "Street " + std::to_string(link);
      last = link == 6;
    };
    attributes.ExecuteRoadnameEvent();
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, 1);
    net.OpenRoadName(1, true);
    net.OpenLimit(1, 1, false);
  }
  static test::TNetworkWriterOptions Options() {
    test::TNetworkWriterOptions options;
    // Limit slot 1 holds one value per link with index 0 unused: link 2 gets 12 and link 6 gets
    // 255, which the Limit1 column expects; every other link gets 0.
    options.limits[1] = {0, 12, 0, 0, 0, 255};
    return options;
  }
  // Node id at a coordinate, for tests that need the ids of link ends without assuming how the
  // network numbered its nodes.
  std::int32_t Node(double x, double y) const { return test::NodeAt(net, x, y); }

  // dir is declared before net, so the directory is built before the constructor body uses it and
  // is destroyed only after net.
  test::TNetworkDir dir;
  TNetwork net;
};

std::vector<std::string> FieldNames(const TGISArray& rows) {
  // Field names in column order, so a whole header can be compared in one expectation.
  std::vector<std::string> names;
  for (const TFieldInfo& f : rows.Field)
    names.push_back(f.Name);
  return names;
}

// The value of a field of row r as text.
std::string Value(const TGISArray& rows, std::int32_t r, const std::string& field) {
  // Looks the column up by name on every call, so tests do not depend on column positions. A
  // missing name adds a failure and yields an empty text.
  for (std::size_t i = 0; i < rows.Field.size(); ++i) {
    if (rows.Field[i].Name == field)
      return GISValueToText(rows.Rec[static_cast<std::size_t>(r)].Attr[i]);
  }
  ADD_FAILURE() << "no field " << field;
  return {};
}

// The polyline of a link, its Count points only.
std::vector<TFloatPoint> Section(const TNetwork& net, std::int32_t link) {
  // Only the first Count entries of Pnt are the link's points. The resize drops any beyond them so
  // the result compares point for point with an exported record.
  TFloatPointArrayEx line = net.GetGISSection(link);
  line.Pnt.resize(static_cast<std::size_t>(line.Count));
  return line.Pnt;
}

// The coordinates of "POINT (x y)".
TFloatPoint PointOf(const std::string& wkt) {
  // Zero-initialised, so a text that does not parse yields (0,0) alongside the failed expectation.
  TFloatPoint p{};
  EXPECT_EQ(std::sscanf(wkt.c_str(), "POINT (%lf %lf)", &p.x, &p.y), 2) << wkt;
  return p;
}

std::vector<TFloatPoint> Points(const TGISArray& rows, std::int32_t r) {
  const TRec& rec = rows.Rec[static_cast<std::size_t>(r)];
  // Every link and point record is expected to be a single part. With no part an empty vector is
  // returned, so the caller's size check fails instead of indexing a missing part.
  EXPECT_EQ(rec.Coord.size(), 1U);
  return rec.Coord.empty() ? std::vector<TFloatPoint>{} : rec.Coord[0];
}

void ExpectPoints(const std::vector<TFloatPoint>& actual, const std::vector<TFloatPoint>& expected,
                  double tolerance = 1e-9) {
  // ASSERT returns from this void helper on a size mismatch, so the loop never reads past the
  // shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << "point " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << "point " << i;
  }
}

// The x and y of every position of a WKT text (a Z value is left out).
std::vector<TFloatPoint> WktPoints(const std::string& wkt) {
  std::vector<double> numbers;
  std::vector<TFloatPoint> points;
  // inPosition counts the numbers since the last ',', '(' or ')'. The first number starts a point,
  // the second is its y, and any third (a Z) is skipped. For "LINESTRING (0 0, 100 0)" the result
  // is (0,0) and (100,0).
  std::size_t inPosition = 0;
  for (std::size_t i = 0; i < wkt.size();) {
    const char c = wkt[i];
    if (c == ',' || c == '(' || c == ')') inPosition = 0;
    // A number starting with a digit, '-' or '.' is read whole by stod, exponent included, and i
    // jumps past it. Letters of the geometry name are stepped over one by one.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      std::size_t used = 0;
      const double value = std::stod(wkt.substr(i), &used);
      if (inPosition == 0) points.push_back({value, 0});
      if (inPosition == 1) points.back().y = value;
      ++inPosition;
      i += used;
      continue;
    }
    ++i;
  }
  return points;
}

// The values of a KML placemark: its description lists "name: value<br>" per field, values
// escaped as XML text.
std::map<std::string, std::string> KmlValues(const std::string& description) {
  // Items are the texts before each "<br>"; text after the last marker is ignored and items
  // without ": " are skipped. &amp; is replaced last, so "&amp;lt;" ends as "&lt;" rather than
  // "<".
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  for (std::size_t end = description.find("<br>"); end != std::string::npos;
       at = end + 4, end = description.find("<br>", at)) {
    const std::string item = description.substr(at, end - at);
    const std::size_t colon = item.find(": ");
    if (colon == std::string::npos) continue;
    std::string value = item.substr(colon + 2);
    for (const auto& [entity, text] : {std::pair{"&quot;", "\""}, std::pair{"&lt;", "<"},
                                       std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
      for (std::size_t p = value.find(entity); p != std::string::npos; p = value.find(entity, p))
        value.replace(p, std::string(entity).size(), text);
    }
    // A repeated field name keeps its last value.
    values[item.substr(0, colon)] = value;
  }
  return values;
}

TEST(NetworkExport, LinksCarryEveryAttributeColumn) {
  // Checks the header, one row per valid link in id order, and each attribute column. The rows are
  // compared against the expected words and against the network's own node ids, cul-de-sac flags,
  // road names and polylines.
  TExportNetwork t;
  // An empty file name with gfArray writes into the network's own array, which GISarray() returns.
  t.net.ExportLinks("", gfArray, nullptr, nullptr, nullptr);
  const TGISArray& rows = t.net.GISarray();
  EXPECT_EQ(FieldNames(rows),
            (std::vector<std::string>{"ID", "FromNode", "ToNode", "CulDeSac", "Attribute",
                                      "RoadClass", "Hierarchy", "NoDriveThrough", "Oneway",
                                      "RoundAbout", "NonDrive", "UturnFrom", "UturnTo",
                                      "SearchLink", "ExternalID", "Limit1", "Roadname1"}));
  // The long road name's column is clamped to the widest text field.
  EXPECT_EQ(rows.Field.back().Width, 254);
  ASSERT_EQ(rows.RecCount, 5);  // the single-point link 4 is left out
  struct TRow {
    std::int32_t link;
    std::vector<std::string> values;  // Attribute .. SearchLink, ExternalID, Limit1
  };
  // Attribute is the whole word. Oneway holds its one-way bits: 512 for from-to link 2, 1024 for
  // to-from link 3 and 1536 for closed link 5. Limit1 is the per-link value set in Options().
  const std::vector<TRow> expected = {
      {1, {"67", "3", "2", "0", "0", "0", "0", "0", "0", "0", "L1", "0"}},
      {2, {"2565", "5", "0", "0", "512", "1", "0", "0", "0", "0", "L2", "12"}},
      {3, {"1030", "6", "0", "0", "1024", "0", "0", "0", "0", "0", "L3", "0"}},
      {5, {"1543", "7", "0", "0", "1536", "0", "0", "0", "0", "0", "a\"b", "0"}},
      {6, {"9", "9", "0", "0", "0", "0", "0", "0", "0", "0", "L6", "255"}},
  };
  for (std::int32_t r = 0; r < rows.RecCount; ++r) {
    const TRow& e = expected[static_cast<std::size_t>(r)];
    SCOPED_TRACE(e.link);
    EXPECT_EQ(Value(rows, r, "ID"), std::to_string(e.link));
    // Node ids and the cul-de-sac flag are taken from the network rather than written as numbers,
    // so the test does not depend on node numbering.
    EXPECT_EQ(Value(rows, r, "FromNode"), std::to_string(t.net.Link2FromNode(e.link)));
    EXPECT_EQ(Value(rows, r, "ToNode"), std::to_string(t.net.Link2ToNode(e.link)));
    EXPECT_EQ(Value(rows, r, "CulDeSac"), t.net.GetCulDeSac(e.link) ? "1" : "0");
    const std::vector<std::string> names = {
        "Attribute", "RoadClass", "Hierarchy", "NoDriveThrough", "Oneway",     "RoundAbout",
        "NonDrive",  "UturnFrom", "UturnTo",   "SearchLink",     "ExternalID", "Limit1"};
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(Value(rows, r, names[i]), e.values[i]) << names[i];
    EXPECT_EQ(Value(rows, r, "Roadname1"),
              e.link == 6 ? LongName() : "Street " + std::to_string(e.link));
    // The geometry must match the link's polyline exactly, shape point included.
    ExpectPoints(Points(rows, r), Section(t.net, e.link));
  }
}

// Every writer format read back by GDAL against the rows of the array writer: values, text with
// quotes, the clamped long name and the geometry.
TEST(NetworkExport, LinksReadBackInEveryFormat) {
  KVNET_REQUIRE_OGRINFO();
  TExportNetwork t;
  t.net.ExportLinks("", gfArray, nullptr, nullptr, nullptr);
  // A copy, so the reference rows stay fixed while the file exports below run on the same network.
  const TGISArray rows = t.net.GISarray();
  const test::TTempDir out;
  struct TFormat {
    TGISFormat format;
    const char* extension;
    bool geometry;
  };
  // CSV carries no geometry, so for it only the values are compared.
  for (const TFormat& f : {TFormat{gfSHP, ".shp", true}, TFormat{gfMIF, ".mif", true},
                           TFormat{gfCSV, ".csv", false}, TFormat{gfKML2, ".kml", true},
                           TFormat{gfGML2, ".xml", true}, TFormat{gfGeoJSON, ".geojson", true}}) {
    SCOPED_TRACE(f.extension);
    // The writer adds each format's extension to this base name, which is how the reader finds the
    // file.
    const std::string base = out.File("links");
    t.net.ExportLinks(base, f.format, nullptr, nullptr, nullptr);
    const bool kml = f.format == gfKML2;
    // GDAL_SKIP LIBKML makes GDAL read KML with its plain KML driver, which returns all attributes
    // in the single Description text that KmlValues splits.
    const test::TOgrLayer layer =
        test::OgrLayer(base + f.extension, kml ? "--config GDAL_SKIP LIBKML" : "");
    ASSERT_TRUE(layer.opened) << layer.messages;
    // Every format must keep every record in the array's order, so feature r is compared with row
    // r.
    ASSERT_EQ(static_cast<std::int32_t>(layer.features.size()), rows.RecCount);
    for (std::int32_t r = 0; r < rows.RecCount; ++r) {
      const auto& read = layer.features[static_cast<std::size_t>(r)].values;
      const auto values = kml ? KmlValues(read.at("Description")) : read;
      for (const char* field : {"ID", "FromNode", "ToNode", "Attribute", "Oneway", "ExternalID",
                                "Limit1", "Roadname1"}) {
        ASSERT_TRUE(values.contains(field)) << field;
        const std::string expected = Value(rows, r, field);
        const std::string& actual = values.at(field);
        if (expected.size() > 254) {
          // Files keep at least the 254 characters of the clamped width, not the 44 that the
          // one-byte field size would wrap 300 to.
          EXPECT_GE(actual.size(), 254U) << field;
          EXPECT_TRUE(expected.starts_with(actual)) << field;
        } else {
          EXPECT_EQ(actual, expected) << field;
        }
      }
      if (f.geometry) {
        ExpectPoints(WktPoints(layer.features[static_cast<std::size_t>(r)].geometry),
                     Points(rows, r), 1e-6);
      }
    }
  }
  // GeoJSON without a file name is handed to the network.
  t.net.ExportLinks("", gfGeoJSON, nullptr, nullptr, nullptr);
  // Only a column name is searched for, as a sign that the link layer's text went into GeoJSON().
  EXPECT_NE(t.net.GeoJSON().find("\"Roadname1\""), std::string::npos);
}

// Link 2 runs (100,0)-(100,50)-(200,50): 150 m, its middle at (125,50).
TEST(NetworkExport, LinksSplitAndSnappedAtLocations) {
  TExportNetwork t;
  // Items must be sorted by link and percent, as ArgumentsAreCheckedFirst requires. -2 and -1 join
  // the item's point before the link's start or after its end, while a value from 0 to 1 cuts the
  // link there.
  TLocationList ll;
  ll.Add4({1, -2}, {-5, 0});      // link 1 starts at (-5,0)
  ll.Add4({2, 0.5}, {125, 50});   // split at the item's point
  // 0.8 of link 2's 150 m is 120 m: 50 m up to (100,50), then 70 m east, giving (170,50).
  ll.Add4({2, 0.8}, {0, 0});      // split at the computed point (170,50)
  ll.Add4({3, -1}, {100, -100});  // equals the last point: no change
  ll.Add4({4, 0.5}, {1, 1});      // on the non-valid link: passed over
  ll.Add4({6, -1}, {400, 60});    // link 6 ends at (400,60)
  t.net.ExportLinks("", gfArray, &ll, nullptr, nullptr);
  const TGISArray& rows = t.net.GISarray();
  struct TPiece {
    std::int32_t link;
    std::int32_t sub;
    double start;
    double stop;
    std::vector<TFloatPoint> points;
  };
  // Pieces of a touched link count from 1, with ID_start and ID_stop as fractions of the link, and
  // untouched links keep sub 0 and span 0 to 1. Link 3's end item equals its last point, so it
  // stays sub 0, and link 4 yields nothing. Links 1 and 6 stay one piece but gain the item's
  // point.
  const std::vector<TPiece> expected = {
      {1, 1, 0, 1, {{-5, 0}, {0, 0}, {100, 0}}},
      {2, 1, 0, 0.5, {{100, 0}, {100, 50}, {125, 50}}},
      {2, 2, 0.5, 0.8, {{125, 50}, {170, 50}}},
      {2, 3, 0.8, 1, {{170, 50}, {200, 50}}},
      {3, 0, 0, 1, {{100, 0}, {100, -100}}},
      {5, 0, 0, 1, {{200, 50}, {300, 50}}},
      {6, 1, 0, 1, {{300, 50}, {400, 50}, {400, 60}}},
  };
  ASSERT_EQ(rows.RecCount, static_cast<std::int32_t>(expected.size()));
  // The split export puts ID_sub as the second column, right after ID.
  EXPECT_EQ(rows.Field[1].Name, "ID_sub");
  for (std::int32_t r = 0; r < rows.RecCount; ++r) {
    const TPiece& e = expected[static_cast<std::size_t>(r)];
    SCOPED_TRACE(r);
    EXPECT_EQ(Value(rows, r, "ID"), std::to_string(e.link));
    EXPECT_EQ(Value(rows, r, "ID_sub"), std::to_string(e.sub));
    EXPECT_DOUBLE_EQ(std::stod(Value(rows, r, "ID_start")), e.start);
    EXPECT_DOUBLE_EQ(std::stod(Value(rows, r, "ID_stop")), e.stop);
    EXPECT_EQ(Value(rows, r, "Roadname1"),
              e.link == 6 ? LongName() : "Street " + std::to_string(e.link));
    ExpectPoints(Points(rows, r), e.points, 1e-6);
  }

  // A link left out of the selection does not hold back the items after it.
  TBitArray ba(t.net.LinkCount() + 1);
  // Link ids start at 1, so the selection needs LinkCount()+1 bits and bit 0 is unused. Clearing
  // bit 2 drops link 2 and with it the first item of ll2.
  ba.SetAllTrue();
  ba.SetBit(2, false);
  TLocationList ll2;
  ll2.Add4({2, 0.5}, {125, 50});
  ll2.Add4({3, 0.5}, {100, -50});
  // rows still refers to the network's array, which now holds link 1, link 3 in two pieces, link 5
  // and link 6: five records. The item on the dropped link 2 must not stop the cut of link 3 at
  // 0.5 of its 100 m, (100,-50).
  t.net.ExportLinks("", gfArray, &ll2, &ba, nullptr);
  ASSERT_EQ(rows.RecCount, 5);
  EXPECT_EQ(Value(rows, 1, "ID"), "3");
  EXPECT_EQ(Value(rows, 1, "ID_sub"), "1");
  EXPECT_EQ(Value(rows, 2, "ID_sub"), "2");
  ExpectPoints(Points(rows, 2), {{100, -50}, {100, -100}});
}

TEST(NetworkExport, LinksWithJoinedNodes) {
  TExportNetwork t;
  TIntegerLists groups;
  TIntegerList group;
  // The group joins the nodes at (0,0) and (100,0), and every link end at either node moves to
  // (50,0), midway between them. Link 1 has both ends in the group and collapses to two equal
  // points, while links 2 and 3 now start at (50,0).
  group.Add(t.Node(0, 0));
  group.Add(t.Node(100, 0));
  groups.Add(group);
  t.net.ExportLinks("", gfArray, nullptr, nullptr, &groups);
  const TGISArray& rows = t.net.GISarray();
  ExpectPoints(Points(rows, 0), {{50, 0}, {50, 0}});
  ExpectPoints(Points(rows, 1), {{50, 0}, {100, 50}, {200, 50}});
  ExpectPoints(Points(rows, 2), {{50, 0}, {100, -100}});
}

// A writer whose file fills up after a given number of records.
class TFillingWriter : public TGISWriterArray {
 public:
  // FCapacity is the written-record count at which the file reports full.
  explicit TFillingWriter(std::int32_t capacity) : FCapacity(capacity) {}

 protected:
  void StartObject(std::int32_t NumParts, const std::string& Attrib) override {
    // The check runs after the base class has started the object. With capacity 2 the walk in
    // LinkWalksStopWhenTheFileIsFull therefore ends with exactly two records written.
    TGISWriterArray::StartObject(NumParts, Attrib);
    if (WrittenRecords() >= FCapacity) fFileIsFull = true;
  }

 private:
  std::int32_t FCapacity;
};

// A walk stops when the file is full and records remain; a file that fills up with the last
// record holds the whole layer.
TEST(NetworkExport, LinkWalksStopWhenTheFileIsFull) {
  // Runs both link walks, whole links and one record per segment, into an array through
  // TFillingWriter. Each walk returns whether it completed, along with the number of records
  // written.
  TExportNetwork t;
  for (const bool segments : {false, true}) {
    SCOPED_TRACE(segments);
    const auto walk = [&](std::int32_t capacity, std::int32_t& records) {
      TGISArray rows;
      TFillingWriter writer(capacity);
      writer.GISarray = &rows;
      const bool complete = segments ? WriteLinkSegmentLayer(t.net, writer, nullptr)
                                     : WriteLinkLayer(t.net, writer, nullptr, nullptr, nullptr);
      writer.Close();
      records = rows.RecCount;
      return complete;
    };
    std::int32_t all = 0;
    // Capacity 100 exceeds the layer, so this run gives the full record count, all.
    EXPECT_TRUE(walk(100, all));
    // More than two records are needed for the capacity-2 run to stop short.
    ASSERT_GT(all, 2);
    std::int32_t records = 0;
    EXPECT_FALSE(walk(2, records));
    EXPECT_EQ(records, 2);
    // A capacity equal to the layer fills the file on the last record. The walk must still report
    // complete, since no record remains.
    EXPECT_TRUE(walk(all, records));
    EXPECT_EQ(records, all);
  }
}

// A finished layer that must fall with another one can still be removed.
TEST(NetworkExport, DiscardRemovesAFinishedLayer) {
  // Writes a one-point shapefile layer through TLayerOutput and finishes it. Discarding it must
  // then leave the directory empty: the .shp and every file written beside it are removed.
  TExportNetwork t;
  const test::TTempDir out;
  TGISArray array;
  std::string geoJSON;
  TLayerOutput layer(t.net, out.File("pair"), gfSHP, array, geoJSON);
  layer.Writer().StartHeader(1, otPoint);
  layer.Writer().AddField("ID", gfInteger, 0, 0);
  layer.Writer().AddPoint2({1, 2}, "1");
  EXPECT_EQ(layer.Finish(), 1);
  EXPECT_TRUE(std::filesystem::exists(out.File("pair.shp")));
  layer.Discard();
  for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
    ADD_FAILURE() << "left behind: " << entry.path().filename();
}

// An export that fails halfway, on a full file or on a progress handler that stops the work by
// raising, leaves none of its files: no layer that holds part of the records and looks whole. A
// cancel through the progress event stops the export quietly, also without a layer. An export
// with nothing to write still leaves its empty layer.
TEST(NetworkExport, AFailedExportLeavesNoLayer) {
  // Each case runs one export with one format and one way of stopping it. After each run the
  // temporary directory must be empty, and a rerun without the stop must write files and leave no
  // cancelled flag.
  TExportNetwork t;
  TLocationList ll;
  ll.Add4({2, 0.5}, {125, 50});
  // points adds a second item, on link 6, to ll for the location export.
  TLocationList points = ll;
  points.Add4({6, 0.25}, {325, 50});
  TIntegerList nodes;
  nodes.Add(t.Node(0, 0));
  nodes.Add(t.Node(400, 50));
  TTrafficList tl;
  // Four trips of volume 1 from (0,0) to x = 0, 100, 200 and 300 at y 50, so the traffic layers
  // have several records to stop among.
  for (int i = 0; i < 4; ++i)
    tl.Add(TTraffic{{0, 0}, {100.0 * i, 50}, 1});
  TPolyGeneration pg;
  pg.StartPoints = {{100, 0}, {250.5, 50}};
  // Four sites of cost 1 at x = 0, 10, 20 and 30, next to two start points, give the point-cloud
  // export two layers to write.
  for (int i = 0; i < 4; ++i)
    pg.CoordCostSiteList.Add({1, 0, ciPoint, 0, {}, {10.0 * i, 0}});
  // Restrictions 1 to 3 and 3 to 1 on turn index 0 give the restriction and turn exports rows.
  ASSERT_TRUE(t.net.TurnRestriction(0, 1, 3, 2.5F));
  ASSERT_TRUE(t.net.TurnRestriction(0, 3, 1, 1.5F));
  // External node ids of the links' ends, for the z-level table.
  const test::TTempDir input;
  test::WriteFileBytes(input.File("nodes.csv"), "1,2\r\n2,3\r\n2,4\r\n5,5\r\n3,6\r\n6,7\r\n");
  // The message most exports raise when the file limit stops them. The check layers of faults
  // raise check instead, through the case's message.
  const std::string full = "Full network could not be exported (2 GB limit reached)";
  enum TStop { kFileFull, kRaise, kCancel };  // how the run is stopped
  struct TCase {
    const char* name;
    TGISFormat gf;
    TStop stop;
    std::function<void(const std::string&, TGISFormat)> run;
    const char* message = nullptr;  // on a full file, when not the export's
  };
  // Each runner takes the base file name and format, so one case list can pair any export with any
  // format and stop.
  const auto links = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportLinks(f, gf, nullptr, nullptr, nullptr);
  };
  const auto segments = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportLinksFullSplit(f, gf, nullptr);
  };
  const auto nodeLayer = [&](const std::string& f, TGISFormat gf) { t.net.ExportNodes(f, gf); };
  const auto locations = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportLocationList(f, gf, points);
  };
  const auto nodeList = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportNodeList(f, gf, nodes);
  };
  const auto tripLines = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportTrafficList(f, gf, tl, true);
  };
  const auto tripPoints = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportTrafficList(f, gf, tl, false);
  };
  const auto restrictions = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportQTVRestrictions(f, gf, 0, {}, {}, {});
  };
  const auto pointCloud = [&](const std::string& f, TGISFormat gf) {
    t.net.ExportPolyGeneration(f, gf, pg);
  };
  const auto turns = [&](const std::string& f, TGISFormat gf) { t.net.TurnExportGIS(0, f, gf); };
  // Two parallel pairs and two links that cross themselves, for the check layers.
  const test::TNetworkDir faultsDir(test::ParseLinks(
      "0 0, 10 0; 0 0, 5 5, 10 0; 0 20, 10 20; 10 20, 0 20; 20 0, 30 0, 30 10, 25 -5;"
      "40 0, 50 0, 50 10, 45 -5"));
  TNetwork faults;
  faults.SetDirectory(faultsDir.Path());
  faults.Open(true, true, false, 0);
  const char* const check = "Layer could not be completed (2 GB limit reached)";
  // Left empty for the Join case.
  TIntegerArray groups;
  // Formats vary across the cases so that the shapefile, dBASE, MIF, CSV and GeoJSON writers each
  // meet a stop.
  const TCase cases[] = {
      {"links", gfSHP, kFileFull, links},
      {"split links", gfDBF, kFileFull,
       [&](const std::string& f, TGISFormat gf) {
         t.net.ExportLinks(f, gf, &ll, nullptr, nullptr);
       }},
      {"segments", gfSHP, kFileFull, segments},
      {"nodes", gfSHP, kFileFull, nodeLayer},
      {"locations", gfDBF, kFileFull, locations},
      {"node list", gfSHP, kFileFull, nodeList},
      {"trip lines", gfSHP, kFileFull, tripLines},
      {"trip points", gfDBF, kFileFull, tripPoints},
      {"restrictions", gfDBF, kFileFull, restrictions},
      {"turns", gfSHP, kFileFull, turns},
      {"joined links", gfSHP, kFileFull,
       [&](const std::string& f, TGISFormat gf) { t.net.Join(f, gf, 1, 0, true, groups); }},
      {"parallel links", gfSHP, kFileFull,
       [&](const std::string& f, TGISFormat gf) { faults.ParallelLinks(f, gf); }, check},
      {"polyline faults", gfSHP, kFileFull,
       [&](const std::string& f, TGISFormat gf) { faults.ObjectCheck(f, gf, 10); }, check},
      {"z-levels", gfDBF, kFileFull,
       [&](const std::string& f, TGISFormat gf) {
         t.net.ExternalNodeId2ZLevels(input.File("nodes.csv"), f, gf);
       }},
      // The first layer fills up: the second is never begun.
      {"point cloud", gfSHP, kFileFull, pointCloud},
      {"links", gfMIF, kRaise, links},
      {"nodes", gfSHP, kRaise, nodeLayer},
      {"traffic", gfGeoJSON, kRaise, tripLines},
      {"restrictions", gfSHP, kRaise, restrictions},
      // The second layer fails after the first was complete: both go.
      {"point cloud", gfSHP, kRaise, pointCloud},
      {"links", gfSHP, kCancel, links},
      {"segments", gfMIF, kCancel, segments},
      {"nodes", gfDBF, kCancel, nodeLayer},
      {"node list", gfCSV, kCancel, nodeList},
      {"trip points", gfSHP, kCancel, tripPoints},
      {"restrictions", gfMIF, kCancel, restrictions},
      {"point cloud", gfSHP, kCancel, pointCloud},
      {"parallel links", gfMIF, kCancel,
       [&](const std::string& f, TGISFormat gf) { faults.ParallelLinks(f, gf); }},
      {"polyline faults", gfSHP, kCancel,
       [&](const std::string& f, TGISFormat gf) { faults.ObjectCheck(f, gf, 10); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.gf) + " stop " +
                 std::to_string(c.stop));
    const test::TTempDir out;
    switch (c.stop) {
      case kFileFull: {
        // The limit lives only in this block, so the rerun after the switch writes without it.
        const TFileLimit limit(100);
        EXPECT_EQ(Failure([&] { c.run(out.File("layer"), c.gf); }),
                  c.message != nullptr ? c.message : full);
        break;
      }
      case kRaise:
        // Throws on the first report above 50, once the export is under way.
        t.net.OnProgress = [](TProgress&, int value, bool&) {
          if (value > 50) throw Exception("stopped");
        };
        EXPECT_EQ(Failure([&] { c.run(out.File("layer"), c.gf); }), "stopped");
        break;
      case kCancel:
        // Cancel is asked on the first report above 50. faults gets the same handler so the
        // check-layer cases stop too, and both flags are cleared so that the check below sees only
        // this run's cancel.
        t.net.OnProgress = [](TProgress&, int value, bool& cancel) {
          if (value > 50) cancel = true;
        };
        faults.OnProgress = t.net.OnProgress;
        t.net.ResetCancelled();
        faults.ResetCancelled();
        c.run(out.File("layer"), c.gf);
        // Either network may be the one that ran; the other's flag stays clear from the reset.
        EXPECT_TRUE(t.net.Cancelled() || faults.Cancelled());
        faults.OnProgress = nullptr;
        break;
    }
    // The handler is removed so that the rerun goes to the end.
    t.net.OnProgress = nullptr;
    for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
      ADD_FAILURE() << "left behind: " << entry.path().filename();
    // The same export without the failure writes its layer.
    c.run(out.File("layer"), c.gf);
    // Neither flag is reset before this rerun, so each export must clear the cancelled flag its
    // network kept from the previous run.
    EXPECT_FALSE(t.net.Cancelled() || faults.Cancelled());
    EXPECT_FALSE(std::filesystem::is_empty(out.Path()));
  }

  const test::TTempDir out;
  // An empty node list must still give a layer that GDAL opens, with no features.
  t.net.ExportNodeList(out.File("empty"), gfSHP, TIntegerList());
  KVNET_REQUIRE_OGRINFO();
  const test::TOgrLayer empty = test::OgrLayer(out.File("empty.shp"));
  EXPECT_TRUE(empty.opened) << empty.messages;
  EXPECT_TRUE(empty.features.empty());
}

// Where a cancel falls: one given in the closing report, after the last record, keeps the whole
// layer; one that stops the walk takes the GeoJSON text of an earlier export with the layer.
TEST(NetworkExport, ACancelTakesOnlyWhatItStopped) {
  TExportNetwork t;
  bool seen = false;  // a report above 0, so that the next 0 is the closing one
  // Cancels only on a 0 that follows a positive report, which is the closing report after the last
  // record.
  t.net.OnProgress = [&seen](TProgress&, int value, bool& cancel) {
    if (value > 0) seen = true;
    if (value == 0 && seen) cancel = true;
  };
  const test::TTempDir out;
  // The cancel lands after every record was written, so Cancelled is set and yet nodes.csv stays.
  t.net.ExportNodes(out.File("nodes"), gfCSV);
  EXPECT_TRUE(t.net.Cancelled());
  EXPECT_TRUE(std::filesystem::exists(out.File("nodes.csv")));

  t.net.OnProgress = nullptr;
  // The finished GeoJSON link export fills GeoJSON(). The node export cancelled at its first
  // positive report must clear that earlier text instead of leaving it in place of the node layer.
  t.net.ExportLinks("", gfGeoJSON, nullptr, nullptr, nullptr);
  ASSERT_FALSE(t.net.GeoJSON().empty());
  t.net.OnProgress = [](TProgress&, int value, bool& cancel) {
    if (value > 0) cancel = true;
  };
  t.net.ExportNodes("", gfGeoJSON);
  EXPECT_TRUE(t.net.Cancelled());
  EXPECT_EQ(t.net.GeoJSON(), "");
}

TEST(NetworkExport, LinksFullSplitOneRecordPerSegment) {
  TExportNetwork t;
  // One record per segment: link 2's shape point gives two, and the other four valid links give
  // one each, six in all. ID_sub numbers a link's segments from 1.
  t.net.ExportLinksFullSplit("", gfArray, nullptr);
  const TGISArray& rows = t.net.GISarray();
  // No node columns here, and Oneway is split into OnewayFT and OnewayTF.
  EXPECT_EQ(FieldNames(rows),
            (std::vector<std::string>{"ID", "ID_sub", "CulDeSac", "Attribute", "RoadClass",
                                      "Hierarchy", "NoDriveThrough", "OnewayFT", "OnewayTF",
                                      "RoundAbout", "NonDrive", "UturnFrom", "UturnTo",
                                      "SearchLink", "ExternalID", "Limit1", "Roadname1"}));
  ASSERT_EQ(rows.RecCount, 6);
  EXPECT_EQ(Value(rows, 1, "ID"), "2");
  EXPECT_EQ(Value(rows, 1, "ID_sub"), "1");
  EXPECT_EQ(Value(rows, 2, "ID_sub"), "2");
  ExpectPoints(Points(rows, 2), {{100, 50}, {200, 50}});
  // Link 2's from-to bit 512 shows as OnewayFT 1, and link 3 in row 3, one-way to-from, as
  // OnewayTF 1.
  EXPECT_EQ(Value(rows, 1, "OnewayFT"), "1");
  EXPECT_EQ(Value(rows, 1, "OnewayTF"), "0");
  EXPECT_EQ(Value(rows, 1, "RoundAbout"), "1");
  EXPECT_EQ(Value(rows, 3, "OnewayTF"), "1");
  EXPECT_EQ(Value(rows, 4, "ExternalID"), "a\"b");

  // With a selection only the chosen links.
  TBitArray ba(t.net.LinkCount() + 1);
  // Only bit 2 is set on the fresh selection, so link 2's two segments are all that is written.
  ba.SetBit(2, true);
  t.net.ExportLinksFullSplit("", gfArray, &ba);
  EXPECT_EQ(rows.RecCount, 2);
}

TEST(NetworkExport, NodesAndListsAsPoints) {
  TExportNetwork t;
  // One row per node, ids from 1 in order, with its degree and coordinate.
  t.net.ExportNodes("", gfArray);
  const TGISArray& rows = t.net.GISarray();
  ASSERT_EQ(rows.RecCount, t.net.NodeCount());
  for (std::int32_t r = 0; r < rows.RecCount; ++r) {
    EXPECT_EQ(Value(rows, r, "ID"), std::to_string(r + 1));
    EXPECT_EQ(Value(rows, r, "Degree"), std::to_string(t.net.Degree(r + 1)));
    ExpectPoints(Points(rows, r), {t.net.Node2Coordinate(r + 1)});
  }

  // The symbols show the degree (MIF keeps them).
  KVNET_REQUIRE_OGRINFO();
  const test::TTempDir out;
  t.net.ExportNodes(out.File("nodes"), gfMIF);
  const std::string mif = test::ReadFileBytes(out.File("nodes.mif"));
  // MIF colours are RGB: red dead ends, black degree 2, blue degree 3.
  EXPECT_NE(mif.find("Symbol(34,16711680,10)"), std::string::npos);
  EXPECT_NE(mif.find("Symbol(34,0,5)"), std::string::npos);
  EXPECT_NE(mif.find("Symbol(34,255,7)"), std::string::npos);

  TLocationList ll;
  ll.Add4({2, 0.5}, {125, 50});
  ll.Add2(3, 0.25);  // no coordinate: placed at its location
  t.net.ExportLocationList(out.File("locations"), gfSHP, ll);
  const test::TOgrLayer locations = test::OgrLayer(out.File("locations.shp"));
  ASSERT_EQ(locations.features.size(), 2U);
  // The first item keeps its given point (125,50), which is also the middle of link 2.
  EXPECT_EQ(locations.features[0].values.at("Link"), "2");
  EXPECT_EQ(std::stod(locations.features[0].values.at("Percent")), 0.5);
  EXPECT_EQ(locations.features[0].geometry, "POINT (125 50)");
  // Link 3 runs 100 m south from (100,0), so the item at 0.25 is placed at (100,-25).
  ExpectPoints({PointOf(locations.features[1].geometry)}, {{100, -25}}, 1e-5);

  TIntegerList nl;
  nl.Add(t.Node(400, 50));
  nl.Add(t.Node(100, 0));
  // Records follow the list's order, not node ids: (400,50) comes first.
  t.net.ExportNodeList(out.File("nodelist"), gfSHP, nl);
  const test::TOgrLayer nodes = test::OgrLayer(out.File("nodelist.shp"));
  ASSERT_EQ(nodes.features.size(), 2U);
  EXPECT_EQ(nodes.features[0].values.at("Node"), std::to_string(nl[0]));
  EXPECT_EQ(nodes.features[0].geometry, "POINT (400 50)");
  EXPECT_EQ(nodes.features[1].geometry, "POINT (100 0)");
}

TEST(NetworkExport, TrafficListAsLinesOrPoints) {
  TExportNetwork t;
  TTrafficList tl;
  // Volumes are floats; 2.5 must be written as "2.5".
  tl.Add(TTraffic{{0, 0}, {100, 50}, 2.5F});
  tl.Add(TTraffic{{100, -100}, {400, 50}, 7});
  // With true, one line record per trip from origin to destination, with IDs counting from 0.
  t.net.ExportTrafficList("", gfArray, tl, true);
  const TGISArray& rows = t.net.GISarray();
  ASSERT_EQ(rows.RecCount, 2);
  EXPECT_EQ(Value(rows, 1, "ID"), "1");
  EXPECT_EQ(Value(rows, 0, "Volume"), "2.5");
  ExpectPoints(Points(rows, 1), {{100, -100}, {400, 50}});

  // With false, two point records per trip, origin "O" then destination "D", both with the trip's
  // ID and volume; rows 2 and 3 are trip 1.
  t.net.ExportTrafficList("", gfArray, tl, false);
  ASSERT_EQ(rows.RecCount, 4);
  EXPECT_EQ(Value(rows, 2, "ID"), "1");
  EXPECT_EQ(Value(rows, 2, "OriginDest"), "O");
  EXPECT_EQ(Value(rows, 3, "OriginDest"), "D");
  EXPECT_EQ(Value(rows, 3, "Volume"), "7");
  ExpectPoints(Points(rows, 3), {{400, 50}});
}

// The point cloud's two layers read back by GDAL with every attribute, in two file formats;
// the formats that keep one layer in the network are refused before anything is written.
TEST(NetworkExport, PolyGenerationAsTwoPointLayers) {
  TExportNetwork t;
  TPolyGeneration pg;
  pg.StartPoints = {{100, 0}, {250.5, 50}};
  // The second site has the unreached cost 1e38 and site 65535, and the third sits on a start
  // point with cost 0.
  pg.CoordCostSiteList.Add({2.25f, 1, ciPoint, 0, {}, {10, -3.5}});
  pg.CoordCostSiteList.Add({1e38f, 65535, ciPoint, 0, {}, {300, 50}});
  pg.CoordCostSiteList.Add({0, 0, ciPoint, 0, {}, {100, 0}});
  const test::TTempDir out;
  // Both single-layer formats must fail before any file is made, which the empty directory check
  // below confirms.
  for (const TGISFormat gf : {gfArray, gfGeoJSON}) {
    EXPECT_EQ(Failure([&] { t.net.ExportPolyGeneration(out.File("refused"), gf, pg); }),
              "Array/GeoJSON format is not possible in ExportPolyGeneration");
  }
  EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
  TNetwork closed;
  // A network that was never opened is refused as well.
  EXPECT_EQ(Failure([&] { closed.ExportPolyGeneration(out.File("x"), gfSHP, pg); }),
            "Network is not open");

  KVNET_REQUIRE_OGRINFO();
  std::vector<int> progress;
  // Records every report to check the closing pair: 100, then 0.
  t.net.OnProgress = [&](TProgress&, int value, bool&) { progress.push_back(value); };
  for (const auto& [gf, extension] : {std::pair{gfSHP, ".shp"}, std::pair{gfMIF, ".mif"}}) {
    progress.clear();
    t.net.ExportPolyGeneration(out.File("pg"), gf, pg);
    ASSERT_GE(progress.size(), 2U);
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(progress.back(), 0);
    // The two layers take the base name plus _StartPoints and _CoordCostSite, with IDs counting
    // from 0 in list order.
    const test::TOgrLayer starts = test::OgrLayer(out.File("pg_StartPoints") + extension);
    ASSERT_TRUE(starts.opened) << starts.messages;
    ASSERT_EQ(starts.features.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(starts.features[i].values.at("ID"), std::to_string(i));
      ExpectPoints({PointOf(starts.features[i].geometry)}, {pg.StartPoints[i]});
    }
    const test::TOgrLayer sites = test::OgrLayer(out.File("pg_CoordCostSite") + extension);
    ASSERT_TRUE(sites.opened) << sites.messages;
    ASSERT_EQ(sites.features.size(), 3U);
    for (std::int32_t i = 0; i < 3; ++i) {
      const TCoordCostSite& site = pg.CoordCostSiteList[i];
      const auto& values = sites.features[static_cast<std::size_t>(i)].values;
      EXPECT_EQ(values.at("ID"), std::to_string(i));
      // A dBASE number field of width 20 cannot hold the unreached cost 1e38: it reads as null.
      if (gf == gfSHP && site.Cost == 1e38f) {
        EXPECT_EQ(values.at("Cost"), "(null)");
      } else {
        EXPECT_FLOAT_EQ(std::stof(values.at("Cost")), site.Cost) << extension;
      }
      EXPECT_EQ(values.at("Site"), std::to_string(site.Site));
      ExpectPoints({PointOf(sites.features[static_cast<std::size_t>(i)].geometry)}, {site.P});
    }
  }
}

TEST(NetworkExport, RestrictionLayer) {
  TExportNetwork t;
  // A simple restriction 1 to 3 with value 2.5 and a complex one over links 3, 2, 5 and 6 with
  // value 4, both on turn index 0, join the one-way, limit and closed-link rows in the export.
  ASSERT_TRUE(t.net.TurnRestriction(0, 1, 3, 2.5F));
  ASSERT_TRUE(t.net.TurnRestrictionComplex(0, 3, 2, 5, 6, 0, 0, 4));
  t.net.ExportQTVRestrictions("", gfArray, 0, MakePen(1, 2, 1), MakePen(1, 2, 2), MakePen(1, 2, 3));
  const TGISArray& rows = t.net.GISarray();
  struct TRecord {
    std::string type;
    std::string value;
    std::string links;
    std::size_t parts;
  };
  // Restrictions by last link, one-way from-to, to-from, limit slot 1 (file 1: type 9), closed.
  const std::vector<TRecord> expected = {
      {"1", "2.5", "1,3", 1}, {"2", "4", "3,2,5,6", 4}, {"8", "512", "2", 1},
      {"8", "1024", "3", 1},  {"9", "12", "2", 0},      {"9", "255", "6", 0},
      {"14", "1536", "5", 0},
  };
  // RestrictionID counts from 1, and Coord.size() is the record's number of parts, compared with
  // the parts column.
  ASSERT_EQ(rows.RecCount, static_cast<std::int32_t>(expected.size()));
  for (std::int32_t r = 0; r < rows.RecCount; ++r) {
    const TRecord& e = expected[static_cast<std::size_t>(r)];
    SCOPED_TRACE(r);
    EXPECT_EQ(Value(rows, r, "RestrictionID"), std::to_string(r + 1));
    EXPECT_EQ(Value(rows, r, "RestrictionType"), e.type);
    EXPECT_EQ(Value(rows, r, "RestrictionValue"), e.value);
    EXPECT_EQ(Value(rows, r, "Links"), e.links);
    EXPECT_EQ(rows.Rec[static_cast<std::size_t>(r)].Coord.size(), e.parts);
  }
  // Middle points: link 1 at (50,0), link 3 at (100,-50); unused pairs are 0.
  EXPECT_NEAR(std::stod(Value(rows, 0, "Link1X")), 50, 1e-5);
  EXPECT_NEAR(std::stod(Value(rows, 0, "Link2Y")), -50, 1e-5);
  EXPECT_EQ(Value(rows, 0, "Link3X"), "0");
  ExpectPoints(Points(rows, 0), {{50, 0}, {100, -50}}, 1e-5);
  EXPECT_NEAR(std::stod(Value(rows, 1, "Link2X")), 125, 1e-5);  // link 2's middle
  // 3 -> 2 -> 5 -> 6: from the middle of 3 to 10 m before the shared node (100,0), then link 2
  // whole from there, link 5 whole, link 6 from 10 m after (300,50) to its middle.
  const auto& parts = rows.Rec[1].Coord;
  ExpectPoints(parts[0], {{100, -50}, {100, -10}}, 1e-4);
  ExpectPoints(parts[1], {{100, -10}, {100, 0}, {100, 50}, {200, 50}}, 1e-4);
  ExpectPoints(parts[3], {{300, 50}, {310, 50}, {350, 50}}, 1e-4);
  // Only turn index 0 exists here, so index 1 is refused with the valid range in the message.
  EXPECT_EQ(Failure([&] { t.net.ExportQTVRestrictions("", gfArray, 1, {}, {}, {}); }),
            "Turn index must be between 0 and 0");
}

TEST(NetworkExport, ArgumentsAreCheckedFirst) {
  TExportNetwork t;
  TLocationList unsorted;
  // Link 3 listed before link 2 breaks the order by link, so index 1 is reported.
  unsorted.Add4({3, 0.5}, {});
  unsorted.Add4({2, 0.5}, {});
  TLocationList badPercent;
  badPercent.Add4({2, 1.5}, {});
  // 3 bits where LinkCount()+1 = 7 are needed.
  TBitArray small(3);
  TLocationList empty;
  // Link 0 and no coordinate leave the item nothing to place it by.
  empty.Add2(0, 0.5);
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { t.net.ExportLinks("", gfArray, &unsorted, nullptr, nullptr); },
       "Location list must be sorted by link and percent (index 1 is out of order)"},
      {[&] { t.net.ExportLinks("", gfArray, &badPercent, nullptr, nullptr); },
       "Location (percentage) at index 0 in list, 1.50, must be -2, -1 or from 0 to 1"},
      {[&] { t.net.ExportLinksFullSplit("", gfArray, &small); },
       "The link selection holds 3 bits, expected 7"},
      {[&] { t.net.ExportLocationList("", gfArray, empty); },
       "Item 0 of the location list has neither a coordinate nor a valid location"},
  };
  // The node export fills the array first. A bad call that wrote anything before throwing would
  // change the record count checked in the loop.
  t.net.ExportNodes("", gfArray);
  for (const auto& [fn, message] : cases) {
    EXPECT_EQ(Failure(fn), message);
    EXPECT_EQ(t.net.GISarray().RecCount, t.net.NodeCount());  // nothing written
  }
  TNetwork closed;
  EXPECT_EQ(Failure([&] { closed.ExportNodes("", gfArray); }), "Network is not open");
  EXPECT_EQ(Failure([&] { closed.ExportLinks("", gfArray, nullptr, nullptr, nullptr); }),
            "Network is not open");
}

// Baltimore with its text ids and street names: every link layer and the nodes read back by GDAL.
TEST(NetworkExport, BaltimoreReadsBack) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  KVNET_REQUIRE_OGRINFO();
  const test::TTempDir dir;
  // Imports the links, then the attribute, external text id and street name columns of the link
  // table, into a temporary network directory before the network opens it.
  TImport import;
  import.SetDirectory(dir.Path().string());
  import.Add(data + "/link.shp");
  import.Execute();
  TImportAttributes attributes;
  attributes.SetDirectory(dir.Path().string());
  attributes.Add(data + "/link.dbf");
  attributes.ExecuteAttribute(0, "attribute4", fkDBF);
  attributes.ExecuteExternalIDstring(0, "ext_id", fkDBF);
  attributes.ExecuteRoadname(0, "streetname", fkDBF);
  TNetwork net;
  net.SetDirectory(dir.Path().string());
  net.Open(true, true, false, 1);
  net.OpenRoadName(1, true);
  // Code page 65001 is UTF-8.
  net.SetCodepage(65001);

  // Counts what the exports should give: links of nonzero length, which the link layer keeps, and
  // segments between distinct consecutive points, one feature each in the full split.
  std::int32_t valid = 0;
  std::int32_t segments = 0;
  for (std::int32_t k = 1; k <= net.LinkCount(); ++k) {
    if (net.LinkLength(k) == 0) continue;
    ++valid;
    const TFloatPointArrayEx line = net.GetGISSection(k);
    for (std::int32_t i = 1; i < line.Count; ++i) {
      const auto& a = line.Pnt[static_cast<std::size_t>(i) - 1];
      const auto& b = line.Pnt[static_cast<std::size_t>(i)];
      if (a.x != b.x || a.y != b.y) ++segments;
    }
  }
  const test::TTempDir out;
  net.ExportLinks(out.File("links"), gfSHP, nullptr, nullptr, nullptr);
  const test::TOgrLayer links = test::OgrLayer(out.File("links.shp"));
  ASSERT_TRUE(links.opened) << links.messages;
  ASSERT_EQ(static_cast<std::int32_t>(links.features.size()), valid);
  // The first, middle and last features are checked against the network through their ID, so the
  // layer's record order does not matter.
  for (const std::int32_t r : {0, valid / 2, valid - 1}) {
    const auto& values = links.features[static_cast<std::size_t>(r)].values;
    const std::int32_t link = std::stoi(values.at("ID"));
    EXPECT_EQ(values.at("ExternalID"), net.Link2ExternalID(link));
    // A missing or null road name reads back as absent or "(null)" and stands for an empty name.
    const std::string name = values.contains("Roadname1") ? values.at("Roadname1") : "(null)";
    EXPECT_EQ(name == "(null)" ? "" : name, net.Link2RoadName(1, link));
    EXPECT_EQ(std::stoi(values.at("Attribute")), net.AttributeGet(link));
  }

  net.ExportLinksFullSplit(out.File("segments"), gfGeoJSON, nullptr);
  const test::TOgrLayer split = test::OgrLayer(out.File("segments.geojson"));
  ASSERT_TRUE(split.opened) << split.messages;
  EXPECT_EQ(static_cast<std::int32_t>(split.features.size()), segments);

  net.ExportNodes(out.File("nodes"), gfMIF);
  const test::TOgrLayer nodes = test::OgrLayer(out.File("nodes.mif"));
  ASSERT_TRUE(nodes.opened) << nodes.messages;
  ASSERT_EQ(static_cast<std::int32_t>(nodes.features.size()), net.NodeCount());
  // Node ids run from 1 to NodeCount, so the last feature is checked against the last node's
  // degree.
  EXPECT_EQ(nodes.features.back().values.at("Degree"), std::to_string(net.Degree(net.NodeCount())));
}

}  // namespace
}  // namespace kvnet
