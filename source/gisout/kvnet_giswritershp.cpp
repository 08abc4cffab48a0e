/*
 * Writes dBASE tables and, on top of them, shapefiles. TGISWriterDBF writes the .dbf header once
 * all declared fields are added (or at once when there are none), then one fixed-width row per
 * record built from the split attribute values; CloseDbf appends the end marker and the record
 * count. TGISWriterSHP adds 100-byte .shp and .shx headers and optional .prj and .cpg files. Its
 * StartObject starts a record in FRecord after the row has gone to the .dbf, WriteSection appends
 * parts and points, and FinishRecord writes the record and its index entry once the last part
 * arrives. Close patches the lengths and the overall box into both headers, then closes the .dbf.
 */
#include "gisout/kvnet_giswritershp.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_textfile.h"
#include "gisin/kvnet_dbffiles.h"

namespace kvnet {

namespace {

// The header of a dBASE table holds at most this many field descriptors (its length is 16-bit).
constexpr std::int32_t kMaxDbfFields = (65535 - 33) / 32;

// A shape file addresses its records in 16-bit words with signed 32-bit numbers.
constexpr std::int64_t kMaxShapeFileBytes = 2 * static_cast<std::int64_t>(INT32_MAX);

// The start value of each record's running minimum and maximum, so that any coordinate below it
// replaces it.
const double kBoundStart = static_cast<double>(1e38f);

// dBASE header numbers are little-endian.
void PutLE16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void PutLE32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Shapefile file codes, lengths, offsets and record numbers are big-endian, while the shape
// content is little-endian.
void PutBE32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Writes the double's bit pattern byte by byte, least significant first, whatever the host byte
// order.
void PutDouble(std::string& b, std::size_t at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void AppendLE32(std::string& b, std::uint32_t v) {
  b.append(4, '\0');
  PutLE32(b, b.size() - 4, v);
}

void AppendBE32(std::string& b, std::uint32_t v) {
  b.append(4, '\0');
  PutBE32(b, b.size() - 4, v);
}

void AppendDouble(std::string& b, double v) {
  b.append(8, '\0');
  PutDouble(b, b.size() - 8, v);
}

// Times and date-times are stored as text columns, with widths 9 and 17 set in AddField; every
// number type becomes 'N'.
char TypeLetter(TGISField field) {
  switch (field) {
    case gfChar:
    case gfTime:
    case gfDateTime:
      return 'C';
    case gfDate:
      return 'D';
    case gfLogical:
      return 'L';
    default:
      return 'N';
  }
}

// Writes text right-aligned into the field, or fills it with '*' (the dBASE overflow marker,
// read as null) when it is too wide.
void PutRightAligned(std::string& row, std::size_t at, std::size_t width, std::string_view text) {
  if (text.size() > width) {
    std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(at), width, '*');
    return;
  }
  // Text that fits ends at the field's last byte; for example, "42" in a width-5 field starts 3
  // bytes in.
  std::copy(text.begin(), text.end(),
            row.begin() + static_cast<std::ptrdiff_t>(at + width - text.size()));
}

// The number with as many of its decimals as fit into width characters, rounded; the text with
// no decimals (too wide, so PutRightAligned writes '*') when not even the integer part fits.
std::string FixedWithin(double number, int decimals, std::size_t width) {
  char buffer[400];
  std::string_view text;
  // Tries the declared decimals first and then fewer. For example, 3.14159 with 4 decimals in
  // width 5: "3.1416" has 6 characters, so "3.142" is used.
  for (int d = decimals; d >= 0; --d) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, d);
    text = std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // No negative zero such as "-0.00".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos) {
      text.remove_prefix(1);
    }
    if (text.size() <= width) break;
  }
  return std::string(text);
}

// A process-wide limit, atomic so that tests can change it while writers run.
std::atomic<std::int64_t> gFileLimit{TGISWriterDBF::kFileLimit};

}  // namespace

