// The KML, GML, GPX and GeoJSON writers against independent readers: one layer per geometry kind
// (points, multi-part lines, polygons with holes, multi-polygons), with every field type and
// awkward texts and numbers, goes through each writer; xmllint accepts the XML files, Python's
// JSON parser the GeoJSON, and GDAL's ogrinfo reads back the records, values and geometry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using Points = std::vector<TFloatPoint>;

struct TFieldDef {
  const char* name;
  TGISField type;
};

const TFieldDef kFields[] = {
    {"Name", gfChar},      {"Count", gfInteger}, {"Small", gfSmallInt}, {"Ratio", gfDecimal},
    {"Value", gfFloat},    {"Day", gfDate},      {"Flag", gfLogical},   {"Clock", gfTime},
    {"Stamp", gfDateTime}, {"Big", gfInt64},
};
constexpr std::size_t kFieldCount = std::size(kFields);

// The texts of field Name: quotes, commas, ampersands, angle brackets, a CDATA end, JSON's
// escapes, non-ASCII up to a character outside the basic plane, control characters, nothing.
const char* const kNames[] = {
    "a \"q\", b & <c> 'd'",
    "Stra\xC3\x9F"
    "e Caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x9A\x97 \x01x\ty",
    "]]> </Name> \\ / {}",
    "",
};

std::string Join(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values)
    text += (text.empty() ? "" : ",") + v;
  return text;
}

// The attribute texts of the four records: record 1 has every number and date missing, record 2
// NaN, an infinity and the largest exact integers, record 3 extreme numbers and dates of the
// wrong length.
std::vector<std::string> Records() {
  return {
      Join({QuoteAttribute(kNames[0]), "5", "-3", FormatGeneral(1.5), FormatGeneral(1e-7),
            "20240131", "T", "123456789", "20240131123456789", "-1234567890123"}),
      Join({QuoteAttribute(kNames[1]), "", "", "", "", "", "F", "", "", ""}),
      Join({QuoteAttribute(kNames[2]), "-2147483648", "32767", FormatGeneral(std::nan("")),
            FormatGeneral(HUGE_VAL), "19991231", "1", "000000000", "19000101000000000",
            "9007199254740993"}),
      Join({QuoteAttribute(kNames[3]), "0", "0", FormatGeneral(-2.25), FormatGeneral(1e300), "2024",
            "N", "1200", "20240131", "0"}),
  };
}

struct TLayer {
  const char* name;
  TObjectTypes kind;
  bool multiPolygon;
  std::vector<std::vector<Points>> objects;        // sections per object
  std::vector<std::vector<std::int32_t>> indexes;  // section indexes per object
  std::vector<const char*> wkt;                    // per object; empty without geometry
};

// Outer rings counter-clockwise and holes clockwise, as GeoJSON writes them (the other formats
// keep what they are given), so that every format reads back the same rings.
const Points kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
const Points kHole = {{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}};
const Points kSquare2 = {{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}};

std::vector<TLayer> Layers() {
  return {
      {"points",
       otPoint,
       false,
       {{{{0.5, -0.25}}}, {{{1e-7, 45.123456789012}}}, {{{-77.6123456789, 38.9}}}, {{{0, 0}}}},
       {{0}, {0}, {0}, {0}},
       {"POINT (0.5 -0.25)", "POINT (0.0000001 45.123456789012)", "POINT (-77.6123456789 38.9)",
        "POINT (0 0)"}},
      {"lines",
       otPline,
       false,
       {{{{0, 0}, {1.5, -2}}},
        {{{0, 0}, {1, 1}, {2, 0}}, {{5, 5}, {6, 6}}},
        {},
        {{{0, 0}, {1, 0}}, {{1, 0}, {2, 1}}, {{5, 5}, {-77.6123456789, 38.9}}}},
       {{0}, {0, 0}, {}, {0, 0, 0}},
       {"LINESTRING (0 0,1.5 -2)", "MULTILINESTRING ((0 0,1 1,2 0),(5 5,6 6))", "",
        "MULTILINESTRING ((0 0,1 0),(1 0,2 1),(5 5,-77.6123456789 38.9))"}},
      {"polygons",
       otRegion,
       false,
       {{kSquare, kHole}, {kSquare2}, {}, {kSquare, kSquare2}},
       {{0, 1}, {0}, {}, {0, 0}},
       {"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))",
        "POLYGON ((20 0,30 0,30 10,20 10,20 0))", "",
        // Two outer rings without the multi-polygon flag are still two polygons.
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0)),((20 0,30 0,30 10,20 10,20 0)))"}},
      {"multipolygons",
       otRegion,
       true,
       {{kSquare, kSquare2, kHole}, {kSquare, kHole, kSquare2}, {kSquare2}, {}},
       {{0, -1, 2}, {0, 1, -2}, {0}, {}},
       {"MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0)),((20 0,30 0,30 10,20 10,20 0),(2 2,2 4,4 4,4 "
        "2,2 2)))",
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2)),((20 0,30 0,30 10,20 "
        "10,20 0)))",
        "MULTIPOLYGON (((20 0,30 0,30 10,20 10,20 0)))", ""}},
  };
}

