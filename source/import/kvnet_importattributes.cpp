/*
 * Reads one value per link of an existing network and writes it into the network directory as
 * attribute.bin words, limit bytes, a road-name set or the external-id index (index1.bin and
 * index2.bin). The values come from dBASE or delimited text files through TFieldSource, or from an
 * event asked link by link. Each run calls StartRun first, which reads the configuration for the
 * link count and the key. Then ReadColumn or AskEvent collects exactly one value per link, and
 * WriteFile replaces each target file only after its content is complete. A cancelled read returns
 * before anything is written.
 */
#include "import/kvnet_importattributes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_textfile.h"
#include "foundation/kvnet_unicode.h"
#include "gisin/kvnet_charset.h"
#include "gisin/kvnet_csvfiles.h"
#include "gisin/kvnet_dbffiles.h"
#include "import/kvnet_importreaders.h"
#include "store/kvnet_configfile.h"
#include "store/kvnet_encryption.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_roadnamefile.h"

namespace kvnet {

namespace {

// index1.bin holds the ids in link order. index2.bin holds a table of bucket offsets, then the
// link numbers of each bucket sorted by id.
constexpr char kIndex1File[] = "index1.bin";
constexpr char kIndex2File[] = "index2.bin";
// Integer ids go to the bucket given by their low 8 bits; text ids go to the bucket given by
// TExternalID::TextBucket.
constexpr std::int32_t kBucketCount = 256;
// The width and the 64-bit-offset flag (256) share the first word of index1.bin, and widths up to
// this stay below 256.
constexpr std::int32_t kMaxTextIdWidth = 254;
// Used both as the clamp bound for 32-bit integer ids and as the size threshold for 64-bit offsets
// in the text index.
constexpr std::int64_t kInt32IdLimit = 2147483647;

// Thrown inside a file writer when the run is cancelled, so that the temporary file goes away.
struct TCancelledRun {};

// Cast to unsigned char because std::toupper is undefined for negative char values.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// substr clamps, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Includes the dot, e.g. "roads.mid" gives ".MID".
std::string Extension(const std::string& file) {
  return UpperAscii(std::filesystem::path(file).extension().string());
}

// A file written whole through a buffered stream on a temporary file that replaces fileName
// once fill has returned.
void WriteFile(const std::string& fileName, const std::function<void(TKVStream&)>& fill) {
  // The flush has to happen inside the callback: buffered bytes left behind would be missing from
  // the temporary when it replaces the target.
  ReplaceFile(fileName, [&](const std::string& temporary) {
    TKVBufferedStream out(std::make_unique<TKVFileStream>(temporary, fmCreate));
    fill(out);
    out.Flush();
  });
}

// The delimiter of every input file: a .mid is split by the one its .mif declares (when the .mif
// is there), any other file by commas.
std::vector<char> Delimiters(const std::vector<std::string>& files) {
  // Index-aligned with files: TFieldSource and Import1 pair files[i] with delimiters[i].
  std::vector<char> delimiters;
  delimiters.reserve(files.size());
  for (const std::string& file : files) {
    char delimiter = ',';
    if (Extension(file) == ".MID") {
      // Removes the 4 characters of ".mid", which the extension test has just guaranteed are
      // there.
      const std::string mif = CompanionFile(file.substr(0, file.size() - 4), ".mif");
      std::error_code ec;
      if (std::filesystem::is_regular_file(mif, ec)) delimiter = MifDelimiter(mif);
    }
    delimiters.push_back(delimiter);
  }
  return delimiters;
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// The id as stored: cut to width (never between the two halves of a surrogate pair), without
// trailing characters up to ' '.
void CutTextId(std::u16string& id, std::int32_t width) {
  // Precondition width >= 1, because size - 1 would wrap at 0. Example: width 3 and u"ab" followed
  // by a surrogate pair: id[2] is a high surrogate, so the cut is at 2, giving u"ab". The trim
  // also drops control characters, since they are all below ' '.
  auto size = static_cast<std::size_t>(width);
  if (id.size() > size) {
    if (IsHighSurrogate(id[size - 1])) --size;
    id.resize(size);
  }
  while (!id.empty() && id.back() <= u' ')
    id.pop_back();
}

}  // namespace

// ---- the column of the added files, record by record

class TImportAttributes::TFieldSource {
 public:
  // For dBASE a non-empty field name overrides fieldindex, and the result must lie in
  // 0..FieldCount-1. For text files only a negative index is rejected, and a line shorter than the
  // column reads as 0 or empty through CsvValue.
  TFieldSource(const std::vector<std::string>& files, TFileKind kind, std::uint16_t codePageCSV,
               std::uint16_t codePageDbf, std::int32_t fieldindex, const std::string& fieldname)
      : fFiles(files), fCodePageDbf(codePageDbf), fField(fieldindex) {
    if (kind == fkDBF) {
      fDbf = std::make_unique<TDbfFiles>(codePageDbf);
      fDbf->Add(files);
      fDbf->Open();
      if (!fieldname.empty()) {
        fField = fDbf->FindField(fieldname);
        if (fField < 0) throw EFieldNameNotFound(Format("Field %s not found", fieldname));
      }
      if (fField < 0 || fField >= fDbf->FieldCount()) {
        throw EInvalidFieldIndex(
            Format("Field %d not valid - should be 0..%d", fField, fDbf->FieldCount() - 1));
      }
    } else {
      if (fField < 0) {
        throw EInvalidFieldIndex(Format("Field %d not valid - should be 0 or more", fField));
      }
      fCsv = std::make_unique<TCSVFiles>(codePageCSV);
      const std::vector<char> delimiters = Delimiters(files);
      for (std::size_t i = 0; i < files.size(); ++i)
        fCsv->Add(files[i], delimiters[i]);
      fCsv->Open();
    }
  }

