/*
 * Reads and writes the records of dBASE tables (.dbf) and native tables (.dat, whose field types
 * come from a companion .tab), and joins several such tables with the same fields into one
 * numbered record sequence. TDbfFile::Open picks the kind by extension, settles the code page, and
 * ReadHeader turns the field descriptors into fFields, with each field's byte offset inside a
 * record and, for decimal fields, the range of values its width can hold. Every read and write
 * then seeks straight to start of data + (record - 1) x record length + field offset in the
 * buffered stream, converting text through an encoder made on first use. TDbfFiles opens each
 * table read-only, requires the same field count, names and types as the first one, and maps its
 * 1-based record numbers onto one table and a record within it.
 */
#include "gisin/kvnet_dbffiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_textfile.h"
#include "foundation/kvnet_unicode.h"
#include "gisin/kvnet_charset.h"

namespace kvnet {

namespace {

struct TLanguageDriver {
  std::uint8_t byte;
  std::uint16_t codePage;
};

// Both lookups below search these pairs in order and stop at the first match, so for a code page
// that appears in several pairs CodePageLanguageDriver returns the byte of the first such pair.
constexpr TLanguageDriver kLanguageDrivers[] = {
    {0x01, 437},  {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},  {0x09, 437},
    {0x0A, 850},  {0x0B, 437},   {0x0C, 850},   {0x0D, 437},   {0x0E, 850},  {0x0F, 437},
    {0x10, 850},  {0x11, 437},   {0x12, 850},   {0x13, 932},   {0x14, 850},  {0x15, 437},
    {0x16, 850},  {0x17, 865},   {0x18, 437},   {0x19, 437},   {0x1A, 850},  {0x1B, 437},
    {0x1C, 863},  {0x1D, 850},   {0x1F, 852},   {0x20, 867},   {0x22, 852},  {0x23, 852},
    {0x24, 860},  {0x25, 850},   {0x26, 866},   {0x37, 850},   {0x4D, 936},  {0x4E, 949},
    {0x4F, 950},  {0x50, 874},   {0x56, 932},   {0x57, 1252},  {0x58, 1252}, {0x59, 1252},
    {0x5E, 437},  {0x5F, 437},   {0x60, 850},   {0x61, 1252},  {0x62, 1252}, {0x64, 852},
    {0x65, 866},  {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},  {0x6A, 737},
    {0x6B, 857},  {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},  {0x7C, 874},
    {0x7D, 1255}, {0x7E, 1256},  {0x85, 862},   {0x86, 437},   {0x87, 852},  {0x88, 857},
    {0x8E, 868},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0x9B, 1250}, {0x9C, 850},
    {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
};

// Only a to z change, so bytes above 127 in a name or keyword stay as they are.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The extension with its dot, in lower case: "ROADS.DBF" gives ".dbf", and a name without an
// extension gives an empty text, which Open rejects.
std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// A companion file with another extension, as given or in the other letter case.
std::string Companion(const std::string& fileName, const std::string& lowerExtension) {
  std::filesystem::path path(fileName);
  std::error_code ec;
  // The lower-case spelling is tried first, so "roads.DAT" with ".tab" looks for roads.tab, then
  // roads.TAB. The error_code overload makes a failed existence check count as no file rather than
  // raise.
  for (const std::string& ext : {lowerExtension, UpperAscii(lowerExtension)}) {
    path.replace_extension(ext);
    if (std::filesystem::exists(path, ec)) return path.string();
  }
  return {};
}

template <class T>
T LoadLE(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Bytes a binary field type needs in a MapInfo native record (0 for text fields).
std::int32_t BinaryWidth(TGISField type) {
  switch (type) {
    case gfInteger:
    case gfDate:
    case gfTime:
      return 4;
    case gfSmallInt:
      return 2;
    case gfFloat:
    case gfInt64:
    case gfDateTime:
      return 8;
    case gfLogical:
      return 1;
    default:
      return 0;
  }
}

[[noreturn]] void OutOfBounds() {
  throw Exception("Value is out of bounds");
}
[[noreturn]] void NotSupported(const Tdbffield& field, const std::string& file) {
  throw Exception(Format("Field type is not supported: %s of %s is %s", field.Name, file,
                         DescribeFieldType(field.FieldType)));
}

// 9.2e18 lies just below 2^63, so the cast cannot overflow. NaN and infinities count as out of
// bounds. nearbyint uses the current rounding mode, by default to nearest with ties to even, so
// 2.5 gives 2 and 3.5 gives 4.
std::int64_t RoundToInt64(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) OutOfBounds();
  return static_cast<std::int64_t>(std::nearbyint(value));
}

}  // namespace

std::string DescribeFieldType(TGISField type) {
  switch (type) {
    case gfChar:
      return "a character field";
    case gfInteger:
      return "an integer field";
    case gfSmallInt:
      return "a small integer field";
    case gfDecimal:
      return "a decimal field";
    case gfFloat:
      return "a float field";
    case gfDate:
      return "a date field";
    case gfLogical:
      return "a logical field";
    case gfTime:
      return "a time field";
    case gfDateTime:
      return "a date-time field";
    case gfInt64:
      return "a 64-bit integer field";
  }
  return "a field of unknown type";
}

// 0 for a byte that is not in the table, which Open then replaces with the system code page.
std::uint16_t LanguageDriverCodePage(std::uint8_t languageDriver) {
  for (const TLanguageDriver& d : kLanguageDrivers) {
    if (d.byte == languageDriver) return d.codePage;
  }
  return 0;
}

std::uint8_t CodePageLanguageDriver(std::uint16_t codePage) {
  for (const TLanguageDriver& d : kLanguageDrivers) {
    if (d.codePage == codePage) return d.byte;
  }
  return 0;
}

// ---- TDbfFile

TDbfFile::TDbfFile(const std::string& fileName, std::uint16_t codePage)
    : fFilename(fileName), fCodePage(codePage) {}

// Errors of the final flush are dropped here; calling Close first is the way to see them.
TDbfFile::~TDbfFile() {
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): Close is the place to see write errors
  }
}

