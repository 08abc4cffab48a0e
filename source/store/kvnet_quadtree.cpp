/*
 * Loads the quad-tree spatial index from a stream and lays it out for searching. LoadNamed reads
 * the rest of the stream into one buffer, and TCellReader parses the cell count and then the cells
 * in pre-order, checking sizes, ids 1, 2, ..., rectangles, depth and leaf entries.
 * BuildSearchCells then flattens the tree breadth-first into FSearchCells and copies every leaf's
 * nodes and runs into shared arrays, which FindLeafIndex, Leaf and WalkLeaves read.
 * AttachNodeCoordinates and AttachRunBoxes fill arrays indexed like FLeafNodes and FLeafRuns, so
 * they only make sense after that layout; CheckAgainst compares the ids with the network's counts.
 */
#include "store/kvnet_quadtree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_io.h"

namespace kvnet {

namespace {

constexpr char kSpatialIndexFile[] = "spatialindex.bin";
// Levels of division below the root that the builder can produce; deeper files are refused, which
// also bounds the recursion of every walk.
constexpr int kMaxDepth = 16;
// A cell record without its leaf part: four doubles, the id and the divided flag.
constexpr std::int64_t kCellHeaderBytes = 4 * 8 + 4 + 1;
// A leaf entry is an int32 id followed by two uint16 values, sub1 and sub2: 4 + 2 + 2 bytes.
constexpr std::int64_t kEntryBytes = 8;

[[noreturn]] void RaiseCorrupt(const std::string& source, const std::string& detail) {
  throw Exception(Format("Spatial index %s is corrupt: %s", source, detail));
}

// Parses the records of spatialindex.bin from a buffer holding the rest of the stream. Every read
// is checked against the bytes that remain.
class TCellReader {
 public:
  TCellReader(std::span<const std::uint8_t> data, std::int64_t basePosition,
              const std::string& source, TProgressCancel& progress)
      : FData(data), FBase(basePosition), FSource(source), FProgress(progress) {}

  std::int64_t Consumed() const { return FPos; }

  // The count comes first in the stream; every later read is bounded by it and by the bytes that
  // remain.
  std::int32_t ReadCellCount() {
    if (Remaining() < 4) RaiseCorrupt(FSource, "the file is too short for the cell count");
    FCellCount = Get<std::int32_t>();
    // Every cell takes at least kCellHeaderBytes, so a larger count cannot be genuine.
    if (FCellCount < 1 || FCellCount > Remaining() / kCellHeaderBytes) {
      RaiseCorrupt(FSource, Format("cell count %d does not fit the file", FCellCount));
    }
    return FCellCount;
  }

  // Reads a cell and, in pre-order, its subtree; nullptr once the load was cancelled.
  std::unique_ptr<TQuadTreeCell> ReadCell(int depth) {
    // A cancelled read leaves this child slot null; BuildSearchCells turns such a slot into an
    // entry with firstChild -1, which the walks pass over.
    if (FProgress.Cancelled()) return nullptr;
    FProgress.ProgressExecute(static_cast<double>(FBase + FPos));
    // Ids must follow pre-order exactly, so a cell's id also fixes its place in the stream and
    // bounds the total at FCellCount.
    const std::int32_t expected = FNextID;
    if (expected > FCellCount) {
      RaiseCorrupt(FSource, Format("the tree holds more cells than its count %d", FCellCount));
    }
    if (Remaining() < kCellHeaderBytes) {
      RaiseCorrupt(FSource, Format("the file ends inside cell %d", expected));
    }
    auto cell = std::make_unique<TQuadTreeCell>();
    TFloatRect& r = cell->Rect;
    r.xmin = Get<double>();
    r.ymin = Get<double>();
    r.xmax = Get<double>();
    r.ymax = Get<double>();
    cell->ID = Get<std::int32_t>();
    cell->Divided = Get<std::uint8_t>() != 0;
    if (cell->ID != expected) {
      RaiseCorrupt(FSource, Format("cell id %d where %d was expected", cell->ID, expected));
    }
    ++FNextID;
    // The negated comparisons also refuse NaN, which would otherwise pass every min/max test.
    if (!std::isfinite(r.xmin) || !std::isfinite(r.ymin) || !std::isfinite(r.xmax) ||
        !std::isfinite(r.ymax) || r.xmin > r.xmax || r.ymin > r.ymax) {
      RaiseCorrupt(FSource, Format("cell %d has an invalid rectangle", cell->ID));
    }
    if (cell->Divided) {
      // Refusing depth kMaxDepth + 1 bounds this recursion and every later walk.
      if (depth >= kMaxDepth) {
        RaiseCorrupt(FSource, Format("cell %d is divided below level %d", cell->ID, kMaxDepth));
      }
      for (auto& child : cell->QTCellArray) {
        child = ReadCell(depth + 1);
        // The searches skip a cell's subtree when the cell misses the search rectangle, which
        // holds only when every child lies inside its parent.
        if (child && !Contains(r, child->Rect)) {
          RaiseCorrupt(FSource,
                       Format("cell %d lies outside its parent cell %d", child->ID, cell->ID));
        }
      }
    } else {
      ReadLeaf(*cell);
    }
    return cell;
  }