  // The number of records when known before reading (dBASE), else -1.
  std::int64_t KnownRecordCount() const { return fDbf ? fDbf->RecordCount() : -1; }

  // Moves to the next record; false after the last one.
  bool Next() {
    // After a successful Next, Record() counts the records read (1 for the first), so it is also
    // the link number the value belongs to.
    if (fDbf) {
      if (fRecord >= fDbf->RecordCount()) return false;
    } else {
      if (fCsv->Eof()) return false;
      // The whole line is split into fValues here, and Integer and Text then pick the column from
      // it.
      fCsv->ReadLine(fValues);
    }
    ++fRecord;
    return true;
  }
  std::int32_t Record() const { return fRecord; }

  // A missing text column gives 0.
  std::int64_t Integer() {
    if (fDbf) return fDbf->ReadInteger(fField, fRecord);
    const std::string* value = CsvValue();
    return value != nullptr ? CSVStrToInt64(*value) : 0;
  }
  double Float() {
    // Text files have no fractional path: a value is read through Integer. ExecuteLimit refuses
    // factors for CSV, so this path only needs integers.
    return fDbf ? fDbf->ReadFloat(fField, fRecord) : static_cast<double>(Integer());
  }
  std::string Text() {
    if (fDbf) return fDbf->ReadString(fField, fRecord);
    const std::string* value = CsvValue();
    return value != nullptr ? *value : std::string();
  }

  // The widest declaration of the field over the dBASE files (tables of one structure may still
  // differ in widths).
  std::int32_t DeclaredWidth() const {
    // Opens each table on its own, because the combined TDbfFiles exposes one declaration; fField
    // is taken to be the same column in every file.
    std::int32_t width = 0;
    for (const std::string& file : fFiles) {
      TDbfFile table(file, fCodePageDbf);
      table.Open(false);
      width = std::max(width, table.FieldInfo(fField).Width);
    }
    return width;
  }

  // dBASE progress counts records, while text progress uses the reader's Size and Position.
  double ProgressMax() const {
    return fDbf ? static_cast<double>(fDbf->RecordCount()) : static_cast<double>(fCsv->Size());
  }
  double ProgressValue() const {
    return fDbf ? static_cast<double>(fRecord) : static_cast<double>(fCsv->Position());
  }