// ---- DBF -------------------------------------------------------------------------------------

std::int64_t TGISWriterDBF::FileLimit() {
  return gFileLimit.load(std::memory_order_relaxed);
}

void TGISWriterDBF::SetFileLimitForTesting(std::int64_t bytes) {
  // A limit of zero or below restores the default.
  gFileLimit.store(bytes > 0 ? bytes : kFileLimit, std::memory_order_relaxed);
}

TGISWriterDBF::~TGISWriterDBF() {
  FinishOnDestroy();
}

void TGISWriterDBF::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  // Checked before the base call, so an oversized table creates no file.
  if (NumFields > kMaxDbfFields) {
    throw EInvalidParameter(
        Format("A dBASE table holds at most %d fields, not %d", kMaxDbfFields, NumFields));
  }
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  FNumRec = 0;
  // The width starts at 1 for the deletion flag that begins every row.
  FTotalWidth = 1;
  FOutDBF = std::make_unique<TKVBufferedStream>(
      std::make_unique<TKVFileStream>(FileName + ".dbf", fmCreate));
  FFilesCreated = true;
  // With no fields, the header is complete now; otherwise the last AddField writes it.
  if (NumFields == 0) WriteHeader();
}

void TGISWriterDBF::AddField(const std::string& FieldName, TGISField Field, std::uint8_t Width,
                             std::uint8_t decimals) {
  switch (Field) {
    case gfChar:
      Width = std::clamp<std::uint8_t>(Width, 1, 254);  // a field of no bytes cannot be read
      decimals = 0;
      break;
    case gfInteger:
      // Integer, date, logical and time columns get fixed widths whatever the caller asked for;
      // gfDecimal keeps the width and decimals it was given.
      Width = 11;
      decimals = 0;
      break;
    case gfSmallInt:
      Width = 6;
      decimals = 0;
      break;
    case gfDecimal:
      break;
    case gfFloat:
      // A float given width or decimals of zero gets 20 and 8 instead.
      if (Width == 0) Width = 20;
      if (decimals == 0) decimals = 8;
      break;
    case gfDate:
      Width = 8;
      decimals = 0;
      break;
    case gfLogical:
      Width = 1;
      decimals = 0;
      break;
    case gfTime:
      Width = 9;
      decimals = 0;
      break;
    case gfDateTime:
      Width = 17;
      decimals = 0;
      break;
    case gfInt64:
      Width = 20;
      decimals = 0;
      break;
  }
  // The record length is stored in 16 bits, so for example 65530 bytes already in use plus a
  // 10-byte field is refused before the field is added.
  if (FTotalWidth + Width > 65535) {
    throw EInvalidParameter(
        Format("A dBASE record holds at most 65535 bytes; field %s does not fit", FieldName));
  }
  TGISWriter::AddField(FieldName, Field, Width, decimals);
  FTotalWidth = static_cast<std::uint16_t>(FTotalWidth + Width);
  // The header waits for the last declared field, because it holds every descriptor and the total
  // width.
  if (FWrittenFields == FNumFields) WriteHeader();
}