// The stream is moved out before Flush, so the object counts as closed even when Flush raises, and
// a second Close does nothing.
void TDbfFile::Close() {
  if (!fBinFile) return;
  std::unique_ptr<TKVBufferedStream> file = std::move(fBinFile);
  fOpen = false;
  file->Flush();
}

void TDbfFile::Open(bool readWrite) {
  if (fOpen) return;
  const std::string ext = LowerExtension(fFilename);
  if (ext == ".dbf") {
    fDBFtype = dbf;
  } else if (ext == ".dat") {
    fDBFtype = dat;
  } else {
    return;
  }
  std::vector<TGISField> tabTypes;
  if (fDBFtype == dat) ReadTabDescription(tabTypes);
  fBinFile = std::make_unique<TKVBufferedStream>(std::make_unique<TKVFileStream>(
      fFilename, readWrite ? fmOpenReadWrite | fmShareDenyNone : fmOpenRead | fmShareDenyNone));
  try {
    if (fDBFtype == dbf && fCodePage == 0) {
      // A .cpg file decides when there is one; else the header's language-driver byte.
      const std::string cpg = Companion(fFilename, ".cpg");
      if (!cpg.empty()) {
        // Once a .cpg exists, the header byte is not consulted, even when the .cpg holds nothing
        // usable; its 0 then becomes the system code page below.
        fCodePage = CodePageFromCpg(cpg);
      } else {
        fBinFile->SetPosition(29);
        fCodePage = LanguageDriverCodePage(fBinFile->ReadByte());
      }
    }
    if (fCodePage == 0) fCodePage = SystemCodePage();
    ReadHeader(tabTypes);
  } catch (...) {
    fBinFile.reset();
    throw;
  }
  fWritable = readWrite;
  fOpen = true;
}

// Only the first line counts: a number from 1 to 65535 is taken as the code page, "UTF-8" or
// "UTF8" in any letter case means UTF-8, and anything else gives 0.
std::uint16_t TDbfFile::CodePageFromCpg(const std::string& cpg) {
  TTextFileReader reader(cpg, 1252);
  const std::string line = Trim(reader.Eof() ? std::string() : reader.ReadLine());
  std::int64_t number = 0;
  if (TryParseInt64(line, number)) {
    return number > 0 && number <= 65535 ? static_cast<std::uint16_t>(number) : 0;
  }
  const std::string upper = UpperAscii(line);
  if (upper == "UTF-8" || upper == "UTF8") return kCodePageUtf8;
  return 0;
}