 private:
  const std::string* CsvValue() const {
    return static_cast<std::size_t>(fField) < fValues.size()
               ? &fValues[static_cast<std::size_t>(fField)]
               : nullptr;
  }

  // Refers to the caller's list, which must outlive this object; the callers pass their ffiles
  // member.
  const std::vector<std::string>& fFiles;
  std::uint16_t fCodePageDbf;
  std::int32_t fField;
  std::unique_ptr<TDbfFiles> fDbf;
  std::unique_ptr<TCSVFiles> fCsv;
  std::vector<std::string> fValues;
  std::int32_t fRecord = 0;
};

// ---- settings

TImportAttributes::TImportAttributes() : FCodePageCSV(SystemCodePage()) {}

TImportAttributes::~TImportAttributes() = default;

// Appends; files already added stay, and duplicates are kept.
void TImportAttributes::AddFiles(const std::vector<std::string>& files) {
  ffiles.insert(ffiles.end(), files.begin(), files.end());
}

void TImportAttributes::SetLimitFileIndex(std::int32_t value) {
  if (value < 1 || value > 9) throw EOutOfRange("Limit file index should be 1..9");
  FLimitFileIndex = value;
}

void TImportAttributes::SetRoadNameFileIndex(std::int32_t value) {
  if (value < 1 || value > 99) throw EOutOfRange("Roadname file index should be 1..99");
  FRoadNameFileIndex = value;
}

// ---- common steps

TImportAttributes::TNetworkInfo TImportAttributes::StartRun() {
  // Cancellation from an earlier run is cleared first, so Cancelled() reflects only this run.
  ResetCancelled();
  CheckDirectory();
  TConfig config;
  ReadConfig(fDirectory, config);
  if (config.LinkCount < 0) {
    throw Exception(Format("Network file %s is corrupt: the link count is not valid",
                           fDirectory + kConfigFileName));
  }
  TNetworkInfo info;
  info.linkCount = config.LinkCount;
  // The key is taken only for an encrypted network, and there it must be positive. Otherwise
  // info.key keeps TNetworkInfo's default.
  if (config.Encrypted) {
    if (fEncryptionKey == 0) throw EEncryptedData("Network is encrypted, supply a key");
    if (fEncryptionKey < 0) {
      throw EInvalidParameter(Format("Encryption key must not be negative: %d", fEncryptionKey));
    }
    info.key = fEncryptionKey;
  }
  return info;
}

void TImportAttributes::CheckFilesAdded() const {
  if (ffiles.empty()) throw EFileMissing("Cannot find input file to import.");
}

// Compared as int64, so a record count above the int32 range still reports a mismatch.
void TImportAttributes::CheckRecordCount(std::int64_t records, std::int32_t linkCount) const {
  if (records != linkCount) {
    throw Exception(Format("The input holds %d records but the network in %s has %d links", records,
                           fDirectory, linkCount));
  }
}

// Asks links 1, 2, … until the event sets lastlink. Going past linkCount raises at once, and
// stopping early fails CheckRecordCount. Example: with 3 links and lastlink set at link 2, two
// values are collected and the count check raises.
template <class T, class Event>
std::vector<T> TImportAttributes::AskEvent(const Event& event, std::int32_t linkCount) {
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(linkCount));
  bool lastlink = false;
  for (std::int32_t link = 1; !lastlink; ++link) {
    if (link > linkCount) {
      throw Exception(Format("The event gives more links than the network in %s has (%d)",
                             fDirectory, linkCount));
    }
    T value{};
    event(*this, link, value, lastlink);
    values.push_back(std::move(value));
  }
  CheckRecordCount(static_cast<std::int64_t>(values.size()), linkCount);
  return values;
}

// The values are copied and enciphered in place, so the caller's vector is left unchanged; then
// each word is written as one UInt16.
void TImportAttributes::WriteAttributeFile(const std::vector<std::uint16_t>& values,
                                           std::int64_t key) const {
  std::vector<std::uint16_t> words = values;
  T32Encryption cipher(key);
  cipher.Apply(std::span<std::uint16_t>(words));
  WriteFile(fDirectory + "attribute.bin", [&](TKVStream& out) {
    for (const std::uint16_t word : words)
      out.WriteUInt16(word);
  });
}

void TImportAttributes::WriteLimitFile(const std::vector<std::uint8_t>& values,
                                       std::int64_t key) const {
  std::vector<std::uint8_t> bytes = values;
  T32Encryption cipher(key);
  cipher.Apply(std::span<std::uint8_t>(bytes));
  // The file name uses FLimitFileIndex, which SetLimitFileIndex keeps within 1..9.
  WriteFile(fDirectory + Format("limit%d.bin", FLimitFileIndex), [&](TKVStream& out) {
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  });
}

// ---- attribute words and limits

template <class T, class ValueOf>
bool TImportAttributes::ReadColumn(TFieldSource& source, std::int32_t linkCount, int progressStop,
                                   std::vector<T>& values, ValueOf valueOf) {
  // dBASE counts are known up front, so a mismatch raises before any reading; text files are only
  // checked after the last line.
  if (source.KnownRecordCount() >= 0) CheckRecordCount(source.KnownRecordCount(), linkCount);
  SetProgressStart(0);
  SetProgressStop(progressStop);
  SetProgressMaxValue(source.ProgressMax());
  values.clear();
  values.reserve(static_cast<std::size_t>(linkCount));
  while (source.Next()) {
    // valueOf runs even for records past linkCount, so a bad value there still raises. Such
    // records are counted but not stored, so the final check reports the real record count.
    T value = valueOf();
    if (source.Record() <= linkCount) values.push_back(std::move(value));
    ProgressExecute(source.ProgressValue());
    // Stops without writing; the caller returns and leaves the existing file untouched.
    if (Cancelled()) {
      ProgressExecuteZero();
      return false;
    }
  }
  CheckRecordCount(source.Record(), linkCount);
  return true;
}

void TImportAttributes::ExecuteAttribute(std::int32_t fieldindex, const std::string& fieldname,
                                         TFileKind fk) {
  const TNetworkInfo info = StartRun();
  CheckFilesAdded();
  TFieldSource source(ffiles, fk, FCodePageCSV, FCodePageDbf, fieldindex, fieldname);
  std::vector<std::uint16_t> values;
  // Values must fit one unsigned 16-bit word, 0..65535.
  const bool complete = ReadColumn(source, info.linkCount, 100, values, [&] {
    const std::int64_t value = source.Integer();
    if (value < 0 || value > 65535) throw EOutOfRange("Attribute value out of range");
    return static_cast<std::uint16_t>(value);
  });
  if (!complete) return;
  WriteAttributeFile(values, info.key);
  ProgressExecuteZero();
}

void TImportAttributes::ExecuteLimit(std::int32_t fieldindex, const std::string& fieldname,
                                     TFileKind fk, double Lconstant, double Lfactor) {
  // Non-neutral limits are trunc((value - Lconstant) * Lfactor); e.g. value 30, constant 10,
  // factor 0.5 gives 10. Neutral settings read the field as an integer.
  const bool neutral = Lfactor == 1 && Lconstant == 0;
  if (!neutral && fk == fkCSV) {
    throw Exception("Factor or constant can not be applied to CSV format");
  }
  const TNetworkInfo info = StartRun();
  CheckFilesAdded();
  TFieldSource source(ffiles, fk, FCodePageCSV, FCodePageDbf, fieldindex, fieldname);
  std::vector<std::uint8_t> values;
  const bool complete = ReadColumn(source, info.linkCount, 100, values, [&] {
    const double value = neutral ? static_cast<double>(source.Integer())
                                 : std::trunc((source.Float() - Lconstant) * Lfactor);
    // NaN (a blank number) fails both tests.
    if (!(value >= 0 && value <= 255)) throw EOutOfRange("Limit value out of range");
    return static_cast<std::uint8_t>(value);
  });
  if (!complete) return;
  WriteLimitFile(values, info.key);
  ProgressExecuteZero();
}

void TImportAttributes::ExecuteAttributeEvent() {
  // With no handler the call returns before StartRun, so not even the directory is checked.
  if (!OnReadAttribute) return;
  const TNetworkInfo info = StartRun();
  WriteAttributeFile(AskEvent<std::uint16_t>(OnReadAttribute, info.linkCount), info.key);
}

void TImportAttributes::ExecuteLimitEvent() {
  if (!OnReadLimit) return;
  const TNetworkInfo info = StartRun();
  WriteLimitFile(AskEvent<std::uint8_t>(OnReadLimit, info.linkCount), info.key);
}

// ---- road names

std::int32_t TImportAttributes::MidColumn(const std::string& midFile, std::int32_t fieldindex,
                                          const std::string& fieldname) {
  // Also sets FCodePageCSV from the .mif CHARSET as a side effect, which changes how every later
  // text file of this object is read.
  const std::string base = midFile.substr(0, midFile.size() - 4);
  const std::string mifFile = CompanionFile(base, ".mif");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(mifFile, ec)) {
    throw Exception("Corresponding MIF file is missing for MID file " + midFile);
  }

