// The shape-file reader of the import: real data against GDAL, every object kind and error code
// on small files written here byte by byte, z-levels from the .dbf, and damaged files.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "import/kvnet_importreaders.h"
#include "support/kvnet_test_dbf.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_import.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

// Run takes a callable on the import, so ReadSHP is wrapped once here for every Run in this file.
const auto kReadSHP = [](TBaseImport& import) { ReadSHP(import); };

// ---- shape files written byte by byte

void AppendBE32(std::string& b, std::uint32_t v) {
  // Big-endian: the most significant byte comes first, so 1 is written as 00 00 00 01.
  for (int shift = 24; shift >= 0; shift -= 8)
    b.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Little-endian: the least significant byte comes first, so 1 is written as 01 00 00 00.
void AppendLE32(std::string& b, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8)
    b.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Copies the eight bytes of the double as the host holds them.
void AppendDouble(std::string& b, double v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  b.append(bytes, 8);
}

// Overwrites the four bytes at at. The damaged-file cases patch single header fields this way.
void PutBE32(std::string& b, std::size_t at, std::uint32_t v) {
  std::string bytes;
  AppendBE32(bytes, v);
  b.replace(at, 4, bytes);
}

// The little-endian counterpart, used for the part and vertex counts inside a record's content.
void PutLE32(std::string& b, std::size_t at, std::uint32_t v) {
  std::string bytes;
  AppendLE32(bytes, v);
  b.replace(at, 4, bytes);
}

// One record: a polyline of type 3, 13 (with z and m) or 23 (with m); a null shape (type 0);
// a point (type 1, the first vertex).
struct TShape {
  // The default type 3 is a polyline.
  std::int32_t type = 3;
  // Each part is its own vertex list. A point record uses only parts[0][0], and a null record uses
  // no parts.
  std::vector<std::vector<TFloatPoint>> parts;
};

// A single-part shape; type 13 or 23 adds the z and m blocks in Content.
TShape Line(std::vector<TFloatPoint> vertices, std::int32_t type = 3) {
  return TShape{type, {std::move(vertices)}};
}

struct TShapeFile {
  std::string shp;
  std::string shx;
  // The damaged-file test takes offsets[1] to patch the fields of the second record.
  std::vector<std::size_t> offsets;  // byte offset of each record in the .shp
};

// Builds a record's content without its 8-byte record header. For a polyline the type is at byte
// 0, the box at bytes 4 to 35, the part count at 36, the vertex count at 40, the part starts from
// 44, then the x and y pairs.
std::string Content(const TShape& shape) {
  std::string c;
  AppendLE32(c, static_cast<std::uint32_t>(shape.type));
  // A null shape is the type word alone.
  if (shape.type == 0) return c;
  if (shape.type == 1) {
    AppendDouble(c, shape.parts[0][0].x);
    AppendDouble(c, shape.parts[0][0].y);
    return c;
  }
  std::vector<TFloatPoint> points;
  for (const auto& part : shape.parts)
    points.insert(points.end(), part.begin(), part.end());
  // The box is written as zeros.
  for (int i = 0; i < 4; ++i)
    AppendDouble(c, 0);  // box, not read
  AppendLE32(c, static_cast<std::uint32_t>(shape.parts.size()));
  AppendLE32(c, static_cast<std::uint32_t>(points.size()));
  // Each part start is an index into the joined points. Two parts of two vertices each get the
  // starts 0 and 2.
  std::uint32_t start = 0;
  for (const auto& part : shape.parts) {
    AppendLE32(c, start);
    start += static_cast<std::uint32_t>(part.size());
  }
  for (const TFloatPoint& p : points) {
    AppendDouble(c, p.x);
    AppendDouble(c, p.y);
  }
  // z range and values, then m range and values: -1000 - index, never a coordinate
  const int measures = shape.type == 13 ? 2 : (shape.type == 23 ? 1 : 0);
  for (int m = 0; m < measures; ++m) {
    AppendDouble(c, -1000);
    AppendDouble(c, -1000 - static_cast<double>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
      AppendDouble(c, -1000 - static_cast<double>(i));
  }
  return c;
}

// The 100-byte header: a big-endian code, 20 zero bytes, the big-endian length, the little-endian
// version and type, then eight zero doubles (4 + 20 + 4 + 4 + 4 + 64).
std::string FileHeader(std::int32_t fileType, std::size_t size) {
  std::string h;
  AppendBE32(h, 9994);
  h.append(20, '\0');
  // Lengths in this format count 16-bit words, hence the division by 2.
  AppendBE32(h, static_cast<std::uint32_t>(size / 2));
  AppendLE32(h, 1000);
  AppendLE32(h, static_cast<std::uint32_t>(fileType));
  for (int i = 0; i < 8; ++i)
    AppendDouble(h, 0);
  return h;
}

// Records start at byte 100, each with an 8-byte header of record number (from 1) and content
// length in words. Each .shx entry holds the offset and content length in words. A 2-vertex
// polyline has 80 bytes of content (40 words), so the second record starts at byte 188, written as
// 94 in the .shx.
TShapeFile MakeShapeFile(const std::vector<TShape>& shapes, std::int32_t fileType = 3) {
  TShapeFile f;
  std::string records;
  std::string entries;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::string content = Content(shapes[i]);
    f.offsets.push_back(100 + records.size());
    AppendBE32(entries, static_cast<std::uint32_t>((100 + records.size()) / 2));
    AppendBE32(entries, static_cast<std::uint32_t>(content.size() / 2));
    AppendBE32(records, static_cast<std::uint32_t>(i + 1));
    AppendBE32(records, static_cast<std::uint32_t>(content.size() / 2));
    records += content;
  }
  f.shp = FileHeader(fileType, 100 + records.size()) + records;
  f.shx = FileHeader(fileType, 100 + entries.size()) + entries;
  return f;
}

// A geographic .prj whose single UNIT is "Degree".
const char* const kDegreePrj =
    R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,)"
    R"(298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";