  static bool Contains(const TFloatRect& outer, const TFloatRect& inner) {
    return inner.xmin >= outer.xmin && inner.xmax <= outer.xmax && inner.ymin >= outer.ymin &&
           inner.ymax <= outer.ymax;
  }

  // After a complete (not cancelled) walk: every counted cell must have been read.
  void CheckComplete() const {
    // FNextID starts at 1 and grows once per cell read, so after N cells it is N + 1.
    if (FNextID - 1 != FCellCount) {
      RaiseCorrupt(FSource,
                   Format("the tree holds %d cells, its count says %d", FNextID - 1, FCellCount));
    }
  }

 private:
  std::int64_t Remaining() const { return static_cast<std::int64_t>(FData.size()) - FPos; }

  // Little-endian value at the current position; the caller has checked the bytes remain.
  template <class T>
  T Get() {
    // The file is little-endian, so the bytes are reversed only on a big-endian host; memcpy
    // avoids unaligned access to the buffer.
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, FData.data() + FPos, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    FPos += static_cast<std::int64_t>(sizeof(T));
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }

  // Entries: node ids have sub2 = 0 (and sub1 = 0), runs have sub2 > sub1. Both lists are sized
  // exactly, so a first pass validates and counts.
  void ReadLeaf(TQuadTreeCell& cell) {
    // The leaf's entry count is a uint16, so at most 65535 entries, which at 8 bytes each cannot
    // overflow the int64 product below.
    if (Remaining() < 2) RaiseCorrupt(FSource, Format("the file ends inside leaf %d", cell.ID));
    const std::int32_t n = Get<std::uint16_t>();
    if (n * kEntryBytes > Remaining()) {
      RaiseCorrupt(FSource, Format("leaf %d holds %d entries but only %d bytes remain", cell.ID, n,
                                   Remaining()));
    }
    const std::int64_t start = FPos;
    std::int32_t nodeCount = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t id = Get<std::int32_t>();
      const std::uint16_t sub1 = Get<std::uint16_t>();
      const std::uint16_t sub2 = Get<std::uint16_t>();
      // A zero sub2 marks a node id; any other entry is a run of link vertices from sub1 to sub2.
      if (sub2 == 0) {
        if (id < 1 || sub1 != 0) {
          RaiseCorrupt(FSource, Format("node entry %d of leaf %d is invalid", k + 1, cell.ID));
        }
        ++nodeCount;
      } else if (id < 1 || sub2 <= sub1) {
        RaiseCorrupt(FSource, Format("run entry %d of leaf %d is invalid", k + 1, cell.ID));
      }
    }
    // Rewinding after the validating pass lets the lists be sized exactly before they are filled.
    FPos = start;
    cell.nodes.SetCapacity(nodeCount);
    cell.SLL.SetCapacity(n - nodeCount);
    for (std::int32_t k = 0; k < n; ++k) {
      TSubLink entry;
      entry.Link = Get<std::int32_t>();
      entry.sub1 = Get<std::uint16_t>();
      entry.sub2 = Get<std::uint16_t>();
      if (entry.sub2 == 0) {
        cell.nodes.Add(entry.Link);
      } else {
        cell.SLL.Add(entry);
      }
    }
  }