  // The keywords are ASCII: the header is read in 1252 to find the character set, then (for a
  // column name) once more in that character set.
  {
    // The first pass stops at COLUMNS. A quoted name is taken between its quotes, otherwise the
    // rest after "CHARSET" is used, uppercased either way.
    TTextFileReader mif(mifFile, 1252);
    while (!mif.Eof()) {
      const std::string line = UpperAscii(Trim(mif.ReadLine()));
      if (StartsWith(line, "COLUMNS")) break;
      if (StartsWith(line, "CHARSET")) {
        const auto open = line.find('"');
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        const std::string name = open == std::string::npos
                                     ? Trim(std::string_view(line).substr(7))
                                     : line.substr(open + 1, close - open - 1);
        FCodePageCSV = CharSetList().Charset2CodePage(name);
      }
    }
  }
  // Without a field name the index is returned as given, but the charset has still been applied.
  if (fieldname.empty()) return fieldindex;

  const std::string wanted = UpperAscii(Trim(fieldname));
  TTextFileReader mif(mifFile, FCodePageCSV);
  // The second pass, in the found code page, looks for "Columns n" before DATA.
  while (!mif.Eof()) {
    const std::string line = UpperAscii(Trim(mif.ReadLine()));
    if (StartsWith(line, "DATA")) break;
    if (!StartsWith(line, "COLUMNS")) continue;
    // "Columns n", then one line per column with the column's name as its first word (a name
    // may be any word, keywords included).
    std::int64_t columns = 0;
    if (!TryParseInt64(std::string_view(line).substr(7), columns)) break;
    for (std::int32_t column = 0; column < columns && !mif.Eof(); ++column) {
      const std::string declaration = UpperAscii(Trim(mif.ReadLine()));
      // The first word is compared case-insensitively, giving a 0-based column. Example: "Columns
      // 3" followed by "Name Char(30)" matches wanted "NAME" at column 0.
      if (declaration.substr(0, declaration.find_first_of(" \t")) == wanted) return column;
    }
    break;
  }
  throw Exception("Field " + fieldname + " not found in " + mifFile);
}