void WriteLayer(TGISWriter& w, const TLayer& layer) {
  const std::vector<std::string> records = Records();
  w.StartHeader(static_cast<std::int32_t>(kFieldCount), layer.kind);
  for (const TFieldDef& field : kFields)
    w.AddField(field.name, field.type, 20, 3);
  for (std::size_t r = 0; r < layer.objects.size(); ++r) {
    const std::vector<Points>& object = layer.objects[r];
    if (layer.kind == otPoint) {
      w.AddPoint2(object[0][0], records[r]);
      continue;
    }
    w.AddObject(static_cast<std::int32_t>(object.size()), layer.multiPolygon, records[r]);
    for (std::size_t s = 0; s < object.size(); ++s) {
      TFloatPointArrayEx section = test::MakeSection(object[s]);
      w.AddSection(layer.indexes[r][s], section);
    }
  }
  w.Close();
}

// What GDAL reports for each record and field of each format; "(null)" for a value that is not
// there. Formats differ in how GDAL types and prints them, not in the values.
using TExpectedValues = std::array<std::array<const char*, kFieldCount>, 4>;

// XML cannot hold the control character U+0001 (removed); the tab survives as a reference.
constexpr const char* kName1Xml =
    "Stra\xC3\x9F"
    "e Caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x9A\x97 x\ty";

const TExpectedValues kGmlValues = {{
    {kNames[0], "5", "-3", "1.5", "1e-07", "2024/01/31", "1", "12:34:56.789",
     "2024/01/31 12:34:56.789", "-1234567890123"},
    {kName1Xml, "(null)", "(null)", "(null)", "(null)", "(null)", "0", "(null)", "(null)",
     "(null)"},
    {kNames[2], "-2147483648", "32767", "(null)", "(null)", "1999/12/31", "1", "00:00:00",
     "1900/01/01 00:00:00", "9007199254740993"},
    // GDAL reads an empty element as no value.
    {"(null)", "0", "0", "-2.25", "1e+300", "(null)", "0", "(null)", "(null)", "0"},
}};

const TExpectedValues kGeoJsonValues = {{
    {kNames[0], "5", "-3", "1.5", "1e-07", "2024/01/31", "true", "12:34:56.789",
     "2024/01/31 12:34:56.789", "-1234567890123"},
    {kNames[1], "(null)", "(null)", "(null)", "(null)", "(null)", "false", "(null)", "(null)",
     "(null)"},
    {kNames[2], "-2147483648", "32767", "(null)", "(null)", "1999/12/31", "true", "00:00:00",
     "1900/01/01 00:00:00", "9007199254740993"},
    {"", "0", "0", "-2.25", "1e+300", "(null)", "false", "(null)", "(null)", "0"},
}};

