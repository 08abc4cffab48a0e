// Reader of MapInfo native tables: the .tab names the character set, the .id lists one object
// offset into the .map per object, and the .map holds the objects in blocks (object blocks with a
// centre for compressed objects, chained coordinate blocks for polylines). The .dat beside them
// holds the attributes, of which the import reads only the z-levels.
//
// Every offset, pointer and size found in the .id and the .map is checked against the size of the
// .map before it is followed, so a damaged table raises an exception naming the file instead of
// reading outside it or running in circles.

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_textfile.h"
#include "gisin/kvnet_charset.h"
#include "gisin/kvnet_dbffiles.h"
#include "import/kvnet_importreaders.h"
#include "import/kvnet_mapinfoheader.h"

namespace kvnet {

namespace {

// A .map below this size is read into memory whole.
constexpr std::int64_t kInMemoryLimit = std::int64_t{1} << 31;

// Byte positions in the .map header of the version and the block size, each read as a
// little-endian 16-bit value.
constexpr std::int64_t kVersionPos = 260;
constexpr std::int64_t kBlockSizePos = 262;
// Block sizes accepted: powers of two in this range.
constexpr std::int64_t kMinBlockSize = 256;
constexpr std::int64_t kMaxBlockSize = 32768;

// Object types of the .map that the import reads.
constexpr std::uint8_t kCompressedLine = 4;
constexpr std::uint8_t kLine = 5;
constexpr std::uint8_t kCompressedPolyline = 7;
constexpr std::uint8_t kPolyline = 8;

// Takes its text by value and changes it in place; TabCodePage uses it so that CHARSET is found in
// any case.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The file name without its extension.
std::string BaseName(const std::string& file) {
  // Only '/' counts as a directory separator: "roads.tab" gives "roads", and in "a.b/roads" the
  // dot lies before the slash, so the name comes back whole.
  const auto slash = file.find_last_of('/');
  const auto dot = file.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file;
  return file.substr(0, dot);
}

[[noreturn]] void Corrupt(const std::string& file, const std::string& detail) {
  throw Exception(Format("MapInfo file %s is corrupt: %s", file, detail));
}

// The code page a .tab names: the quoted name after CHARSET on the first line (not a "!" line)
// that has the word; 1252 when there is none or the name is unknown.
std::uint16_t TabCodePage(const std::string& tabFile) {
  // The name is taken from the upper-cased line, so the charset list is asked with an upper-case
  // name.
  TTextFileReader reader(tabFile, 1252);
  while (!reader.Eof()) {
    const std::string line = UpperAscii(reader.ReadLine());
    const auto first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is "!" are skipped.
    if (first == std::string::npos || line[first] == '!') continue;
    const auto word = line.find("CHARSET");
    if (word == std::string::npos) continue;
    const auto open = line.find('"', word);
    const auto close = open == std::string::npos ? open : line.find('"', open + 1);
    // A CHARSET line without a closing quote ends the search at once and gives 1252; later lines
    // are not looked at.
    if (close == std::string::npos) break;
    const std::uint16_t codePage =
        CharSetList().Charset2CodePage(line.substr(open + 1, close - open - 1));
    return codePage != 0 ? codePage : 1252;
  }
  return 1252;
}

// The .map of one table, in memory or behind a buffered stream. Every read is checked against the
// file size and raises, naming the file, when it would leave the file.
class TMapFile {
 public:
  // A file smaller than memoryLimit is read whole here. A larger one keeps its open stream, and
  // ownership of that stream passes to the buffered stream.
  TMapFile(const std::string& fileName, std::int64_t memoryLimit) : FName(fileName) {
    auto file = std::make_unique<TKVFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    FSize = file->Size();
    if (FSize < memoryLimit) {
      FMemory.resize(static_cast<std::size_t>(FSize));
      file->ReadBuffer(FMemory.data(), FSize);
      FInMemory = true;
    } else {
      FStream = std::make_unique<TKVBufferedStream>(std::move(file));
    }
  }