void TImportAttributes::ExecuteRoadname(std::int32_t fieldindex, const std::string& fieldname,
                                        TFileKind fk) {
  const TNetworkInfo info = StartRun();
  CheckFilesAdded();
  std::int32_t column = fieldindex;
  std::int64_t records = 0;
  // Records are counted before any file is written: dBASE from its header, text files by reading
  // every line.
  if (fk == fkDBF) {
    TDbfFiles tables(FCodePageDbf);
    tables.Add(ffiles);
    tables.Open();
    records = tables.RecordCount();
  } else {
    // The column is resolved from the first file's .mif only and then applied to every file.
    if (Extension(ffiles.front()) == ".MID")
      column = MidColumn(ffiles.front(), fieldindex, fieldname);
    TCSVFiles lines(FCodePageCSV);
    lines.Add(ffiles);
    lines.Open();
    while (!lines.Eof()) {
      lines.ReadLine();
      ++records;
    }
  }
  CheckRecordCount(records, info.linkCount);

  TRoadNameFile names;
  // Forwards the set's progress to this object's handler, so a cancel from the caller reaches the
  // import.
  names.OnProgress = [this](TProgress&, int progress, bool& cancel) {
    if (OnProgress) OnProgress(*this, progress, cancel);
  };
  if (fk == fkDBF) {
    // dBASE passes the index and the name on unresolved; the text path passes the column resolved
    // above.
    names.Import2(ffiles, fDirectory, FCodePageDbf, FRoadNameFileIndex, fieldindex, fieldname);
  } else {
    names.Import1(ffiles, fDirectory, FCodePageCSV, FRoadNameFileIndex, column, Delimiters(ffiles));
  }
  // The result of the run is taken from the set, because ProgressExecute here never ran.
  FCancelled = names.Cancelled();
  ProgressExecuteZero();
}

