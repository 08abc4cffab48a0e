// TImport: running the reader of the input kind, then building the network from the coordinate
// files the reader produced: lengths, nodes by exact coordinate, node numbering by degree, the
// binary network files, the configuration and the spatial index.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_gistypes.h"
#include "foundation/kvnet_hash.h"
#include "foundation/kvnet_io.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importreaders.h"
#include "spatial/kvnet_quadtreesetup.h"
#include "store/kvnet_configfile.h"
#include "store/kvnet_encryption.h"
#include "store/kvnet_networkdirectory.h"

namespace kvnet {

namespace {

// A node can carry at most this many link ends (node.bin keeps degrees in bytes elsewhere).
constexpr std::int32_t kMaxLinksAtNode = 255;

// The distinct end coordinates of the links, compared exactly (0 and -0 are one value), in an
// open-addressing hash table: each coordinate is numbered from 0 when it is first met and counts
// the link ends found there. Flat arrays, no node per coordinate.
class TEndTable {
 public:
  // Starts with a power of two of at least 1024 slots and at least `ends`, so `& (size - 1)` in
  // Add and Grow maps any hash to a slot. For example, 3000 ends give 4096 slots.
  explicit TEndTable(std::size_t ends) {
    std::size_t capacity = 1024;
    while (capacity < ends)
      capacity *= 2;
    FSlots.assign(capacity, -1);
  }

  // The number of p (new or known), its count raised by one.
  std::int32_t Add(const TFloatPoint& p) {
    // Linear probing: it starts at the hashed slot and steps one slot at a time, wrapping at the
    // end of FSlots.
    std::size_t at = Hash(p) & (FSlots.size() - 1);
    for (;; at = (at + 1) & (FSlots.size() - 1)) {
      const std::int32_t id = FSlots[at];
      // An empty slot (-1) ends the probe, so p has not been met yet, and `at` is where its number
      // will go.
      if (id < 0) break;
      const TFloatPoint& key = FKeys[static_cast<std::size_t>(id)];
      // Exact double comparison, under which 0 and -0 compare equal, so both zeros are one node.
      // Hash makes them land in the same bucket.
      if (key.x == p.x && key.y == p.y) {
        const std::int32_t count = ++FCounts[static_cast<std::size_t>(id)];
        // FMaxCount is the highest count so far. BuildNetwork checks it after every Add against
        // kMaxLinksAtNode.
        FMaxCount = std::max(FMaxCount, count);
        return id;
      }
    }
    // New coordinates get the next number, so numbers run from 0 in the order the coordinates are
    // first met. FKeys and FCounts are indexed by that number.
    const auto id = static_cast<std::int32_t>(FKeys.size());
    FSlots[at] = id;
    FKeys.push_back(p);
    FCounts.push_back(1);
    FMaxCount = std::max(FMaxCount, 1);
    // Keeps at most half the slots in use, so a probe always reaches an empty slot. Growth happens
    // after the insert, because `at` is only valid for the old size.
    if (2 * FKeys.size() > FSlots.size()) Grow();
    return id;
  }

  std::int32_t Count() const { return static_cast<std::int32_t>(FKeys.size()); }
  std::int32_t MaxCount() const { return FMaxCount; }
  const TFloatPoint& Key(std::int32_t id) const { return FKeys[static_cast<std::size_t>(id)]; }
  std::int32_t CountOf(std::int32_t id) const { return FCounts[static_cast<std::size_t>(id)]; }

  // The numbers in key order: x, then y.
  std::vector<std::int32_t> InKeyOrder() const {
    // Sorts the numbers by x and then y. For example, keys 0:(1,5), 1:(0,9), 2:(1,2) give the
    // order 1, 2, 0. Keys are distinct, so there are no ties and the order is the same on every
    // run.
    std::vector<std::int32_t> order(FKeys.size());
    for (std::size_t k = 0; k < order.size(); ++k)
      order[k] = static_cast<std::int32_t>(k);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      const TFloatPoint& p = FKeys[static_cast<std::size_t>(a)];
      const TFloatPoint& q = FKeys[static_cast<std::size_t>(b)];
      return p.x != q.x ? p.x < q.x : p.y < q.y;
    });
    return order;
  }

