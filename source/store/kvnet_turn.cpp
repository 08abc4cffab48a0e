/*
 * Keeps a set of turn restrictions over links 1..Fsize. FTTR holds each restriction stored since
 * the last Clear, in order of first storage; Fhash indexes the positions of live ones by last link
 * modulo kBuckets; bit B[link] is set while some live restriction ends with that link. Add is the
 * only writer: it validates, then replaces a value in place, appends, or, for value 0, drops the
 * position from its bucket while the entry stays in FTTR, so Count and GetTR still see removed
 * rules. Swap, the exports and GetList walk the buckets, so removed rules never reach them.
 * ReadBin parses and checks a whole binary file before ImportBin adds anything.
 */
#include "store/kvnet_turn.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_textfile.h"

namespace kvnet {

namespace {

// Returned by Bucket when the buckets are not allocated or the number is out of range, so callers
// always get a reference to a live vector.
const std::vector<std::int32_t> kEmptyBucket;

// Element-wise equality of two link lists; the counts are compared first so the loop never indexes
// past the shorter list.
bool SameLinks(const TIntegerList& a, const TIntegerList& b) {
  if (a.Count() != b.Count()) return false;
  for (std::int32_t i = 0; i < a.Count(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Bytes of the fixed part of a binary record: value and link count.
constexpr std::int64_t kRecordHead = 8;

// Writes a text file with the header line and the lines that lines() hands to emit, through a
// temporary file (no partial file is left on failure).
template <class Lines>
void WriteTurnText(const std::string& filename, Lines lines) {
  ReplaceFile(filename, [&](const std::string& temporary) {
    // Code page 1252 matches the text format; Close runs inside the callback so the temporary is
    // complete when the callback returns.
    TTextFileWriter out(temporary, 1252);
    out.writeln(kTurnFileHeader);
    lines([&](const std::string& line) { out.writeln(line); });
    out.Close();
  });
}

// The tag is "1 " for exactly two links and "6 " for three to six; links 3, 8 with value -1 give
// "1 3 8 -1".
std::string SequenceLine(const TIntegerList& links, float value) {
  std::string line = links.Count() == 2 ? "1 " : "6 ";
  for (const std::int32_t link : links) {
    line += std::to_string(link);
    line += ' ';
  }
  line += TurnValueText(value);
  return line;
}

}  // namespace

bool ValidTurnValue(float value) {
  // NaN fails every comparison and infinity fails isfinite, so neither is valid; any negative
  // value other than -1 is rejected as well.
  return value == -1 || (value > 0 && std::isfinite(value));
}

bool AcceptedTurnValue(float value) {
  return value == 0 || ValidTurnValue(value);
}

std::string TurnValueText(float value) {
  // Of the stored values only -1 is negative, so any negative prints as "-1".
  if (value < 0) return "-1";
  // The fixed form is kept only when it parses back to the same single: 0.1f gives "   0.100",
  // which reads back as 0.1f, but 0.0001f gives "   0.000", which reads back as 0 and falls
  // through to the general form.
  std::string text = Format("%8.3f", value);
  double back = 0;
  if (TryParseFloat(text, back) && static_cast<float>(back) == value) return text;
  text = FormatGeneral(value);
  // The general form is left-padded with spaces to at least 8 characters, the width of the fixed
  // form.
  return text.size() < 8 ? std::string(8 - text.size(), ' ') + text : text;
}

// A negative size is clamped to 0; B gets Fsize + 1 bits so that a link number indexes it
// directly, with bit 0 unused.
TTurnRestrictions::TTurnRestrictions(std::int32_t size)
    : Fsize(size < 0 ? 0 : size), B(Fsize + 1) {}

std::int32_t TTurnRestrictions::Find(const TIntegerList& links, std::size_t& bucketSlot) const {
  // Before the first Add there are no buckets, so nothing can match.
  if (Fhash.empty()) return -1;
  const auto& bucket = Fhash[static_cast<std::size_t>(links.Last() % kBuckets)];
  for (std::size_t k = 0; k < bucket.size(); ++k) {
    if (SameLinks(FTTR[static_cast<std::size_t>(bucket[k])].links, links)) {
      // bucketSlot is written only on a match; Add reads it only when the result is not -1.
      bucketSlot = k;
      return bucket[k];
    }
  }
  return -1;
}

void TTurnRestrictions::Add(const TTurnRestriction& item) {
  const std::int32_t n = item.links.Count();
  if (n < 2 || n > kMaxLinks) {
    throw EInvalidParameter(Format("A turn restriction needs 2 to %d links, not %d", kMaxLinks, n));
  }
  for (const std::int32_t link : item.links) {
    if (link < 1 || link > Fsize) {
      throw EOutOfRange(Format("Turn restriction link %d must be between 1 and %d", link, Fsize));
    }
  }
  if (!AcceptedTurnValue(item.value)) {
    throw EInvalidParameter(
        Format("A turn restriction value must be -1, 0 or above 0, not %g", item.value));
  }
  // This is checked only after validation, so an invalid repeat still raises, while a valid one
  // such as 5, 5 is silently dropped.
  if (n == 2 && item.links[0] == item.links[1]) return;
  const std::int32_t last = item.links.Last();
  std::size_t slot = 0;
  const std::int32_t existing = Find(item.links, slot);
  // A live sequence keeps its position and takes only the new value. One removed earlier is not in
  // its bucket, so Find misses it and the sequence is appended as a new entry.
  if (item.value != 0) {
    if (existing >= 0) {
      FTTR[static_cast<std::size_t>(existing)].value = item.value;
      return;
    }
    if (Fhash.empty()) Fhash.resize(kBuckets);
    FTTR.push_back(item);
    // The pushed item is last in FTTR, so its position is Count() - 1.
    Fhash[static_cast<std::size_t>(last % kBuckets)].push_back(Count() - 1);
    B.SetBit2(last, true);
    return;
  }
  // Removing a sequence that is not live does nothing, including before any bucket exists.
  if (existing < 0) return;
  auto& bucket = Fhash[static_cast<std::size_t>(last % kBuckets)];
  bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(slot));
  // Other sequences can share the last link (2 7 and 4 7 both end with 7), so the bit is cleared
  // only if none left in the bucket ends with it. Links that differ by a multiple of kBuckets
  // share a bucket, hence the equality test.
  bool stillEnds = false;
  for (const std::int32_t pos : bucket)
    stillEnds |= FTTR[static_cast<std::size_t>(pos)].links.Last() == last;
  if (!stillEnds) B.SetBit2(last, false);
}

void TTurnRestrictions::AddSimple(std::int32_t link1, std::int32_t link2, float value) {
  TTurnRestriction item;
  item.links.Add(link1);
  item.links.Add(link2);
  item.value = value;
  Add(item);
}

bool TTurnRestrictions::GetList(std::int32_t link, TIntegerList& list) const {
  // list is left untouched when no restriction ends with link.
  if (!EndsWith(link)) return false;
  list.Clear();
  // A bucket mixes links with the same remainder, for example 7 and 65010, so each position is
  // checked against link itself.
  for (const std::int32_t pos : Fhash[static_cast<std::size_t>(link % kBuckets)]) {
    if (FTTR[static_cast<std::size_t>(pos)].links.Last() == link) list.Add(pos);
  }
  return true;
}

const TTurnRestriction& TTurnRestrictions::GetTR(std::int32_t id) const {
  if (id < 0 || id >= Count()) {
    throw EOutOfRange(Format("Turn restriction %d must be between 0 and %d", id, Count() - 1));
  }
  return FTTR[static_cast<std::size_t>(id)];
}

const std::vector<std::int32_t>& TTurnRestrictions::Bucket(std::int32_t bucket) const {
  if (Fhash.empty() || bucket < 0 || bucket >= kBuckets) return kEmptyBucket;
  return Fhash[static_cast<std::size_t>(bucket)];
}

void TTurnRestrictions::Clear() {
  FTTR.clear();
  // The buckets stay allocated: a set that is cleared is usually filled again.
  for (auto& bucket : Fhash)
    bucket.clear();
  B.SetAllFalse();
}

// Overwrites all four of v's fields, so v gets the same size, bits, buckets and stored entries,
// including removed ones.
void TTurnRestrictions::Clone(TTurnRestrictions& v) const {
  v.Fsize = Fsize;
  v.FTTR = FTTR;
  v.B = B;
  v.Fhash = Fhash;
}

// Only live sequences are reversed, because the loop walks the buckets. Each reversed sequence is
// forbidden whatever its own value, so 3 8 12 with cost 2.5 becomes 12 8 3 with -1. Add validates
// each one again.
TTurnRestrictions TTurnRestrictions::Swap() const {
  TTurnRestrictions result(Fsize);
  TTurnRestriction reversed;
  // The value is set once; only the links are rebuilt for each item.
  reversed.value = -1;
  for (const auto& bucket : Fhash) {
    for (const std::int32_t pos : bucket) {
      const TIntegerList& links = FTTR[static_cast<std::size_t>(pos)].links;
      reversed.links.Clear();
      for (std::int32_t i = links.Count() - 1; i >= 0; --i)
        reversed.links.Add(links[i]);
      result.Add(reversed);
    }
  }
  return result;
}

void TTurnRestrictions::ExportTxt(const std::string& filename) const {
  WriteTurnText(filename, [&](const auto& emit) {
    for (const auto& bucket : Fhash) {
      for (const std::int32_t pos : bucket) {
        const TTurnRestriction& item = FTTR[static_cast<std::size_t>(pos)];
        emit(SequenceLine(item.links, item.value));
      }
    }
  });
}

void TTurnRestrictions::ExportTxt(const std::string& filename, const TIntegerArray& IA) const {
  // IA is indexed by link numbers up to Fsize, so it needs Fsize + 1 entries.
  if (IA.size() < static_cast<std::size_t>(Fsize) + 1) {
    throw EInvalidParameter(Format("The link number array needs %d entries, not %d", Fsize + 1,
                                   static_cast<std::int64_t>(IA.size())));
  }
  WriteTurnText(filename, [&](const auto& emit) {
    TIntegerList links;
    for (const auto& bucket : Fhash) {
      for (const std::int32_t pos : bucket) {
        const TTurnRestriction& item = FTTR[static_cast<std::size_t>(pos)];
        links.Clear();
        bool lost = false;
        for (const std::int32_t link : item.links) {
          const std::int32_t mapped = IA[static_cast<std::size_t>(link)];
          lost |= mapped < 1;
          // Consecutive links that map to one number collapse: links 4 5 9 with IA[4] = 2, IA[5] =
          // 2, IA[9] = 7 give 2 7, which is written as a two-link line. A sequence that collapses
          // to one link is skipped.
          if (links.Count() == 0 || links.Last() != mapped) links.Add(mapped);
        }
        if (!lost && links.Count() >= 2) emit(SequenceLine(links, item.value));
      }
    }
  });
}

void TTurnRestrictions::ExportBin(const std::string& filename) const {
  ReplaceFile(filename, [&](const std::string& temporary) {
    // Each record is the single value, the int32 count, then the int32 links, in bucket order;
    // this is the layout ReadBin parses.
    TKVBufferedStream out(std::make_unique<TKVFileStream>(temporary, fmCreate));
    for (const auto& bucket : Fhash) {
      for (const std::int32_t pos : bucket) {
        const TTurnRestriction& item = FTTR[static_cast<std::size_t>(pos)];
        out.WriteSingle(item.value);
        out.WriteInt32(item.links.Count());
        for (const std::int32_t link : item.links)
          out.WriteInt32(link);
      }
    }
    out.Flush();
  });
}

std::vector<TTurnRestriction> TTurnRestrictions::ReadBin(const std::string& filename,
                                                         std::int32_t size) {
  std::vector<std::uint8_t> bytes;
  {
    // The stream lives only in this block, so the file is closed before parsing starts; the whole
    // file is read into memory at once.
    TKVFileStream in(filename, fmOpenRead | fmShareDenyWrite);
    bytes.resize(static_cast<std::size_t>(in.Size()));
    if (!bytes.empty()) in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Only builds the exception; each check throws it with a 1-based record number.
  const auto corrupt = [&](const std::string& detail) {
    return Exception(Format("Turn restriction file %s is corrupt: %s", filename, detail));
  };
  const auto total = static_cast<std::int64_t>(bytes.size());
  // There is no bounds check here; every caller first confirms that enough bytes remain.
  const auto int32At = [&](std::int64_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  };
  std::vector<TTurnRestriction> records;
  std::int64_t at = 0;
  // The loop ends when every byte is consumed, so an empty file gives no records. A record with 3
  // links takes 8 + 12 = 20 bytes.
  for (std::int32_t record = 1; at < total; ++record) {
    if (total - at < kRecordHead) throw corrupt(Format("the file ends inside record %d", record));
    TTurnRestriction item;
    std::memcpy(&item.value, bytes.data() + at, sizeof item.value);
    const std::int32_t n = int32At(at + 4);
    at += kRecordHead;
    if (n < 2 || n > kMaxLinks) throw corrupt(Format("record %d has %d links", record, n));
    // n is already limited to 2..kMaxLinks here, and the 64-bit product is compared against the
    // bytes left.
    if (total - at < 4 * static_cast<std::int64_t>(n)) {
      throw corrupt(Format("the file ends inside record %d", record));
    }
    for (std::int32_t k = 0; k < n; ++k, at += 4) {
      const std::int32_t link = int32At(at);
      if (link < 1 || link > size) {
        throw corrupt(Format("link %d of record %d is outside 1..%d", link, record, size));
      }
      item.links.Add(link);
    }
    // Value 0 passes, so records that remove a sequence are kept for Add to apply in file order.
    if (!AcceptedTurnValue(item.value)) {
      throw corrupt(Format("record %d has the value %g", record, item.value));
    }
    records.push_back(std::move(item));
  }
  return records;
}

void TTurnRestrictions::ImportBin(const std::string& filename) {
  // ReadBin checks counts, link ranges against Fsize and values as Add does, so a corrupt file
  // raises before the first Add. Records then apply in order, and a later record replaces or
  // removes an earlier one.
  for (const TTurnRestriction& item : ReadBin(filename, Fsize))
    Add(item);
}

}  // namespace kvnet
