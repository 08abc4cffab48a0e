// The bytes the dBASE and shape-file writers produce.
#include "gisout/kvnet_giswritershp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

// Reads four bytes at at as a little-endian unsigned value. The loop starts from the last byte, so
// byte at+3 ends up in the top 8 bits. The cast through unsigned char stops bytes above 0x7F from
// sign-extending. For example, the bytes 01 00 00 00 give 1.
std::uint32_t LE32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The byte at at is the low half and the next byte is shifted into the high half, as in the dBASE
// header's 16-bit fields.
std::uint16_t LE16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Reads four bytes at at as a big-endian value: the first byte ends up in the top 8 bits. The
// shape and index files keep their file code, length and record headers this way.
std::uint32_t BE32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

double Double(const std::string& b, std::size_t at) {
  double v;
  // memcpy copies the eight bytes straight into the double, in the machine's own byte order, with
  // no read through a cast pointer.
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

class DBFWriter : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. Names passed here have no extension; the writers add
  // .dbf, .shp and so on.
  std::string Path(const std::string& name) const { return dir.File(name); }
  // The bytes of row r (from 0) of a table.
  static std::string Row(const std::string& dbf, std::uint32_t r) {
    // The header length is at offset 8 and the record length at offset 10. Row r starts at header
    // + r × record length. In the first table that is 97 + 0 × 23.
    return dbf.substr(LE16(dbf, 8) + r * LE16(dbf, 10), LE16(dbf, 10));
  }
  test::TTempDir dir;
};

