// The writer contract, observed through the array writer (which keeps every record it receives):
// value splitting, section merging, densification, the call-order checks, and the helpers.
#include "gisout/kvnet_giswriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_flexwriter.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriterarray.h"
#include "gisout/kvnet_giswritermif.h"
#include "gisout/kvnet_giswritershp.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using Points = std::vector<TFloatPoint>;

// Runs the call and returns the message of the Exception it raises, or a fixed marker text, so a
// missing raise shows up as a mismatched string; exceptions not derived from Exception pass
// through to the test.
template <typename F>
std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// An array writer with n text fields named F1..Fn.
struct TTextTable {
  // StartHeader declares n fields before they are added, so once the constructor returns the
  // writer accepts objects.
  explicit TTextTable(std::int32_t n, TObjectTypes kind = otPline) {
    writer.StartHeader(n, kind);
    for (std::int32_t i = 1; i <= n; ++i)
      writer.AddField("F" + std::to_string(i), gfChar, 20, 0);
  }
  // GISarray holds every record the array writer has received, which the tests read back.
  const TGISArray& Array() const { return *writer.GISarray; }
  TGISWriterArray writer;
};

TEST(GISWriter, SplitsValueListsLikeAMidLine) {
  struct TCase {
    const char* attrib;
    std::vector<std::string> values;
  };
  // Unlike the reader's SplitCSVLine, a blank or tab here ends an unquoted value, so New Town
  // becomes two values; quoted values keep commas, blanks and doubled quotes.
  const TCase cases[] = {
      {R"(7,"New Town",3)", {"7", "New Town", "3"}},
      {R"(7,New Town,3)", {"7", "New", "Town", "3"}},  // a space ends an unquoted value
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"", {}},
      {R"(  "say ""hi""" , x)", {"say \"hi\"", "x"}},
      {R"("a,b")", {"a,b"}},
      {"x\ty", {"x", "y"}},
  };
  for (const TCase& c : cases) {
    // The table has as many fields as values are expected, so any split into a different number of
    // values would be refused.
    TTextTable table(static_cast<std::int32_t>(c.values.size()), otNone);
    table.writer.AddObject(0, false, c.attrib);
    ASSERT_EQ(table.Array().RecCount, 1) << c.attrib;
    std::vector<std::string> got;
    for (const TGISValue& v : table.Array().Rec[0].Attr)
      got.push_back(std::get<std::string>(v));
    EXPECT_EQ(got, c.values) << c.attrib;
  }
}

TEST(GISWriter, NulCharactersNeitherHangNorVanish) {
  // A NUL inside the text separates values like a blank.
  TTextTable table(2, otNone);
  // The length argument keeps the NUL, which a plain C string would cut off.
  table.writer.AddObject(0, false, std::string("a\0b", 3));
  EXPECT_EQ(std::get<std::string>(table.Array().Rec[0].Attr[1]), "b");
}

TEST(GISWriter, ValueCountMustMatchTheFields) {
  TTextTable table(2, otNone);
  EXPECT_EQ(MessageOf([&] { table.writer.AddObject(0, false, "1,2,3"); }),
            "Number of values must match number of fields. NumVal = 3, NumFields = 2, "
            "string = \"1,2,3\"");
  // The refused record left nothing behind: the next one is record 1 and Close succeeds.
  table.writer.AddObject(0, false, "1,2");
  // One stored record means the refused three-value record left nothing behind.
  EXPECT_EQ(table.Array().RecCount, 1);
  EXPECT_NO_THROW(table.writer.Close());
}

TEST(GISWriter, MergesTouchingSectionsOfAPolyline) {
  TTextTable table(1);
  table.writer.SetOptimizePLinesSections(true);
  // A->B, B->C, D->E: two parts, the joint point B written once.
  table.writer.AddObject(3, false, "x");
  auto ab = test::MakeSection({{0, 0}, {1, 0}});
  auto bc = test::MakeSection({{1, 0}, {2, 1}, {3, 1}});
  auto de = test::MakeSection({{5, 5}, {6, 6}});
  table.writer.AddSection(0, ab);
  table.writer.AddSection(0, bc);
  // With merging on, an object of several sections is held until its last section arrives.
  EXPECT_EQ(table.Array().RecCount, 0);  // nothing is written before the last section
  table.writer.AddSection(0, de);
  ASSERT_EQ(table.Array().RecCount, 1);
  const auto& coord = table.Array().Rec[0].Coord;
  ASSERT_EQ(coord.size(), 2u);
  // The joint point (1, 0) appears once: bc is appended to ab without repeating it.
  EXPECT_EQ(coord[0], (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  EXPECT_EQ(coord[1], (Points{{5, 5}, {6, 6}}));

  // Sections that share only one coordinate, or join an earlier part, stay apart; the buffer
  // kept from the first object must not leak into this one.
  table.writer.AddObject(3, false, "y");
  auto p1 = test::MakeSection({{0, 0}, {1, 0}});
  auto p2 = test::MakeSection({{1, 5}, {2, 5}});  // starts at x = 1 but not at (1, 0)
  auto p3 = test::MakeSection({{0, 0}, {0, 1}});  // starts where the first part starts
  table.writer.AddSection(0, p1);
  table.writer.AddSection(0, p2);
  table.writer.AddSection(0, p3);
  // The second object is stored with its three parts unmerged and no point from the first object.
  ASSERT_EQ(table.Array().RecCount, 2);
  EXPECT_EQ(table.Array().Rec[1].Coord,
            (std::vector<Points>{{{0, 0}, {1, 0}}, {{1, 5}, {2, 5}}, {{0, 0}, {0, 1}}}));
}

TEST(GISWriter, MergingLeavesSingleSectionsAndRegionsAlone) {
  TTextTable lines(1);
  lines.writer.SetOptimizePLinesSections(true);
  lines.writer.AddObject(1, false, "x");
  // A one-section object has nothing to merge, so its record is counted right after AddObject,
  // before the section is given.
  EXPECT_EQ(lines.Array().RecCount, 1);  // written at once
  auto s = test::MakeSection({{0, 0}, {1, 1}});
  lines.writer.AddSection(0, s);

  TTextTable regions(1, otRegion);
  regions.writer.SetOptimizePLinesSections(true);
  regions.writer.AddObject(2, true, "r");
  auto a = test::MakeSection({{0, 0}, {0, 1}, {1, 1}, {0, 0}});
  auto b = test::MakeSection({{0, 0}, {1, 0}, {1, 1}, {0, 0}});  // touches a, yet is its own ring
  regions.writer.AddSection(0, a);
  // The index -1 adds b as another ring, and with regions merging never joins it to a.
  regions.writer.AddSection(-1, b);
  EXPECT_EQ(regions.Array().Rec[0].Coord.size(), 2u);
}

TEST(GISWriter, MergingCannotBeSwitchedDuringAnObject) {
  TTextTable table(1);
  table.writer.AddObject(2, false, "x");
  // The switch is refused while the announced object waits for its sections; after the second
  // section arrives it is allowed again.
  EXPECT_EQ(MessageOf([&] { table.writer.SetOptimizePLinesSections(true); }),
            "Can not change the OptimizePLinesSections property during processing sections.");
  auto s = test::MakeSection({{0, 0}, {1, 1}});
  table.writer.AddSection(0, s);
  table.writer.AddSection(0, s);
  EXPECT_NO_THROW(table.writer.SetOptimizePLinesSections(true));
}

TEST(GISWriter, DensifiesAlongGreatCircles) {
  TTextTable table(1);
  // 10° of arc is 0.1745 rad × 6378.13 = 1113 km; 1113 / 500 truncates to 2 inserted points, which
  // cut the arc into three equal parts.
  table.writer.GreatCircleDist = 500;
  // 10 degrees on the equator are 1113 km: two points at a third and two thirds.
  table.writer.AddObject(1, false, "x");
  auto equator = test::MakeSection({{0, 0}, {10, 0}});
  table.writer.AddSection(0, equator);
  const Points& e = table.Array().Rec[0].Coord[0];
  ASSERT_EQ(e.size(), 4u);
  EXPECT_NEAR(e[1].x, 10.0 / 3, 1e-9);
  EXPECT_NEAR(e[2].x, 20.0 / 3, 1e-9);
  EXPECT_NEAR(e[1].y, 0, 1e-9);
  EXPECT_EQ(equator.Count, 4);  // the caller's section is densified in place

  // Off the equator and westwards, with an unchanged short pair: the inserted points must lie
  // on the great circle, evenly spaced (checked against interpolation of unit vectors).
  table.writer.GreatCircleDist = 300;
  table.writer.AddObject(1, false, "y");
  // The first pair lies roughly 14 km apart, under the 300 km step, so nothing is inserted there;
  // the second pair spans thousands of kilometres.
  const Points input = {{-74.0, 40.7}, {-74.1, 40.8}, {2.35, 48.85}};
  auto route = test::MakeSection(input);
  table.writer.AddSection(0, route);
  const Points& r = table.Array().Rec[1].Coord[0];
  const auto unit = [](const TFloatPoint& p) {
    const double lat = p.y * std::numbers::pi / 180;
    const double lon = p.x * std::numbers::pi / 180;
    return std::array<double, 3>{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                                 std::sin(lat)};
  };
  const auto a = unit(input[1]);
  const auto b = unit(input[2]);
  // omega is the angle between the two unit vectors; times 6378.13 it gives the arc length in km,
  // and dividing by the 300 km step and truncating gives the number of inserted points.
  const double omega = std::acos(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  const auto n = static_cast<std::int32_t>(omega * 6378.13 / 300);
  ASSERT_EQ(r.size(), 3u + static_cast<std::size_t>(n));
  EXPECT_EQ(r[0], input[0]);
  EXPECT_EQ(r[1], input[1]);
  EXPECT_EQ(r.back(), input[2]);
  for (std::int32_t k = 1; k <= n; ++k) {
    // Point k lies at fraction k/(n + 1) of the arc; these spherical interpolation weights give
    // its unit vector, which is then turned back into degrees.
    const double t = static_cast<double>(k) / (n + 1);
    const double wa = std::sin((1 - t) * omega) / std::sin(omega);
    const double wb = std::sin(t * omega) / std::sin(omega);
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i)
      v[static_cast<std::size_t>(i)] =
          wa * a[static_cast<std::size_t>(i)] + wb * b[static_cast<std::size_t>(i)];
    // Offset by one because the inserted points follow input[1].
    const TFloatPoint& p = r[static_cast<std::size_t>(k) + 1];
    EXPECT_NEAR(p.y, std::asin(v[2]) * 180 / std::numbers::pi, 1e-9) << k;
    EXPECT_NEAR(p.x, std::atan2(v[1], v[0]) * 180 / std::numbers::pi, 1e-9) << k;
  }

  // A step that would create absurd numbers of points is refused.
  table.writer.GreatCircleDist = 1e-12;
  table.writer.AddObject(1, false, "z");
  auto far = test::MakeSection({{0, 0}, {90, 0}});
  EXPECT_THROW(table.writer.AddSection(0, far), EInvalidParameter);
}

TEST(GISWriter, RefusesCallsOutOfOrder) {
  TGISWriterArray writer;
  auto line = test::MakeSection({{0, 0}, {1, 1}});
  // Four points, but the last is not the first, so the ring is open.
  auto open = test::MakeSection({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  // Closed, but with only three points.
  auto small = test::MakeSection({{0, 0}, {0, 1}, {0, 0}});
  TFloatPointArrayEx empty;
  struct TCase {
    const char* what;
    TObjectTypes kind;
    std::function<void()> call;
    const char* message;
  };
  const TCase cases[] = {
      {"extra field", otPline,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddField("B", gfChar, 5, 0);
       },
       "You are trying to add more fields than declared"},
      {"object before fields", otPline, [&] { writer.AddObject(0, false, ""); },
       "You are trying to add objects before all fields has been added"},
      {"open ring", otRegion,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(1, false, "a");
         writer.AddSection(0, open);
       },
       "Region objects must be closed"},
      {"short ring", otRegion,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(1, false, "a");
         writer.AddSection(0, small);
       },
       "Region objects must have >=4 points"},
      {"empty section", otPline,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(1, false, "a");
         writer.AddSection(0, empty);
       },
       "WriteSection requires that Segments.count>0"},
      {"section too many", otPline,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(1, false, "a");
         writer.AddSection(0, line);
         writer.AddSection(0, line);
       },
       "No section expected: the object announced 1 sections"},
      {"object too early", otPline,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(2, false, "a");
         writer.AddSection(0, line);
         writer.AddObject(1, false, "b");
       },
       "The object being written has received 1 of its 2 sections"},
      {"close too early", otPline,
       [&] {
         writer.AddField("A", gfChar, 5, 0);
         writer.AddObject(2, false, "a");
         writer.AddSection(0, line);
         writer.Close();
       },
       "The object being written has received 1 of its 2 sections"},
      {"close before fields", otPline, [&] { writer.Close(); },
       "The table was closed after 0 of its 1 fields"},
  };
  for (const TCase& c : cases) {
    // Drop resets the writer, so each case starts from a fresh StartHeader(1, kind) with no fields
    // or objects left over.
    writer.Drop();
    writer.StartHeader(1, c.kind);
    EXPECT_EQ(MessageOf(c.call), c.message) << c.what;
  }
  writer.Drop();
  // After Drop and without a new StartHeader, every call is refused.
  EXPECT_EQ(MessageOf([&] { writer.AddObject(0, false, ""); }),
            "The writer is not open: call StartHeader first");
}

TEST(GISWriter, AbandonedOrFailedWritersLeaveNoFiles) {
  const test::TTempDir dir;
  // complete decides whether the second announced section is given before the writer is destroyed
  // at the end of the lambda.
  auto write = [&](const std::string& name, bool complete) {
    TGISWriterSHP writer;
    writer.FileName = dir.File(name);
    writer.StartHeader(1, otPline);
    writer.AddField("A", gfChar, 5, 0);
    writer.AddObject(2, false, "a");
    auto s = test::MakeSection({{0, 0}, {1, 1}});
    writer.AddSection(0, s);
    if (complete) writer.AddSection(0, s);
  };
  write("complete", true);  // destroyed normally: completed as by Close
  EXPECT_TRUE(std::filesystem::exists(dir.File("complete.shp")));
  // Shapefile layout: a 100-byte file header, an 8-byte record header, 44 bytes for shape type,
  // box and counts, then 4 bytes for each of the two parts and 16 for each of the four points.
  EXPECT_EQ(std::filesystem::file_size(dir.File("complete.shp")), 100u + 8 + 44 + 8 + 64);

  write("pending", false);  // an object still waits for a section
  for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
    EXPECT_FALSE(std::filesystem::exists(dir.File(std::string("pending") + ext))) << ext;

  try {
    TGISWriterMIF writer;
    writer.FileName = dir.File("unwound");
    writer.StartHeader(1, otPoint);
    writer.AddField("A", gfChar, 5, 0);
    writer.AddPoint(1, 2, "a");
    // The exception destroys the writer in the middle of its file, which must then remove what it
    // began.
    throw std::runtime_error("the caller failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("unwound.mif")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("unwound.mid")));
}

TEST(GISWriter, AFailingCloseRemovesItsFiles) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is needed";
  const test::TTempDir dir;
  // The .mid lands on a device that takes no data: Close must fail and leave no .mif.
  std::filesystem::create_symlink("/dev/full", dir.File("full.mid"));
  TGISWriterMIF writer;
  writer.FileName = dir.File("full");
  writer.StartHeader(1, otPoint);
  writer.AddField("A", gfChar, 5, 0);
  writer.AddPoint(1, 2, "a");
  EXPECT_THROW(writer.Close(), EWriteError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("full.mif")));
  // The failed .mid is removed as well, including the link itself.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("full.mid")));
}

TEST(GISWriter, CodePageRules) {
  TGISWriterMIF mif;
  EXPECT_EQ(mif.Codepage(), 1252);  // the system default
  mif.SetCodepage(65001);
  mif.SetCodepage(1200);
  EXPECT_EQ(mif.Codepage(), 1252);  // both ignored
  mif.SetCodepage(1250);
  EXPECT_EQ(mif.Codepage(), 1250);
  // An unknown page raises and leaves the current page unchanged.
  EXPECT_THROW(mif.SetCodepage(4242), EEncodingError);
  EXPECT_EQ(mif.Codepage(), 1250);

  TGISWriterMIF8 mif8;
  // The UTF-8 MIF writer stays at 65001 whatever page is asked for.
  EXPECT_EQ(mif8.Codepage(), 65001);
  mif8.SetCodepage(1252);
  EXPECT_EQ(mif8.Codepage(), 65001);
}

TEST(GISWriter, FactoryAndFileFullSignal) {
  EXPECT_NE(dynamic_cast<TGISWriterSHP*>(TGISWriter::GetGISObject(gfSHP).get()), nullptr);
  EXPECT_NE(dynamic_cast<TGISWriterMIF8*>(TGISWriter::GetGISObject(gfMIF8).get()), nullptr);
  EXPECT_NE(dynamic_cast<TGISWriterArray*>(TGISWriter::GetGISObject(gfArray).get()), nullptr);
  // Library formats without their library fall back to MIF.
  for (TGISFormat f : {gfMITAB, gfMFAL, gfEFAL, gfEFALx}) {
    const auto w = TGISWriter::GetGISObject(f);
    const TGISWriter& writer = *w;
    EXPECT_EQ(typeid(writer), typeid(TGISWriterMIF)) << static_cast<int>(f);
  }
  TGISWriterDBF dbf;
  // A DBF writer that has written nothing does not report itself full.
  EXPECT_FALSE(dbf.FileIsFull());
}

TEST(GISWriter, ProposesFieldTypes) {
  const TGISWriterMIF writer;
  struct TCase {
    std::vector<std::string> values;
    TGISField type;
    std::int32_t width;
  };
  // Width is the longest raw value, blanks included: " 345 " gives 5; 2147483648 does not fit 32
  // bits and an empty value is not a number, so both make text, and no values at all give an
  // integer of width 1.
  const TCase cases[] = {
      {{"12", "-7", " 345 "}, gfInteger, 5},
      {{"12", "0"}, gfChar, 2},  // a 0 makes text (it could be a code)
      {{"007"}, gfChar, 3},
      {{"2147483648"}, gfChar, 10},
      {{"12", ""}, gfChar, 2},
      {{"Straße"}, gfChar, 6},  // characters, not UTF-8 bytes, in code page 1252
      {{}, gfInteger, 1},
  };
  for (const TCase& c : cases) {
    std::int32_t width = 0;
    EXPECT_EQ(writer.SL2GISField(c.values, width), c.type) << c.values.size();
    EXPECT_EQ(width, c.width);
  }
}

TEST(GISWriter, Helpers) {
  EXPECT_EQ(DateToISO("20240131"), "2024-01-31");
  EXPECT_EQ(DateTimeToISO("20240131123456789"), "2024-01-31T12:34:56.789");
  EXPECT_EQ(TimeToISO("123456789"), "12:34:56.789");
  EXPECT_EQ(DateToISO("2024"), "2024-");  // short text: no read beyond its end
  for (const char* yes : {"T", "true", "y", "Yes", "1"})
    EXPECT_TRUE(IsTrueText(yes)) << yes;
  // A leading blank makes the text false, so " T" is not read as true.
  for (const char* no : {"", "F", "0", "no", " T"})
    EXPECT_FALSE(IsTrueText(no)) << no;
  EXPECT_EQ(QuoteAttribute(R"(a "b")"), R"("a ""b""")");

  struct TBound {
    double value;
    const char* text;
  };
  // Plain decimals of 16 characters; only what has more integer digits than fit keeps the
  // exponent form.
  const TBound bounds[] = {
      {12.5, "12.5000000000000"},
      {-77, "-77.000000000000"},
      {0.000001, "0.00000100000000"},
      {-0.0000025, "-0.0000025000000"},
      {0.0000012345678901234, "0.00000123456789"},
      {0.999999999999999999, "1.00000000000000"},
      {-123456.789012345678, "-123456.78901235"},
      {-123456789012345.6, "-123456789012346"},
      {1234567890123456.0, "1234567890123460"},
      {-9.87654321e-300, "0.00000000000000"},
      {1e38, "1.00000000000E38"},
  };
  for (const TBound& b : bounds) {
    const std::string text = FormatBound16(b.value);
    EXPECT_EQ(text, b.text) << b.value;
    EXPECT_EQ(text.size(), 16u);
    // The check allows a relative error of 1e-7 or 1e-14 absolute, so -9.87654321e-300 written as
    // zero still passes.
    EXPECT_NEAR(std::stod(text), b.value, std::max(std::fabs(b.value) * 1e-7, 1e-14)) << text;
  }
}