// GPX extensions are text to GDAL, typed by the first record's values.
const TExpectedValues kGpxValues = {{
    {kNames[0], "5", "-3", "1.5", "1e-07", "2024-01-31", "True", "12:34:56.789",
     "2024-01-31T12:34:56.789", nullptr},
    {kName1Xml, "(null)", "(null)", "(null)", "(null)", "(null)", "False", "(null)", "(null)",
     nullptr},
    {kNames[2], "-2147483648", "32767", "(null)", "(null)", "1999-12-31", "True", "00:00:00.000",
     "1900-01-01T00:00:00.000", nullptr},
    {"(null)", "0", "0", "-2.25", "1e+300", "(null)", "False", "(null)", "(null)", nullptr},
}};

// KML: the description's "field: value" items, entities decoded as a browser would.
const TExpectedValues kKmlValues = {{
    {kNames[0], "5", "-3", "1.5", "1E-7", "2024-01-31", "True", "12:34:56.789",
     "2024-01-31T12:34:56.789", "-1234567890123"},
    {kName1Xml, "", "", "", "", "", "False", "", "", ""},
    {kNames[2], "-2147483648", "32767", "", "", "1999-12-31", "True", "00:00:00.000",
     "1900-01-01T00:00:00.000", "9007199254740993"},
    {"", "0", "0", "-2.25", "1E300", "", "False", "", "", "0"},
}};

// "LINESTRING (..)" as "MULTILINESTRING ((..))" and "POLYGON (..)" as "MULTIPOLYGON ((..))".
std::string ForceMulti(const std::string& wkt) {
  for (const char* kind : {"LINESTRING (", "POLYGON ("}) {
    if (wkt.rfind(kind, 0) == 0) {
      return "MULTI" + std::string(kind) + "(" + wkt.substr(std::string(kind).size()) + ")";
    }
  }
  return wkt;
}

// A WKT text without its Z values ("POINT Z (1 2 0)" becomes "POINT (1 2)").
std::string DropZ(const std::string& wkt) {
  const auto z = wkt.find(" Z ");
  if (z == std::string::npos) return wkt;
  std::string out = wkt.substr(0, z) + " ";
  std::string tuple;
  const auto flush = [&] {
    std::istringstream in(tuple);
    std::string x;
    std::string y;
    if (in >> x >> y) out += x + " " + y;
    tuple.clear();
  };
  for (std::size_t i = z + 3; i < wkt.size(); ++i) {
    const char c = wkt[i];
    if (c == ',' || c == '(' || c == ')') {
      flush();
      out += c;
    } else {
      tuple += c;
    }
  }
  return out;
}

std::string DecodeEntities(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"},   {"&gt;", ">"},
      {"&#9;", "\t"},   {"&#10;", "\n"}, {"&#13;", "\r"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (auto at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + std::string_view(character).size())) {
      text.replace(at, std::string_view(entity).size(), character);
    }
  }
  return text;
}

struct TKmlPlacemark {
  std::string name;
  std::map<std::string, std::string> values;  // from the description
  std::string geometry;                       // WKT without Z
};

// The placemarks of a KML file as GDAL's LIBKML driver reads them (it keeps placemarks without
// geometry). The description may span lines, so ogrinfo's output is read here.
std::vector<TKmlPlacemark> KmlPlacemarks(const std::string& file) {
  std::vector<TKmlPlacemark> placemarks;
  const std::string command = "ogrinfo -al -ro '" + file + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return placemarks;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  ::pclose(pipe);
  std::istringstream in(output);
  std::string line;
  bool inDescription = false;
  std::string description;
  const auto finishDescription = [&] {
    if (!inDescription) return;
    inDescription = false;
    std::size_t from = 0;
    while (from < description.size() && (description[from] == '\n' || description[from] == '\r'))
      ++from;
    const std::string text = description.substr(from);
    for (std::size_t at = 0; at < text.size();) {
      const auto br = text.find("<br>", at);
      if (br == std::string::npos) break;
      const std::string item = text.substr(at, br - at);
      const auto colon = item.find(": ");
      if (colon != std::string::npos) {
        placemarks.back().values[item.substr(0, colon)] = DecodeEntities(item.substr(colon + 2));
      }
      at = br + 4;
    }
  };
  while (std::getline(in, line)) {
    if (line.rfind("OGRFeature(", 0) == 0) {
      finishDescription();
      placemarks.emplace_back();
    } else if (placemarks.empty()) {
      continue;
    } else if (line.rfind("  Name (String) = ", 0) == 0) {
      finishDescription();
      placemarks.back().name = line.substr(18);
    } else if (line.rfind("  description (String) = ", 0) == 0) {
      inDescription = true;
      description = line.substr(25);
    } else if (line.rfind("  POINT", 0) == 0 || line.rfind("  MULTI", 0) == 0 ||
               line.rfind("  LINESTRING", 0) == 0 || line.rfind("  POLYGON", 0) == 0) {
      finishDescription();
      placemarks.back().geometry = DropZ(line.substr(2));
    } else if (inDescription && line.rfind("  ", 0) != 0) {
      description += "\n" + line;
    } else {
      finishDescription();
    }
  }
  finishDescription();
  return placemarks;
}

