// Turn-restriction sets. A restriction gives a value to a sequence of 2 to 6 consecutive links:
// -1 forbids driving the sequence, a positive value is an extra cost. A set answers "which
// restrictions end with this link" by one bit test for the common case of none and by one hash
// bucket otherwise. Sets are plain memory: no search may use a set while it is changed.
//
// Files. The text file (code page 1252, CR LF) starts with kTurnFileHeader; each restriction is a
// line "1 " (two links) or "6 " (more), every link number followed by a space, then the value.
// The binary file is a sequence of records: value (single), n (int32), n link numbers (int32),
// little-endian. In both files, as in calls, the value 0 removes the rule of the sequence (a later
// line or record may store it again); removed rules are not written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

inline constexpr const char* kTurnFileHeader = "// KV Net Turn Restriction File, Version 2.33+";

// Whether a value may be stored: -1 or a finite value above 0.
bool ValidTurnValue(float value);
// Whether a value is accepted where rules are given (Add, calls, file lines and records): a value
// that may be stored, or 0, which removes the rule of the sequence.
bool AcceptedTurnValue(float value);
// A value as the text files write it: "-1", or "%8.3f" when that reads back as the same single,
// else the shortest text that does (so that no small cost becomes 0 on the way).
std::string TurnValueText(float value);

struct TTurnRestriction {
  TIntegerList links;  // link numbers in driving order
  float value = 0;     // -1 forbidden, > 0 extra cost
};

class TTurnRestrictions {
 public:
  static constexpr std::int32_t kBuckets = 65003;
  static constexpr std::int32_t kMaxLinks = 6;

  // A set for links 1..size.
  explicit TTurnRestrictions(std::int32_t size);

  std::int32_t Count() const { return static_cast<std::int32_t>(FTTR.size()); }
  std::int32_t Size() const { return Fsize; }

  // Stores, replaces (same sequence) or, with value 0, removes a restriction from the lookups.
  // A two-link sequence of one link twice is ignored. Raises EInvalidParameter for fewer than 2
  // or more than 6 links or a value other than -1, 0 or a finite value above 0, and EOutOfRange
  // for a link outside 1..Size.
  void Add(const TTurnRestriction& item);
  void AddSimple(std::int32_t link1, std::int32_t link2, float value);

  // False when no restriction ends with link; else list holds the positions of those that do.
  bool GetList(std::int32_t link, TIntegerList& list) const;
  // Whether some restriction ends with link: the one bit test searches make per link entered.
  bool EndsWith(std::int32_t link) const { return link >= 1 && link <= Fsize && B.GetBit(link); }
  // The restriction at a position (0..Count-1).
  const TTurnRestriction& GetTR(std::int32_t id) const;

  void Clear();
  void Clone(TTurnRestrictions& v) const;
  // A set of the same size with every reachable sequence reversed and forbidden.
  TTurnRestrictions Swap() const;

  // The reachable restrictions as a text file, in bucket order.
  void ExportTxt(const std::string& filename) const;
  // The same with every link number k replaced by IA[k] (IA holds at least Size + 1 entries); a
  // replaced number equal to the one before it is dropped, and a sequence left with fewer than 2
  // links, or holding a link replaced by a number below 1, is not written.
  void ExportTxt(const std::string& filename, const TIntegerArray& IA) const;
  void ExportBin(const std::string& filename) const;
  // Adds every record of a binary file in order (a record with value 0 removes its sequence).
  // Raises, before anything is added, for a file that ends inside a record or holds a record of
  // fewer than 2 or more than 6 links, a link outside 1..Size or a value that is not accepted.
  void ImportBin(const std::string& filename);
  // The records of a binary file, checked as ImportBin checks them.
  static std::vector<TTurnRestriction> ReadBin(const std::string& filename, std::int32_t size);

  // The positions in one bucket, in bucket order (for exports).
  const std::vector<std::int32_t>& Bucket(std::int32_t bucket) const;

 private:
  // Position of a stored restriction with the same links in the bucket of its last link, or -1.
  std::int32_t Find(const TIntegerList& links, std::size_t& bucketSlot) const;

  std::int32_t Fsize;
  std::vector<TTurnRestriction> FTTR;
  TBitArray B;
  std::vector<std::vector<std::int32_t>> Fhash;  // allocated on the first Add
};

}  // namespace kvnet