void TGISWriterDBF::WriteHeader() {
  // 32 bytes of file header, 32 per field and 1 terminator byte; for example, 3 fields give 129
  // bytes.
  const auto headerLength = static_cast<std::uint16_t>(32 * FNumFields + 33);
  std::string header(headerLength, '\0');
  // Version byte 3, then the local date of writing as years since 1900, month and day.
  header[0] = 3;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header[1] = static_cast<char>(local.tm_year);  // years since 1900
  header[2] = static_cast<char>(local.tm_mon + 1);
  header[3] = static_cast<char>(local.tm_mday);
  // The header length goes at offset 8 and the record length at 10; CloseDbf fills the record
  // count at offset 4.
  PutLE16(header, 8, headerLength);
  PutLE16(header, 10, FTotalWidth);
  header[29] = static_cast<char>(CodePageLanguageDriver(FCodepage));
  std::string name;
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::size_t at = 32 * static_cast<std::size_t>(i);
    name.clear();
    if (Encoding() != nullptr) {
      // The name is cut to 10 encoded bytes, and the zeroed byte after it ends the name; the type
      // letter is at 11, the width at 16 and the decimals at 17.
      Encoding()->EncodeWithin(field.Name, 10, name);
    } else {
      TEncoder(kCodePageUtf8).EncodeWithin(field.Name, 10, name);
    }
    std::copy(name.begin(), name.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    header[at + 11] = TypeLetter(field.FieldType);
    header[at + 16] = static_cast<char>(field.Width);
    header[at + 17] = static_cast<char>(field.decimals);
  }
  // 0x0D ends the field descriptors, directly after the last one.
  header[32 * (static_cast<std::size_t>(FNumFields) + 1)] = 0x0D;
  FOutDBF->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
}