TEST_F(DBFWriter, HeaderAndFieldLayout) {
  {
    TGISWriterDBF w;
    w.FileName = Path("two");
    w.StartHeader(2, otNone);
    // The width 3 and decimals 2 given here do not survive. The record length of 23 (1 deletion
    // byte + 11 + 11) shows that each integer field ends up 11 wide.
    w.AddField("A", gfInteger, 3, 2);
    w.AddField("LongFieldName", gfInteger, 0, 0);
    // The text holds the row's values in field order, separated by commas.
    w.AddObject(0, false, "1,-2");
    w.Close();
  }
  const std::string dbf = test::ReadFileBytes(Path("two.dbf"));
  EXPECT_EQ(dbf[0], 3);
  EXPECT_EQ(LE32(dbf, 4), 1u);   // records
  // 97 = a 32-byte header + 32 bytes for each of the 2 field descriptors + the 0x0D terminator
  // checked at offset 96.
  EXPECT_EQ(LE16(dbf, 8), 97);   // 32 x 2 + 33
  EXPECT_EQ(LE16(dbf, 10), 23);  // 1 + 11 + 11
  EXPECT_EQ(dbf[29], 0x03);      // code page 1252
  // The second descriptor starts at 64, after the header and the first descriptor. Its 11-byte
  // name slot keeps only the first 10 characters plus a NUL.
  EXPECT_EQ(dbf.substr(64, 11), std::string("LongFieldN\0", 11));
  EXPECT_EQ(dbf[64 + 11], 'N');
  // Byte 16 of a descriptor holds the field width.
  EXPECT_EQ(dbf[64 + 16], 11);
  EXPECT_EQ(dbf[96], 0x0D);
  // A leading space is the deletion flag. Each integer is then right-aligned in its 11 characters.
  EXPECT_EQ(Row(dbf, 0), "           1         -2");
  EXPECT_EQ(dbf.back(), 0x1A);
  // The file ends with a 0x1A end-of-file byte after the single row, hence the +1.
  EXPECT_EQ(dbf.size(), 97u + 23 + 1);

  {
    TGISWriterDBF w;
    w.FileName = Path("types");
    w.SetCodepage(1250);
    w.StartHeader(9, otPline);
    w.AddField("C", gfChar, 5, 0);
    w.AddField("F", gfFloat, 0, 0);
    w.AddField("D", gfDecimal, 6, 2);
    w.AddField("Day", gfDate, 0, 0);
    w.AddField("L", gfLogical, 0, 0);
    w.AddField("T", gfTime, 0, 0);
    w.AddField("DT", gfDateTime, 0, 0);
    w.AddField("S", gfSmallInt, 0, 0);
    w.AddField("B", gfInt64, 0, 0);
    w.AddObject(0, false, "abcdefg,3.5,-0,20240131,y,123456789,2024013112345678,1234567,1000");
    w.AddObject(0, false, "ab,,1234.5,2024,0,,,-32768,-9223372036854775808");
    // The quoted text is stored converted to the table's code page and then cut to the field's 5
    // bytes, so four letters and the space remain.
    w.AddPoint(0, 0, "\"Łódź x\",5E35,-1E-9,,F,,,,");                  // a row, whatever the kind
    // A row with a bad value throws and is not written. The record count at offset 4 stays 3.
    EXPECT_THROW(w.AddObject(0, false, "x,abc,1,,,,,,"), Exception);   // not a number
    EXPECT_THROW(w.AddObject(0, false, "x,1,1,,,,,1.5,"), Exception);  // not an integer
    // The float field, added with width 0, reports width 20 here, the same width its descriptor
    // gets.
    EXPECT_EQ(w.FieldInfo()[2].Width, 20);  // the adjusted layout is what callers see
    w.Close();
  }
  const std::string types = test::ReadFileBytes(Path("types.dbf"));
  EXPECT_EQ(types[29], static_cast<char>(0x9B));  // code page 1250
  EXPECT_EQ(LE32(types, 4), 3u);                  // the refused rows were not written
  // Descriptor 0 is the 32-byte file header, so descriptor(i) is field i counted from 1.
  // descriptor(2) is the float field F.
  const auto descriptor = [&](int i) { return types.substr(32 * static_cast<std::size_t>(i), 32); };
  EXPECT_EQ(descriptor(2)[11], 'N');
  EXPECT_EQ(descriptor(2)[16], 20);  // float width 0 -> 20
  EXPECT_EQ(descriptor(2)[17], 8);   // decimals 0 -> 8
  EXPECT_EQ(descriptor(4)[11], 'D');
  EXPECT_EQ(descriptor(5)[11], 'L');
  // The time field is stored as a character field 9 wide.
  EXPECT_EQ(descriptor(6)[11], 'C');
  EXPECT_EQ(descriptor(6)[16], 9);
  EXPECT_EQ(descriptor(7)[16], 17);
  EXPECT_EQ(descriptor(8)[16], 6);
  EXPECT_EQ(descriptor(9)[16], 20);
  // Values: text cut and padded; numbers right-aligned with fewer decimals or '*' when too wide,
  // blanks when empty;
  // dates and times only at their exact length; no negative zero.
  const std::string blank17(17, ' ');
  // Row 0, traced field by field. "abcdefg" is cut to "abcde". 3.5 gets 8 decimals in 20 columns.
  // "-0" becomes "  0.00". "y" becomes T. The 16-character date-time does not fill its 17 columns,
  // so it is blank. 1234567 overflows the 6-wide small integer, giving "******".
  EXPECT_EQ(Row(types, 0), " abcde" + std::string(10, ' ') + "3.50000000" + "  0.00" + "20240131" +
                               "T" + "123456789" + blank17 + "******" + std::string(16, ' ') +
                               "1000");
  // Row 1, traced. "1234.50" is 7 wide, so one decimal is dropped to give "1234.5". "2024" is not
  // a full date, so it is blank. "0" becomes F.
  EXPECT_EQ(Row(types, 1), " ab   " + std::string(20, ' ') + "1234.5" + std::string(8, ' ') + "F" +
                               std::string(9, ' ') + blank17 + "-32768" + "-9223372036854775808");
  // Row 2, traced. 5E35 does not fit 20 columns, so it is all '*'. -1E-9 rounds to zero and is
  // written without a sign.
  EXPECT_EQ(Row(types, 2), std::string(" \xA3\xF3\x64\x9F ") + std::string(20, '*') + "  0.00" +
                               std::string(8, ' ') + "F" + std::string(9, ' ') + blank17 +
                               std::string(6 + 20, ' '));
}