// Scans the uppercased .tab lines up to the first line that contains FIELDS. A !charset line there
// sets the code page only when none was given, and "TYPE NATIVEX" switches the kind to datx. The
// count after FIELDS is followed by that many field lines, one per field, each typed by the start
// of its second word.
void TDbfFile::ReadTabDescription(std::vector<TGISField>& types) {
  const std::string tab = Companion(fFilename, ".tab");
  if (tab.empty()) throw Exception("Corresponding TAB file is missing for DAT file " + fFilename);
  TTextFileReader reader(tab, kCodePageUtf8);
  std::int64_t fieldCount = -1;
  while (!reader.Eof()) {
    const std::string line = UpperAscii(Trim(reader.ReadLine()));
    if (line.rfind("!CHARSET", 0) == 0) {
      const std::uint16_t cp =
          CharSetList().Charset2CodePage(Trim(line.size() > 9 ? line.substr(9) : ""));
      if (fCodePage == 0) fCodePage = cp;
    } else if (line.rfind("TYPE NATIVEX", 0) == 0) {
      fDBFtype = datx;
    }
    const auto fields = line.find("FIELDS");
    if (fields == std::string::npos) continue;
    // Only the first word after the keyword counts: "FIELDS 3 extra" gives 3, while "FIELDS" alone
    // gives an empty word and raises as corrupt.
    std::string rest = Trim(line.substr(fields + 6));
    rest = rest.substr(0, rest.find_first_of(" \t"));
    if (!TryParseInt64(rest, fieldCount) || fieldCount < 0 || fieldCount > 65535) {
      throw Exception(
          Format("Table %s is corrupt: the field count of %s is not valid", fFilename, tab));
    }
    break;
  }
  if (fieldCount < 0) {
    throw Exception(Format("Table %s is corrupt: %s declares no fields", fFilename, tab));
  }
  struct TTypeName {
    const char* prefix;
    TGISField type;
  };
  // Types are matched by prefix in this order, so DATETIME has to come before DATE, or "DATETIME"
  // would match DATE first. A type that matches no prefix is read as CHAR.
  static constexpr TTypeName kTypes[] = {
      {"CHAR", gfChar},         {"DATETIME", gfDateTime}, {"DATE", gfDate},      {"TIME", gfTime},
      {"SMALLINT", gfSmallInt}, {"INTEGER", gfInteger},   {"LARGEINT", gfInt64}, {"FLOAT", gfFloat},
      {"DECIMAL", gfDecimal},   {"LOGICAL", gfLogical},
  };
  for (std::int64_t i = 0; i < fieldCount; ++i) {
    if (reader.Eof()) {
      throw Exception(
          Format("Table %s is corrupt: %s lists fewer fields than it declares", fFilename, tab));
    }
    // For a line such as "NAME CHAR (20) ;" the type text is "CHAR (20) ;". A line without a space
    // gives an empty type and so a character field.
    const std::string line = UpperAscii(Trim(reader.ReadLine()));
    const auto space = line.find(' ');
    const std::string type =
        space == std::string::npos ? std::string() : Trim(line.substr(space + 1));
    TGISField field = gfChar;
    for (const TTypeName& t : kTypes) {
      if (type.rfind(t.prefix, 0) == 0) {
        field = t.type;
        break;
      }
    }
    types.push_back(field);
  }
}