// Runs a shell command; true when it exits with 0.
bool Accepts(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

bool ToolAvailable(const std::string& command) {
  return Accepts(command);
}

// xmllint's verdict on an XML file against a schema, offline: the GML namespace that the GML
// writer's schema imports from its published location is read from the fixtures through an XML
// catalog. Empty when the file is valid, else what xmllint said.
std::string SchemaErrors(const std::string& schema, const std::string& file) {
  const std::string catalog =
      (std::filesystem::path(file).parent_path() / "gml2_catalog.xml").string();
  test::WriteFileBytes(catalog,
                       "<?xml version=\"1.0\"?>\n"
                       "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
                       "  <rewriteURI uriStartString=\"http://schemas.opengis.net/gml/2.1.2/\"\n"
                       "              rewritePrefix=\"file://" +
                           test::FixturePath("xsd/gml2/") + "\"/>\n</catalog>\n");
  const std::string command = "XML_CATALOG_FILES='" + catalog +
                              "' xmllint --nonet --noout --schema '" + schema + "' '" + file +
                              "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "xmllint did not start";
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  return ::pclose(pipe) == 0 ? std::string() : output;
}

// The GPX 1.1 schema (the part the writer uses) and the schema the GML writer writes beside its
// layer.
std::string GpxSchema() {
  return test::FixturePath("xsd/gpx11.xsd");
}
std::string GmlSchema(const std::string& xmlFile) {
  return xmlFile.substr(0, xmlFile.size() - 4) + ".xsd";
}

#define KVNET_REQUIRE_VALIDATORS()                                                  \
  KVNET_REQUIRE_OGRINFO();                                                          \
  if (!ToolAvailable("xmllint --version") ||                                        \
      !ToolAvailable("/usr/bin/python3 -c 'import json'")) {                        \
    KVNET_MISSING(                                                                  \
        "xmllint (libxml2-utils) or /usr/bin/python3 is missing; this test checks " \
        "with them");                                                               \
  }

// Compares what GDAL read (values without a key are null) with the expected texts; a nullptr
// expectation is not compared.
void ExpectValues(const std::map<std::string, std::string>& got,
                  const std::array<const char*, kFieldCount>& want, const std::string& prefix) {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (want[f] == nullptr) continue;
    const auto it = got.find(prefix + kFields[f].name);
    EXPECT_EQ(it == got.end() ? "(null)" : it->second, want[f]) << "field " << kFields[f].name;
  }
}