  std::span<const std::uint8_t> FData;
  std::int64_t FBase;  // stream position of FData[0]
  std::int64_t FPos = 0;
  const std::string& FSource;
  TProgressCancel& FProgress;
  std::int32_t FCellCount = 0;
  std::int32_t FNextID = 1;  // ids run 1, 2, ... in pre-order
};

// Walks the whole tree; null children left by a cancelled load are skipped.
void CheckCell(const TQuadTreeCell* cell, std::int32_t nodeCount, std::int32_t linkCount,
               const std::string& source) {
  if (cell == nullptr) return;
  for (const std::int32_t node : cell->nodes) {
    if (node > nodeCount) {
      RaiseCorrupt(source, Format("leaf %d holds node %d, the network has %d nodes", cell->ID, node,
                                  nodeCount));
    }
  }
  for (const TSubLink& run : cell->SLL) {
    if (run.Link > linkCount) {
      RaiseCorrupt(source, Format("leaf %d holds link %d, the network has %d links", cell->ID,
                                  run.Link, linkCount));
    }
  }
  for (const auto& child : cell->QTCellArray)
    CheckCell(child.get(), nodeCount, linkCount, source);
}

}  // namespace

// ---- TQuadTreeCell

void TQuadTreeCell::Clone(TQuadTreeCell& v) const {
  v.Divided = Divided;
  v.ID = ID;
  nodes.Clone(v.nodes);
  v.Rect = Rect;
  SLL.Clone(v.SLL);
  // Absent children stay absent in the copy, so a partly loaded tree is copied as it is.
  for (std::size_t i = 0; i < QTCellArray.size(); ++i) {
    std::unique_ptr<TQuadTreeCell> copy;
    if (QTCellArray[i]) {
      copy = std::make_unique<TQuadTreeCell>();
      QTCellArray[i]->Clone(*copy);
    }
    v.QTCellArray[i] = std::move(copy);
  }
}

// ---- TQuadTree

void TQuadTree::Load() {
  const std::string path = Directory() + kSpatialIndexFile;
  std::error_code ec;
  // A missing file is reported as EFileMissing with its path before any stream is opened.
  if (!std::filesystem::exists(path, ec)) throw EFileMissing(Format("File is missing: %s", path));
  TKVFileStream fs(path, fmOpenRead | fmShareDenyWrite);
  LoadNamed(fs, path);
}

void TQuadTree::LoadFromStream(TKVStream& fs) {
  // Only a file stream has a name to report; any other stream is called "stream" in messages.
  const auto* file = dynamic_cast<const TKVFileStream*>(&fs);
  LoadNamed(fs, file != nullptr ? file->FileName() : std::string("stream"));
}

// One bulk read of the rest of the stream, then a checked parse of the buffer.
void TQuadTree::LoadNamed(TKVStream& fs, const std::string& sourceName) {
  const std::int64_t start = fs.Position();
  const std::int64_t size = fs.Size();
  if (start < 0 || size < start) RaiseCorrupt(sourceName, "the stream position is invalid");
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size - start));
  fs.ReadBuffer(data.data(), size - start);

  // The reader reports FBase + FPos, an absolute stream position, so the maximum is the stream's
  // size.
  SetProgressMaxValue(static_cast<double>(size));
  TCellReader reader(data, start, sourceName, *this);
  const std::int32_t cellCount = reader.ReadCellCount();
  std::unique_ptr<TQuadTreeCell> root = reader.ReadCell(0);
  // A cancelled load stops early, so the complete-count check would always fail on it.
  if (!Cancelled()) reader.CheckComplete();
  ProgressExecuteZero();
  // The position is left just after the tree, so the caller can read whatever follows it.
  fs.SetPosition(start + reader.Consumed());

  // The held tree changes only here, after parsing succeeded; an exception earlier leaves the
  // previous tree and its search arrays untouched.
  fCellCount = cellCount;
  fMainCell = std::move(root);
  FSourceName = sourceName;
  BuildSearchCells();
}