// Writes base.shp and base.shx (extensions in the case given).
void WriteShapeFile(const std::string& base, const TShapeFile& f, const std::string& shp = ".shp",
                    const std::string& shx = ".shx") {
  // Only the .shp and .shx are written; .prj and .dbf files are written by the tests that need
  // them.
  test::WriteFileBytes(base + shp, f.shp);
  test::WriteFileBytes(base + shx, f.shx);
}

// Reads the layers in the unit their .prj gives.
void ReadLayers(test::TRecordingImport& import, const std::vector<std::string>& files) {
  import.AddFiles(files);
  import.Run(kReadSHP);
}

// The vertices of a WKT LINESTRING as ogrinfo prints it.
std::vector<TFloatPoint> ParseLineString(const std::string& wkt) {
  std::vector<TFloatPoint> points;
  const std::size_t open = wkt.find('(');
  // rfind with position 0 is a prefix test.
  if (wkt.rfind("LINESTRING", 0) != 0 || open == std::string::npos) return points;
  const char* p = wkt.data() + open + 1;
  const char* end = wkt.data() + wkt.size();
  while (p < end && *p != ')') {
    TFloatPoint v;
    auto r = std::from_chars(p, end, v.x);
    r = std::from_chars(r.ptr + 1, end, v.y);  // one space between x and y
    points.push_back(v);
    p = r.ptr + 1;  // ',' or ')'
    // A ')' after a y ends the list.
    if (r.ptr < end && *r.ptr == ')') break;
  }
  return points;
}