// Two header layouts: datx keeps a 64-bit record count at offset 4 with 32-bit header and record
// lengths at 12 and 16, while the others keep a 32-bit count at 4 with 16-bit lengths at 8 and 10.
// All three values are checked against the file size before anything is allocated from them.
void TDbfFile::ReadHeader(const std::vector<TGISField>& tabTypes) {
  const std::int64_t fileSize = fBinFile->Size();
  const auto corrupt = [&](const std::string& detail) {
    return Exception(Format("Table %s is corrupt: %s", fFilename, detail));
  };
  if (fileSize < 32) throw corrupt(Format("a file of %d bytes has no header", fileSize));
  std::uint8_t head[32];
  fBinFile->SetPosition(0);
  fBinFile->ReadBuffer(head, 32);
  std::int64_t headerLength = 0;
  if (fDBFtype == datx) {
    fRecordCount = LoadLE<std::int64_t>(head + 4);
    headerLength = LoadLE<std::uint32_t>(head + 12);
    fRecordLength = LoadLE<std::uint32_t>(head + 16);
  } else {
    fRecordCount = LoadLE<std::int32_t>(head + 4);
    headerLength = LoadLE<std::uint16_t>(head + 8);
    fRecordLength = LoadLE<std::uint16_t>(head + 10);
  }
  if (fRecordCount < 0) throw corrupt(Format("negative record count %d", fRecordCount));
  if (headerLength < 32 || headerLength > fileSize) {
    throw corrupt(Format("header length %d in a file of %d bytes", headerLength, fileSize));
  }
  if (fRecordLength < 1) throw corrupt("record length 0");
  // The descriptors, read in one piece.
  std::vector<std::uint8_t> header(static_cast<std::size_t>(headerLength));
  fBinFile->SetPosition(0);
  fBinFile->ReadBuffer(header.data(), headerLength);
  std::int64_t count = 0;
  if (fDBFtype == dbf) {
    // The list ends at the 0x0D terminator (extra header bytes, such as a backlink area, follow
    // it).
    while (32 + 32 * count < headerLength &&
           header[static_cast<std::size_t>(32 + 32 * count)] != 0x0D) {
      // A descriptor has to fit completely before the header length, or the loop above would read
      // past the header buffer.
      if (32 + 32 * (count + 1) > headerLength) throw corrupt("a field descriptor is cut off");
      ++count;
    }
  } else {
    // A .dat header holds no terminator, so the descriptor count is the number of fields the .tab
    // listed.
    count = static_cast<std::int64_t>(tabTypes.size());
    if (32 + 32 * count > headerLength) {
      throw corrupt(
          Format("%d field descriptors do not fit in a header of %d bytes", count, headerLength));
    }
  }
  fFieldCount = static_cast<std::int32_t>(count);
  fFields.assign(static_cast<std::size_t>(count), Tdbffield{});
  // Offset of the first field in a record. dbf and dat records start with one byte, the one
  // IsDeleted compares with '*'. datx reserves (count - 1) / 8 + 2 bytes: 8 fields give 2, 9 to 16
  // fields give 3, and 0 fields give 2 because the division truncates toward zero.
  std::int64_t pos = fDBFtype == datx ? (count - 1) / 8 + 2 : 1;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint8_t* d = header.data() + 32 + 32 * i;
    Tdbffield& field = fFields[static_cast<std::size_t>(i)];
    for (int k = 0; k < 11 && d[k] != 0; ++k)
      AppendUtf8(field.Name, d[k]);
    // Names are kept in upper case, which is what lets FindField ignore the letter case of ASCII
    // letters.
    field.Name = UpperAscii(field.Name);
    if (fDBFtype == dbf) {
      // Only D, F, N and L are told apart; every other type letter is read as a character field.
      switch (d[11]) {
        case 'D':
          field.FieldType = gfDate;
          break;
        case 'F':
        case 'N':
          field.FieldType = gfDecimal;
          break;
        case 'L':
          field.FieldType = gfLogical;
          break;
        default:
          field.FieldType = gfChar;
          break;
      }
    } else {
      field.FieldType = tabTypes[static_cast<std::size_t>(i)];
    }
    if (fDBFtype == datx) {
      field.Width = LoadLE<std::int32_t>(d + 16);
      field.decimals = LoadLE<std::int32_t>(d + 20);
    } else {
      field.Width = d[16];
      field.decimals = d[17];
    }
    if (field.Width < 0 || field.decimals < 0 || field.decimals > 255) {
      throw corrupt(
          Format("field %d has width %d and %d decimals", i, field.Width, field.decimals));
    }
    // A binary field narrower than its value would make the fixed-size reads and writes reach into
    // the next field.
    if (fDBFtype != dbf && field.Width < BinaryWidth(field.FieldType)) {
      throw corrupt(Format("field %d is %d bytes wide, its type needs %d", i, field.Width,
                           BinaryWidth(field.FieldType)));
    }
    field.Pos = static_cast<std::uint32_t>(pos);
    pos += field.Width;
    // Fields are laid out one after the other from pos, and together they must fit the record
    // length: with a leading byte at offset 0, a record of 11 bytes holds one field of width 10.
    if (pos > fRecordLength) {
      throw corrupt(Format("the fields need %d bytes of a record of %d", pos, fRecordLength));
    }
    // Range that fits the width. With width 5 and 2 decimals, Max = 10^2 - 0.01 = 99.99 and Min =
    // -(10^1 - 0.01) = -9.99, since the minus sign takes one place. With width 3 and no decimals,
    // Max is 999 and Min is -99.
    if (field.FieldType == gfDecimal) {
      const double w = field.Width;
      const double dec = field.decimals;
      if (field.decimals > 0) {
        field.Max = std::pow(10.0, w - dec - 1) - std::pow(10.0, -dec);
        field.Min = -(std::pow(10.0, w - dec - 2) - std::pow(10.0, -dec));
      } else {
        field.Max = std::pow(10.0, w) - 1;
        field.Min = -(std::pow(10.0, w - 1) - 1);
      }
    }
  }
  fStartOfData = headerLength;
  // All records must be in the file (a trailing end-of-file byte is allowed, not required).
  if (fRecordCount > (fileSize - fStartOfData) / fRecordLength) {
    throw corrupt(Format("%d records of %d bytes do not fit in %d bytes after the header",
                         fRecordCount, fRecordLength, fileSize - fStartOfData));
  }
  // Initial size only; FieldBytes enlarges the buffer for wider fields.
  fBuffer.resize(512);
}