// The event is asked twice. The first pass collects the distinct names into the tree and numbers
// them; the second pass writes each link's name number. Both passes must give the same names and
// the same link count.
void TImportAttributes::ExecuteRoadnameEvent() {
  if (!OnReadRoadName) return;
  const TNetworkInfo info = StartRun();
  // A name as the set stores it: trimmed, and one space for no name.
  const auto ask = [&](std::int32_t link, bool& lastlink) {
    std::string name;
    OnReadRoadName(*this, link, name, lastlink);
    std::u16string text = Utf8ToUtf16(Trim(name));
    if (text.empty()) text.push_back(u' ');
    return text;
  };
  const auto tooMany = [&] {
    return Exception(Format("The event gives more links than the network in %s has (%d)",
                            fDirectory, info.linkCount));
  };

  TStringTree tree;
  std::int32_t links = 0;
  for (bool lastlink = false; !lastlink;) {
    // Checked before asking, so an event still not done after linkCount links raises instead of
    // adding one more.
    if (links == info.linkCount) throw tooMany();
    tree.Add(ask(++links, lastlink));
  }
  CheckRecordCount(links, info.linkCount);
  tree.CreateID();

  // The number file is written inside the name file's callback, so the name file is replaced only
  // after the number file has been written.
  WriteFile(fDirectory + RoadNameFileName(FRoadNameFileIndex), [&](TKVStream& nameFile) {
    tree.Write(nameFile);
    WriteFile(fDirectory + RoadNumberFileName(FRoadNameFileIndex), [&](TKVStream& numberFile) {
      std::int32_t link = 0;
      for (bool lastlink = false; !lastlink;) {
        if (link == info.linkCount) throw tooMany();
        const std::u16string name = ask(++link, lastlink);
        // A name absent from the tree means the second pass differs from the first, and its id
        // would be undefined.
        if (tree.IndexOf(name) < 0) {
          throw Exception(
              Format("The event gives link %d a name it did not give the first time", link));
        }
        tree.WriteKeyID(numberFile, name);
      }
      if (link != links) {
        throw Exception(
            Format("The event gives %d links the second time, %d the first time", link, links));
      }
    });
  });
}

// ---- external ids

void TImportAttributes::RaiseDuplicates() const {
  throw Exception("External ID has duplicate values");
}

// Sorts each bucket's link numbers by id; equal ids then sit side by side. Since a bucket is a
// function of the id, every duplicate in the whole set is found within one bucket.
template <class IdOf>
void TImportAttributes::SortBuckets(std::vector<std::vector<std::int32_t>>& buckets,
                                    const IdOf& id) const {
  for (auto& bucket : buckets) {
    std::sort(bucket.begin(), bucket.end(),
              [&](std::int32_t a, std::int32_t b) { return id(a) < id(b); });
    for (std::size_t k = 1; k < bucket.size(); ++k) {
      if (id(bucket[k - 1]) == id(bucket[k])) RaiseDuplicates();
    }
  }
}