 private:
  static std::size_t Hash(const TFloatPoint& p) {
    std::uint64_t bx;
    std::uint64_t by;
    // Adding 0.0 turns -0.0 into +0.0, so both zeros get one bit pattern and one hash, as the
    // equality in Add requires.
    const double x = p.x + 0.0;  // -0 hashes as 0
    const double y = p.y + 0.0;
    std::memcpy(&bx, &x, 8);
    std::memcpy(&by, &y, 8);
    // Both coordinates' bit patterns go into the hash, so points that share an x but differ in y
    // spread over different slots.
    return static_cast<std::size_t>(MixBits(bx ^ MixBits(by)));
  }

  // Doubles the slot array and re-inserts every number by its hash. Numbers, keys and counts stay
  // the same; only their slots move.
  void Grow() {
    std::vector<std::int32_t> slots(2 * FSlots.size(), -1);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t id = 0; id < FKeys.size(); ++id) {
      std::size_t at = Hash(FKeys[id]) & mask;
      while (slots[at] >= 0)
        at = (at + 1) & mask;
      slots[at] = static_cast<std::int32_t>(id);
    }
    FSlots = std::move(slots);
  }

  std::vector<std::int32_t> FSlots;
  std::vector<TFloatPoint> FKeys;
  std::vector<std::int32_t> FCounts;
  std::int32_t FMaxCount = 0;
};

// ikTABNoMap and ikTABUnsupported exist only so that Execute can raise a specific message for
// them.
enum class TInputKind { ikUnknown, ikSHP, ikMIF, ikTAB, ikTABNoMap, ikTABUnsupported };

// Returns the extension with its dot, upper-cased, so the comparisons ignore case: "roads.tab"
// gives ".TAB".
std::string UpperExtension(const std::string& file) {
  std::string ext = std::filesystem::path(file).extension().string();
  for (char& c : ext)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// The kind of one input; for a native table the .map layout decides (extended reports 8-byte
// object pointers).
TInputKind KindOf(const std::string& file, bool& extended) {
  const std::string ext = UpperExtension(file);
  if (ext == ".SHP") return TInputKind::ikSHP;
  if (ext == ".MIF") return TInputKind::ikMIF;
  if (ext != ".TAB") return TInputKind::ikUnknown;
  // Strips the extension to get the base name that the .map companion is found from.
  const std::string base = file.substr(0, file.size() - ext.size());
  const std::string map = CompanionFile(base, ".map");
  std::error_code ec;
  if (!std::filesystem::exists(map, ec)) return TInputKind::ikTABNoMap;
  TKVFileStream stream(map, fmOpenRead | fmShareDenyWrite);
  // The version word is read at offset 260, so a shorter file cannot hold it and is rejected.
  if (stream.Size() < 262) return TInputKind::ikTABUnsupported;
  stream.SetPosition(260);
  const std::uint16_t version = stream.ReadUInt16();
  // Version 500 or 1252 gives the standard layout, 1500 the extended one; any other value is
  // unsupported.
  if (version == 500 || version == 1252) {
    extended = false;
    return TInputKind::ikTAB;
  }
  if (version == 1500) {
    extended = true;
    return TInputKind::ikTAB;
  }
  return TInputKind::ikTABUnsupported;
}

// Reads count whole records of a file written by the reader, checking its size first.
std::vector<std::uint8_t> ReadAll(const std::string& fileName, std::int64_t expected) {
  // A size mismatch raises instead of reading a short or long file. Callers pass 16 bytes per
  // point, or 4 per offset.
  TKVFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  if (file.Size() != expected) {
    throw Exception(
        Format("Import: %s holds %d bytes where %d were written", fileName, file.Size(), expected));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(expected));
  file.ReadBuffer(bytes.data(), expected);
  return bytes;
}

// Record `index` is 16 bytes: x in the first 8 and y in the next 8. Index 2, for example, reads
// bytes 32..47.
TFloatPoint PointAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  TFloatPoint p;
  std::memcpy(&p.x, bytes.data() + 16 * index, 8);
  std::memcpy(&p.y, bytes.data() + 16 * index + 8, 8);
  return p;
}