  const std::string& Name() const { return FName; }
  std::int64_t Size() const { return FSize; }

  void Read(std::int64_t pos, void* out, std::int64_t count) {
    // Written so it cannot overflow, with pos > FSize - count instead of pos + count > FSize: in
    // 1000 bytes, 8 bytes at 992 pass and 8 bytes at 993 raise.
    if (pos < 0 || count < 0 || count > FSize || pos > FSize - count) {
      Corrupt(FName, Format("%d bytes at offset %d lie beyond the end of the file (%d bytes)",
                            count, pos, FSize));
    }
    // Comes after the range check, so even a zero-length read must start inside the file or at its
    // end.
    if (count == 0) return;
    if (FInMemory) {
      std::copy_n(FMemory.data() + pos, count, static_cast<std::uint8_t*>(out));
    } else {
      FStream->SetPosition(pos);
      FStream->ReadBuffer(out, count);
    }
  }

  template <class T>
  T Value(std::int64_t pos) {
    std::array<std::uint8_t, sizeof(T)> bytes;
    Read(pos, bytes.data(), sizeof(T));
    return Decode<T>(bytes.data());
  }

  // A little-endian value from raw bytes.
  template <class T>
  static T Decode(const std::uint8_t* bytes) {
    using U = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    // Builds the unsigned value from the last byte down and then reinterprets the bits as T, so
    // signed types keep their sign: the bytes FF FF as std::int16_t give -1.
    U v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
      v = static_cast<U>((v << 8) | bytes[i]);
    return std::bit_cast<T>(v);
  }

 private:
  std::string FName;
  std::int64_t FSize = 0;
  bool FInMemory = false;
  std::vector<std::uint8_t> FMemory;
  std::unique_ptr<TKVBufferedStream> FStream;
};

// Reads all tables of the import. Run sizes them from their .id files and opens the attribute
// tables, then for each table opens the .map with OpenMap and hands each .id entry to ReadObject.
// The .map, the transform, the block size and the centre cache belong to the current table.
class TTabReader {
 public:
  // extended picks 8-byte pointers and the larger object and block headers for the whole run.
  TTabReader(TBaseImport& import, bool extended, std::int64_t memoryLimit)
      : fImport(import),
        fExtended(extended),
        fMemoryLimit(memoryLimit),
        fPointerSize(extended ? 8 : 4),
        fObjectHeader(extended ? 9 : 5),
        fCoordHeader(extended ? 16 : 8) {}

  void Run();

 private:
  struct TTable {
    std::string map;
    std::string id;
    // The size of the .id divided by the pointer size.
    std::int64_t objects = 0;
  };

  void OpenMap(const TTable& table, bool first);
  void ReadObject(std::int32_t fileIndex, std::int64_t offset);
  void ReadLine(std::int32_t fileIndex, std::uint8_t type, std::int64_t offset, std::int64_t data);
  // Reads count bytes of coordinate data from pos on into fRaw, following the block chain.
  void ReadCoordinateBytes(std::int64_t pos, std::int64_t count);
  void SetVertex(std::size_t index, std::int64_t ix, std::int64_t iy);
  void Error(std::int32_t fileIndex, std::int32_t value, TErrorCode code) {
    fImport.AddImportError(fileIndex, fImport.LinkCountFile(), value, code, fImport.LinkCount());
  }

  TBaseImport& fImport;
  const bool fExtended;
  const std::int64_t fMemoryLimit;
  const std::int64_t fPointerSize;   // object pointers in the .id and the .map
  const std::int64_t fObjectHeader;  // type byte and object id in front of an object's data
  const std::int64_t fCoordHeader;   // header of a coordinate block

