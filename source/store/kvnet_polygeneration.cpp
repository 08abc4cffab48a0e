// Point clouds of service areas and their text exchange format.
#include "store/kvnet_polygeneration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_textfile.h"

namespace kvnet {

double TCoordCostSiteList::xmin() const {
  // An empty list reports 0 instead of a coordinate.
  if (Count() == 0) return 0;
  double v = First().P.x;
  for (const TCoordCostSite& s : *this)
    v = std::min(v, s.P.x);
  return v;
}

double TCoordCostSiteList::xmax() const {
  // An empty list reports 0 instead of a coordinate.
  if (Count() == 0) return 0;
  double v = First().P.x;
  for (const TCoordCostSite& s : *this)
    v = std::max(v, s.P.x);
  return v;
}

std::string FormatPolyReal(double value) {
  if (!std::isfinite(value)) throw Exception("Only finite values can be exported");
  char buffer[64];
  // "%.14E" gives d.ddddddddddddddE+xx; the exponent is widened to four digits.
  std::snprintf(buffer, sizeof buffer, "%.14E", std::fabs(value));
  std::string text(buffer);
  const std::size_t e = text.find('E');
  const int exponent = std::stoi(text.substr(e + 1));
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
  // 1.5 gives " 1.50000000000000E+0000" and -2 gives "-2.00000000000000E+0000". Negative zero gets
  // the blank, because -0.0 compares equal to 0.
  return (std::signbit(value) && value != 0 ? "-" : " ") + text.substr(0, e) + tail;
}

void TPolyGeneration::Export2Txt(const std::string& filename) const {
  std::string text;
  // The layout is a count line, then "x y" per start point, then a count line, then "cost site x
  // y" per site, each line ending in CRLF.
  text += std::to_string(StartPoints.size()) + "\r\n";
  for (const TFloatPoint& p : StartPoints)
    text += FormatPolyReal(p.x) + " " + FormatPolyReal(p.y) + "\r\n";
  text += std::to_string(CoordCostSiteList.Count()) + "\r\n";
  for (const TCoordCostSite& s : CoordCostSiteList) {
    text += FormatPolyReal(s.Cost) + " " + std::to_string(s.Site) + " " + FormatPolyReal(s.P.x) +
            " " + FormatPolyReal(s.P.y) + "\r\n";
  }
  TTextFileWriter writer(filename, 65001);
  writer.write(text);
  writer.Close();
}

namespace {

// Reads the lines of the exchange text one by one, with the line number for messages.
class TPolyReader {
 public:
  explicit TPolyReader(const std::string& text) : FText(text) {}

  // The fields of the next line, separated by blanks.
  std::vector<std::string_view> Next(std::size_t expected) {
    ++FLine;
    if (FPos >= FText.size()) Fail("the text ends early");
    // A last line without '\n' is still read, and FPos then steps past the end.
    std::size_t end = FText.find('\n', FPos);
    if (end == std::string::npos) end = FText.size();
    std::string_view line(FText.data() + FPos, end - FPos);
    FPos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // Only ' ' separates fields, so a tab stays inside a field. The blank that FormatPolyReal puts
    // before a positive number is absorbed as a separator, and an empty line gives no fields.
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ')
        ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ')
        ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() != expected) Fail("wrong number of values");
    return fields;
  }
  // A count that the rest of the text can hold (every line takes at least two characters).
  std::size_t Count() {
    const std::string_view field = Next(1)[0];
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || value < 0 ||
        static_cast<std::uint64_t>(value) > (FText.size() - std::min(FPos, FText.size())) / 2) {
      Fail("invalid count");
    }
    return static_cast<std::size_t>(value);
  }
  double Real(std::string_view field) {
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars rejects a leading '+', trailing text, and inf or nan values.
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) {
      Fail("invalid number");
    }
    return value;
  }
  std::int32_t Integer(std::string_view field) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Values outside the int32 range fail with result_out_of_range.
    if (ec != std::errc() || end != field.data() + field.size()) Fail("invalid integer");
    return value;
  }
  [[noreturn]] void Fail(const char* what) const {
    throw Exception(Format("Polygon generation text, line %d: %s", FLine, what));
  }

 private:
  // Only a reference: the string must outlive the reader.
  const std::string& FText;
  std::size_t FPos = 0;
  std::int32_t FLine = 0;
};

}  // namespace

void TPolyGeneration::ImportFromString(const std::string& text) {
  TPolyReader reader(text);
  // Results are built in locals and assigned only at the end, so a Fail leaves the object
  // unchanged.
  std::vector<TFloatPoint> starts(reader.Count());
  for (TFloatPoint& p : starts) {
    const auto f = reader.Next(2);
    p = {reader.Real(f[0]), reader.Real(f[1])};
  }
  TCoordCostSiteList sites;
  const std::size_t count = reader.Count();
  for (std::size_t i = 0; i < count; ++i) {
    const auto f = reader.Next(4);
    TCoordCostSite s;
    const double cost = reader.Real(f[0]);
    // Checked before narrowing, because a double beyond float's range has no float value to cast
    // to.
    if (std::fabs(cost) > std::numeric_limits<float>::max()) reader.Fail("cost out of range");
    s.Cost = static_cast<float>(cost);
    s.Site = reader.Integer(f[1]);
    // A site names a start point by its position, or none.
    if (s.Site != kNoFacility &&
        (s.Site < 0 || static_cast<std::size_t>(s.Site) >= starts.size())) {
      reader.Fail("site is no start point");
    }
    s.infotype = ciPoint;
    s.P = {reader.Real(f[2]), reader.Real(f[3])};
    sites.Add(s);
  }
  StartPoints = std::move(starts);
  CoordCostSiteList = std::move(sites);
}

void TPolyGeneration::ImportFromText(const std::string& filename) {
  // Binary mode keeps the '\r' characters, which Next strips.
  std::ifstream in(filename, std::ios::binary);
  if (!in) throw EFileMissing(Format("File is missing: %s", filename));
  std::ostringstream text;
  text << in.rdbuf();
  ImportFromString(text.str());
}

}  // namespace kvnet
