// The GeoJSON writer's exact texts (in memory, through the network's GeoJSON result), the nesting
// of every mix of rings, and the behaviour of all four web writers when a record or a file fails:
// escaping, missing and non-finite numbers, Drop, and failed writes that must leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gistext.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_python.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<TGISWriter> MemoryWriter(std::int32_t fields, TObjectTypes kind) {
  auto writer = TGISWriter::GetGISObject(gfGeoJSON);
  writer->StartHeader(fields, kind);
  return writer;
}

TEST(GISWriterGeoJSON, MemoryTextOfPointsWithAndWithoutCrs) {
  for (const std::int32_t epsg : {4326, 25832}) {
    auto writer = TGISWriter::GetGISObject(gfGeoJSON);
    writer->epsg = epsg;
    writer->StartHeader(2, otPoint);
    writer->AddField("N", gfInteger, 0, 0);
    writer->AddField("Name", gfChar, 10, 0);
    writer->AddPoint(1.5, -2, "1,\"a\"\"b\"");
    writer->AddPoint(1E-7, 1E20, "2,\"\"");
    EXPECT_EQ(writer->GeoJSON, "");  // handed over on Close
    writer->Close();
    const std::string features =
        "\"features\":[{\"type\":\"Feature\",\"properties\":{\"N\":1,\"Name\":\"a\\\"b\"},"
        "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1.5,-2]}},"
        "{\"type\":\"Feature\",\"properties\":{\"N\":2,\"Name\":\"\"},"
        "\"geometry\":{\"type\":\"Point\",\"coordinates\":[1E-7,1E20]}}]}";
    const std::string crs =
        epsg == 4326 ? "" : "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"EPSG:25832\"}},";
    EXPECT_EQ(writer->GeoJSON, "{\"type\":\"FeatureCollection\"," + crs + features);
    EXPECT_EQ(writer->WrittenRecords(), 2);
  }
}

// Rings k = 0, 1, 2, ... are small closed triangles at x = k, clockwise.
TFloatPointArrayEx Ring(int k) {
  const double x = k;
  return test::MakeSection({{x, 0}, {x, 1}, {x + 1, 1}, {x, 0}});
}

// Ring k as written: clockwise as a hole, reversed (counter-clockwise) as an outer ring.
std::string RingText(int k, bool hole) {
  const std::string x = std::to_string(k);
  const std::string x1 = std::to_string(k + 1);
  return hole ? "[[" + x + ",0],[" + x + ",1],[" + x1 + ",1],[" + x + ",0]]"
              : "[[" + x + ",0],[" + x1 + ",1],[" + x + ",1],[" + x + ",0]]";
}

TEST(GISWriterGeoJSON, RegionsNestRingsForEveryMixOfIndexes) {
  const std::string o0 = RingText(0, false);
  const std::string o1 = RingText(1, false);
  const std::string o2 = RingText(2, false);
  const std::string h1 = RingText(1, true);
  const std::string h2 = RingText(2, true);
  const std::string h3 = RingText(3, true);
  struct TCase {
    bool multiPolygon;
    std::vector<std::int32_t> indexes;
    std::string geometry;
  };
  const TCase cases[] = {
      {false, {0}, "{\"type\":\"Polygon\",\"coordinates\":[" + o0 + "]}"},
      {false, {0, 1}, "{\"type\":\"Polygon\",\"coordinates\":[" + o0 + "," + h1 + "]}"},
      {false,
       {0, 1, 2},
       "{\"type\":\"Polygon\",\"coordinates\":[" + o0 + "," + h1 + "," + h2 + "]}"},
      // Two outer rings are two polygons, flag or not.
      {false, {0, 0}, "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + o0 + "],[" + o1 + "]]}"},
      {true, {0}, "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + o0 + "]]}"},
      {true,
       {0, -1, 2},
       "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + o0 + "],[" + o1 + "," + h2 + "]]}"},
      {true,
       {0, 1, -2, 3},
       "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + o0 + "," + h1 + "],[" + o2 + "," + h3 +
           "]]}"},
      // A hole before any outer ring is the outer ring of a polygon.
      {false, {1}, "{\"type\":\"Polygon\",\"coordinates\":[" + o0 + "]}"},
      {true, {1, 2}, "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + o0 + "," + h1 + "]]}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.indexes) + (c.multiPolygon ? " multi" : ""));
    auto writer = MemoryWriter(0, otRegion);
    writer->AddObject(static_cast<std::int32_t>(c.indexes.size()), c.multiPolygon, "");
    for (std::size_t k = 0; k < c.indexes.size(); ++k) {
      TFloatPointArrayEx ring = Ring(static_cast<int>(k));
      writer->AddSection(c.indexes[k], ring);
    }
    writer->Close();
    EXPECT_EQ(writer->GeoJSON,
              "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":"
              "\"Feature\",\"properties\":{},\"geometry\":" +
                  c.geometry + "}]}");
  }
}