void TGISWriterDBF::PrepareRow(const std::string& Attrib) {
  SplitAttributes(Attrib);
  // Blanks stand for null in every column; position 0 is the deletion flag, and a blank there
  // marks a live row.
  FRow.assign(FTotalWidth, ' ');
  std::size_t at = 1;
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::string& value = FSL[static_cast<std::size_t>(i) - 1];
    const auto width = static_cast<std::size_t>(field.Width);
    switch (field.FieldType) {
      case gfChar: {
        FNumber.clear();
        if (Encoding() != nullptr) {
          // Text is encoded within the field's byte width and left-aligned, with blanks after it.
          Encoding()->EncodeWithin(value, width, FNumber);
        } else {
          TEncoder(kCodePageUtf8).EncodeWithin(value, width, FNumber);
        }
        std::copy(FNumber.begin(), FNumber.end(), FRow.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
      case gfDecimal:
      case gfFloat: {
        if (Trim(value).empty()) break;  // an empty value is a null: blanks
        double number = 0;
        if (!TryParseFloat(value, number)) {
          throw Exception(Format("'%s' is not a valid floating point value", value));
        }
        // NaN stays blank, as a null; infinity is passed as width + 1 stars, so PutRightAligned
        // fills the field with '*'.
        if (std::isnan(number)) break;
        if (std::isinf(number)) {
          PutRightAligned(FRow, at, width, std::string(width + 1, '*'));
          break;
        }
        PutRightAligned(FRow, at, width, FixedWithin(number, field.decimals, width));
        break;
      }
      case gfDate:
      case gfTime:
      case gfDateTime:
        // A date or time is copied only when its length equals the field width exactly; otherwise
        // the field stays blank.
        if (value.size() == width)
          std::copy(value.begin(), value.end(), FRow.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case gfLogical:
        // Any value that is not read as true, including an empty one, is stored as 'F'.
        FRow[at] = IsTrueText(value) ? 'T' : 'F';
        break;
      case gfInteger:
      case gfSmallInt:
      case gfInt64: {
        if (Trim(value).empty()) break;
        std::int64_t number = 0;
        if (!TryParseInt64(value, number)) {
          throw Exception(Format("'%s' is not a valid integer value", value));
        }
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        // An integer too wide for its column, e.g. 1234567 in a width-6 small integer, becomes all
        // stars.
        PutRightAligned(FRow, at, width,
                        std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
        break;
      }
    }
    at += width;
  }
}

void TGISWriterDBF::WriteRow() {
  FOutDBF->WriteBuffer(FRow.data(), static_cast<std::int64_t>(FRow.size()));
  ++FNumRec;
  ++FWrittenRecords;
  // The row that passes the limit is still written in full; fFileIsFull only reports that the
  // limit has been passed.
  if (FOutDBF->Position() > FileLimit()) fFileIsFull = true;
}

void TGISWriterDBF::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  // The row is built before the base call and before anything is written, so a bad value throws
  // without leaving a row behind.
  PrepareRow(Attrib);
  TGISWriter::StartObject(NumParts, Attrib);
  WriteRow();
}

// The coordinates are ignored: a point record in a plain table is one row.
void TGISWriterDBF::AddPoint(double /*X*/, double /*Y*/, const std::string& Attrib) {
  CheckRecordStart();
  PrepareRow(Attrib);
  WriteRow();
}

void TGISWriterDBF::CloseDbf() {
  if (!FOutDBF) return;
  try {
    // 0x1A is the end-of-file marker. The record count can only be written at offset 4 once the
    // final count is known.
    const std::uint8_t end = 0x1A;
    FOutDBF->Seek(0, soEnd);
    FOutDBF->WriteBuffer(&end, 1);
    FOutDBF->SetPosition(4);
    FOutDBF->WriteUInt32(FNumRec);
    FOutDBF->Flush();
  } catch (...) {
    // A failure while finishing deletes the .dbf, so no table with a wrong header remains.
    ReleaseDbf();
    DeleteFiles(FileName, {".dbf"});
    throw;
  }
  ReleaseDbf();
}

void TGISWriterDBF::Close() {
  if (!Fopen) return;
  // The base writer is closed first, and the .dbf after it.
  TGISWriter::Close();
  Fopen = false;
  CloseDbf();
}

void TGISWriterDBF::Drop() {
  ReleaseDbf();
  // Files are deleted only when this writer created them.
  if (FFilesCreated) DeleteFiles(FileName, {".dbf"});
  TGISWriter::Drop();
}

// ---- SHP -------------------------------------------------------------------------------------

TGISWriterSHP::~TGISWriterSHP() {
  FinishOnDestroy();
}

// Shapefile type codes: 5 for polygon, 1 for point and 3 for polyline, which every other table
// kind also gets.
std::int32_t TGISWriterSHP::ShapeType() const {
  switch (FObjectTypes) {
    case otRegion:
      return 5;
    case otPoint:
      return 1;
    default:
      return 3;
  }
}

void TGISWriterSHP::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  TGISWriterDBF::StartHeader(NumFields, ObjectTypes);
  // Records start right after the 100-byte header.
  FSHPopen = false;
  FSHPOffset = 100;
  // A table without geometry gets only the .dbf.
  if (ObjectTypes == otNone) return;
  std::string header(100, '\0');
  // File code 9994 goes at offset 0, version 1000 at 28 and the shape type at 32; the file length
  // at 24 and the box at 36 are patched on Close.
  PutBE32(header, 0, 9994);
  PutLE32(header, 28, 1000);
  PutLE32(header, 32, static_cast<std::uint32_t>(ShapeType()));
  FOutSHP = std::make_unique<TKVBufferedStream>(
      std::make_unique<TKVFileStream>(FileName + ".shp", fmCreate));
  FOutSHX = std::make_unique<TKVBufferedStream>(
      std::make_unique<TKVFileStream>(FileName + ".shx", fmCreate));
  FSHPopen = true;
  FOutSHP->WriteBuffer(header.data(), 100);
  FOutSHX->WriteBuffer(header.data(), 100);
  if (!PRJ.empty()) {
    // The projection text and the code page number go into small side files written in code page
    // 1252.
    TTextFileWriter prj(FileName + ".prj", 1252);
    prj.write(PRJ);
    prj.Close();
  }
  if (FCodepage != 0) {
    TTextFileWriter cpg(FileName + ".cpg", 1252);
    cpg.write(std::to_string(FCodepage));
    cpg.Close();
  }
}

void TGISWriterSHP::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  // Refused before the row is written, so the .dbf gets no row without a shape.
  if (FObjectTypes == otPoint && NumParts > 1) {
    throw EInvalidParameter(Format("A point record holds one point, not %d sections", NumParts));
  }
  TGISWriterDBF::StartObject(NumParts, Attrib);
  if (FObjectTypes == otNone) return;
  FRecord.clear();
  // FNumRec was just raised by WriteRow, so shape records are numbered from 1, matching their .dbf
  // rows.
  AppendBE32(FRecord, FNumRec);
  AppendBE32(FRecord, 0);  // content length, set when the record is complete
  FNumPoints = 0;
  FXMinO = kBoundStart;
  FYMinO = kBoundStart;
  FXMaxO = -kBoundStart;
  FYMaxO = -kBoundStart;
  // An object with no parts becomes a null shape, type 0 with 4 bytes of content, and is finished
  // at once.
  if (NumParts == 0) {
    AppendLE32(FRecord, 0);  // a null shape
    FinishRecord();
    return;
  }
  AppendLE32(FRecord, static_cast<std::uint32_t>(ShapeType()));
  // A point record is only its type followed by the x and y that WriteSection appends.
  if (FObjectTypes == otPoint) return;
  FRecord.append(32, '\0');  // the record's box
  AppendLE32(FRecord, static_cast<std::uint32_t>(NumParts));
  AppendLE32(FRecord, 0);  // point count
  // Layout after the 8-byte record header: type at 8, box at 12 to 43, part count at 44, point
  // count at 48 and part start indexes from 52.
  FRecord.append(4 * static_cast<std::size_t>(NumParts), '\0');
}