bool TDbfFile::ValidField(std::int32_t fieldNum) const {
  // Besides the field count, field numbers are capped at 255.
  return fOpen && fieldNum >= 0 && fieldNum < fFieldCount && fieldNum <= 255;
}

bool TDbfFile::ValidRecord(std::int64_t recNum) const {
  // Records are numbered from 1.
  return fOpen && recNum >= 1 && recNum <= fRecordCount;
}

std::int32_t TDbfFile::FindField(const std::string& fieldname) const {
  if (!fOpen) return -1;
  const std::string wanted = UpperAscii(fieldname);
  for (std::int32_t i = 0; i < fFieldCount; ++i) {
    if (fFields[static_cast<std::size_t>(i)].Name == wanted) return i;
  }
  return -1;
}

Tdbffield TDbfFile::FieldInfo(std::int32_t fieldNum) const {
  if (!fOpen || fieldNum < 0 || fieldNum >= fFieldCount) return {};
  return fFields[static_cast<std::size_t>(fieldNum)];
}

// The caller has to have validated the field and record. The pointer refers to the shared buffer,
// so it stays valid only until the next FieldBytes call.
const std::uint8_t* TDbfFile::FieldBytes(std::int32_t fieldNum, std::int64_t recNum) {
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  if (fBuffer.size() < static_cast<std::size_t>(field.Width))
    fBuffer.resize(static_cast<std::size_t>(field.Width));
  fBinFile->SetPosition(fStartOfData + (recNum - 1) * fRecordLength + field.Pos);
  fBinFile->ReadBuffer(fBuffer.data(), field.Width);
  return fBuffer.data();
}

// Writes count bytes from the start of the field; the write methods pass either the field width or
// the binary size of the type.
void TDbfFile::PutFieldBytes(std::int32_t fieldNum, std::int64_t recNum, const void* bytes,
                             std::size_t count) {
  if (!fWritable) throw Exception("Table " + fFilename + " is open for reading only");
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  fBinFile->SetPosition(fStartOfData + (recNum - 1) * fRecordLength + field.Pos);
  fBinFile->WriteBuffer(bytes, static_cast<std::int64_t>(count));
}

const TEncoder& TDbfFile::Encoder() {
  // Made on first use, once Open has settled fCodePage.
  if (!fEncoder) fEncoder.emplace(fCodePage);  // raises for a code page without a converter
  return *fEncoder;
}

bool TDbfFile::IsDeleted(std::int64_t recNum) {
  if (!ValidRecord(recNum)) return false;
  fBinFile->SetPosition(fStartOfData + (recNum - 1) * fRecordLength);
  return fBinFile->ReadByte() == '*';
}

// Reads the raw bytes of any field type as text. A UTF-16 field starting with two zero bytes is
// empty; other code pages cut the text at the first zero byte. Trim removes the space padding that
// WriteString adds.
std::string TDbfFile::ReadString(std::int32_t fieldNum, std::int64_t recNum) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return {};
  const std::int32_t width = fFields[static_cast<std::size_t>(fieldNum)].Width;
  const auto* bytes = reinterpret_cast<const char*>(FieldBytes(fieldNum, recNum));
  std::string_view raw(bytes, static_cast<std::size_t>(width));
  if (fCodePage == kCodePageUtf16) {
    if (width >= 2 && bytes[0] == 0 && bytes[1] == 0) return {};
  } else {
    raw = raw.substr(0, raw.find('\0'));
  }
  return Trim(Encoder().Decode(raw));
}

std::int64_t TDbfFile::ReadInteger(std::int32_t fieldNum, std::int64_t recNum) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return 0;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  switch (field.FieldType) {
    case gfInteger:
      return LoadLE<std::int32_t>(FieldBytes(fieldNum, recNum));
    case gfSmallInt:
      return LoadLE<std::int16_t>(FieldBytes(fieldNum, recNum));
    case gfInt64:
      return LoadLE<std::int64_t>(FieldBytes(fieldNum, recNum));
    case gfFloat:
      return RoundToInt64(LoadLE<double>(FieldBytes(fieldNum, recNum)));
    // A decimal with decimals is parsed as a floating value and rounded: "12.50" gives 12 and
    // "13.50" gives 14 under the default mode. Without decimals the trimmed text has to be an
    // integer.
    case gfDecimal: {
      const auto* bytes = reinterpret_cast<const char*>(FieldBytes(fieldNum, recNum));
      const std::string text = Trim(std::string_view(bytes, static_cast<std::size_t>(field.Width)));
      if (field.decimals > 0) {
        double value = 0;
        if (!TryParseFloat(text, value)) {
          throw Exception(Format("'%s' is not a valid floating point value", text));
        }
        return RoundToInt64(value);
      }
      std::int64_t value = 0;
      if (!TryParseInt64(text, value))
        throw Exception(Format("'%s' is not a valid integer value", text));
      return value;
    }
    // Character, date, time, date-time and logical fields cannot be read as integers and raise.
    default:
      NotSupported(field, fFilename);
  }
}