TEST(GISWriterWeb, EveryLayerIsValidAndReadBackByGdal) {
  KVNET_REQUIRE_VALIDATORS();
  const test::TTempDir dir;
  for (const TLayer& layer : Layers()) {
    SCOPED_TRACE(layer.name);
    const auto write = [&](TGISFormat format, const std::string& base) {
      auto writer = TGISWriter::GetGISObject(format);
      writer->FileName = dir.File(base);
      WriteLayer(*writer, layer);
      return writer->WrittenRecords();
    };
    const std::size_t count = layer.objects.size();

    {
      SCOPED_TRACE("GeoJSON");
      EXPECT_EQ(write(gfGeoJSON, std::string("json_") + layer.name), 4);
      const std::string file = dir.File(std::string("json_") + layer.name + ".geojson");
      EXPECT_TRUE(Accepts("/usr/bin/python3 -m json.tool '" + file + "'"));
      const test::TOgrLayer read = test::OgrLayer(file);
      ASSERT_TRUE(read.opened) << read.messages;
      ASSERT_EQ(read.features.size(), count);
      for (std::size_t r = 0; r < count; ++r) {
        SCOPED_TRACE(r);
        ExpectValues(read.features[r].values, kGeoJsonValues[r], "");
        EXPECT_EQ(read.features[r].geometry, layer.wkt[r]);
      }
    }
    {
      SCOPED_TRACE("GML");
      EXPECT_EQ(write(gfGML2, std::string("gml_") + layer.name), 4);
      const std::string file = dir.File(std::string("gml_") + layer.name + ".xml");
      EXPECT_EQ(SchemaErrors(GmlSchema(file), file), "");
      // GDAL takes the field types from the schema (Date, Time, Integer(Boolean), ...).
      const test::TOgrLayer read = test::OgrLayer(file);
      ASSERT_TRUE(read.opened) << read.messages;
      ASSERT_EQ(read.fields.size(), kFieldCount);
      EXPECT_EQ(read.fields[5].second, "Date (0.0)");
      EXPECT_EQ(read.fields[9].second, "Integer64 (0.0)");
      ASSERT_EQ(read.features.size(), count);
      for (std::size_t r = 0; r < count; ++r) {
        SCOPED_TRACE(r);
        ExpectValues(read.features[r].values, kGmlValues[r], "");
        const std::string wkt = layer.kind == otPoint ? layer.wkt[r] : ForceMulti(layer.wkt[r]);
        EXPECT_EQ(read.features[r].geometry, wkt);
      }
    }
    {
      SCOPED_TRACE("KML");
      EXPECT_EQ(write(gfKML2, std::string("kml_") + layer.name), 4);
      const std::string file = dir.File(std::string("kml_") + layer.name + ".kml");
      EXPECT_TRUE(Accepts("xmllint --noout '" + file + "'"));
      const std::vector<TKmlPlacemark> read = KmlPlacemarks(file);
      ASSERT_EQ(read.size(), count);
      for (std::size_t r = 0; r < count; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(read[r].name, "Record: " + std::to_string(r));
        ASSERT_EQ(read[r].values.size(), kFieldCount);
        for (std::size_t f = 0; f < kFieldCount; ++f) {
          EXPECT_EQ(read[r].values.at(kFields[f].name), kKmlValues[r][f])
              << "field " << kFields[f].name;
        }
        const std::string wkt = layer.kind == otPoint ? layer.wkt[r] : ForceMulti(layer.wkt[r]);
        EXPECT_EQ(read[r].geometry, wkt);
      }
    }
    if (layer.kind == otRegion) {
      auto writer = TGISWriter::GetGISObject(gfGPX);
      writer->FileName = dir.File(std::string("gpx_") + layer.name);
      EXPECT_THROW(writer->StartHeader(1, otRegion), Exception);
      EXPECT_FALSE(std::filesystem::exists(writer->FileName + ".gpx"));
      continue;
    }
    {
      SCOPED_TRACE("GPX");
      // Routes are lines of one section; the other objects do not fit GPX and are left out.
      std::vector<std::size_t> kept;
      for (std::size_t r = 0; r < count; ++r) {
        if (layer.kind == otPoint || layer.objects[r].size() == 1) kept.push_back(r);
      }
      EXPECT_EQ(write(gfGPX, std::string("gpx_") + layer.name),
                static_cast<std::int32_t>(kept.size()));
      const std::string file = dir.File(std::string("gpx_") + layer.name + ".gpx");
      EXPECT_EQ(SchemaErrors(GpxSchema(), file), "");
      const char* sql =
          layer.kind == otPoint ? "-sql 'SELECT * FROM waypoints'" : "-sql 'SELECT * FROM routes'";
      const test::TOgrLayer read = test::OgrLayer(file, sql);
      ASSERT_TRUE(read.opened) << read.messages;
      ASSERT_EQ(read.features.size(), kept.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i]);
        ExpectValues(read.features[i].values, kGpxValues[kept[i]], "kvnet4_");
        EXPECT_EQ(read.features[i].geometry, layer.wkt[kept[i]]);
      }
      // GDAL types the 64-bit column from the first value as a 32-bit integer, so the text
      // itself is checked.
      const std::string text = test::ReadFileBytes(file);
      for (const std::size_t r : kept) {
        if (r == 1) continue;
        const std::string big = r == 0 ? "-1234567890123" : r == 2 ? "9007199254740993" : "0";
        EXPECT_NE(text.find("<kvnet4:Big>" + big + "</kvnet4:Big>"), std::string::npos) << r;
      }
    }
  }
}