TEST_F(DBFWriter, WideDecimalsKeepTheDecimalsThatFit) {
  struct TCase {
    TGISField type;
    std::uint8_t width;
    std::uint8_t decimals;
    const char* value;
    const char* stored;
  };
  // Each case is traced by width. "123456789.125" is 13 wide in 12 columns, so it keeps 2
  // decimals. "12345678901.4" needs 0 decimals and is padded to 12. 9.96 with width 3 would be
  // "9.96" or "10.0", both 4 wide, so it becomes " 10".
  const TCase cases[] = {
      {gfDecimal, 12, 3, "123456789.125", "123456789.12"},
      {gfDecimal, 12, 3, "1234567890.54", "1234567890.5"},
      {gfDecimal, 12, 3, "12345678901.4", " 12345678901"},
      {gfDecimal, 12, 3, "-12345678901.6", "-12345678902"},
      {gfDecimal, 12, 3, "999999999999.6", "************"},  // rounds to 13 digits
      {gfDecimal, 12, 3, "-123456789012", "************"},
      {gfDecimal, 3, 2, "9.96", " 10"},  // 9.96 and 10.0 are too wide, 10 fits
      {gfDecimal, 12, 3, "1.5", "       1.500"},
      {gfFloat, 0, 0, "123456789012.5", "123456789012.5000000"},
      {gfInteger, 0, 0, "123456789012", "***********"},  // integers are never cut
  };
  // Every case rewrites the same wide.dbf, and the file is read only after Close.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    {
      TGISWriterDBF w;
      w.FileName = Path("wide");
      w.StartHeader(1, otNone);
      w.AddField("V", c.type, c.width, c.decimals);
      w.AddObject(0, false, c.value);
      w.Close();
    }
    // The leading space is each row's deletion flag.
    EXPECT_EQ(Row(test::ReadFileBytes(Path("wide.dbf")), 0), std::string(" ") + c.stored);
  }
}

TEST_F(DBFWriter, RefusesTablesDBaseCannotHold) {
  TGISWriterDBF w;
  w.FileName = Path("big");
  // A field count of 2047 is refused before any field is added.
  EXPECT_THROW(w.StartHeader(2047, otNone), EInvalidParameter);
  // 259 fields need a header of 32 + 32 × 259 + 1 = 8321 bytes, which still fits the 16-bit header
  // length.
  w.StartHeader(259, otNone);
  for (int i = 0; i < 258; ++i)
    w.AddField("F" + std::to_string(i), gfChar, 254, 0);  // 1 + 258 x 254 = 65533 bytes
  // Three more bytes would bring the record to 65536, past what the 16-bit record length at offset
  // 10 can hold.
  EXPECT_THROW(w.AddField("Last", gfChar, 3, 0), EInvalidParameter);
  // Drop leaves no file behind, as the next line checks.
  w.Drop();
  EXPECT_FALSE(std::filesystem::exists(Path("big.dbf")));
}

