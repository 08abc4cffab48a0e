// The MapInfo interchange (.mif) reader of the import.
//
// A line starts an object when its first word is an object keyword; every other line (styles,
// coordinates of objects that are passed over) is skipped. Pline and Line objects are read
// strictly: a vertex count or a coordinate line that is not what the object announces raises an
// exception naming the file and the line, so a damaged file never turns into wrong links.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_textfile.h"
#include "gisin/kvnet_charset.h"
#include "gisin/kvnet_csvfiles.h"
#include "import/kvnet_importreaders.h"

namespace kvnet {

namespace {

// The coordinate system of a MIF file without a CoordSys line: longitude and latitude.
constexpr const char* kDefaultCoordSys = "CoordSys Earth Projection 1, 0";
// Code page for reading the .mif text itself in TMifLines, and the fallback for the .mid table
// when the header names no charset or one the charset list does not know.
constexpr std::uint16_t kDefaultCodePage = 1252;

// Changes only a to z, so bytes of other code pages pass through unchanged; keywords are matched
// in upper case, e.g. "pline" becomes "PLINE".
std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Lowers only A to Z; CoordSysUnit needs it because the header keeps the CoordSys line upper case,
// so "KM" has to become "km" to match its table.
std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// The text between a leading and a trailing double quote; the text itself when not quoted.
std::string Unquote(const std::string& text) {
  // Both ends must be quotes and there must be at least two characters: "\"abc\"" gives "abc",
  // while a lone "\"" comes back unchanged.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Cuts off the extension as std::filesystem sees it: "roads.mif" gives "roads", and a name with no
// extension comes back whole, ready for CompanionFile to add ".mid".
std::string BaseName(const std::string& file) {
  const std::string ext = std::filesystem::path(file).extension().string();
  return file.substr(0, file.size() - ext.size());
}

// NotAnObject marks style, column and coordinate lines that the main loop skips. Other groups the
// object kinds that are not lines; each one becomes an ecNotPolyLine error.
enum class TMifKind : std::uint8_t { NotAnObject, Pline, Line, None, Collection, Other };

// Expects an upper-cased keyword. Collection is returned as its own kind because ReadMIF rejects
// it with an exception instead of recording an import error.
TMifKind ObjectKind(const std::string& keyword) {
  if (keyword == "PLINE") return TMifKind::Pline;
  if (keyword == "LINE") return TMifKind::Line;
  if (keyword == "NONE") return TMifKind::None;
  if (keyword == "COLLECTION") return TMifKind::Collection;
  static constexpr const char* kOthers[] = {"POINT", "REGION",    "ARC",     "TEXT",
                                            "RECT",  "ROUNDRECT", "ELLIPSE", "MULTIPOINT"};
  for (const char* other : kOthers) {
    if (keyword == other) return TMifKind::Other;
  }
  return TMifKind::NotAnObject;
}

// The unit named by the first quoted text of a CoordSys clause; degrees when it names none.
TCoordinateUnit CoordSysUnit(const std::string& coordSys) {
  // Only the first quoted text counts: a clause containing "KM" gives cuKm, and a clause with no
  // quote at all, such as the default one, gives cuDeg.
  const std::size_t open = coordSys.find('"');
  if (open == std::string::npos) return cuDeg;
  const std::size_t close = coordSys.find('"', open + 1);
  if (close == std::string::npos) return cuDeg;
  const std::string name =
      LowerAscii(std::string_view(coordSys).substr(open + 1, close - open - 1));
  struct TUnitName {
    const char* name;
    TCoordinateUnit unit;
  };
  static constexpr TUnitName kNames[] = {
      {"mm", cuMm},   {"cm", cuCm},     {"m", cuM},
      {"km", cuKm},   {"mi", cuMiles},  {"in", cuInch},
      {"ft", cuFt},   {"yd", cuYard},   {"survey ft", cuSurveyft},
      {"nmi", cuNmi}, {"link", cuLink}, {"chain", cuChain},
      {"rod", cuRod},
  };
  for (const TUnitName& n : kNames) {
    if (name == n.name) return n.unit;
  }
  // A quoted name that is not in the table falls back to metres. This differs from the degree
  // result given when the clause has no quote at all.
  return cuM;
}

// The lines of one .mif, each split into its words, with the line number for messages.
class TMifLines {
 public:
  // The .mif is always read with the default code page, whatever its Charset line says; the
  // charset only chooses the code page of the .mid table.
  explicit TMifLines(const std::string& file) : fFile(file), fReader(file, kDefaultCodePage) {}

  // Returns false at end of file and leaves the current line as it was. Otherwise it replaces
  // fLine and rebuilds fWords, so views taken from the previous line must not be kept. Any byte up
  // to space separates words: "  Pline\t3 " gives "Pline" and "3".
  bool Next() {
    if (fReader.Eof()) return false;
    fLine = fReader.ReadLine();
    // Starts at 1 on the first line, so the line numbers in messages match the file, and 0 can
    // mean that a header line was never seen.
    ++fNumber;
    fWords.clear();
    const std::string_view line(fLine);
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ')
        ++i;
      const std::size_t start = i;
      while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ')
        ++i;
      if (i > start) fWords.push_back(line.substr(start, i - start));
    }
    return true;
  }

  const std::string& File() const { return fFile; }
  const std::string& Line() const { return fLine; }
  std::int64_t Number() const { return fNumber; }
  const std::vector<std::string_view>& Words() const { return fWords; }
  // The line after its first word, trimmed.
  std::string Rest() const {
    if (fWords.empty()) return std::string();
    // The first word is a view into fLine, so its distance from fLine.data() plus its length is
    // where the rest of the line begins, even after leading blanks.
    const auto end = static_cast<std::size_t>(fWords[0].data() - fLine.data()) + fWords[0].size();
    return Trim(std::string_view(fLine).substr(end));
  }
  std::int64_t Position() const { return fReader.Position(); }
  std::int64_t Size() const { return fReader.Size(); }

  // Adds the file name and the current line number in front of the problem, so every strict-parse
  // failure points at the line that broke it.
  [[noreturn]] void Raise(const std::string& problem) const {
    throw Exception(Format("MIF file %s, line %d: ", fFile, fNumber) + problem);
  }
  [[noreturn]] void RaiseBadLine(const char* expected) const {
    Raise(Format("\"%s\" is not %s", Trim(fLine), expected));
  }

 private:
  std::string fFile;
  TTextFileReader fReader;
  std::string fLine;
  std::int64_t fNumber = 0;
  // Views into fLine; they are valid only until the next call of Next.
  std::vector<std::string_view> fWords;
};

// A count of 0 .. 2^31 - 1 written as one word.
bool ParseCount(std::string_view word, std::int32_t& count) {
  // Parses into 64 bits first, so "-1" and "3000000000" are rejected rather than wrapped; on
  // failure count is left untouched.
  std::int64_t value = 0;
  if (!TryParseInt64(word, value) || value < 0 ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  count = static_cast<std::int32_t>(value);
  return true;
}

struct TMifHeader {
  // The has-flags tell a missing line apart from a line whose text is empty.
  bool hasCoordSys = false;
  std::string coordSys;  // the CoordSys line, upper case
  bool hasCharset = false;
  std::string charset;
  // The Delimiter line, when there is one: its text after the keyword and its line number.
  std::string delimiter;
  // Stays 0 when there is no Delimiter line; ReadMIF tests this value, not the text.
  std::int64_t delimiterLine = 0;
};

// Reads the header up to and including the DATA line.
TMifHeader ReadHeader(TMifLines& lines) {
  // Leaves lines positioned just after DATA, so the object loop in ReadMIF continues from there.
  TMifHeader header;
  while (lines.Next()) {
    const std::vector<std::string_view>& words = lines.Words();
    if (words.empty()) continue;
    const std::string keyword = UpperAscii(words[0]);
    // DATA ends the header only as the whole line; "Data x" goes on as an ordinary header line.
    if (keyword == "DATA" && words.size() == 1) return header;
    if (keyword == "COORDSYS") {
      // Only the first CoordSys line is kept; later ones are ignored.
      if (!header.hasCoordSys) {
        header.hasCoordSys = true;
        // The whole trimmed line, keyword included, in upper case, so ReadMIF can compare it with
        // the upper-cased default clause.
        header.coordSys = UpperAscii(Trim(lines.Line()));
      }
    } else if (keyword == "CHARSET") {
      // Unlike CoordSys, a later Charset line overwrites an earlier one.
      header.hasCharset = true;
      header.charset = Unquote(lines.Rest());
    } else if (keyword == "DELIMITER") {
      header.delimiter = lines.Rest();
      header.delimiterLine = lines.Number();
    } else if (keyword == "COLUMNS") {
      // The column lines may hold any name, keywords included.
      std::int32_t columns = 0;
      // The count must be the only word after Columns. "Columns 3" then skips the next three lines
      // unread, so a column named Data or Pline cannot end the header or start an object.
      if (words.size() != 2 || !ParseCount(words[1], columns)) lines.RaiseBadLine("a column count");
      for (std::int32_t i = 0; i < columns; ++i) {
        if (!lines.Next()) lines.Raise("the file ends inside the column list");
      }
    }
  }
  // Reached only when the file ends before a line that is just DATA.
  throw Exception(Format("MIF file %s has no DATA line", lines.File()));
}

// Turns the object on the current line into a stored link or an import error. It reads further
// lines through the shared TMifLines, so after Read the current line is the last line of the
// object.
class TMifObjectReader {
 public:
  TMifObjectReader(TBaseImport& import, TMifLines& lines, std::int32_t fileIndex)
      : fImport(import), fLines(lines), fFileIndex(fileIndex) {}

  // The object whose first line is the current line.
  void Read(TMifKind kind) {
    switch (kind) {
      case TMifKind::Pline:
        ReadPline();
        break;
      case TMifKind::Line:
        ReadLine();
        break;
      case TMifKind::None:
        // A None object has no geometry and is recorded with value 0.
        Error(0, ecNotGeoCoded);
        break;
      default:
        // Its coordinate lines are not consumed here; the main loop skips them because their first
        // word is not an object keyword.
        Error(0, ecNotPolyLine);
        break;
    }
  }

 private:
  // Accepts three forms: "Pline n"; a bare "Pline" followed by a count line; and "Pline Multiple
  // 1" followed by a count line.
  void ReadPline() {
    const std::vector<std::string_view>& words = fLines.Words();
    std::int32_t count = 0;
    if (words.size() >= 2 && UpperAscii(words[1]) == "MULTIPLE") {
      std::int32_t sections = 0;
      if (words.size() != 3 || !ParseCount(words[2], sections)) {
        fLines.RaiseBadLine("a Pline Multiple object line");
      }
      // Any other section count is reported and left unread; the count and coordinate lines that
      // follow start with numbers, so the main loop skips them.
      if (sections != 1) {
        Error(sections, ecMultiSection);
        return;
      }
      count = ReadCountLine();  // the only section
    } else if (words.size() == 1) {
      count = ReadCountLine();
    } else if (words.size() != 2 || !ParseCount(words[1], count)) {
      fLines.RaiseBadLine("a Pline object line");
    }
    ReadVertices(count);
  }

  // A Line object carries both ends on its own line, so it always gives a two-vertex link and
  // reads no further lines.
  void ReadLine() {
    const std::vector<std::string_view>& words = fLines.Words();
    double v[4];
    if (words.size() != 5) fLines.RaiseBadLine("a Line object (Line x1 y1 x2 y2)");
    for (std::size_t i = 0; i < 4; ++i) {
      if (!TryParseFloat(words[i + 1], v[i])) {
        fLines.RaiseBadLine("a Line object (Line x1 y1 x2 y2)");
      }
    }
    std::vector<TFloatPoint>& vertices = fImport.Vertices();
    // The import's vertex buffer is shared by all objects and only grows; SetNumPoints tells how
    // many of its entries belong to this link.
    if (vertices.size() < 2) vertices.resize(2);
    vertices[0] = TFloatPoint{v[0], v[1]};
    vertices[1] = TFloatPoint{v[2], v[3]};
    fImport.SetNumPoints(2);
    fImport.StoreLink(fFileIndex);
  }

  // A vertex count on a line of its own.
  std::int32_t ReadCountLine() {
    // Taken before Next changes the line number, so the message names the Pline line.
    const std::int64_t objectLine = fLines.Number();
    if (!fLines.Next()) {
      throw Exception(Format("MIF file %s: the file ends after the Pline object of line %d",
                             fLines.File(), objectLine));
    }
    std::int32_t count = 0;
    // The count must be the only word: "3" passes, while "3 x" and "-1" raise.
    if (fLines.Words().size() != 1 || !ParseCount(fLines.Words()[0], count)) {
      fLines.RaiseBadLine("a vertex count");
    }
    return count;
  }

  // The count coordinate lines of a Pline; the link when its count is valid.
  void ReadVertices(std::int32_t count) {
    // Every announced coordinate line is read and checked even when the count makes the link
    // unusable, so the next object starts on the right line. Only a count from 2 to
    // kMaxLinkVertices is stored.
    const bool store = count >= 2 && count <= kMaxLinkVertices;
    std::vector<TFloatPoint>& vertices = fImport.Vertices();
    // The buffer grows only when the vertices will be kept, so a huge announced count allocates
    // nothing.
    if (store && vertices.size() < static_cast<std::size_t>(count)) {
      vertices.resize(static_cast<std::size_t>(count));
    }
    // Taken before the loop moves on, so the end-of-file message names the Pline line.
    const std::int64_t objectLine = fLines.Number();
    for (std::int32_t i = 0; i < count; ++i) {
      if (!fLines.Next()) {
        throw Exception(Format(
            "MIF file %s: the Pline of line %d announces %d vertices, the file ends after %d",
            fLines.File(), objectLine, count, i));
      }
      const std::vector<std::string_view>& words = fLines.Words();
      TFloatPoint p;
      // Exactly two numbers per line: "1.5 2.5" passes, and "1.5,2.5" is a single word and raises.
      if (words.size() != 2 || !TryParseFloat(words[0], p.x) || !TryParseFloat(words[1], p.y)) {
        fLines.RaiseBadLine("a coordinate pair");
      }
      if (store) vertices[static_cast<std::size_t>(i)] = p;
    }
    // Since store is false for both small and large counts, the small case is tested first: a
    // count of 1 gives ecZeroOrOneVertices, not ecTooManyVertices.
    if (count < 2) {
      Error(count, ecZeroOrOneVertices);
    } else if (!store) {
      Error(count, ecTooManyVertices);
    } else {
      fImport.SetNumPoints(count);
      fImport.StoreLink(fFileIndex);
    }
  }

  // Records against the file index, the object's position within its file and its position
  // overall, as counted by the import's NextObject calls.
  void Error(std::int32_t value, TErrorCode code) {
    fImport.AddImportError(fFileIndex, fImport.LinkCountFile(), value, code, fImport.LinkCount());
  }

  TBaseImport& fImport;
  TMifLines& fLines;
  std::int32_t fFileIndex;
};

}  // namespace

// Reads each input .mif in order. The first file sets the code page, coordinate system and input
// unit, and, when z-levels are on, all .mid files are opened at that point as one table that is
// read in step with the objects of all files.
void ReadMIF(TBaseImport& import) {
  const std::vector<std::string>& files = import.Files();
  std::int64_t totalSize = 0;
  for (const std::string& file : files) {
    std::error_code ec;
    // A file whose size cannot be read adds nothing to the progress maximum; its size is still
    // added to done after it has been read.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec) totalSize += static_cast<std::int64_t>(size);
  }
  import.SetProgressMaxValue(static_cast<double>(totalSize));
  import.SetCoordSys(kDefaultCoordSys);

  std::unique_ptr<TCSVFiles> table;
  std::int64_t done = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    TMifLines lines(files[f]);
    // Also checks the header of later files, so a later file without a DATA line stops the import.
    const TMifHeader header = ReadHeader(lines);
    // The levels are read from the .mid with commas; otherwise the .mid is not read at all.
    char delimiter = ',';
    // The Delimiter line is checked only when z-levels are on: a comma passes, while a semicolon
    // or text that does not parse raises with the header line's number.
    if (import.ZLevels() && header.delimiterLine > 0 &&
        (!ParseMifDelimiter(header.delimiter, delimiter) || delimiter != ',')) {
      throw Exception(
          Format("MIF file %s, line %d: the delimiter %s is not supported for "
                 "z-levels; the attribute file must use \",\"",
                 lines.File(), header.delimiterLine, header.delimiter));
    }
    if (f == 0) {
      std::uint16_t codePage = kDefaultCodePage;
      if (header.hasCharset) {
        const std::uint16_t named = CharSetList().Charset2CodePage(header.charset);
        // A charset the list maps to 0 leaves the default code page.
        if (named != 0) codePage = named;
      }
      if (header.hasCoordSys) import.SetCoordSys(header.coordSys);
      import.SetInputUnit(import.CoordinateUnit() == cuUnknown ? CoordSysUnit(import.CoordSys())
                                                               : import.CoordinateUnit());
      if (import.ZLevels()) {
        // One table over the .mid files of all inputs in file order, so attribute rows follow the
        // objects across file boundaries.
        table = std::make_unique<TCSVFiles>(codePage);
        for (const std::string& file : files)
          table->Add(CompanionFile(BaseName(file), ".mid"));
        table->Open();
      }
    } else if (import.FailOnDifferentCoordSys()) {
      // A file without CoordSys is compared as the upper-cased default, the same form that
      // header.coordSys has.
      const std::string own = header.hasCoordSys ? header.coordSys : UpperAscii(kDefaultCoordSys);
      if (own != UpperAscii(import.CoordSys())) {
        throw Exception("Different Coordsys in input tables");
      }
    }

    import.StartFile();
    TMifObjectReader reader(import, lines, static_cast<std::int32_t>(f));
    while (lines.Next()) {
      if (lines.Words().empty()) continue;
      const TMifKind kind = ObjectKind(UpperAscii(lines.Words()[0]));
      // Style lines and the coordinates of skipped objects land here.
      if (kind == TMifKind::NotAnObject) continue;
      if (kind == TMifKind::Collection) {
        throw Exception("Collections are not supported in MIF translator");
      }
      import.NextObject();
      if (table) {
        // Checked before each row, so a .mid with fewer rows than objects raises instead of
        // pairing wrong levels.
        if (table->Eof()) {
          throw Exception(
              Format("The MID files end before the attributes of object %d", import.LinkCount()));
        }
        std::int32_t zFrom = 0;
        std::int32_t zTo = 0;
        table->Read_Z(import.ZFromField(), import.ZToField(), zFrom, zTo);
        import.SetZLevels(zFrom, zTo);
      }
      import.MarkLinkStart();
      import.ProgressExecute(static_cast<double>(done + std::min(lines.Position(), lines.Size())));
      reader.Read(kind);
      // Checked after each object; a cancelled import returns without the closing MarkLinkStart.
      if (import.Cancelled()) return;
    }
    done += lines.Size();
  }
  import.MarkLinkStart();
}

}  // namespace kvnet
