/*
 * Reads a chain of comma-separated text files as one stream of lines and converts its values to
 * integers and text. TCSVFiles keeps the added files with one delimiter each. Open measures the
 * total size for progress and opens the first file that has lines; Advance then crosses file ends
 * lazily whenever Eof or ReadLine is called. Each line is split by SplitCSVLine with the delimiter
 * of the file it came from, and every Read consumes one line for one value. Until Open runs, fEof
 * is true and nothing is read.
 */
#include "gisin/kvnet_csvfiles.h"

#include <algorithm>
#include <limits>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_textfile.h"

namespace kvnet {

namespace {

// Every byte code up to 32 counts as a blank, control characters included; the cast keeps bytes
// above 127, such as UTF-8 bytes, from counting as blanks.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses text (blanks around it allowed) as an integer within min..max; false when it is not
// one or does not fit.
bool ParseInteger(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& value) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  int base = 10;
  if (begin < end && text[begin] == '$') {
    base = 16;
    ++begin;
  }
  // A sign or '$' with no digits fails, as does blank text. "-$1F" gives -31 and "+7" gives 7.
  if (begin == end) return false;
  // The magnitude may reach |min| for a negative value.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    const auto d = static_cast<std::uint64_t>(digit);
    // Checks magnitude x base + d <= limit without overflow. With limit 2147483647 and magnitude
    // 214748364, the digit 8 gives (2147483639) / 10 = 214748363, which is less than the
    // magnitude, so it is rejected; the digit 7 gives 214748364 and is accepted, giving
    // 2147483647.
    if (magnitude > (limit - d) / static_cast<std::uint64_t>(base)) return false;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
  }
  if (negative) {
    // Negates through magnitude - 1 so that a magnitude of 2^63 becomes INT64_MIN without
    // overflow; "-0" gives 0.
    value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    return value >= min;
  }
  value = static_cast<std::int64_t>(magnitude);
  return value <= max;
}

[[noreturn]] void RaiseNotInteger(std::string_view text) {
  throw Exception(Format("'%s' is not a valid integer value", text));
}

std::int32_t StrToInt32(std::string_view text) {
  std::int64_t value = 0;
  if (!ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), value)) {
    RaiseNotInteger(text);
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int64_t CSVStrToInt64(std::string_view text) {
  std::int64_t value = 0;
  if (!ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), value)) {
    RaiseNotInteger(text);
  }
  return value;
}

// Example: a,"b""c" x, gives three values. "a" first; then b"c from the quoted part, with "x"
// appended from the text up to the comma; then an empty value after the final comma.
void SplitCSVLine(std::string_view line, std::vector<std::string>& values, char delimiter) {
  values.clear();
  const std::size_t n = line.size();
  // Blanks around values are skipped, except a blank delimiter such as the tab.
  const auto skippable = [delimiter](char c) { return c != delimiter && IsBlank(c); };
  std::size_t i = 0;
  while (i < n && skippable(line[i]))
    ++i;
  // A line of only blanks gives no values, the same as an empty line.
  if (i == n) return;
  for (;;) {
    std::string value;
    if (line[i] == '"') {
      ++i;
      // A quote that is never closed takes the rest of the line.
      while (i < n) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += line[i++];
      }
      // Anything between the closing quote and the next delimiter still belongs to this value,
      // so that stray text never shifts the values after it.
      const std::size_t start = i;
      while (i < n && line[i] != delimiter)
        ++i;
      value += Trim(line.substr(start, i - start));
    } else {
      const std::size_t start = i;
      while (i < n && line[i] != delimiter)
        ++i;
      value = Trim(line.substr(start, i - start));
    }
    values.push_back(std::move(value));
    if (i >= n) break;
    ++i;  // the delimiter; one at the end still starts one (empty) value
    while (i < n && skippable(line[i]))
      ++i;
    if (i == n) {
      values.emplace_back();
      break;
    }
  }
}

// A code page of 0 is resolved once, here, so CodePage always reports a real code page.
TCSVFiles::TCSVFiles(std::uint16_t codePage)
    : FCodePage(codePage == 0 ? SystemCodePage() : codePage) {}

TCSVFiles::~TCSVFiles() = default;

bool ParseMifDelimiter(std::string_view text, char& delimiter) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') return false;
  delimiter = text[0];
  return true;
}

// Only lines before the Columns or Data keyword are searched. Keywords are compared in upper case,
// so "delimiter" matches too. Delimiter ";" gives ';'.
char MifDelimiter(const std::string& mifFile) {
  // The header keywords are ASCII; the Delimiter line comes before the column list.
  TTextFileReader mif(mifFile, 1252);
  while (!mif.Eof()) {
    const std::string line = Trim(mif.ReadLine());
    // A line without a blank has find_first_of return npos, which min clamps to the line length; a
    // bare "Delimiter" then leaves an empty rest, and that raises.
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    std::string keyword = line.substr(0, end);
    for (char& c : keyword)
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (keyword == "COLUMNS" || keyword == "DATA") break;
    if (keyword != "DELIMITER") continue;
    const std::string rest = Trim(std::string_view(line).substr(end));
    char delimiter = ',';
    if (!ParseMifDelimiter(rest, delimiter)) {
      throw Exception(Format("MIF file %s: the delimiter %s is not one character", mifFile, rest));
    }
    return delimiter;
  }
  return ',';
}