// RFC 7946: outer rings counter-clockwise, holes clockwise. An area layer with a square, its
// hole and an island in the hole, given in both orientations, is written to a file and to memory;
// Python's JSON reader gives the rings, whose signed areas show their orientation.
TEST(GISWriterGeoJSON, OuterRingsCounterClockwiseHolesClockwise) {
  const auto square = [](double from, double to, bool clockwise) {
    TFloatPointArrayEx ring =
        test::MakeSection({{from, from}, {to, from}, {to, to}, {from, to}, {from, from}});
    if (clockwise) std::reverse(ring.Pnt.begin(), ring.Pnt.begin() + ring.Count);
    return ring;
  };
  const auto write = [&](TGISWriter& writer) {
    writer.StartHeader(1, otRegion);
    writer.AddField("N", gfInteger, 5, 0);
    for (const bool clockwise : {true, false}) {
      // A polygon with a hole (outer 100, hole 36), then the same with an island (4) in the hole.
      writer.AddObject(2, false, "1");
      TFloatPointArrayEx outer = square(0, 10, clockwise);
      TFloatPointArrayEx hole = square(2, 8, clockwise);
      writer.AddSection(0, outer);
      writer.AddSection(1, hole);
      writer.AddObject(3, true, "2");
      TFloatPointArrayEx island = square(4, 6, !clockwise);
      writer.AddSection(0, outer);
      writer.AddSection(1, hole);
      writer.AddSection(-2, island);
    }
    writer.Close();
  };
  const test::TTempDir dir;
  auto toFile = TGISWriter::GetGISObject(gfGeoJSON);
  toFile->FileName = dir.File("areas");
  write(*toFile);
  auto toMemory = TGISWriter::GetGISObject(gfGeoJSON);
  write(*toMemory);
  const std::string fileText = test::ReadFileBytes(dir.File("areas.geojson"));
  EXPECT_EQ(toMemory->GeoJSON, fileText);

  const char* script = R"(
import json, sys
for f, feature in enumerate(json.load(open(sys.argv[1]))["features"]):
    geometry = feature["geometry"]
    polygons = [geometry["coordinates"]] if geometry["type"] == "Polygon" else geometry["coordinates"]
    for p, rings in enumerate(polygons):
        for r, ring in enumerate(rings):
            area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:])) / 2
            print(f, p, r, area, ring[0] == ring[-1])
)";
  // feature, polygon, ring, signed area, closed
  std::string expected;
  for (int f = 0; f < 4; f += 2) {
    const std::string a = std::to_string(f);
    const std::string b = std::to_string(f + 1);
    expected += a + " 0 0 100.0 True\n" + a + " 0 1 -36.0 True\n" + b + " 0 0 100.0 True\n" + b +
                " 0 1 -36.0 True\n" + b + " 1 0 4.0 True\n";
  }
  const std::string& memoryText = toMemory->GeoJSON;
  for (const std::string* text : {&fileText, &memoryText}) {
    KVNET_PYTHON_ORACLE(rings, script, *text, "json");
    EXPECT_EQ(rings, expected) << (text == &fileText ? "file" : "memory");
  }
}