// Exposes the bounds patching of the base to the test.
class TBoundsWriter : public TGISWriterCSV {
 public:
  void Patch() {
    // After these two calls the box runs from (-77.25, 38.5) to (0.000001, 39).
    UpdateBounds(-77.25, 38.5);
    UpdateBounds(0.000001, 39);
    PatchBounds(".csv", "<minx>", "<miny>", "<maxx>", "<maxy>");
  }
};

TEST(GISWriter, PatchesBoundPlaceholders) {
  const test::TTempDir dir;
  TBoundsWriter writer;
  writer.FileName = dir.File("b");
  writer.StartHeader(0, otNone);
  // The writer is closed before the test replaces b.csv with placeholder text for Patch to
  // rewrite.
  writer.Close();
  // Each tag is followed by 16 '#', the width FormatBound16 gives, so patching overwrites in place
  // and the rest of the file keeps its place.
  const std::string placeholder(16, '#');
  std::string text = "head <minx>" + placeholder + " <miny>" + placeholder + " <maxx>" +
                     placeholder + " <maxy>" + placeholder + " tail";
  test::WriteFileBytes(dir.File("b.csv"), text);
  writer.Patch();
  EXPECT_EQ(test::ReadFileBytes(dir.File("b.csv")),
            "head <minx>-77.250000000000 <miny>38.5000000000000 <maxx>0.00000100000000 "
            "<maxy>39.0000000000000 tail");
}