double TDbfFile::ReadFloat(std::int32_t fieldNum, std::int64_t recNum) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return 0;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  switch (field.FieldType) {
    case gfInteger:
    case gfSmallInt:
    case gfInt64:
      return static_cast<double>(ReadInteger(fieldNum, recNum));
    case gfFloat:
      return LoadLE<double>(FieldBytes(fieldNum, recNum));
    // Unlike ReadInteger, text that does not parse gives NaN instead of raising.
    case gfDecimal: {
      const auto* bytes = reinterpret_cast<const char*>(FieldBytes(fieldNum, recNum));
      double value = 0;
      return TryParseFloat(std::string_view(bytes, static_cast<std::size_t>(field.Width)), value)
                 ? value
                 : std::numeric_limits<double>::quiet_NaN();
    }
    default:
      NotSupported(field, fFilename);
  }
}

// A dbf logical is true for T, t, Y or y; a native logical is true for any nonzero byte. Numeric
// fields are true when they parse and are nonzero, and field types that ReadFloat does not support
// raise.
bool TDbfFile::ReadBoolean(std::int32_t fieldNum, std::int64_t recNum) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return false;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  if (field.FieldType == gfLogical) {
    const std::uint8_t flag = *FieldBytes(fieldNum, recNum);
    if (fDBFtype != dbf) return flag != 0;
    return flag == 'T' || flag == 't' || flag == 'Y' || flag == 'y';
  }
  const double value = ReadFloat(fieldNum, recNum);
  return !std::isnan(value) && value != 0;
}

// Raises when the value lies outside the field's range. Otherwise it is formatted with the field's
// decimals and right-aligned with spaces: width 5, 2 decimals and 3.14159 give " 3.14". The length
// check also catches widths too narrow for their decimals: with width 2 and 2 decimals, 0.05 lies
// within 0..0.09, but "0.05" needs 4 bytes.
std::string TDbfFile::DecimalText(const Tdbffield& field, double value) const {
  if (!std::isfinite(value) || value < field.Min || value > field.Max) OutOfBounds();
  std::string text = FormatFixed(value, field.decimals);
  if (static_cast<std::int32_t>(text.size()) > field.Width) OutOfBounds();  // rounding overflow
  text.insert(0, static_cast<std::size_t>(field.Width) - text.size(), ' ');
  return text;
}

void TDbfFile::WriteLogical(std::int32_t fieldNum, std::int64_t recNum, bool value) {
  // dbf tables store the letters T and F, native tables a byte of 1 or 0. No range check is made
  // here; the callers validate the field and record.
  const char flag = fDBFtype == dbf ? (value ? 'T' : 'F') : (value ? 1 : 0);
  PutFieldBytes(fieldNum, recNum, &flag, 1);
}

// An invalid field or record is ignored. Values that do not fit a binary integer field raise
// "Value is out of bounds", a float field stores the value as a double, and a logical field is
// true only for positive values, so -1 writes false.
void TDbfFile::WriteInteger(std::int32_t fieldNum, std::int64_t recNum, std::int64_t value) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  switch (field.FieldType) {
    case gfInteger: {
      if (value < INT32_MIN || value > INT32_MAX) OutOfBounds();
      const auto v = static_cast<std::int32_t>(value);
      PutFieldBytes(fieldNum, recNum, &v, 4);
      break;
    }
    case gfSmallInt: {
      if (value < -32768 || value > 32767) OutOfBounds();
      const auto v = static_cast<std::int16_t>(value);
      PutFieldBytes(fieldNum, recNum, &v, 2);
      break;
    }
    case gfDecimal: {
      const std::string text = DecimalText(field, static_cast<double>(value));
      PutFieldBytes(fieldNum, recNum, text.data(), text.size());
      break;
    }
    case gfFloat: {
      const auto v = static_cast<double>(value);
      PutFieldBytes(fieldNum, recNum, &v, 8);
      break;
    }
    case gfLogical:
      WriteLogical(fieldNum, recNum, value > 0);
      break;
    case gfInt64:
      PutFieldBytes(fieldNum, recNum, &value, 8);
      break;
    default:
      NotSupported(field, fFilename);
  }
}