// Layout: the bucket count, then 256 offsets from the file start (4 or 8 bytes each), then the
// link numbers bucket by bucket. Example with 32-bit offsets: bucket 0 starts at 4 + 256*4 = 1028,
// and if it holds 3 links, bucket 1 starts at 1040.
void TImportAttributes::WriteIndex2(const std::vector<std::vector<std::int32_t>>& buckets,
                                    bool offsets64, int from) {
  SetProgressStart(from);
  SetProgressStop(100);
  SetProgressMaxValue(kBucketCount);
  WriteFile(fDirectory + kIndex2File, [&](TKVStream& out) {
    out.WriteInt32(kBucketCount);
    std::int64_t offset = 4 + std::int64_t{kBucketCount} * (offsets64 ? 8 : 4);
    for (const auto& bucket : buckets) {
      if (offsets64) {
        out.WriteInt64(offset);
      } else {
        out.WriteInt32(static_cast<std::int32_t>(offset));
      }
      offset += 4 * static_cast<std::int64_t>(bucket.size());
    }
    for (std::int32_t b = 0; b < kBucketCount; ++b) {
      for (const std::int32_t link : buckets[static_cast<std::size_t>(b)])
        out.WriteInt32(link);
      ProgressExecute(b + 1);
      // Raised from inside the callback so the file is never completed; the callers catch it.
      if (Cancelled()) throw TCancelledRun{};
    }
  });
}

void TImportAttributes::WriteIntegerIndex(const std::vector<std::int64_t>& ids, bool useint64,
                                          int from) {
  std::vector<std::vector<std::int32_t>> buckets(kBucketCount);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Takes the low byte of the two's-complement value: id 300 goes to bucket 44, id -1 to bucket
    // 255. Link numbers are 1-based.
    const auto bucket = static_cast<std::size_t>(static_cast<std::uint64_t>(ids[k]) & 255U);
    buckets[bucket].push_back(static_cast<std::int32_t>(k) + 1);
  }
  SortBuckets(buckets, [&](std::int32_t link) { return ids[static_cast<std::size_t>(link) - 1]; });
  try {
    WriteFile(fDirectory + kIndex1File, [&](TKVStream& out) {
      // The header word -1 marks 64-bit ids and 0 marks 32-bit ids.
      out.WriteInt32(useint64 ? -1 : 0);
      for (const std::int64_t value : ids) {
        if (useint64) {
          out.WriteInt64(value);
        } else {
          out.WriteInt32(static_cast<std::int32_t>(value));
        }
      }
      // index2.bin is written inside index1.bin's callback, so a cancel there unwinds both writers
      // and index1.bin is never replaced without its index2.bin.
      WriteIndex2(buckets, false, from);
    });
  } catch (const TCancelledRun&) {
  }
  ProgressExecuteZero();
}

void TImportAttributes::WriteTextIndex(const std::vector<std::u16string>& ids, std::int32_t width,
                                       int from) {
  const auto count = static_cast<std::int64_t>(ids.size());
  // Chosen from the text volume. Example: width 254 and 5,000,000 ids gives 2,540,000,004 bytes,
  // above the limit, so 64-bit offsets are used.
  const bool offsets64 = 2 * std::int64_t{width} * count + 4 > kInt32IdLimit;
  std::vector<std::vector<std::int32_t>> buckets(kBucketCount);
  std::vector<std::u16string> padded(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    buckets[TExternalID::TextBucket(ids[k])].push_back(static_cast<std::int32_t>(k) + 1);
    padded[k] = ids[k];
    // Ids are already cut to width, so this only pads with spaces, giving every id exactly width
    // code units.
    padded[k].resize(static_cast<std::size_t>(width), u' ');
  }
  // Buckets are searched by comparing padded ids code unit by code unit.
  SortBuckets(buckets, [&](std::int32_t link) -> const std::u16string& {
    return padded[static_cast<std::size_t>(link) - 1];
  });
  try {
    WriteFile(fDirectory + kIndex1File, [&](TKVStream& out) {
      // Example: width 20 with 64-bit offsets writes 276.
      out.WriteInt32(width + (offsets64 ? 256 : 0));
      std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(width));
      for (const std::u16string& text : padded) {
        for (std::size_t c = 0; c < text.size(); ++c) {
          // Each code unit is stored as UTF-16 little-endian, low byte first. Each padded id fills
          // the whole buffer, so no bytes of the previous id remain.
          bytes[2 * c] = static_cast<std::uint8_t>(text[c] & 0xFF);
          bytes[2 * c + 1] = static_cast<std::uint8_t>(text[c] >> 8);
        }
        out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      }
      WriteIndex2(buckets, offsets64, from);
    });
  } catch (const TCancelledRun&) {
  }
  ProgressExecuteZero();
}