TEST(GISWriter, FlexWriterCollectsOrWrites) {
  // An empty name collects the text in memory; with a file name the text goes to that file and
  // ToString stays empty.
  TFlexWriter memory("");
  memory.append("{\"a\":");
  memory.append("1}");
  EXPECT_EQ(memory.ToString(), "{\"a\":1}");
  memory.clear();
  EXPECT_EQ(memory.ToString(), "");

  const test::TTempDir dir;
  {
    TFlexWriter file(dir.File("x.json"));
    file.append("\"Straße\"");
    EXPECT_EQ(file.ToString(), "");
    file.Close();
  }
  EXPECT_EQ(test::ReadFileBytes(dir.File("x.json")), "\"Straße\"");  // UTF-8, no mark
}

TEST(GISWriter, ArrayValuesAsText) {
  // The integer part counts days so that 45322 is 2024-01-31 and the fraction is the time of day,
  // 0.5 being noon; a value below one day prints as a time alone.
  EXPECT_EQ(GISValueToText(TGISValue{TGISDateTime{45322}}), "2024-01-31");
  EXPECT_EQ(GISValueToText(TGISValue{TGISDateTime{45322.5}}), "2024-01-31 12:00:00.000");
  EXPECT_EQ(GISValueToText(TGISValue{TGISDateTime{0.25}}), "06:00:00.000");
  EXPECT_EQ(GISValueToText(TGISValue{2.5}), "2.5");
  EXPECT_EQ(GISValueToText(TGISValue{true}), "True");
  EXPECT_EQ(GISValueToText(TGISValue{}), "");
  // 2023 is no leap year, so 29 February is refused.
  EXPECT_THROW(EncodeGISDate(2023, 2, 29, "20230229"), Exception);
}

}  // namespace
}  // namespace kvnet