// Integer fields take the value truncated toward zero: -2.7 gives -2. WriteInteger then checks the
// range, so 40000.5 in a small integer field raises.
void TDbfFile::WriteFloat(std::int32_t fieldNum, std::int64_t recNum, double value) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  switch (field.FieldType) {
    case gfInteger:
    case gfSmallInt:
    case gfInt64: {
      if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) OutOfBounds();
      WriteInteger(fieldNum, recNum, static_cast<std::int64_t>(std::trunc(value)));
      break;
    }
    case gfDecimal: {
      const std::string text = DecimalText(field, value);
      PutFieldBytes(fieldNum, recNum, text.data(), text.size());
      break;
    }
    case gfFloat:
      PutFieldBytes(fieldNum, recNum, &value, 8);
      break;
    case gfLogical:
      WriteLogical(fieldNum, recNum, value > 0);
      break;
    default:
      NotSupported(field, fFilename);
  }
}

void TDbfFile::WriteBoolean(std::int32_t fieldNum, std::int64_t recNum, bool value) {
  // Goes through WriteInteger, so character and date fields raise NotSupported rather than being
  // ignored.
  WriteInteger(fieldNum, recNum, value ? 1 : 0);
}

void TDbfFile::WriteString(std::int32_t fieldNum, std::int64_t recNum, const std::string& value) {
  if (!ValidField(fieldNum) || !ValidRecord(recNum)) return;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldNum)];
  // Fields other than character fields are left unchanged without an error.
  if (field.FieldType != gfChar) return;
  const auto width = static_cast<std::size_t>(field.Width);
  // Whole characters that fit, then padding with spaces.
  std::string bytes;
  Encoder().EncodeWithin(value, width, bytes);
  // UTF-16 pads with space and zero byte pairs, and any leftover odd byte is filled by resize with
  // a plain space. Width 5 holding the 2 bytes of one UTF-16 character gets one pair (4 bytes) and
  // then one single space.
  const std::string pad = fCodePage == kCodePageUtf16 ? std::string(" \0", 2) : std::string(" ");
  while (bytes.size() + pad.size() <= width)
    bytes += pad;
  bytes.resize(width, ' ');
  PutFieldBytes(fieldNum, recNum, bytes.data(), bytes.size());
}

// True for integer, small integer, decimal, float and logical fields; 64-bit integer, character
// and date fields give false.
bool TDbfFile::NumericField(std::int32_t fieldNum) const {
  if (!ValidField(fieldNum)) return false;
  switch (fFields[static_cast<std::size_t>(fieldNum)].FieldType) {
    case gfInteger:
    case gfSmallInt:
    case gfDecimal:
    case gfFloat:
    case gfLogical:
      return true;
    default:
      return false;
  }
}

// value is indexed by record number, and element 0 is never written. A vector of 11 elements
// written to a table of 5 records fills records 1 to 5; an empty vector writes nothing.
void TDbfFile::WriteIntegerArray(std::int32_t fieldnum, const TIntegerArray& value) {
  if (!NumericField(fieldnum)) return;
  const auto last =
      std::min<std::int64_t>(static_cast<std::int64_t>(value.size()) - 1, fRecordCount);
  for (std::int64_t i = 1; i <= last; ++i)
    WriteInteger(fieldnum, i, value[static_cast<std::size_t>(i)]);
}

void TDbfFile::WriteCostArray(std::int32_t fieldnum, const std::vector<float>& value) {
  if (!NumericField(fieldnum)) return;
  const auto last =
      std::min<std::int64_t>(static_cast<std::int64_t>(value.size()) - 1, fRecordCount);
  for (std::int64_t i = 1; i <= last; ++i)
    WriteFloat(fieldnum, i, value[static_cast<std::size_t>(i)]);
}

// Bit i goes to record i. A decimal field starts from the formatted zero, made once, and gets its
// units digit replaced: width 6 with 2 decimals turns "  0.00" into "  1.00". For any other field
// type the loop stops at its first record without writing.
void TDbfFile::WriteBitArray(std::int32_t fieldnum, const TBitArray& value) {
  if (!ValidField(fieldnum)) return;
  const Tdbffield& field = fFields[static_cast<std::size_t>(fieldnum)];
  std::string zero;
  if (field.FieldType == gfDecimal) zero = DecimalText(field, 0);
  const std::int64_t last = std::min<std::int64_t>(value.Size() - 1, fRecordCount);
  for (std::int64_t i = 1; i <= last; ++i) {
    const bool bit = value.GetBit(i);
    switch (field.FieldType) {
      case gfInteger:
      case gfSmallInt:
      case gfFloat:
        WriteInteger(fieldnum, i, bit ? 1 : 0);
        break;
      case gfLogical:
        WriteLogical(fieldnum, i, bit);
        break;
      case gfDecimal: {
        // The units digit sits just before the decimal point (or at the end).
        std::string text = zero;
        const auto point = text.find('.');
        text[point == std::string::npos ? text.size() - 1 : point - 1] = bit ? '1' : '0';
        PutFieldBytes(fieldnum, i, text.data(), text.size());
        break;
      }
      default:
        return;
    }
  }
}