// Compares two vertex lists point by point with the point type's ==, false on any difference in
// length.
bool SameVertices(const std::vector<TFloatPoint>& a, const std::vector<TFloatPoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- real data

TEST(ReadSHP, BaltimoreAgreesWithOgrInfoObjectByObject) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  KVNET_REQUIRE_OGRINFO();
  test::TRecordingImport import;
  ReadLayers(import, {data + "/link.shp"});

  EXPECT_EQ(import.CoordinateUnit(), cuDeg);
  // The import keeps the .prj text as read from the file.
  EXPECT_EQ(import.Prj(), test::ReadFileBytes(data + "/link.prj"));
  EXPECT_EQ(import.LinkCount(), 9777);
  EXPECT_EQ(import.marks, 9778);
  EXPECT_TRUE(import.ImportErrorList().empty());

  const test::TOgrLayer layer = test::OgrLayer(data + "/link.shp");
  ASSERT_TRUE(layer.opened) << layer.messages;
  ASSERT_EQ(layer.features.size(), 9777u);
  std::size_t differing = 0;
  for (std::int32_t link = 1; link <= 9777; ++link) {
    // Feature i of the ogrinfo layer is link i + 1.
    const auto expected =
        ParseLineString(layer.features[static_cast<std::size_t>(link - 1)].geometry);
    // Every feature must parse as a LINESTRING of at least two vertices, or the comparison would
    // mean nothing.
    ASSERT_GE(expected.size(), 2u) << "link " << link;
    if (!SameVertices(import.links.at(link).vertices, expected)) {
      if (++differing <= 3) ADD_FAILURE() << "link " << link << " differs from ogrinfo";
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(ReadSHP, BaltimoreHalvesGiveTheLinksOfTheWholeLayer) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  test::TRecordingImport whole;
  ReadLayers(whole, {data + "/link.shp"});
  test::TRecordingImport halves;
  // The two halves are read as one import, so the link numbers of the second file continue after
  // the first.
  ReadLayers(halves, {data + "/link_1.shp", data + "/link_2.shp"});

  ASSERT_EQ(halves.LinkCount(), 9777);
  EXPECT_EQ(halves.marks, 9778);
  for (std::int32_t link = 1; link <= 9777; ++link) {
    const test::TRecordedLink& h = halves.links.at(link);
    ASSERT_TRUE(SameVertices(h.vertices, whole.links.at(link).vertices)) << "link " << link;
    // The first 4888 links come from link_1 (file 0) and the remaining 4889 from link_2.
    ASSERT_EQ(h.fileIndex, link <= 4888 ? 0 : 1) << "link " << link;
  }
}

// ---- objects and error codes

TEST(ReadSHP, EachRecordBecomesALinkOrAnErrorUnderItsOwnNumber) {
  test::TTempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 65535 vertices is the largest count accepted and 65536 the first one refused, the same limit
  // as for MIF.
  std::vector<TFloatPoint> longest(65535);
  for (std::size_t i = 0; i < longest.size(); ++i)
    longest[i] = TFloatPoint{static_cast<double>(i), 0.5 * static_cast<double>(i)};
  std::vector<TFloatPoint> tooLong(65536, TFloatPoint{1, 1});

  // The trailing numbers are link numbers. Every record takes its own number, whether it becomes a
  // link or an error.
  const std::vector<TShape> shapes = {
      Line({{0, 0}, {1, 2}, {3, 4}}),                   // 1
      TShape{0, {}},                                    // 2 null shape
      TShape{1, {{{5, 5}}}},                            // 3 point
      TShape{3, {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}},  // 4 two parts
      TShape{3, {}},                                    // 5 no parts, no points
      Line({{7, 7}}),                                   // 6 one vertex
      Line(tooLong),                                    // 7
      Line(longest),                                    // 8
      Line({{nan, 1}, {2, -inf}}),                      // 9 passed on for the pipeline to judge
      Line({{-1.5, 2.25}, {1e300, -1e-300}}),           // 10
  };
  WriteShapeFile(dir.File("a"), MakeShapeFile(shapes));
  test::TRecordingImport import;
  import.SetCoordinateUnit(cuM);
  import.Add(dir.File("a.shp"));
  import.Run(kReadSHP);

  ASSERT_EQ(import.LinkCount(), 10);
  EXPECT_EQ(import.marks, 11);
  struct TExpectedError {
    std::int32_t link;
    TErrorCode code;
    std::int32_t value;
  };
  // A two-part line gives its part count, 2, and a line of zero or one vertices gives its vertex
  // count. The point record gives value 1, and the null record 0.
  const TExpectedError errors[] = {{2, ecNotGeoCoded, 0},       {3, ecNotPolyLine, 1},
                                   {4, ecMultiSection, 2},      {5, ecZeroOrOneVertices, 0},
                                   {6, ecZeroOrOneVertices, 1}, {7, ecTooManyVertices, 65536}};
  ASSERT_EQ(import.ImportErrorList().size(), std::size(errors));
  for (const TExpectedError& e : errors) {
    const test::TRecordedLink& link = import.links.at(e.link);
    ASSERT_TRUE(link.error) << "link " << e.link;
    EXPECT_EQ(link.importError.errorcode, e.code) << "link " << e.link;
    EXPECT_EQ(link.importError.value, e.value) << "link " << e.link;
    EXPECT_EQ(link.importError.linklocal, e.link);
    // With a single file, link, linklocal and the record number all coincide.
    EXPECT_EQ(link.importError.link, e.link);
    EXPECT_EQ(link.importError.fileindex, 0);
  }
  EXPECT_TRUE(SameVertices(import.links.at(1).vertices, {{0, 0}, {1, 2}, {3, 4}}));
  EXPECT_TRUE(SameVertices(import.links.at(8).vertices, longest));
  // NaN and -inf pass through unchanged.
  const auto& odd = import.links.at(9).vertices;
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_TRUE(std::isnan(odd[0].x));
  EXPECT_EQ(odd[0].y, 1);
  EXPECT_EQ(odd[1].y, -inf);
  EXPECT_TRUE(SameVertices(import.links.at(10).vertices, {{-1.5, 2.25}, {1e300, -1e-300}}));
}

// The z and m blocks of types 13 and 23 are skipped, so x and y read the same as for type 3. A
// two-part record is still an error.
TEST(ReadSHP, PolylinesWithZAndMGiveTheirXY) {
  test::TTempDir dir;
  for (const std::int32_t type : {13, 23}) {
    SCOPED_TRACE(type);
    const std::string base = dir.File("t" + std::to_string(type));
    WriteShapeFile(base, MakeShapeFile({Line({{1, 2}, {3, 4}, {5, 6}}, type),
                                        TShape{type, {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}},
                                        Line({{7, 8}, {9, 10}}, type)},
                                       type));
    test::TRecordingImport import;
    import.SetCoordinateUnit(cuM);
    import.Add(base + ".shp");
    import.Run(kReadSHP);
    ASSERT_EQ(import.LinkCount(), 3);
    EXPECT_TRUE(SameVertices(import.links.at(1).vertices, {{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(import.links.at(2).importError.errorcode, ecMultiSection);
    EXPECT_TRUE(SameVertices(import.links.at(3).vertices, {{7, 8}, {9, 10}}));
  }
}

TEST(ReadSHP, LinkNumbersRunOnOverTheFilesAndCompanionsAreFoundInEitherCase) {
  test::TTempDir dir;
  // n two-vertex lines from (x, i) to (x + 1, i), one for each i below n.
  auto lines = [](int n, double x) {
    std::vector<TShape> shapes;
    for (int i = 0; i < n; ++i)
      shapes.push_back(Line({{x, double(i)}, {x + 1, double(i)}}));
    return shapes;
  };
  WriteShapeFile(dir.File("one"), MakeShapeFile(lines(4, 10)));
  std::vector<TShape> second = lines(2, 20);
  // The null shape becomes the second record of "two": link 6 is an error, while links 5 and 7 are
  // lines at y 0 and 1.
  second.insert(second.begin() + 1, TShape{0, {}});
  // The companion .shx and the .shp itself are found in either case of extension.
  WriteShapeFile(dir.File("two"), MakeShapeFile(second), ".shp", ".SHX");
  WriteShapeFile(dir.File("THREE"), MakeShapeFile(lines(3, 30)), ".SHP", ".shx");
  // Only one.PRJ exists, and the run takes degrees from it without raising for the other two
  // files.
  test::WriteFileBytes(dir.File("one.PRJ"), kDegreePrj);

  test::TRecordingImport import;
  import.AddFiles({dir.File("one.shp"), dir.File("two.shp"), dir.File("THREE.SHP")});
  import.Run(kReadSHP);

  EXPECT_EQ(import.CoordinateUnit(), cuDeg);
  ASSERT_EQ(import.LinkCount(), 10);
  EXPECT_EQ(import.marks, 11);
  // File index for each of the ten links: four from one, three from two (one of them the error),
  // three from THREE.
  const std::int32_t files[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
  for (std::int32_t link = 1; link <= 10; ++link)
    EXPECT_EQ(import.links.at(link).fileIndex, files[link - 1]) << "link " << link;
  EXPECT_TRUE(SameVertices(import.links.at(5).vertices, {{20, 0}, {21, 0}}));
  const TImportError& error = import.links.at(6).importError;
  EXPECT_EQ(error.errorcode, ecNotGeoCoded);
  // linklocal is the record number within the file, 2 here, while the link number is 6.
  EXPECT_EQ(error.linklocal, 2);
  EXPECT_EQ(error.fileindex, 1);
  EXPECT_TRUE(SameVertices(import.links.at(8).vertices, {{30, 0}, {31, 0}}));
}

// ---- unit and header

TEST(ReadSHP, TheUnitComesFromThePrjUnlessSet) {
  struct TCase {
    const char* name;
    const char* prj;  // nullptr: no .prj
    TCoordinateUnit preset;
    // cuUnknown as the expected unit marks the cases that raise.
    TCoordinateUnit expected;  // cuUnknown: raises
  };
  // The unit comes from the last UNIT in the .prj. A .prj without UNIT, or no .prj at all, raises.
  // A preset unit wins, and then Prj() stays empty.
  const TCase cases[] = {
      {"degrees", kDegreePrj, cuUnknown, cuDeg},
      {"metres",
       R"(PROJCS["UTM_18N",GEOGCS["GCS_WGS_1984",UNIT["Degree",0.017]],)"
       R"(PROJECTION["Transverse_Mercator"],UNIT["Meter",1.0]])",
       cuUnknown, cuM},
      {"no UNIT", R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984"]])", cuUnknown, cuUnknown},
      {"no .prj", nullptr, cuUnknown, cuUnknown},
      {"preset unit wins", kDegreePrj, cuFt, cuFt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    WriteShapeFile(dir.File("a"), MakeShapeFile({Line({{0, 0}, {1, 1}})}));
    // The .prj is written with a trailing CRLF.
    if (c.prj) test::WriteFileBytes(dir.File("a.prj"), std::string(c.prj) + "\r\n");
    test::TRecordingImport import;
    import.SetCoordinateUnit(c.preset);
    import.Add(dir.File("a.shp"));
    if (c.expected == cuUnknown) {
      try {
        import.Run(kReadSHP);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No coordinate unit defined / found in PRJ file");
      }
      // The raise comes before any link is recorded.
      EXPECT_TRUE(import.links.empty());
      continue;
    }
    import.Run(kReadSHP);
    EXPECT_EQ(import.CoordinateUnit(), c.expected);
    // The expected Prj is c.prj without the CRLF that was written after it, so that line end is
    // not part of the stored text.
    EXPECT_EQ(import.Prj(), c.preset == cuUnknown ? c.prj : "");
    EXPECT_EQ(import.LinkCount(), 1);
  }
}

TEST(PrjToCoordinateUnit, TakesTheNameAfterTheLastUnit) {
  // The name inside the quotes after the last UNIT[ decides the unit, in any case: Foot_US gives
  // ft, Decimal Degree gives degrees, Link_Clarke gives link. Radian, a last UNIT of Kilometre, a
  // missing UNIT, an unquoted or unterminated name, and empty text all give cuUnknown.
  const std::pair<const char*, TCoordinateUnit> cases[] = {
      {kDegreePrj, cuDeg},
      {R"(PROJCS["x",GEOGCS["y",UNIT["Degree",0.01]],UNIT["Foot_US",0.3048006]])", cuFt},
      {R"(PROJCS["x",GEOGCS["y",UNIT["Degree",0.01]],UNIT["Meter",1]])", cuM},
      {R"(unit["metre",1])", cuM},
      {R"(UNIT["Decimal Degree",1])", cuDeg},
      {R"(UNIT["Grad",1])", cuGrad},
      {R"(UNIT["Link_Clarke",1])", cuLink},
      {R"(UNIT["Chain_Benoit_1895_B",1])", cuChain},
      {R"(UNIT["Yard_Indian_1937",1])", cuYard},
      {R"(UNIT["Foot_Gold_Coast",1])", cuFt},
      {R"(UNIT["Radian",1])", cuUnknown},
      {R"(UNIT["Meter",1],UNIT["Kilometre",1000])", cuUnknown},
      {R"(GEOGCS["y"])", cuUnknown},
      {"UNIT[Meter,1]", cuUnknown},
      {R"(UNIT["Meter)", cuUnknown},
      {"", cuUnknown},
  };
  for (const auto& [prj, unit] : cases)
    EXPECT_EQ(PrjToCoordinateUnit(prj), unit) << prj;
}

TEST(ReadSHP, OnlyPolylineFilesAreReadAndAllAreCheckedFirst) {
  test::TTempDir dir;
  WriteShapeFile(dir.File("lines"), MakeShapeFile({Line({{0, 0}, {1, 1}})}));
  // Type 5 in the header of the second file is enough to refuse the whole run.
  WriteShapeFile(dir.File("areas"), MakeShapeFile({Line({{0, 0}, {1, 1}, {0, 0}})}, 5));
  test::TRecordingImport import;
  import.SetCoordinateUnit(cuM);
  import.AddFiles({dir.File("lines.shp"), dir.File("areas.shp")});
  try {
    import.Run(kReadSHP);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Only polyline SHP files are supported in translator");
  }
  // The type of every file is checked first: no link and no mark is recorded, although lines.shp
  // comes first.
  EXPECT_TRUE(import.links.empty());
  EXPECT_EQ(import.marks, 0);
}

// ---- z-levels

class ReadSHPZLevels : public ::testing::Test {
 protected:
  // a holds a line and a null shape and b one line. Each file has a table of one record per shape,
  // with the levels in fields 1 and 2 (FZ and TZ); field 0 is NAME.
  void SetUp() override {
    WriteShapeFile(dir.File("a"), MakeShapeFile({Line({{0, 0}, {1, 0}}), TShape{0, {}}}));
    WriteShapeFile(dir.File("b"), MakeShapeFile({Line({{1, 0}, {2, 0}})}));
    WriteTable("a.dbf", {{"x", "-9", "9"}, {"y", "3", "4"}});
    // The .DBF extension in upper case is found too.
    WriteTable("b.DBF", {{"z", "1", "-2"}});
    import.SetCoordinateUnit(cuM);
    import.AddFiles({dir.File("a.shp"), dir.File("b.shp")});
    import.SetZFromField(1);
    import.SetZToField(2);
  }
  void WriteTable(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    // Three fields, NAME (C, 4), FZ (N, 3) and TZ (N, 3), so field indexes 0..2 are valid.
    test::WriteTestDbf(dir.File(name), {{"NAME", 'C', 4, 0}, {"FZ", 'N', 3, 0}, {"TZ", 'N', 3, 0}},
                       rows);
  }
  // The message of the exception the reader raises.
  std::string Failure() {
    try {
      import.Run(kReadSHP);
    } catch (const Exception& e) {
      return e.what();
    }
    return "no exception";
  }
  test::TTempDir dir;
  test::TRecordingImport import;
};

TEST_F(ReadSHPZLevels, TheRecordOfEachLinkGivesItsLevels) {
  import.Run(kReadSHP);
  ASSERT_EQ(import.LinkCount(), 3);
  // Record 1 of a.dbf gives link 1, record 2 goes with the null shape, and b's record gives link
  // 3.
  EXPECT_EQ(import.links.at(1).zFrom, -9);
  EXPECT_EQ(import.links.at(1).zTo, 9);
  EXPECT_TRUE(import.links.at(2).error);
  EXPECT_EQ(import.links.at(3).zFrom, 1);
  EXPECT_EQ(import.links.at(3).zTo, -2);
}

TEST_F(ReadSHPZLevels, BadFieldsLevelsAndTablesRaise) {
  import.SetZToField(3);
  // Field 3 lies beyond the three fields of the table.
  EXPECT_EQ(Failure(),
            "Invalid fields for Z-levels defined: fields 1 and 3 (from 0) of a table of 3 fields");
  import.SetZToField(2);

  // A TZ of 10 lies outside -9..9 and is refused when link 3 is read.
  WriteTable("b.DBF", {{"z", "1", "10"}});
  try {
    import.Run(kReadSHP);
    ADD_FAILURE() << "no exception";
  } catch (const EOutOfRange& e) {
    EXPECT_STREQ(e.what(), "Z-levels of out range (-9..9)");
  }
  EXPECT_EQ(import.LinkCount(), 3);  // raised at the third object

  // A table that does not match its layer would shift the levels of every later file.
  WriteTable("b.DBF", {{"z", "1", "1"}, {"z", "1", "1"}});
  // Record and shape counts are compared before any link is read: 2 + 2 records against 2 + 1
  // shapes.
  EXPECT_EQ(Failure(), "The attribute tables hold 4 records for 3 shape objects");
  EXPECT_TRUE(import.links.empty());
}

// ---- damaged files

TEST(ReadSHP, DamagedFilesRaiseAnExceptionNamingTheFile) {
  // Three records of 3 vertices each, so a patched count in the middle record has good records on
  // both sides.
  const TShapeFile good =
      MakeShapeFile({Line({{0, 0}, {1, 1}, {2, 0}}), Line({{3, 3}, {4, 4}, {5, 3}}),
                     Line({{6, 6}, {7, 7}, {8, 6}})});
  // In the second record, s + 4 is its content length, and s + 8 + 36 and s + 8 + 40 are its part
  // and vertex counts.
  const std::size_t second = good.offsets[1];
  struct TCase {
    const char* name;
    void (*damage)(TShapeFile& f, std::size_t second);
    bool inIndex;  // the .shx is named, else the .shp
  };
  // Byte 108 of the .shx is the offset field of the second entry (100 + 8). Offset 10 words is
  // byte 20, inside the header. (size - 8) / 2 points at a record header with no content after it.
  // Only the two size cases blame the .shx.
  const TCase cases[] = {
      {"cut-short .shp", [](TShapeFile& f, std::size_t) { f.shp.resize(f.shp.size() - 10); },
       false},
      {".shp shorter than its header", [](TShapeFile& f, std::size_t) { f.shp.resize(60); }, false},
      {".shx offset beyond the .shp",
       [](TShapeFile& f, std::size_t) { PutBE32(f.shx, 108, 0x10000000); }, false},
      {".shx offset at the last bytes",
       [](TShapeFile& f, std::size_t) {
         PutBE32(f.shx, 108, static_cast<std::uint32_t>((f.shp.size() - 8) / 2));
       },
       false},
      {"negative .shx offset", [](TShapeFile& f, std::size_t) { PutBE32(f.shx, 108, 0xFFFFFFF0); },
       false},
      {".shx offset into the header", [](TShapeFile& f, std::size_t) { PutBE32(f.shx, 108, 10); },
       false},
      {".shx size not 100 + 8k", [](TShapeFile& f, std::size_t) { f.shx += "abc"; }, true},
      {".shx shorter than its header", [](TShapeFile& f, std::size_t) { f.shx.resize(50); }, true},
      {"huge vertex count",
       [](TShapeFile& f, std::size_t s) { PutLE32(f.shp, s + 8 + 40, 0x7FFFFFFF); }, false},
      {"one vertex more than the content holds",
       [](TShapeFile& f, std::size_t s) { PutLE32(f.shp, s + 8 + 40, 4); }, false},
      {"negative vertex count",
       [](TShapeFile& f, std::size_t s) { PutLE32(f.shp, s + 8 + 40, 0xFFFFFFFE); }, false},
      {"negative part count",
       [](TShapeFile& f, std::size_t s) { PutLE32(f.shp, s + 8 + 36, 0xFFFFFFFF); }, false},
      {"huge part count",
       [](TShapeFile& f, std::size_t s) { PutLE32(f.shp, s + 8 + 36, 0x40000000); }, false},
      {"content length beyond the file",
       [](TShapeFile& f, std::size_t s) { PutBE32(f.shp, s + 4, 0x7FFFFFFF); }, false},
      {"content too short for a polyline",
       [](TShapeFile& f, std::size_t s) { PutBE32(f.shp, s + 4, 10); }, false},
  };
  test::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy of the good files.
    TShapeFile damaged = good;
    c.damage(damaged, second);
    WriteShapeFile(dir.File("d"), damaged);
    test::TRecordingImport import;
    import.SetCoordinateUnit(cuM);
    import.Add(dir.File("d.shp"));
    try {
      import.Run(kReadSHP);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      const std::string message = e.what();
      // The message names the blamed file and says "is corrupt".
      EXPECT_NE(message.find(dir.File(c.inIndex ? "d.shx" : "d.shp")), std::string::npos)
          << message;
      EXPECT_NE(message.find("is corrupt"), std::string::npos) << message;
    }
  }
}

// ---- cancel

TEST(ReadSHP, CancelStopsAfterTheCurrentObject) {
  test::TTempDir dir;
  std::vector<TShape> shapes;
  // 200 two-vertex lines, one for each y from 0 to 199.
  for (int i = 0; i < 200; ++i)
    shapes.push_back(Line({{0, double(i)}, {1, double(i)}}));
  WriteShapeFile(dir.File("a"), MakeShapeFile(shapes));
  test::TRecordingImport import;
  import.SetCoordinateUnit(cuM);
  import.OnProgress = [](TProgress&, int progress, bool& cancel) { cancel = progress >= 50;
};
import.Add(dir.File("a.shp"));
import.Run(kReadSHP);
EXPECT_TRUE(import.Cancelled());
// Stopped about half-way, right after the object whose progress cancelled.
EXPECT_GE(import.LinkCount(), 98);
EXPECT_LE(import.LinkCount(), 101);
// No link is recorded beyond the count the import reports.
EXPECT_EQ(import.links.size(), static_cast<std::size_t>(import.LinkCount()));
EXPECT_EQ(import.marks, import.LinkCount());  // no closing mark for a cancelled read
}  // namespace

}  // namespace kvnet
}  // namespace kvnet