TEST(GISWriterGeoJSON, LinesAndAttributeRecords) {
  auto writer = MemoryWriter(1, otPline);
  writer->AddField("Flag", gfLogical, 1, 0);
  writer->AddLine(0, 0, 1, 1, "T");
  writer->AddObject(2, false, "F");
  TFloatPointArrayEx a = test::MakeSection({{0, 0}, {1, 0}});
  TFloatPointArrayEx b = test::MakeSection({{5, 5}, {6, 6}});
  writer->AddSection(0, a);
  writer->AddSection(0, b);
  writer->AddObject(0, false, "Y");
  writer->Close();
  EXPECT_EQ(writer->GeoJSON,
            "{\"type\":\"FeatureCollection\",\"features\":["
            "{\"type\":\"Feature\",\"properties\":{\"Flag\":\"true\"},\"geometry\":{\"type\":"
            "\"LineString\",\"coordinates\":[[0,0],[1,1]]}},"
            "{\"type\":\"Feature\",\"properties\":{\"Flag\":\"false\"},\"geometry\":{\"type\":"
            "\"MultiLineString\",\"coordinates\":[[[0,0],[1,0]],[[5,5],[6,6]]]}},"
            "{\"type\":\"Feature\",\"properties\":{\"Flag\":\"true\"},\"geometry\":null}]}");
}

TEST(GISWriterText, EscapingNamesAndNumbers) {
  // JSON: the short escapes, \u for the rest outside printable ASCII (a surrogate pair above the
  // basic plane), U+FFFD for bytes that are not UTF-8.
  EXPECT_EQ(JsonEscape("\b\t\n\f\r\"/\\\x01\x7F"
                       "\xC3\xA9\xF0\x9F\x9A\x97\xFFz"),
            "\\b\\t\\n\\f\\r\\\"\\/\\\\\\u0001\\u007F\\u00E9\\uD83D\\uDE97\\uFFFDz");
  // XML: entities, references for tab and line ends, other controls and non-characters removed.
  EXPECT_EQ(XmlEscape("\"&'<>\t\n\r\x01\x1F"
                      "\xEF\xBF\xBF\xC3\xA9\xFFz"),
            "&quot;&amp;&apos;&lt;&gt;&#9;&#10;&#13;\xC3\xA9\xEF\xBF\xBDz");
  EXPECT_EQ(XmlName("Road name"), "Road_name");
  EXPECT_EQ(XmlName("1st"), "_1st");
  EXPECT_EQ(XmlName("gml:id"), "gml_id");
  EXPECT_EQ(XmlName(""), "_");
  EXPECT_EQ(XmlName("Stra\xC3\x9F"
                    "e-2.b"),
            "Stra\xC3\x9F"
            "e-2.b");
  std::vector<TFieldInfo> fields(4);
  fields[1].Name = "a b";
  fields[2].Name = "a_b";
  fields[3].Name = "a b";
  EXPECT_EQ(XmlFieldNames(fields, 3), (std::vector<std::string>{"a_b", "a_b_2", "a_b_3"}));

  struct TNumber {
    const char* text;
    TGISField type;
    const char* out;  // nullptr: no value
  };
  const TNumber numbers[] = {
      {"", gfFloat, nullptr},
      {"  ", gfInteger, nullptr},
      {"NAN", gfFloat, nullptr},
      {"INF", gfDecimal, nullptr},
      {"-INF", gfInt64, nullptr},
      {"nan", gfInteger, nullptr},
      {"1E-7", gfFloat, "1E-7"},
      {"+5", gfFloat, "5"},
      {".5", gfFloat, "0.5"},
      {"5.", gfDecimal, "5"},
      {"007", gfInteger, "7"},
      {" -3 ", gfSmallInt, "-3"},
      {"9007199254740993", gfInt64, "9007199254740993"},
      {"-0", gfFloat, "-0"},
  };
  std::string out;
  for (const TNumber& n : numbers) {
    SCOPED_TRACE(n.text);
    EXPECT_EQ(NumberValue(n.text, n.type, out), n.out != nullptr);
    EXPECT_EQ(out, n.out == nullptr ? "" : n.out);
  }
  EXPECT_THROW(NumberValue("abc", gfFloat, out), Exception);
  EXPECT_THROW(NumberValue("1.5", gfInteger, out), Exception);
  EXPECT_THROW(NumberValue("0x10", gfInt64, out), Exception);

  std::string decimal;
  for (const double v : {1e-7, -1.5e-10, 1.5e20, 0.25})
    AppendDecimal(decimal, v), decimal += ' ';
  EXPECT_EQ(decimal, "0.0000001 -0.00000000015 150000000000000000000 0.25 ");
}

struct TWebFormat {
  TGISFormat format;
  std::vector<const char*> extensions;
};

const TWebFormat kWebFormats[] = {
    {gfKML2, {".kml"}},
    {gfGML2, {".xml", ".xsd"}},
    {gfGPX, {".gpx"}},
    {gfGeoJSON, {".geojson"}},
};