void TQuadTree::BuildSearchCells() {
  FSearchCells.clear();
  FLeafNodes.clear();
  FLeafNodeXY.clear();
  FLeafRuns.clear();
  FLeafRunBoxes.clear();
  if (!fMainCell) return;
  // Breadth first, so each cell's four children take four neighbouring entries; the leaves'
  // lists are copied in the same order.
  std::vector<const TQuadTreeCell*> order{fMainCell.get()};
  // order grows while it is walked, so the loop goes by index; a null entry gets the default
  // TSearchCell with firstChild -1.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TQuadTreeCell* cell = order[i];
    TSearchCell entry;
    if (cell != nullptr) {
      entry.rect = cell->Rect;
      entry.id = cell->ID;
      entry.cell = cell;
      entry.firstChild = 0;
      if (cell->Divided) {
        // The four children are appended now and are therefore the next four entries in
        // breadth-first order. Example: a divided root at index 0 gets firstChild 1 (children
        // 1..4); when child 1 is processed order holds 5 cells, so its children become 5..8.
        entry.firstChild = static_cast<std::int32_t>(order.size());
        for (const auto& child : cell->QTCellArray)
          order.push_back(child.get());
      } else {
        entry.firstNode = static_cast<std::int32_t>(FLeafNodes.size());
        entry.nodeCount = cell->nodes.Count();
        FLeafNodes.insert(FLeafNodes.end(), cell->nodes.begin(), cell->nodes.end());
        entry.firstRun = static_cast<std::int32_t>(FLeafRuns.size());
        entry.runCount = cell->SLL.Count();
        FLeafRuns.insert(FLeafRuns.end(), cell->SLL.begin(), cell->SLL.end());
      }
    }
    FSearchCells.push_back(entry);
  }
}

// The index must name an existing search cell; nothing here checks it.
TQuadTree::TLeafView TQuadTree::Leaf(std::int32_t index) const {
  const TSearchCell& c = FSearchCells[static_cast<std::size_t>(index)];
  const auto node = static_cast<std::size_t>(c.firstNode);
  const auto nodes = static_cast<std::size_t>(c.nodeCount);
  const auto run = static_cast<std::size_t>(c.firstRun);
  const auto runs = static_cast<std::size_t>(c.runCount);
  TLeafView view;
  view.cell = c.cell;
  view.nodes = {FLeafNodes.data() + node, nodes};
  // Until AttachNodeCoordinates has run the array is empty and the span stays empty rather than
  // pointing past the end.
  if (!FLeafNodeXY.empty()) view.nodeXY = {FLeafNodeXY.data() + node, nodes};
  view.runs = {FLeafRuns.data() + run, runs};
  if (!FLeafRunBoxes.empty()) view.runBoxes = {FLeafRunBoxes.data() + run, runs};
  return view;
}

void TQuadTree::Clone(TQuadTree& v) const {
  std::unique_ptr<TQuadTreeCell> copy;
  if (fMainCell) {
    copy = std::make_unique<TQuadTreeCell>();
    fMainCell->Clone(*copy);
  }
  v.fMainCell = std::move(copy);
  v.fCellCount = fCellCount;
  v.FSourceName = FSourceName;
  v.BuildSearchCells();
  // The copy lays its leaves out in the same order.
  v.FLeafNodeXY = FLeafNodeXY;
  v.FLeafRunBoxes = FLeafRunBoxes;
}

std::int32_t TQuadTree::FindLeafIndex(const TFloatPoint& p) const {
  if (FSearchCells.empty()) return -1;
  std::int32_t index = 0;
  const TSearchCell* cell = &FSearchCells[0];
  // The loop descends while firstChild > 0: a leaf has 0, a cell the load did not reach has -1.
  while (cell->firstChild > 0) {
    // The centre is the south-west corner of child 1.
    const TSearchCell* children = &FSearchCells[static_cast<std::size_t>(cell->firstChild)];
    // Without child 1 there is no known centre, so no leaf can be chosen.
    if (children[0].firstChild < 0) return -1;
    // The <= sends a point on a dividing line west or south. Example: root 0..100 in both axes,
    // child 1 starting at (50, 50); p = (50, 20) is west and south, so child 3 at firstChild + 2.
    const bool west = p.x <= children[0].rect.xmin;
    const bool south = p.y <= children[0].rect.ymin;
    std::int32_t child = 0;  // child 1, north-east
    if (west) {
      child = south ? 2 : 1;  // child 3 or 2
    } else if (south) {
      child = 3;  // child 4
    }
    index = cell->firstChild + child;
    cell = &children[child];
  }
  return index;
}