void TGISWriterSHP::WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) {
  if (FObjectTypes == otPoint && section.Count != 1) {
    FBroken = true;
    throw EInvalidParameter(Format("A point record holds one point, not %d", section.Count));
  }
  TGISWriterDBF::WriteSection(Index, section);
  if (FObjectTypes == otNone) return;
  if (FObjectTypes != otPoint) {
    // The base call has already counted this part, so its slot is FWrittenParts - 1. Its start is
    // the number of points so far; for sections of 4 and 5 points, the starts are 0 and 4.
    PutLE32(FRecord, 52 + 4 * static_cast<std::size_t>(FWrittenParts - 1), FNumPoints);
  }
  for (std::int32_t i = 0; i < section.Count; ++i) {
    const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
    AppendDouble(FRecord, p.x);
    AppendDouble(FRecord, p.y);
    FXMinO = std::min(FXMinO, p.x);
    FYMinO = std::min(FYMinO, p.y);
    FXMaxO = std::max(FXMaxO, p.x);
    FYMaxO = std::max(FYMaxO, p.y);
  }
  FNumPoints += static_cast<std::uint32_t>(section.Count);
  // The record is written only when the last declared part has arrived.
  if (FWrittenParts == FNumParts) FinishRecord();
}

void TGISWriterSHP::FinishRecord() {
  const std::size_t size = FRecord.size();
  // The size is checked before anything is written, so refusing it leaves both files unchanged.
  if (FSHPOffset + static_cast<std::int64_t>(size) > kMaxShapeFileBytes) {
    FBroken = true;
    throw Exception(Format("Shape file %s.shp cannot grow beyond 4 GB", FileName));
  }
  // A null shape has no points and leaves the global bounds alone; a point record has no box field
  // but still widens the bounds.
  if (FNumPoints > 0) {
    if (FObjectTypes != otPoint) {
      PutDouble(FRecord, 12, FXMinO);
      PutDouble(FRecord, 20, FYMinO);
      PutDouble(FRecord, 28, FXMaxO);
      PutDouble(FRecord, 36, FYMaxO);
      PutLE32(FRecord, 48, FNumPoints);
    }
    UpdateBounds(FXMinO, FYMinO);
    UpdateBounds(FXMaxO, FYMaxO);
  }
  // Content length in 16-bit words, without the 8-byte header. For example, one part of 2 points
  // is 88 bytes, giving (88 - 8) / 2 = 40.
  const auto contentWords = static_cast<std::uint32_t>((size - 8) / 2);
  PutBE32(FRecord, 4, contentWords);
  try {
    FOutSHP->WriteBuffer(FRecord.data(), static_cast<std::int64_t>(size));
    FIndexEntry.resize(8);
    // The index entry gives the record's offset in words; the first record, at byte 100, gets 50.
    PutBE32(FIndexEntry, 0, static_cast<std::uint32_t>(FSHPOffset / 2));
    PutBE32(FIndexEntry, 4, contentWords);
    FOutSHX->WriteBuffer(FIndexEntry.data(), 8);
  } catch (...) {
    FBroken = true;
    throw;
  }
  // The offset advances only after both writes have succeeded.
  FSHPOffset += static_cast<std::int64_t>(size);
  if (FSHPOffset > FileLimit()) fFileIsFull = true;
}