// A record the writer refuses (a value that is no number, a coordinate that is no number)
// leaves nothing behind: the next records and Close give a complete file.
TEST(GISWriterWeb, RefusedRecordsLeaveNothingBehind) {
  const test::TTempDir dir;
  for (const TWebFormat& f : kWebFormats) {
    SCOPED_TRACE(static_cast<int>(f.format));
    auto writer = TGISWriter::GetGISObject(f.format);
    writer->FileName = dir.File("refused");
    writer->StartHeader(2, otPline);
    writer->AddField("Name", gfChar, 10, 0);
    writer->AddField("Km", gfFloat, 0, 0);
    writer->AddLine(0, 0, 1, 1, "\"good\",1.5");
    EXPECT_THROW(writer->AddLine(0, 0, 1, 1, "\"bad\",abc"), Exception);
    EXPECT_THROW(writer->AddLine(0, 0, 1, 1, "\"one\""), Exception);
    EXPECT_THROW(writer->AddLine(0, std::nan(""), 1, 1, "\"nan\",2"), EInvalidParameter);
    writer->AddObject(1, false, "\"inf\",3");
    TFloatPointArrayEx infinite = test::MakeSection({{0, 0}, {HUGE_VAL, 1}});
    EXPECT_THROW(writer->AddSection(0, infinite), EInvalidParameter);
    TFloatPointArrayEx finite = test::MakeSection({{0, 0}, {2, 1}});
    writer->AddSection(0, finite);  // the object waits for a section that can be written
    writer->Close();
    const std::string text = test::ReadFileBytes(writer->FileName + f.extensions[0]);
    EXPECT_NE(text.find("good"), std::string::npos);
    EXPECT_NE(text.find("inf"), std::string::npos);
    for (const char* absent : {"bad", "one", "nan", "INF", "NAN"})
      EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST(GISWriterWeb, DropAndAbandonedWritersRemoveEveryFile) {
  const test::TTempDir dir;
  for (const TWebFormat& f : kWebFormats) {
    SCOPED_TRACE(static_cast<int>(f.format));
    const std::string base = dir.File("dropped");
    const auto exists = [&](bool expected) {
      for (const char* ext : f.extensions)
        EXPECT_EQ(fs::exists(base + ext), expected) << ext;
    };
    {
      auto writer = TGISWriter::GetGISObject(f.format);
      writer->FileName = base;
      writer->StartHeader(1, otPoint);
      writer->AddField("N", gfInteger, 0, 0);
      writer->AddPoint(1, 2, "1");
      exists(true);
      writer->Drop();
      exists(false);
      writer->Close();  // nothing is written again
      exists(false);
    }
    // An exception unwinding past the writer, or an object still waiting for sections.
    try {
      auto writer = TGISWriter::GetGISObject(f.format);
      writer->FileName = base;
      writer->StartHeader(1, otPline);
      writer->AddField("N", gfInteger, 0, 0);
      writer->AddLine(0, 0, 1, 1, "1");
      throw std::runtime_error("caller fails");
    } catch (const std::runtime_error&) {
    }
    exists(false);
    {
      auto writer = TGISWriter::GetGISObject(f.format);
      writer->FileName = base;
      writer->StartHeader(1, otPline);
      writer->AddField("N", gfInteger, 0, 0);
      writer->AddObject(2, false, "1");
      TFloatPointArrayEx section = test::MakeSection({{0, 0}, {1, 1}});
      writer->AddSection(0, section);
    }
    exists(false);
  }
}

// A file whose data cannot be written (a disk that is full) raises on Close and is removed.
TEST(GISWriterWeb, FailedWriteLeavesNoFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to simulate a full disk";
  const test::TTempDir dir;
  for (const TWebFormat& f : kWebFormats) {
    SCOPED_TRACE(static_cast<int>(f.format));
    const std::string base = dir.File("full");
    fs::create_symlink("/dev/full", base + f.extensions[0]);
    auto writer = TGISWriter::GetGISObject(f.format);
    writer->FileName = base;
    writer->StartHeader(1, otPoint);
    writer->AddField("N", gfInteger, 0, 0);
    writer->AddPoint(1, 2, "1");
    EXPECT_THROW(writer->Close(), Exception);
    for (const char* ext : f.extensions)
      EXPECT_FALSE(fs::exists(fs::symlink_status(base + ext))) << ext;
  }
}

TEST(GISWriterWeb, FormatDetails) {
  const test::TTempDir dir;
  // KML: a one-section line is a MultiGeometry with one LineString; the first placemark is
  // record 0; a pen other than the default gives an inline style in KML's colour order.
  {
    auto writer = TGISWriter::GetGISObject(gfKML2);
    writer->FileName = dir.File("a&b");
    writer->Pen = MakePen(1, 2, 0x00123456);
    writer->StartHeader(0, otPline);
    writer->AddLine(0, 0, 1, 1, "");
    writer->Close();
    const std::string text = test::ReadFileBytes(dir.File("a&b.kml"));
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
    EXPECT_NE(text.find("<name>a&amp;b</name>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<Placemark>\r\n<name>Record: 0</name>\r\n<Style>\r\n<LineStyle>\r\n"
                        "<color>FF123456</color>\r\n<width>2</width>\r\n</LineStyle>\r\n"
                        "</Style>\r\n<MultiGeometry>\r\n<LineString>\r\n<coordinates>0,0,0.00000 "
                        "1,1,0.00000 </coordinates>\r\n</LineString>\r\n</MultiGeometry>\r\n"
                        "</Placemark>\r\n</Document>\r\n</kml>\r\n"),
              std::string::npos)
        << text;
  }
  // GML: without records the box keeps its placeholders; with records it holds the extent.
  for (const bool withRecord : {false, true}) {
    auto writer = TGISWriter::GetGISObject(gfGML2);
    writer->FileName = dir.File("box");
    writer->StartHeader(0, otPoint);
    if (withRecord) {
      writer->AddPoint(-77.5, 38.25, "");
      writer->AddPoint(1e-7, 40, "");
    }
    writer->Close();
    const std::string text = test::ReadFileBytes(dir.File("box.xml"));
    const std::string box =
        withRecord ? "<gml:coord><gml:X>-77.500000000000</gml:X><gml:Y>38.2500000000000</gml:Y>"
                     "</gml:coord><gml:coord><gml:X>0.00000010000000</gml:X><gml:Y>"
                     "40.0000000000000</gml:Y></gml:coord>"
                   : "<gml:coord><gml:X>0.00000000000000</gml:X><gml:Y>0.00000000000000</gml:Y>"
                     "</gml:coord><gml:coord><gml:X>0.00000000000000</gml:X><gml:Y>"
                     "0.00000000000000</gml:Y></gml:coord>";
    EXPECT_NE(text.find(box), std::string::npos) << text;
  }
  // GPX: a table of two-section lines holds the header and "</gpx>" alone, bounds unpatched.
  {
    auto writer = TGISWriter::GetGISObject(gfGPX);
    writer->FileName = dir.File("two");
    writer->StartHeader(0, otPline);
    writer->AddObject(2, false, "");
    writer->AddSection2(0, 0, 0, 1, 1);
    writer->AddSection2(0, 2, 2, 3, 3);
    writer->Close();
    EXPECT_EQ(writer->WrittenRecords(), 0);
    const std::string text = test::ReadFileBytes(dir.File("two.gpx"));
    EXPECT_EQ(text.find("<rte"), std::string::npos);
    EXPECT_NE(text.find("<metadata><bounds minlon=\"0.00000000000000\" minlat=\"0.00000000000000\" "
                        "maxlon=\"0.00000000000000\" maxlat=\"0.00000000000000\"/></metadata>\r\n"
                        "</gpx>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 6), "</gpx>");
  }
}

// The network's exports hand the text of a GeoJSON writer without a file name to GeoJSON().
TEST(GISWriterGeoJSON, NetworkKeepsTheTextOfAnExportWithoutFile) {
  const test::TNetworkDir dir(test::SampleLinks());
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  net.TurnRestriction(0, 1, 2, -1);
  net.TurnExportGIS(0, "", gfGeoJSON);
  const std::string& text = net.GeoJSON();
  EXPECT_EQ(text.rfind("{\"type\":\"FeatureCollection\",", 0), 0u) << text;
  EXPECT_NE(text.find("\"features\":[{\"type\":\"Feature\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Links\":\"1,2\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"type\":\"LineString\""), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "}]}");
}

}  // namespace
}  // namespace kvnet