const TQuadTreeCell* TQuadTree::FindLeaf(const TFloatPoint& p) const {
  const std::int32_t index = FindLeafIndex(p);
  return index < 0 ? nullptr : FSearchCells[static_cast<std::size_t>(index)].cell;
}

void TQuadTree::VisitLeaves(TFloatRect& r, const TBitArray* visited,
                            const TLeafAction& action) const {
  WalkLeaves(
      r,
      [visited](std::int32_t, std::int32_t id) {
        // Only the id is used; a cell with its bit set is skipped together with its subtree.
        return visited != nullptr && visited->GetBit(id);
      },
      [&](std::int32_t index) { action(*FSearchCells[static_cast<std::size_t>(index)].cell); });
}

// Node coordinates and run boxes follow the leaf arrays, so they are filled in the same order.
void TQuadTree::AttachNodeCoordinates(const double* x, const double* y) {
  // Node n's coordinates are read at x[n] and y[n], so both arrays need an entry for the largest
  // node id in any leaf.
  FLeafNodeXY.resize(FLeafNodes.size());
  for (std::size_t i = 0; i < FLeafNodes.size(); ++i) {
    const auto n = static_cast<std::size_t>(FLeafNodes[i]);
    FLeafNodeXY[i] = TFloatPoint{x[n], y[n]};
  }
}

void TQuadTree::AttachRunBoxes(
    const std::function<void(std::int32_t, TFloatPointArrayEx&)>& section) {
  // Floats rounded outwards, so the box still holds every vertex.
  const auto down = [](double v) {
    const auto f = static_cast<float>(v);
    // Converting to float may round v up; stepping one float toward minus infinity keeps the lower
    // bound at or below v. Example: 0.1 becomes a float slightly above 0.1, so the next float down
    // is used.
    return static_cast<double>(f) > v ? std::nextafter(f, -FLT_MAX) : f;
  };
  const auto up = [](double v) {
    const auto f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, FLT_MAX) : f;
  };
  TFloatPointArrayEx line;
  std::int32_t fetched = 0;
  FLeafRunBoxes.resize(FLeafRuns.size());
  for (std::size_t i = 0; i < FLeafRuns.size(); ++i) {
    const TSubLink& run = FLeafRuns[i];
    // Runs within a leaf are ordered by link, so consecutive runs of one link reuse the polyline
    // already fetched; link ids start at 1, so the initial 0 forces the first fetch.
    if (fetched != run.Link) {
      section(run.Link, line);
      fetched = run.Link;
    }
    double xmin = DBL_MAX;
    double ymin = DBL_MAX;
    double xmax = -DBL_MAX;
    double ymax = -DBL_MAX;
    // sub2 is clamped to the polyline's last vertex, so a run reaching past the end only covers
    // the vertices that exist.
    const std::int32_t last = std::min<std::int32_t>(run.sub2, line.Count - 1);
    for (std::int32_t v = run.sub1; v <= last; ++v) {
      const TFloatPoint& p = line.Pnt[static_cast<std::size_t>(v)];
      xmin = std::min(xmin, p.x);
      ymin = std::min(ymin, p.y);
      xmax = std::max(xmax, p.x);
      ymax = std::max(ymax, p.y);
    }
    FLeafRunBoxes[i] = TRunBox{down(xmin), down(ymin), up(xmax), up(ymax)};
  }
}

// Checks the ids only, not whether the leaves' nodes and links actually lie inside their cells.
void TQuadTree::CheckAgainst(std::int32_t nodeCount, std::int32_t linkCount) const {
  CheckCell(fMainCell.get(), nodeCount, linkCount, FSourceName);
}

}  // namespace kvnet