// The bounds of GPX files and the boxes of GML files are patched in after the records: near 0
// and below it they must still be plain decimals, as the schemas' decimal types want, and hold
// the extent of the points to the 14 decimals (13 after a minus sign) that 16 characters allow.
TEST(GISWriterWeb, BoundsNearZeroAndBelowAreSchemaValidDecimals) {
  if (!test::CommandRuns("xmllint --version")) {
    KVNET_MISSING("xmllint (libxml2-utils) is missing; this test validates with it");
  }
  struct TCase {
    const char* what;
    Points points;
  };
  const TCase cases[] = {
      {"tiny positive", {{2e-6, 3e-7}, {9.9e-6, 1e-6}}},
      {"tiny negative", {{-2.5e-6, -1e-9}, {-1e-7, -3e-6}}},
      {"around zero", {{-1.23456789e-8, 4e-6}, {0.0000099, -0.0000075}, {0, 0}}},
      {"ordinary negative", {{-77.6123456789, -38.9}, {-0.5, -0.25}}},
  };
  // The four numbers that follow the keys, in order.
  const auto numbersAfter = [](const std::string& text, const std::vector<std::string>& keys) {
    std::vector<std::string> numbers;
    std::size_t at = 0;
    for (const std::string& key : keys) {
      at = text.find(key, at);
      if (at == std::string::npos) break;
      at += key.size();
      numbers.push_back(text.substr(at, 16));
    }
    return numbers;
  };
  const test::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    double xmin = 1e300;
    double ymin = 1e300;
    double xmax = -1e300;
    double ymax = -1e300;
    for (const TFloatPoint& p : c.points) {
      xmin = std::min(xmin, p.x);
      ymin = std::min(ymin, p.y);
      xmax = std::max(xmax, p.x);
      ymax = std::max(ymax, p.y);
    }
    for (const TGISFormat format : {gfGPX, gfGML2}) {
      auto writer = TGISWriter::GetGISObject(format);
      writer->FileName = dir.File(std::string(format == gfGPX ? "gpx_" : "gml_") + c.what);
      const std::string file = writer->FileName + (format == gfGPX ? ".gpx" : ".xml");
      // GPX: waypoints; GML: one line through all points.
      writer->StartHeader(1, format == gfGPX ? otPoint : otPline);
      writer->AddField("N", gfInteger, 5, 0);
      if (format == gfGPX) {
        for (const TFloatPoint& p : c.points)
          writer->AddPoint2(p, "1");
      } else {
        writer->AddObject(1, false, "1");
        TFloatPointArrayEx section = test::MakeSection(c.points);
        writer->AddSection(0, section);
      }
      writer->Close();
      EXPECT_EQ(SchemaErrors(format == gfGPX ? GpxSchema() : GmlSchema(file), file), "");
      const std::string text = test::ReadFileBytes(file);
      const std::vector<std::string> bounds =
          format == gfGPX ? numbersAfter(text, {"minlon=\"", "minlat=\"", "maxlon=\"", "maxlat=\""})
                          : numbersAfter(text, {"<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"});
      ASSERT_EQ(bounds.size(), 4u);
      const double want[4] = {xmin, ymin, xmax, ymax};
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(bounds[k].find_first_not_of("-.0123456789"), std::string::npos) << bounds[k];
        EXPECT_NEAR(std::stod(bounds[k]), want[k], 5e-14) << bounds[k];  // half the last digit
      }
    }
  }
}

}  // namespace
}  // namespace kvnet