// ---- TDbfFiles

TDbfFiles::TDbfFiles(std::uint16_t codePage) : fCodePage(codePage) {}

TDbfFiles::~TDbfFiles() = default;

void TDbfFiles::Add(const std::string& fileName) {
  fFiles.push_back(fileName);
}

void TDbfFiles::Add(const std::vector<std::string>& files) {
  fFiles.insert(fFiles.end(), files.begin(), files.end());
}

// Opens every table read-only and raises at the first one that is not a table or whose field
// count, names or types differ from the first table, compared in that order. The total is capped
// at 2^31 - 1 records because the record numbers of this class are 32-bit.
void TDbfFiles::Open() {
  fDbf.clear();
  std::int64_t records = 0;
  for (const std::string& name : fFiles) {
    auto file = std::make_unique<TDbfFile>(name, fCodePage);
    file->Open(false);
    if (!file->IsOpen()) {
      throw Exception("Table " + name + " is neither a dBASE file nor a native table");
    }
    if (!fDbf.empty()) {
      const TDbfFile& first = *fDbf.front();
      if (file->FieldCount() != first.FieldCount()) {
        throw EDifferentDBFFilesStructure(
            "DBF files structure are different. Fields count of table " + name +
            " is not the same as the first");
      }
      for (std::int32_t i = 0; i < first.FieldCount(); ++i) {
        if (file->FieldInfo(i).Name != first.FieldInfo(i).Name) {
          throw EDifferentDBFFilesStructure("DBF files structure are different. Names in table " +
                                            name + " is not the same as the first");
        }
      }
      for (std::int32_t i = 0; i < first.FieldCount(); ++i) {
        if (file->FieldInfo(i).FieldType != first.FieldInfo(i).FieldType) {
          throw EDifferentDBFFilesStructure(
              "DBF files structure are different. Fields types in table " + name +
              " is not the same as the first");
        }
      }
    }
    records += file->RecordCount();
    if (records > INT32_MAX) throw EOutOfRange("The tables hold more than 2^31 - 1 records");
    fDbf.push_back(std::move(file));
  }
  fRecordCount = static_cast<std::int32_t>(records);
  fFieldCount = fDbf.empty() ? 0 : fDbf.front()->FieldCount();
}

std::int32_t TDbfFiles::FindField(const std::string& fieldname) const {
  // The first table's layout stands for all of them, since Open checked that they match.
  return fDbf.empty() ? -1 : fDbf.front()->FindField(fieldname);
}

Tdbffield TDbfFiles::FieldInfo(std::int32_t fieldNum) const {
  return fDbf.empty() ? Tdbffield{} : fDbf.front()->FieldInfo(fieldNum);
}

// Walks the tables in the order they were added. With tables of 10 and 5 records, record 12 is
// record 2 of the second table. Numbers below 1 or past the last record give null.
TDbfFile* TDbfFiles::Locate(std::int32_t recNum, std::int64_t& local) {
  if (recNum < 1) return nullptr;
  std::int64_t before = 0;
  for (const auto& file : fDbf) {
    if (recNum <= before + file->RecordCount()) {
      local = recNum - before;
      return file.get();
    }
    before += file->RecordCount();
  }
  return nullptr;
}

std::string TDbfFiles::ReadString(std::int32_t fieldNum, std::int32_t recNum) {
  std::int64_t local = 0;
  TDbfFile* file = Locate(recNum, local);
  return file ? file->ReadString(fieldNum, local) : std::string();
}

// A record outside every table gives 0, like the per-table reads do for an invalid record.
std::int64_t TDbfFiles::ReadInteger(std::int32_t fieldNum, std::int32_t recNum) {
  std::int64_t local = 0;
  TDbfFile* file = Locate(recNum, local);
  return file ? file->ReadInteger(fieldNum, local) : 0;
}

double TDbfFiles::ReadFloat(std::int32_t fieldNum, std::int32_t recNum) {
  std::int64_t local = 0;
  TDbfFile* file = Locate(recNum, local);
  return file ? file->ReadFloat(fieldNum, local) : 0;
}

}  // namespace kvnet