  std::string fCoordSys;  // of the first file
  std::unique_ptr<TMapFile> fMap;
  TMapCoordSys fTransform;
  // OpenMap allows only powers of two, so fBlockSize - 1 works as a mask for the position within a
  // block.
  std::int64_t fBlockSize = 0;
  std::int64_t fCentreBlock = -1;  // block whose centre is cached
  std::int64_t fCentreX = 0;
  std::int64_t fCentreY = 0;
  // The coordinate bytes of the current polyline, joined across blocks by ReadCoordinateBytes.
  std::vector<std::uint8_t> fRaw;
  std::vector<std::int64_t> fVisited;  // coordinate blocks of the current object
};

void TTabReader::Run() {
  const std::vector<std::string>& files = fImport.Files();
  std::vector<TTable> tables;
  std::int64_t total = 0;
  for (const std::string& file : files) {
    const std::string base = BaseName(file);
    TTable table{CompanionFile(base, ".map"), CompanionFile(base, ".id"), 0};
    std::error_code ec;
    const auto idSize = std::filesystem::file_size(table.id, ec);
    // A missing .id stops the import before anything is read.
    if (ec) throw EFOpenError(Format("Cannot open file \"%s\". %s", table.id, ec.message()));
    // A trailing partial pointer is dropped: a classic .id of 10 bytes gives 2 objects.
    table.objects = static_cast<std::int64_t>(idSize) / fPointerSize;
    total += table.objects;
    tables.push_back(table);
  }
  // The links the import has already counted are included, so all link numbers stay within 32
  // bits.
  if (total > std::numeric_limits<std::int32_t>::max() - std::int64_t{fImport.LinkCount()}) {
    throw Exception(Format("The tables hold %d objects; at most %d links can be numbered", total,
                           std::numeric_limits<std::int32_t>::max()));
  }
  // Only the first table's .tab chooses the code page, and that code page is used for all .dat
  // files.
  const std::uint16_t codePage = files.empty() ? 1252 : TabCodePage(files.front());

  std::unique_ptr<TDbfFiles> attributes;
  std::int32_t zFrom = -1;
  std::int32_t zTo = -1;
  if (fImport.ZLevels()) {
    attributes = std::make_unique<TDbfFiles>(codePage);
    for (const std::string& file : files)
      attributes->Add(CompanionFile(BaseName(file), ".dat"));
    attributes->Open();
    zFrom = fImport.ZFromField();
    zTo = fImport.ZToField();
    if (zFrom >= attributes->FieldCount() || zTo >= attributes->FieldCount()) {
      throw Exception(Format(
          "Invalid fields for Z-levels defined: fields %d and %d (from 0) of a table of %d fields",
          zFrom, zTo, attributes->FieldCount()));
    }
  }

  fImport.SetProgressMaxValue(static_cast<double>(total));
  for (std::size_t f = 0; f < tables.size(); ++f) {
    const TTable& table = tables[f];
    const auto fileIndex = static_cast<std::int32_t>(f);
    // The .map must be open before its objects are read; for the first table this also sets the
    // coordinate system and input unit.
    OpenMap(table, f == 0);
    fImport.StartFile();
    TKVBufferedStream id(std::make_unique<TKVFileStream>(table.id, fmOpenRead | fmShareDenyWrite));
    for (std::int64_t i = 0; i < table.objects; ++i) {
      // Extended entries are signed 64-bit and classic ones unsigned 32-bit, so a classic offset
      // is never negative.
      const std::int64_t offset =
          fExtended ? id.ReadInt64() : static_cast<std::int64_t>(id.ReadUInt32());
      // Called for every entry, deleted ones included, so .dat rows stay paired with objects.
      fImport.NextObject();
      if (attributes) {
        fImport.SetZLevels(attributes->ReadInteger(zFrom, fImport.LinkCount()),
                           attributes->ReadInteger(zTo, fImport.LinkCount()));
      }
      fImport.MarkLinkStart();
      fImport.ProgressExecute(fImport.LinkCount());
      ReadObject(fileIndex, offset);
      if (fImport.Cancelled()) return;
    }
    // Releases the .map, and its memory copy, before the next table is opened.
    fMap.reset();
  }
  fImport.MarkLinkStart();
}

void TTabReader::OpenMap(const TTable& table, bool first) {
  fMap = std::make_unique<TMapFile>(table.map, fMemoryLimit);
  // The cached centre belongs to a block of the previous .map, so it is dropped.
  fCentreBlock = -1;
  if (fMap->Size() < static_cast<std::int64_t>(kMapHeaderSize)) {
    Corrupt(table.map, Format("its %d bytes cannot hold the %d bytes of the header", fMap->Size(),
                              kMapHeaderSize));
  }
  std::vector<std::uint8_t> header(kMapHeaderSize);
  fMap->Read(0, header.data(), static_cast<std::int64_t>(header.size()));
  const std::uint16_t version = TMapFile::Decode<std::uint16_t>(header.data() + kVersionPos);
  // The version must match the layout chosen by extended; the accepted numbers are fixed here.
  const bool versionFits = fExtended ? version == 1500 : (version == 500 || version == 1252);
  if (!versionFits) {
    Corrupt(table.map, Format("version %d does not have the %s layout of the table list", version,
                              fExtended ? "extended" : "classic"));
  }
  fBlockSize = TMapFile::Decode<std::uint16_t>(header.data() + kBlockSizePos);
  // The later masks rely on this: with 512, offset & 511 is the position within a block and offset
  // & ~511 is the start of the block.
  if (fBlockSize < kMinBlockSize || fBlockSize > kMaxBlockSize ||
      !std::has_single_bit(static_cast<std::uint64_t>(fBlockSize))) {
    Corrupt(table.map, Format("block size %d is not a power of two from %d to %d", fBlockSize,
                              kMinBlockSize, kMaxBlockSize));
  }
  // Errors from the header conversion are raised again as corruption of this file, with its name.
  try {
    fTransform = MapHeaderToCoordSys(header);
  } catch (const Exception& e) {
    Corrupt(table.map, e.what());
  }
  if (first) {
    // Only the first table must have a known unit; later tables are only compared by their
    // CoordSys text, and only when the import asks for that.
    if (fTransform.Unit == cuUnknown) throw Exception("Unknown coordinate unit found");
    fCoordSys = fTransform.CoordSys;
    fImport.SetCoordSys(fCoordSys);
    fImport.SetInputUnit(fTransform.Unit);
  } else if (fImport.FailOnDifferentCoordSys() && fTransform.CoordSys != fCoordSys) {
    throw Exception("Different Coordsys in input tables");
  }
}

void TTabReader::ReadObject(std::int32_t fileIndex, std::int64_t offset) {
  // An offset of 0 marks a deleted object, which is recorded and skipped.
  if (offset == 0) {
    Error(fileIndex, 0, ecDeleted);
    return;
  }
  if (offset < 0 || offset >= fMap->Size()) {
    Corrupt(fMap->Name(), Format("object %d of the table starts at offset %d, beyond the end of "
                                 "the file (%d bytes)",
                                 fImport.LinkCountFile(), offset, fMap->Size()));
  }
  const auto type = fMap->Value<std::uint8_t>(offset);
  // The object's fields start after its type byte and id.
  const std::int64_t data = offset + fObjectHeader;
  switch (type) {
    case kCompressedLine:
    case kLine:
      ReadLine(fileIndex, type, offset, data);
      break;
    case kCompressedPolyline:
    case kPolyline: {
      const bool compressed = type == kCompressedPolyline;
      const std::int64_t pointer =
          fExtended ? fMap->Value<std::int64_t>(data) : fMap->Value<std::int32_t>(data);
      const auto size = fMap->Value<std::uint32_t>(data + fPointerSize);
      const std::int64_t vertexBytes = compressed ? 4 : 8;
      // The size field counts coordinate bytes; shifting by the vertex size gives vertices, and
      // the mask drops size's top bit. A compressed size of 40 gives 10 vertices, an uncompressed
      // size of 40 gives 5.
      const std::int64_t count = compressed ? (size >> 2) & 0x1FFFFFFF : (size >> 3) & 0x0FFFFFFF;
      // Rejects a count whose bytes could not fit in the whole file, before the pointer is checked
      // and before any memory is reserved.
      if (count * vertexBytes > fMap->Size()) {
        Corrupt(fMap->Name(), Format("object %d has %d bytes of coordinates, more than the file",
                                     fImport.LinkCountFile(), count * vertexBytes));
      }
      // Bad counts are reported before the pointer is checked, so a polyline with too few or too
      // many vertices never raises for its pointer.
      if (count < 2) {
        Error(fileIndex, static_cast<std::int32_t>(count), ecZeroOrOneVertices);
        return;
      }
      if (count > kMaxLinkVertices) {
        Error(fileIndex, static_cast<std::int32_t>(count), ecTooManyVertices);
        return;
      }
      // The pointer must lie inside the file and past the header of its block: with 512-byte
      // blocks and an 8-byte header, 1032 passes and 1028 raises.
      if (pointer <= 0 || pointer >= fMap->Size() || (pointer & (fBlockSize - 1)) < fCoordHeader) {
        Corrupt(fMap->Name(),
                Format("object %d has its coordinates at offset %d, which is outside the file "
                       "or inside a block header",
                       fImport.LinkCountFile(), pointer));
      }
      std::int64_t originX = 0;
      std::int64_t originY = 0;
      // Compressed vertices are 16-bit offsets from an origin stored in the object record itself.
      if (compressed) {
        const std::int64_t origin = offset + (fExtended ? 25 : 17);
        originX = fMap->Value<std::int32_t>(origin);
        originY = fMap->Value<std::int32_t>(origin + 4);
      }
      ReadCoordinateBytes(pointer, count * vertexBytes);
      std::vector<TFloatPoint>& vertices = fImport.Vertices();
      if (vertices.size() < static_cast<std::size_t>(count))
        vertices.resize(static_cast<std::size_t>(count));
      for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        if (compressed) {
          const std::uint8_t* p = fRaw.data() + 4 * i;
          // Each compressed vertex is two signed 16-bit values added to the origin: an origin of
          // 1000 and a stored -5 give 995.
          SetVertex(i, originX + TMapFile::Decode<std::int16_t>(p),
                    originY + TMapFile::Decode<std::int16_t>(p + 2));
        } else {
          const std::uint8_t* p = fRaw.data() + 8 * i;
          SetVertex(i, TMapFile::Decode<std::int32_t>(p), TMapFile::Decode<std::int32_t>(p + 4));
        }
      }
      // Fits in 32 bits because the count is at most kMaxLinkVertices.
      fImport.SetNumPoints(static_cast<std::int32_t>(count));
      fImport.StoreLink(fileIndex);
      break;
    }
    default:
      // Any other object type is recorded with the type byte as its value.
      Error(fileIndex, type, ecNotPolyLine);
      break;
  }
}

// Reads both ends of a Line object from data. Compressed lines hold 16-bit offsets from the centre
// of the block that contains the object.
void TTabReader::ReadLine(std::int32_t fileIndex, std::uint8_t type, std::int64_t offset,
                          std::int64_t data) {
  std::int64_t c[4];
  if (type == kCompressedLine) {
    // The block start is the offset with its low bits cleared: with 512-byte blocks, an object at
    // 1300 lies in the block at 1024.
    const std::int64_t block = offset & ~(fBlockSize - 1);
    // The centre is read once per block and reused while the objects that follow stay in the same
    // block.
    if (block != fCentreBlock) {
      fCentreX = fMap->Value<std::int32_t>(block + 4);
      fCentreY = fMap->Value<std::int32_t>(block + 8);
      fCentreBlock = block;
    }
    for (int k = 0; k < 4; ++k) {
      // Even k are x values and odd k are y values, so c holds x1, y1, x2, y2.
      c[k] = (k % 2 == 0 ? fCentreX : fCentreY) +
             fMap->Value<std::int16_t>(data + 2 * std::int64_t{k});
    }
  } else {
    for (int k = 0; k < 4; ++k)
      c[k] = fMap->Value<std::int32_t>(data + 4 * std::int64_t{k});
  }
  std::vector<TFloatPoint>& vertices = fImport.Vertices();
  if (vertices.size() < 2) vertices.resize(2);
  SetVertex(0, c[0], c[1]);
  SetVertex(1, c[2], c[3]);
  fImport.SetNumPoints(2);
  fImport.StoreLink(fileIndex);
}

// Undoes displacement and scale: with XDispl 100 and XScale 10, a stored 1100 becomes 100. The
// vertex buffer must already hold index.
void TTabReader::SetVertex(std::size_t index, std::int64_t ix, std::int64_t iy) {
  TFloatPoint& p = fImport.Vertices()[index];
  p.x = (static_cast<double>(ix) - fTransform.XDispl) / fTransform.XScale;
  p.y = (static_cast<double>(iy) - fTransform.YDispl) / fTransform.YScale;
}

void TTabReader::ReadCoordinateBytes(std::int64_t pos, std::int64_t count) {
  const std::int64_t mask = fBlockSize - 1;
  fRaw.resize(static_cast<std::size_t>(count));
  // The starting block is listed first, so a chain that leads back to it is also caught as a
  // cycle.
  fVisited.assign(1, pos & ~mask);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t inBlock = pos & mask;
    // A position exactly on a block boundary means the current block is used up; the first
    // position never lands there, because ReadObject rejects pointers inside a block header.
    if (inBlock == 0) {
      // The data continue in the block the current block points to.
      const std::int64_t block = pos - fBlockSize;
      const std::int64_t next =
          fExtended ? fMap->Value<std::int64_t>(block + 8) : fMap->Value<std::int32_t>(block + 4);
      // A zero pointer ends the chain before all announced bytes are read.
      if (next == 0) {
        Corrupt(fMap->Name(), Format("the coordinates of object %d end after %d of %d bytes",
                                     fImport.LinkCountFile(), done, count));
      }
      if (next < 0 || next >= fMap->Size() || (next & mask) != 0) {
        Corrupt(fMap->Name(),
                Format("the coordinate block at offset %d points to offset %d, which is outside "
                       "the file or not at a block start",
                       block, next));
      }
      // A linear search over the blocks of this object, which stops a chain that loops forever.
      if (std::find(fVisited.begin(), fVisited.end(), next) != fVisited.end()) {
        Corrupt(fMap->Name(),
                Format("the coordinate blocks of object %d form a cycle", fImport.LinkCountFile()));
      }
      fVisited.push_back(next);
      pos = next + fCoordHeader;
      inBlock = fCoordHeader;
    }
    // Reads at most to the end of the current block: with 512-byte blocks and an 8-byte header,
    // 600 bytes from 1032 take 504 bytes here and 96 after the next block's header.
    const std::int64_t n = std::min(count - done, fBlockSize - inBlock);
    fMap->Read(pos, fRaw.data() + done, n);
    done += n;
    pos += n;
  }
}

}  // namespace

// The limit chooses between memory and streaming for each .map; a limit of 0 streams every file,
// because a size is never below 0.
void ReadTABWithMemoryLimit(TBaseImport& import, bool extended, std::int64_t memoryLimit) {
  TTabReader(import, extended, memoryLimit).Run();
}

// Reads a .map smaller than 2^31 bytes whole into memory.
void ReadTAB(TBaseImport& import, bool extended) {
  ReadTABWithMemoryLimit(import, extended, kInMemoryLimit);
}

}  // namespace kvnet