// Writes each 32-bit word after encoding it with `key`. Phase 2 passes 0 for the plain link.bin.
void WriteWords(const std::string& fileName, const std::vector<std::uint32_t>& words,
                std::int64_t key) {
  T32Encryption cipher(key);
  TKVBufferedStream out(std::make_unique<TKVFileStream>(fileName, fmCreate));
  for (const std::uint32_t w : words)
    out.WriteUInt32(cipher.Encode(w));
  out.Flush();
}

// Writes values within 1e-7 of zero as 0, so -3e-9 appears as 0 in the CoordSys bounds.
std::string BoundText(double v) {
  return FormatGeneral(std::fabs(v) < 1e-7 ? 0.0 : v);
}

}  // namespace

void TBaseImport::BuildNetwork(int start) {
  // Maps a share of the remaining progress range to a step. With start 26, 0.38 gives 26 +
  // lround(28.12) = 54, 0.55 gives 67 and 0.61 gives 71.
  const auto stepAt = [&](double share) {
    return start + static_cast<int>(std::lround(share * (100 - start)));
  };
  const TCoordinateUnit unit = fCoordinateUnit;
  const double factor = DistFactor(unit);  // raises for an unknown unit
  const auto links = static_cast<std::size_t>(fLinkCount);

  // Phase 1: lengths, and the link ends in the node table.
  SetProgressStart(start);
  SetProgressStop(stepAt(0.38));
  SetProgressMaxValue(fLinkCount);
  const std::vector<std::uint8_t> from =
      ReadAll(OutFile("coordfrom.bin"), 16 * static_cast<std::int64_t>(links));
  const std::vector<std::uint8_t> to =
      ReadAll(OutFile("coordto.bin"), 16 * static_cast<std::int64_t>(links));
  // coord3i.bin holds links + 1 offsets. Link l's intermediate vertices are entries [l-1] up to
  // but not including [l].
  const std::vector<std::uint8_t> index =
      ReadAll(OutFile("coord3i.bin"), 4 * (static_cast<std::int64_t>(links) + 1));
  TKVBufferedStream inner(
      std::make_unique<TKVFileStream>(OutFile("coord3.bin"), fmOpenRead | fmShareDenyWrite));
  if (inner.Size() != 16 * fCoord3Count) {
    throw Exception(Format("Import: coord3.bin holds %d bytes where %d were written", inner.Size(),
                           16 * fCoord3Count));
  }
  // Lengths are indexed by link number from 1; entry 0 is unused.
  std::vector<float> lengths(links + 1, 0);
  // Entry 2l-2 is the from-end of link l and 2l-1 its to-end. Both stay 0 for a zero-length link.
  std::vector<std::int32_t> endNodes(2 * links, 0);  // table numbers of each link's two ends
  TEndTable table(2 * links);
  fTotalLength = 0;
  std::int64_t position = 0;  // intermediate vertices read
  for (std::size_t l = 1; l <= links; ++l) {
    if (Cancelled()) return;
    ProgressExecute(static_cast<double>(l));
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, index.data() + 4 * (l - 1), 4);
    std::memcpy(&last, index.data() + 4 * l, 4);
    TFloatPoint previous = PointAt(from, l - 1);
    double angle = 0;
    // The intermediate vertices are read sequentially, so coord3.bin must hold them in link order.
    // `position` counts them across all links and gives the decode indices: 2*position for x,
    // 2*position+1 for y.
    for (std::uint32_t v = first; v < last; ++v, ++position) {
      const TFloatPoint p{fEncoder2->Decode(inner.ReadInt64(), 2 * position),
                          fEncoder2->Decode(inner.ReadInt64(), 2 * position + 1)};
      // `angle` sums UnitDistance from the from-point through each intermediate vertex to the
      // to-point. `factor` then turns the sum into a length.
      angle += UnitDistance(unit, previous, p);
      previous = p;
    }
    const TFloatPoint end = PointAt(to, l - 1);
    angle += UnitDistance(unit, previous, end);
    const double length = angle * factor;
    fTotalLength += length;
    lengths[l] = static_cast<float>(length);
    // Zero-length links enter no ends in the table. Phases 2 and 3 skip them too, so they touch no
    // node.
    if (lengths[l] == 0) continue;  // an error link: no nodes
    const TFloatPoint ends[2] = {PointAt(from, l - 1), end};
    for (std::size_t e = 0; e < 2; ++e) {
      endNodes[2 * l - 2 + e] = table.Add(ends[e]);
      // Checked after every end, so the first coordinate to exceed 255 link ends is the one named
      // in the message.
      if (table.MaxCount() > kMaxLinksAtNode) {
        throw ETooManyLinksAtNode("Too many links at " + FormatGeneral(ends[e].x) + ", " +
                                  FormatGeneral(ends[e].y));
      }
    }
  }

  // Node numbers: degree classes from the highest down, within a class x then y.
  fNodeCount = table.Count();
  // With no nodes, fMaxdegree is 0 and every class loop below runs zero times.
  fMaxdegree = fNodeCount > 0 ? table.MaxCount() : 0;
  std::vector<std::int32_t> classStart(static_cast<std::size_t>(fMaxdegree) + 2, 0);
  const std::vector<std::int32_t> inOrder = table.InKeyOrder();
  // classStart[d] ends up as the number of nodes of degree d.
  for (const std::int32_t p : inOrder)
    ++classStart[static_cast<std::size_t>(table.CountOf(p))];
  // classStart[d] := the last number of degree d (counts of all degrees >= d).
  std::vector<std::int32_t> lastOfClass(static_cast<std::size_t>(fMaxdegree) + 2, 0);
  // lastOfClass[d] is the number of nodes with degree at least d, which is the highest number in
  // class d. For 1 node of degree 3, 2 of degree 2 and 4 of degree 1, it gives lastOfClass[3]=1,
  // [2]=3 and [1]=7.
  for (std::int32_t d = fMaxdegree, total = 0; d >= 1; --d) {
    total += classStart[static_cast<std::size_t>(d)];
    lastOfClass[static_cast<std::size_t>(d)] = total;
  }
  std::vector<std::int32_t> nextNumber(static_cast<std::size_t>(fMaxdegree) + 2, 0);
  for (std::int32_t d = 1; d <= fMaxdegree; ++d) {
    // The first number of class d. In the example this gives 1, 2 and 4 for degrees 3, 2 and 1, so
    // node numbers start at 1.
    nextNumber[static_cast<std::size_t>(d)] =
        lastOfClass[static_cast<std::size_t>(d)] - classStart[static_cast<std::size_t>(d)] + 1;
  }
  std::vector<std::int32_t> numberOf(static_cast<std::size_t>(fNodeCount), 0);
  // nodeXY and degreeOf are indexed by node number, from 1; numberOf is indexed by table id, from
  // 0.
  std::vector<TFloatPoint> nodeXY(static_cast<std::size_t>(fNodeCount) + 1);
  std::vector<std::int32_t> degreeOf(static_cast<std::size_t>(fNodeCount) + 1, 0);
  // Walking the ids in key order makes the numbers ascend by x, then y, within each degree class.
  for (const std::int32_t p : inOrder) {
    const std::int32_t degree = table.CountOf(p);
    const std::int32_t number = nextNumber[static_cast<std::size_t>(degree)]++;
    numberOf[static_cast<std::size_t>(p)] = number;
    nodeXY[static_cast<std::size_t>(number)] = table.Key(p);
    degreeOf[static_cast<std::size_t>(number)] = degree;
  }

  // coord.bin.
  {
    T32Encryption cipher(fEncryptionKey);
    TKVBufferedStream out(std::make_unique<TKVFileStream>(OutFile("coord.bin"), fmCreate));
    for (std::size_t n = 1; n <= static_cast<std::size_t>(fNodeCount); ++n) {
      for (const double v : {nodeXY[n].x, nodeXY[n].y}) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // Each coordinate is stored as its low 32 bits and then its high 32 bits, each encoded
        // separately, with node 1 first.
        out.WriteUInt32(cipher.Encode(static_cast<std::uint32_t>(bits)));
        out.WriteUInt32(cipher.Encode(static_cast<std::uint32_t>(bits >> 32)));
      }
    }
    out.Flush();
  }
  // length.bin.
  {
    T32Encryption cipher(fEncryptionKey);
    TKVBufferedStream out(std::make_unique<TKVFileStream>(OutFile("length.bin"), fmCreate));
    for (std::size_t l = 1; l <= links; ++l)
      out.WriteUInt32(cipher.Encode(lengths[l]));
    out.Flush();
  }

  // Phase 2: link.bin, plain until the spatial index has read it.
  SetProgressStart(stepAt(0.38));
  SetProgressStop(stepAt(0.55));
  // Holds node numbers, not table ids; both ends stay 0 for zero-length links.
  std::vector<std::uint32_t> ends(2 * links, 0);
  for (std::size_t l = 1; l <= links; ++l) {
    if (Cancelled()) return;
    ProgressExecute(static_cast<double>(l));
    if (lengths[l] == 0) continue;
    for (std::size_t e = 2 * l - 2; e < 2 * l; ++e)
      ends[e] = static_cast<std::uint32_t>(numberOf[static_cast<std::size_t>(endNodes[e])]);
  }
  WriteWords(OutFile("link.bin"), ends, 0);
  {
    std::error_code ec;
    // Errors are ignored through `ec`; later steps do not use these two files.
    std::filesystem::remove(OutFile("coordfrom.bin"), ec);
    std::filesystem::remove(OutFile("coordto.bin"), ec);
  }

  // Phase 3: node.bin, links entered in link order into the first free slot of each end.
  SetProgressStart(stepAt(0.55));
  SetProgressStop(stepAt(0.61));
  {
    std::vector<std::uint32_t> words;
    words.reserve(1 + static_cast<std::size_t>(fMaxdegree) + 2 * links);
    // The header is fMaxdegree, then lastOfClass from the highest degree down. In the example it
    // is 3, 1, 3, 7, followed by 3 slots for node 1, 2 each for nodes 2–3 and 1 each for nodes
    // 4–7.
    words.push_back(static_cast<std::uint32_t>(fMaxdegree));
    for (std::int32_t d = fMaxdegree; d >= 1; --d)
      words.push_back(static_cast<std::uint32_t>(lastOfClass[static_cast<std::size_t>(d)]));
    const std::size_t header = words.size();
    // nextSlot[n] starts at node n's first slot. Each link end takes the next slot, so a node
    // lists its links in link order, and a link with both ends at one node takes two of its slots.
    std::vector<std::size_t> nextSlot(static_cast<std::size_t>(fNodeCount) + 1, header);
    std::size_t slot = header;
    for (std::size_t n = 1; n <= static_cast<std::size_t>(fNodeCount); ++n) {
      nextSlot[n] = slot;
      slot += static_cast<std::size_t>(degreeOf[n]);
    }
    words.resize(slot, 0);
    for (std::size_t l = 1; l <= links; ++l) {
      if (lengths[l] == 0) continue;
      words[nextSlot[ends[2 * l - 2]]++] = static_cast<std::uint32_t>(l);
      words[nextSlot[ends[2 * l - 1]]++] = static_cast<std::uint32_t>(l);
    }
    WriteWords(OutFile("node.bin"), words, fEncryptionKey);
  }

  // Coordinate system defaults and the configuration.
  if (fPrj.empty() && unit == cuDeg) fPrj = kWgs84Prj;
  if (fEPSG == 0 && unit == cuDeg) fEPSG = 4326;
  if (fCoordSys.empty()) {
    if (unit == cuDeg) {
      fCoordSys = kWgs84CoordSys;
    } else if (const char* name = MapInfoUnitName(unit)) {
      fCoordSys = std::string("CoordSys NonEarth Units \"") + name + "\" Bounds (" +
                  BoundText(fMBR.xmin) + ", " + BoundText(fMBR.ymin) + ") (" +
                  BoundText(fMBR.xmax) + ", " + BoundText(fMBR.ymax) + ")";
    }
  }
  // Widens each side by 0.05% of the extent: x from 0..1000 becomes -0.5..1000.5.
  const double dx = (fMBR.xmax - fMBR.xmin) * 0.0005;
  const double dy = (fMBR.ymax - fMBR.ymin) * 0.0005;
  const TFloatRect widened{fMBR.xmin - dx, fMBR.ymin - dy, fMBR.xmax + dx, fMBR.ymax + dy};
  WriteConfig(fDirectory, fEncryptionKey != 0, unit, widened, fLinkCount, fEPSG, fPrj, fCoordSys);

  if (!fSkipSpatialIndex) {
    TQuadTreeSetup setup;
    setup.SetDirectory(fDirectory);
    setup.SetMaxNodesPerCell(fMaxNodesPerCell);
    setup.SetProgressStart(stepAt(0.61));
    setup.SetProgressStop(100);
    // Passes the index builder's progress to this object's OnProgress with this object as sender,
    // so the caller's cancel also stops the build.
    setup.OnProgress = [this](TProgress&, int p, bool& cancel) {
      if (OnProgress) OnProgress(*this, p, cancel);
    };
    setup.Build(fEncryptionKey);
    // The import counts as cancelled, so Execute does not replace the network.
    if (setup.Cancelled()) {
      FCancelled = true;
      return;
    }
  }
  // For a plain network the link.bin written in phase 2 stays as it is.
  if (fEncryptionKey != 0) WriteWords(OutFile("link.bin"), ends, fEncryptionKey);
}

