// Every scenario of the analysis pages in the KML, GML and GeoJSON formats: each layer it writes
// passes xmllint or Python's JSON parser, and GDAL reads back the records, values and geometry
// that the same scenario writes as a shape file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "foundation/kvnet_rings.h"
#include "kvnet_demo_fixture.h"

namespace kvnet::demo {
namespace {

// All numbers of a WKT text, in order; with dropZ every third number of a position is left out.
std::vector<double> WktNumbers(const std::string& wkt, bool dropZ) {
  std::vector<double> numbers;
  std::size_t inPosition = 0;
  for (std::size_t i = 0; i < wkt.size();) {
    const char c = wkt[i];
    if (c == ',' || c == '(' || c == ')') inPosition = 0;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      std::size_t used = 0;
      const double value = std::stod(wkt.substr(i), &used);
      if (!dropZ || inPosition < 2) numbers.push_back(value);
      ++inPosition;
      i += used;
      continue;
    }
    ++i;
  }
  return numbers;
}

// The rings of a POLYGON or MULTIPOLYGON text turned as the GeoJSON writer turns them: outer rings
// counter-clockwise, holes clockwise (the shape files of the reference keep the library's
// orientation). Other texts come back unchanged.
std::string GeoJsonRings(const std::string& wkt) {
  if (!wkt.starts_with("POLYGON") && !wkt.starts_with("MULTIPOLYGON")) return wkt;
  std::string out;
  std::size_t i = 0;
  while (i < wkt.size()) {
    const std::size_t open = wkt.find('(', i);
    const std::size_t close = open == std::string::npos ? open : wkt.find(')', open);
    if (close == std::string::npos) break;
    const std::size_t nested = wkt.find('(', open + 1);
    out += wkt.substr(i, open + 1 - i);
    i = open + 1;
    if (nested < close) continue;
    // A ring: a hole when a ring of its polygon comes before it.
    const std::size_t before = wkt.find_last_not_of(' ', open - 1);
    const bool hole = before != std::string::npos && wkt[before] == ',';
    std::vector<std::string> positions;
    std::vector<TFloatPoint> points;
    std::istringstream ring(wkt.substr(open + 1, close - open - 1));
    for (std::string position; std::getline(ring, position, ',');) {
      std::istringstream xy(position);
      TFloatPoint p;
      xy >> p.x >> p.y;
      points.push_back(p);
      positions.push_back(position);
    }
    if (RingIsClockwise(points) != hole) std::reverse(positions.begin(), positions.end());
    for (std::size_t k = 0; k < positions.size(); ++k)
      out += (k > 0 ? "," : "") + positions[k];
    i = close;
  }
  return out + wkt.substr(std::min(i, wkt.size()));
}

bool Accepts(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// The layers a command wrote: the files with the extension in the output folder, by name.
std::vector<std::string> WrittenLayers(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A logical value as dBASE keeps it: GML writes true and false, GeoJSON's booleans read back as 1
// and 0.
std::string AsLogical(const std::string& value) {
  if (value == "true" || value == "1") return "T";
  if (value == "false" || value == "0") return "F";
  return value;
}

// Values as text, numbers compared as numbers: dBASE pads decimals and trims text, the others
// write the shortest form; dBASE's null text is the empty text of the others.
void ExpectSameValue(const std::string& got, const std::string& want, const std::string& field) {
  const std::string b = want == "(null)" ? "" : want;
  std::string a = got == "(null)" ? "" : got;
  if (b == "T" || b == "F") a = AsLogical(a);
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA);
  const double y = std::strtod(b.c_str(), &endB);
  if (!a.empty() && !b.empty() && *endA == '\0' && *endB == '\0') {
    EXPECT_NEAR(x, y, 1e-6 + 1e-9 * std::fabs(y)) << field;
  } else {
    EXPECT_EQ(a, b) << field;
  }
}

void ExpectSameGeometry(const std::string& got, const std::string& want, bool dropZ) {
  const std::vector<double> a = WktNumbers(got, dropZ);
  const std::vector<double> b = WktNumbers(want, false);
  ASSERT_EQ(a.size(), b.size()) << got << "\n" << want;
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_NEAR(a[i], b[i], 1e-9 * std::max(1.0, std::fabs(b[i]))) << got << "\n" << want;
}

TEST_F(DemoRegion, EveryScenarioWritesItsLayersAsKmlGmlAndGeoJson) {
  KVNET_REQUIRE_OGRINFO();
  if (!Accepts("xmllint --version") || !Accepts("/usr/bin/python3 -c 'import json'")) {
    KVNET_MISSING(
        "xmllint (libxml2-utils) or /usr/bin/python3 is missing; this test checks "
        "with them");
  }
  const struct {
    TGISFormat format;
    const char* extension;
  } kFormats[] = {{gfGeoJSON, ".geojson"}, {gfGML2, ".xml"}, {gfKML2, ".kml"}};
  const std::string output = Folders().Output;
  std::int32_t layers = 0;
  for (const TDemoPage& page : DemoPages().subspan(1)) {
    for (const TDemoCommand& command : page.Commands) {
      SCOPED_TRACE(command.Name);
      // The reference: the same scenario as shape files.
      fs::remove_all(output);
      Session().SetFormat(gfSHP);
      Memo(command.Name);
      std::map<std::string, test::TOgrLayer> reference;
      for (const std::string& name : WrittenLayers(output, ".shp"))
        reference[name] = test::OgrLayer(output + name + ".shp");
      for (const auto& format : kFormats) {
        SCOPED_TRACE(format.extension);
        fs::remove_all(output);
        Session().SetFormat(format.format);
        Memo(command.Name);
        const std::vector<std::string> names = WrittenLayers(output, format.extension);
        ASSERT_EQ(names.size(), reference.size());
        for (const std::string& name : names) {
          SCOPED_TRACE(name);
          ASSERT_TRUE(reference.contains(name));
          const test::TOgrLayer& want = reference.at(name);
          const std::string file = output + name + format.extension;
          if (format.format == gfGeoJSON) {
            EXPECT_TRUE(Accepts("/usr/bin/python3 -m json.tool '" + file + "'"));
          } else {
            EXPECT_TRUE(Accepts("xmllint --noout '" + file + "'"));
          }
          if (format.format == gfGML2) {
            EXPECT_TRUE(Accepts("xmllint --noout '" + output + name + ".xsd'"));
          }
          const bool kml = format.format == gfKML2;
          // GDAL's plain KML driver keeps the description on one line; it skips placemarks
          // without geometry, so those records are left out of the comparison. GeoJSON texts
          // that look like times stay texts.
          const char* options = kml                          ? "--config GDAL_SKIP LIBKML"
                                : format.format == gfGeoJSON ? "-oo DATE_AS_STRING=YES"
                                                             : "";
          const test::TOgrLayer got = test::OgrLayer(file, options);
          ASSERT_TRUE(got.opened) << got.messages;
          std::vector<const test::TOgrLayerFeature*> wanted;
          for (const test::TOgrLayerFeature& feature : want.features) {
            if (!kml || !feature.geometry.empty()) wanted.push_back(&feature);
          }
          ASSERT_EQ(got.features.size(), wanted.size());
          // The same fields in the same order; names may differ, as dBASE holds 10 characters
          // (some layers choose shorter names for it).
          if (!kml) {
            ASSERT_EQ(got.fields.size(), want.fields.size());
          }
          for (std::size_t r = 0; r < got.features.size(); ++r) {
            SCOPED_TRACE(r);
            const auto& values = got.features[r].values;
            const auto& wantValues = wanted[r]->values;
            ExpectSameGeometry(got.features[r].geometry,
                               format.format == gfGeoJSON ? GeoJsonRings(wanted[r]->geometry)
                                                          : wanted[r]->geometry,
                               kml);
            if (kml) {
              // The values are an HTML list in the description: one item per field.
              const auto description = values.find("Description");
              ASSERT_NE(description, values.end());
              std::size_t items = 0;
              for (auto at = description->second.find("<br>"); at != std::string::npos;
                   at = description->second.find("<br>", at + 4)) {
                ++items;
              }
              EXPECT_EQ(items, want.fields.size()) << description->second;
              continue;
            }
            for (std::size_t f = 0; f < want.fields.size(); ++f) {
              const auto it = values.find(got.fields[f].first);
              const auto wantIt = wantValues.find(want.fields[f].first);
              ExpectSameValue(it == values.end() ? "" : it->second,
                              wantIt == wantValues.end() ? "" : wantIt->second,
                              got.fields[f].first);
            }
          }
          ++layers;
        }
      }
    }
  }
  Session().SetFormat(gfSHP);
  EXPECT_GT(layers, 0);
}

}  // namespace
}  // namespace kvnet::demo