void TImportAttributes::ExecuteExternalIDint(std::int32_t fieldindex, const std::string& fieldname,
                                             TFileKind fk, bool useint64) {
  const TNetworkInfo info = StartRun();
  CheckFilesAdded();
  TFieldSource source(ffiles, fk, FCodePageCSV, FCodePageDbf, fieldindex, fieldname);
  std::vector<std::int64_t> ids;
  // Reading takes progress 0..80, and writing the index takes 80..100.
  const bool complete = ReadColumn(source, info.linkCount, 80, ids, [&] {
    const std::int64_t value = source.Integer();
    // In 32-bit mode out-of-range ids are clamped. For example, 3,000,000,000 and 4,000,000,000
    // both become 2147483647 and then fail as duplicates.
    return useint64 ? value : std::clamp(value, -kInt32IdLimit, kInt32IdLimit);
  });
  if (complete) WriteIntegerIndex(ids, useint64, 80);
}

void TImportAttributes::ExecuteExternalIDintEvent(bool useint64) {
  if (!OnReadExternalIDInt) return;
  const TNetworkInfo info = StartRun();
  std::vector<std::int64_t> ids = AskEvent<std::int64_t>(OnReadExternalIDInt, info.linkCount);
  if (!useint64) {
    for (std::int64_t& value : ids)
      value = std::clamp(value, -kInt32IdLimit, kInt32IdLimit);
  }
  WriteIntegerIndex(ids, useint64, 0);
}

void TImportAttributes::ExecuteExternalIDstring(std::int32_t fieldindex,
                                                const std::string& fieldname, TFileKind fk) {
  const TNetworkInfo info = StartRun();
  CheckFilesAdded();
  TFieldSource source(ffiles, fk, FCodePageCSV, FCodePageDbf, fieldindex, fieldname);
  std::vector<std::u16string> ids;
  std::size_t longest = 0;
  const bool complete = ReadColumn(source, info.linkCount, 80, ids, [&] {
    // Ids are trimmed before conversion, so the longest length and the later cut work on UTF-16
    // code units.
    std::u16string id = Utf8ToUtf16(Trim(source.Text()));
    longest = std::max(longest, id.size());
    return id;
  });
  if (!complete) return;
  // dBASE uses the widest declared field width, text files the longest trimmed id; the result is
  // never below 1.
  const std::int64_t width = std::max<std::int64_t>(
      1, fk == fkDBF ? source.DeclaredWidth() : static_cast<std::int64_t>(longest));
  if (width > kMaxTextIdWidth) {
    throw EOutOfRange(Format("External IDs of %d characters are wider than the index allows (%d)",
                             width, kMaxTextIdWidth));
  }
  // Trims every id, and cuts any id longer than width, before padding.
  for (std::u16string& id : ids)
    CutTextId(id, static_cast<std::int32_t>(width));
  WriteTextIndex(ids, static_cast<std::int32_t>(width), 80);
}

void TImportAttributes::ExecuteExternalIDStringEvent(std::int32_t width) {
  if (!OnReadExternalIDString) return;
  // The width is validated before StartRun, so a bad width raises before the directory is read.
  if (width < 1 || width > kMaxTextIdWidth) {
    throw EOutOfRange(Format("External ID width should be 1..%d, not %d", kMaxTextIdWidth, width));
  }
  const TNetworkInfo info = StartRun();
  const std::vector<std::string> texts =
      AskEvent<std::string>(OnReadExternalIDString, info.linkCount);
  std::vector<std::u16string> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    ids.push_back(Utf8ToUtf16(Trim(text)));
    CutTextId(ids.back(), width);
  }
  // The event path has no reading phase, so index writing reports progress 0..100.
  WriteTextIndex(ids, width, 0);
}

}  // namespace kvnet