void TCSVFiles::Add(const std::string& filename, char delimiter) {
  fFiles.push_back(filename);
  fDelimiters.push_back(delimiter);
}

void TCSVFiles::Add(const std::vector<std::string>& files) {
  for (const std::string& file : files)
    Add(file);
}

// Opens each file once just to measure it, then resets the reading state, so Open can also start
// the chain again from its first file.
void TCSVFiles::Open() {
  fFile.reset();
  std::int64_t total = 0;
  for (const std::string& name : fFiles)
    total += TTextFileReader(name, FCodePage).Size();
  fTotalSize = total;
  fFilesPosition = 0;
  fFileIndex = -1;
  fEof = false;
  Advance();
}

void TCSVFiles::Advance() {
  // Keeps going past files that are at their end as soon as they are opened, adding their sizes to
  // the position, so empty files take no lines.
  while (!fEof && (!fFile || fFile->Eof())) {
    if (fFile) {
      fFilesPosition += fFile->Size();
      fFile.reset();
    }
    if (fFileIndex + 1 >= static_cast<std::int32_t>(fFiles.size())) {
      fFileIndex = static_cast<std::int32_t>(fFiles.size());
      fEof = true;
      break;
    }
    ++fFileIndex;
    fFile =
        std::make_unique<TTextFileReader>(fFiles[static_cast<std::size_t>(fFileIndex)], FCodePage);
  }
}

bool TCSVFiles::Eof() {
  Advance();
  return fEof;
}

std::int64_t TCSVFiles::Position() const {
  if (!fFile) return fFilesPosition;
  // The reader counts characters, which may run ahead of the bytes of a file with LF line ends.
  return fFilesPosition + std::min(fFile->Position(), fFile->Size());
}

std::string TCSVFiles::ReadLine() {
  Advance();
  if (fEof) return {};
  return fFile->ReadLine();
}

void TCSVFiles::ReadLine(std::vector<std::string>& sl) {
  const std::string line = ReadLine();
  // After the last file (an empty line) the index is past the delimiters.
  const std::size_t file = static_cast<std::size_t>(std::max(fFileIndex, 0));
  SplitCSVLine(line, sl, file < fDelimiters.size() ? fDelimiters[file] : ',');
}

bool TCSVFiles::ReadField(std::int32_t fieldindex, std::string& value) {
  ReadLine(fValues);
  if (fieldindex < 0 || fieldindex >= static_cast<std::int32_t>(fValues.size())) return false;
  value = std::move(fValues[static_cast<std::size_t>(fieldindex)]);
  return true;
}

void TCSVFiles::Read(std::int32_t fieldindex, std::uint16_t& value) {
  std::string text;
  value = 0;
  if (!ReadField(fieldindex, text)) return;
  // Converted as a 32-bit integer first: "70000" raises EOutOfRange and "$FFFF" gives 65535, while
  // "$FFFFFFFF" does not fit 32 bits and raises the not-an-integer Exception.
  const std::int32_t v = StrToInt32(text);
  if (v < 0 || v > 0xFFFF) {
    throw EOutOfRange(Format("Value %d is out of range for a word (0..65535)", v));
  }
  value = static_cast<std::uint16_t>(v);
}

void TCSVFiles::Read(std::int32_t fieldindex, std::uint8_t& value) {
  std::string text;
  value = 0;
  if (!ReadField(fieldindex, text)) return;
  const std::int32_t v = StrToInt32(text);
  if (v < 0 || v > 0xFF) {
    throw EOutOfRange(Format("Value %d is out of range for a byte (0..255)", v));
  }
  value = static_cast<std::uint8_t>(v);
}

void TCSVFiles::Read(std::int32_t fieldindex, std::string& value) {
  value.clear();
  ReadField(fieldindex, value);
}

void TCSVFiles::Read(std::int32_t fieldindex, std::int64_t& value) {
  std::string text;
  value = 0;
  if (!ReadField(fieldindex, text)) return;
  value = CSVStrToInt64(text);
}

// Unlike Read, a field index outside the line raises instead of giving 0, and so does a read after
// the last line, which splits into no values.
void TCSVFiles::Read_Z(std::int32_t fieldindex1, std::int32_t fieldindex2, std::int32_t& z1,
                       std::int32_t& z2) {
  ReadLine(fValues);
  const auto count = static_cast<std::int32_t>(fValues.size());
  if (fieldindex1 < 0 || fieldindex1 >= count || fieldindex2 < 0 || fieldindex2 >= count) {
    throw Exception(Format(
        "Invalid fields for Z-levels defined: fields %d and %d (from 0) of a line of %d values",
        fieldindex1, fieldindex2, count));
  }
  const std::int32_t v1 = StrToInt32(fValues[static_cast<std::size_t>(fieldindex1)]);
  const std::int32_t v2 = StrToInt32(fValues[static_cast<std::size_t>(fieldindex2)]);
  if (v1 < -9 || v1 > 9 || v2 < -9 || v2 > 9) {
    throw EOutOfRange("Z-levels of out range (-9..9)");
  }
  z1 = v1;
  z2 = v2;
}

}  // namespace kvnet