void TImport::Execute() {
  ResetCancelled();
  CheckDirectory();
  if (fFiles.empty()) throw Exception("No input files to import");
  // The kind of every file, before anything is written.
  bool extended = false;
  // Every file must have the first file's kind and layout, so a mix raises before anything is
  // created.
  const TInputKind kind = KindOf(fFiles.front(), extended);
  for (const std::string& file : fFiles) {
    bool fileExtended = false;
    if (KindOf(file, fileExtended) != kind || fileExtended != extended) {
      throw Exception("Only a single type of files are allowed");
    }
  }
  switch (kind) {
    case TInputKind::ikUnknown:
      throw Exception("Only MIF/SHP/TAB files are allowed in the list");
    case TInputKind::ikTABNoMap:
      throw Exception("TAB file has no MAP component");
    case TInputKind::ikTABUnsupported:
      throw Exception("Unsupported MAP file encountered");
    default:
      break;
  }
  // The network is built in a folder of its own and replaces the directory's network only when
  // every step has succeeded; a failed or cancelled import removes that folder and nothing else.
  const std::string target = fDirectory;
  // All output goes to the build folder because OutFile uses fDirectory, which is pointed there
  // until the build ends.
  const std::string built = CreateBuildDirectory(target);
  fDirectory = built;
  try {
    OpenOutput();
    SetProgressStart(0);
    SetProgressStop(26);
    switch (kind) {
      case TInputKind::ikSHP:
        ReadSHP(*this);
        break;
      case TInputKind::ikMIF:
        ReadMIF(*this);
        break;
      default:
        ReadTAB(*this, extended);
        break;
    }
    CloseOutput();
    // A read that was cancelled skips the build; the target is left untouched.
    if (!Cancelled()) {
      if (!fObjects_found) {
        throw Exception("No object of the input became a link: no network was created");
      }
      BuildNetwork(26);
    }
    // fDirectory points back at the target before the replace, so later calls see the target.
    fDirectory = target;
    if (!Cancelled()) ReplaceNetwork(built, target);
  } catch (...) {
    fg1.reset();
    fg2.reset();
    fg3.reset();
    fg3i.reset();
    fDirectory = target;
    RemoveBuildDirectory(built);
    fStopTime = TClock::now();
    throw;
  }
  // The build folder is removed after success and after a cancel alike.
  RemoveBuildDirectory(built);
  fStopTime = TClock::now();
  ProgressExecuteZero();
}

}  // namespace kvnet
