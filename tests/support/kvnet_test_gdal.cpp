/*
 * Runs GDAL's ogrinfo through the shell and parses its text output for tests to compare against.
 * OgrFeatures reads the quiet, geometry-free listing into one value map per feature. OgrLayer
 * reads the full listing: it treats lines before the first feature as the field list, attaches
 * geometry and value lines to the latest feature, and collects standard error through a file in a
 * temporary directory. LinePoints turns a LINESTRING text into points. All parsing works line by
 * line and skips lines that match none of the expected shapes.
 */
#include "support/kvnet_test_gdal.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/kvnet_test_support.h"

namespace kvnet::test {

bool OgrInfoAvailable() {
  // system returns 0 only when the shell ran the command and it exited with 0.
  return std::system("ogrinfo --version > /dev/null 2>&1") == 0;
}

std::vector<TOgrFeature> OgrFeatures(const std::string& file) {
  std::vector<TOgrFeature> features;
  const std::string command = "ogrinfo -al -q -geom=NO '" + file + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return features;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // Each feature header starts a new value map; field lines seen before any feature are skipped.
    if (text.rfind("OGRFeature(", 0) == 0) {
      features.emplace_back();
      continue;
    }
    // Field lines read "  name (Type) = value".
    const auto open = text.find(" (");
    const auto equals = text.find(") = ");
    if (features.empty() || text.rfind("  ", 0) != 0 || open == std::string::npos ||
        equals == std::string::npos || equals < open) {
      continue;
    }
    // The name lies between the two-space indent and " (", the value after ") = "; for example "
    // id (Integer) = 5" stores id -> "5".
    features.back().values[text.substr(2, open - 2)] = text.substr(equals + 4);
  }
  ::pclose(pipe);
  return features;
}

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "Name: Type (w.d)" of the layer's field list.
bool FieldDefinition(const std::string& text, std::string& name, std::string& type) {
  const auto colon = text.find(": ");
  // Indented lines, lines without ": " and lines not ending in ')' are not field definitions.
  if (text.empty() || text[0] == ' ' || colon == std::string::npos || text.back() != ')') {
    return false;
  }
  const auto open = text.rfind(" (");
  if (open == std::string::npos || open < colon) return false;
  // The parentheses hold width.precision.
  const std::string size = text.substr(open + 2, text.size() - open - 3);
  const auto dot = size.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == size.size() ||
      size.find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  name = text.substr(0, colon);
  type = text.substr(colon + 2);
  // For "id: Integer (11.0)" the colon is at 2 and open at 11; type is "Integer (11.0)", and its
  // first space at 7 equals 11 - 2 - 2.
  return type.find(' ') == open - colon - 2;  // one word before the parentheses
}

bool IsGeometry(const std::string& text) {
  for (const char* kind : {"POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING",
                           "MULTIPOLYGON", "GEOMETRYCOLLECTION"}) {
    // Geometry lines are indented two spaces; " Z (" covers 3D geometries.
    const std::string prefix = std::string("  ") + kind;
    if (StartsWith(text, prefix + " (") || StartsWith(text, prefix + " EMPTY") ||
        StartsWith(text, prefix + " Z (")) {
      return true;
    }
  }
  return false;
}

}  // namespace

TOgrLayer OgrLayer(const std::string& file, const std::string& options) {
  TOgrLayer layer;
  const TTempDir dir;
  const std::string errors = dir.File("stderr.txt");
  // -ro opens the file read-only; options come before the file name, and standard error goes to
  // the temporary file.
  const std::string command = "ogrinfo -al -ro " + options + " '" + file + "' 2>'" + errors + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return layer;
  // getline allocates and grows this buffer as needed; it is freed after the loop.
  char* line = nullptr;
  std::size_t capacity = 0;
  std::string name;
  std::string type;
  while (::getline(&line, &capacity, pipe) != -1) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (StartsWith(text, "Layer name:")) {
      layer.opened = true;
    } else if (StartsWith(text, "OGRFeature(")) {
      layer.features.emplace_back();
    } else if (layer.features.empty()) {
      if (FieldDefinition(text, name, type)) layer.fields.emplace_back(name, type);
    } else if (IsGeometry(text)) {
      layer.features.back().geometry = text.substr(2);
    } else {
      // "  name (Type) = value"
      const auto open = text.find(" (");
      const auto equals = text.find(") = ");
      if (StartsWith(text, "  ") && open != std::string::npos && equals != std::string::npos &&
          open < equals) {
        layer.features.back().values[text.substr(2, open - 2)] = text.substr(equals + 4);
      }
    }
  }
  std::free(line);
  ::pclose(pipe);
  // The errors file is read after pclose, once the command has finished writing it.
  std::ifstream in(errors);
  std::stringstream messages;
  messages << in.rdbuf();
  layer.messages = messages.str();
  return layer;
}

std::vector<TFloatPoint> LinePoints(const std::string& wkt) {
  std::vector<TFloatPoint> points;
  const auto open = wkt.find('(');
  if (wkt.rfind("LINESTRING", 0) != 0 || open == std::string::npos) return points;
  std::istringstream in(wkt.substr(open + 1));
  TFloatPoint p;
  char separator = 0;
  // Reads "x y" pairs separated by commas and stops at the closing ')' or on a failed read; for
  // example "LINESTRING (0 0,1 2)" gives (0,0) and (1,2).
  while (in >> p.x >> p.y) {
    points.push_back(p);
    if (!(in >> separator) || separator != ',') break;
  }
  return points;
}

}  // namespace kvnet::test