TEST_F(DBFWriter, ShapeRecords) {
  {
    TGISWriterSHP w;
    w.FileName = Path("lines");
    w.StartHeader(1, otPline);
    w.AddField("N", gfInteger, 0, 0);
    // The first argument is the number of sections that follow. With 0 it is a null shape; the 2
    // on the next line takes sections a and b.
    w.AddObject(0, false, "1");  // a null shape
    w.AddObject(2, false, "2");
    auto a = test::MakeSection({{0, 0}, {1, 2}, {2, 0}});
    auto b = test::MakeSection({{-5, 5}, {-6, 7}});
    w.AddSection(0, a);
    w.AddSection(0, b);
    w.Close();
  }
  const std::string shp = test::ReadFileBytes(Path("lines.shp"));
  const std::string shx = test::ReadFileBytes(Path("lines.shx"));
  EXPECT_EQ(BE32(shp, 0), 9994u);
  // Version 1000 and shape type 3 are little-endian, unlike the file code at offset 0.
  EXPECT_EQ(LE32(shp, 28), 1000u);
  EXPECT_EQ(LE32(shp, 32), 3u);
  // The file length at offset 24 is counted in 16-bit words.
  EXPECT_EQ(BE32(shp, 24) * 2, shp.size());
  // The bounding box spans the points of both sections. The null record adds nothing to it.
  EXPECT_EQ(Double(shp, 36), -6);  // xmin
  EXPECT_EQ(Double(shp, 44), 0);   // ymin
  EXPECT_EQ(Double(shp, 52), 2);   // xmax
  EXPECT_EQ(Double(shp, 60), 7);   // ymax
  // Record 1: null shape, 8 + 4 bytes.
  EXPECT_EQ(BE32(shp, 100), 1u);
  // The content length is 2 words: just the 4-byte shape type 0.
  EXPECT_EQ(BE32(shp, 104), 2u);
  EXPECT_EQ(LE32(shp, 108), 0u);
  // Record 2: 44 + 4 x 2 + 16 x 5 = 132 bytes of content.
  const std::size_t r = 112;
  EXPECT_EQ(BE32(shp, r), 2u);
  EXPECT_EQ(BE32(shp, r + 4), 66u);
  EXPECT_EQ(LE32(shp, r + 8), 3u);
  EXPECT_EQ(Double(shp, r + 12), -6);
  EXPECT_EQ(Double(shp, r + 36), 7);
  EXPECT_EQ(LE32(shp, r + 44), 2u);  // parts
  EXPECT_EQ(LE32(shp, r + 48), 5u);  // points
  EXPECT_EQ(LE32(shp, r + 52), 0u);
  // The second part starts at point 3, the first point of section b.
  EXPECT_EQ(LE32(shp, r + 56), 3u);
  // Points begin at r + 60: the 8-byte record header, 44 fixed bytes and 2 part offsets. So point
  // 3 is b's first point (-5, 5).
  EXPECT_EQ(Double(shp, r + 60 + 16 * 3), -5);
  EXPECT_EQ(shp.size(), r + 8 + 132);
  // Index: offsets and lengths in 16-bit words.
  EXPECT_EQ(shx.size(), 100u + 16);
  EXPECT_EQ(BE32(shx, 24), (100u + 16) / 2);
  // The index entries are traced in words. Record 1 sits at 50 words (100 bytes) with length 2.
  // Record 2 sits at 56 words (112 bytes) with length 66.
  EXPECT_EQ(BE32(shx, 100), 50u);
  EXPECT_EQ(BE32(shx, 104), 2u);
  EXPECT_EQ(BE32(shx, 108), 56u);
  EXPECT_EQ(BE32(shx, 112), 66u);
  EXPECT_EQ(test::ReadFileBytes(Path("lines.cpg")), "1252");
  EXPECT_EQ(test::ReadFileBytes(Path("lines.prj")).substr(0, 22), "GEOGCS[\"GCS_WGS_1984\",");

  {
    TGISWriterSHP w;
    w.FileName = Path("points");
    w.PRJ.clear();
    w.StartHeader(1, otPoint);
    w.AddField("N", gfInteger, 0, 0);
    w.AddPoint(1.5, -2.5, "1");
    w.AddLine(0, 0, 1, 1, "2");  // not a line table: ignored, no row either
    w.Close();
  }
  const std::string points = test::ReadFileBytes(Path("points.shp"));
  // A point record is the 8-byte record header + 4 bytes of type + 16 bytes of x and y.
  EXPECT_EQ(points.size(), 100u + 8 + 20);
  EXPECT_EQ(LE32(points, 108), 1u);
  EXPECT_EQ(Double(points, 112), 1.5);
  EXPECT_EQ(Double(points, 120), -2.5);
  EXPECT_FALSE(std::filesystem::exists(Path("points.prj")));
  EXPECT_EQ(LE32(test::ReadFileBytes(Path("points.dbf")), 4), 1u);

  {
    TGISWriterSHP w;
    w.FileName = Path("table");
    w.StartHeader(1, otNone);
    w.AddField("N", gfInteger, 0, 0);
    w.AddObject(0, false, "1");
    w.Close();
  }
  EXPECT_TRUE(std::filesystem::exists(Path("table.dbf")));
  // With otNone only the dBASE table is written.
  EXPECT_FALSE(std::filesystem::exists(Path("table.shp")));
}

}  // namespace
}  // namespace kvnet