void TGISWriterSHP::AddPoint(double X, double Y, const std::string& Attrib) {
  if (FObjectTypes != otPoint) return;
  CheckRecordStart();
  // A single point takes the same StartObject and WriteSection path, so its row, record and index
  // entry are written together; FPoint is reused between calls.
  StartObject(1, Attrib);
  FPoint.Pnt.resize(1);
  FPoint.Pnt[0] = TFloatPoint{X, Y};
  FPoint.Count = 1;
  WriteSection(0, FPoint);
}

void TGISWriterSHP::ReleaseShapes() noexcept {
  FOutSHP.reset();
  FOutSHX.reset();
  FSHPopen = false;
}

void TGISWriterSHP::Close() {
  if (!Fopen) return;
  // The base part only: the .dbf part is closed below, after the shapes.
  TGISWriter::Close();  // NOLINT(bugprone-parent-virtual-call)
  Fopen = false;
  try {
    if (FSHPopen) {
      // Without any shape the extent is empty: zeros rather than the running start values.
      const bool empty = FXMinG > FXMaxG;
      std::string box(32, '\0');
      PutDouble(box, 0, empty ? 0 : FXMinG);
      PutDouble(box, 8, empty ? 0 : FYMinG);
      PutDouble(box, 16, empty ? 0 : FXMaxG);
      PutDouble(box, 24, empty ? 0 : FYMaxG);
      std::string length(4, '\0');
      // The .shp length is the final offset in 16-bit words.
      PutBE32(length, 0, static_cast<std::uint32_t>(FSHPOffset / 2));
      FOutSHP->SetPosition(24);
      FOutSHP->WriteBuffer(length.data(), 4);
      FOutSHP->SetPosition(36);
      FOutSHP->WriteBuffer(box.data(), 32);
      // The .shx holds 8 bytes per record after its header; for example, 3 records give (100 + 24)
      // / 2 = 62 words.
      PutBE32(length, 0,
              static_cast<std::uint32_t>((100 + 8 * static_cast<std::int64_t>(FNumRec)) / 2));
      FOutSHX->SetPosition(24);
      FOutSHX->WriteBuffer(length.data(), 4);
      FOutSHX->SetPosition(36);
      FOutSHX->WriteBuffer(box.data(), 32);
      FOutSHP->Flush();
      FOutSHX->Flush();
    }
    ReleaseShapes();
    // The .dbf is closed last, after both shape files are complete.
    CloseDbf();
  } catch (...) {
    ReleaseShapes();
    ReleaseDbf();
    // Any failure removes the whole set, so no shapefile is left with headers that do not match
    // its records.
    DeleteFiles(FileName, {".dbf", ".shp", ".shx", ".prj", ".cpg"});
    throw;
  }
}

void TGISWriterSHP::Drop() {
  ReleaseShapes();
  ReleaseDbf();
  if (FFilesCreated) DeleteFiles(FileName, {".dbf", ".shp", ".shx", ".prj", ".cpg"});
  TGISWriter::Drop();  // NOLINT(bugprone-parent-virtual-call): the .dbf part is released above
}

}  // namespace kvnet
