/*
 * Tests the turn-restriction set: adding, replacing and removing link sequences, the checks on
 * links and values, text export with optional renumbering, and binary export and import, including
 * corrupt files. Sequence builds a restriction without checks, so Add is what validates it. Rules
 * reads back every rule the lookups reach through GetList and GetTR, so tests compare what callers
 * see rather than what is stored. A value of 0 removes a sequence: it stays counted but disappears
 * from lookups and from both export formats.
 */
#include "store/kvnet_turn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_inifile.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TurnRecord;

// No validation here, so the tests can hand Add sequences that are too short or too long.
TTurnRestriction Sequence(std::initializer_list<std::int32_t> links, float value) {
  TTurnRestriction item;
  for (const std::int32_t link : links)
    item.links.Add(link);
  item.value = value;
  return item;
}

// Every reachable restriction of a set, by link sequence, read through the lookups.
std::map<std::vector<std::int32_t>, float> Rules(const TTurnRestrictions& set) {
  std::map<std::vector<std::int32_t>, float> rules;
  TIntegerList list;
  // Rules are keyed by their link sequence, so a rule reached under more than one link appears
  // once in the map.
  for (std::int32_t link = 1; link <= set.Size(); ++link) {
    if (!set.GetList(link, list)) continue;
    for (const std::int32_t pos : list) {
      const TTurnRestriction& item = set.GetTR(pos);
      rules[std::vector<std::int32_t>(item.links.begin(), item.links.end())] = item.value;
    }
  }
  return rules;
}

const std::string kHeader = "// KV Net Turn Restriction File, Version 2.33+\r\n";

TEST(TurnRestrictions, AddReplacesAndRemovesBySequence) {
  // A size of 70000 makes link 65005 valid.
  TTurnRestrictions set(70000);
  TIntegerList list;
  EXPECT_FALSE(set.GetList(2, list));
  set.AddSimple(1, 2, 5);
  // Adding the same pair again replaces the value instead of adding a second entry, so Count stays
  // 1 and the lookup returns 7.
  set.AddSimple(1, 2, 7);
  EXPECT_EQ(set.Count(), 1);
  ASSERT_TRUE(set.GetList(2, list));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(set.GetTR(list[0]).value, 7);
  // 65005 shares the bucket of 2 but is found only under its own link.
  set.Add(Sequence({3, 4, 65005}, -1));
  ASSERT_TRUE(set.GetList(65005, list));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(set.GetTR(list[0]).links.Count(), 3);
  ASSERT_TRUE(set.GetList(2, list));
  EXPECT_EQ(list.Count(), 1);
  // Value 0 removes the sequence from the lookups; the entry stays counted.
  set.AddSimple(1, 2, 0);
  EXPECT_FALSE(set.GetList(2, list));
  EXPECT_TRUE(set.GetList(65005, list));
  // Two entries: the removed 1 -> 2 and the sequence 3 -> 4 -> 65005.
  EXPECT_EQ(set.Count(), 2);
  set.AddSimple(4, 4, 3);  // one link twice: ignored
  EXPECT_EQ(set.Count(), 2);

  // The copy starts with size 1, but it later finds link 65005 after Clone, so Clone must also
  // carry the size.
  TTurnRestrictions copy(1);
  set.Clone(copy);
  // Clearing the original leaves the clone untouched.
  set.Clear();
  EXPECT_EQ(set.Count(), 0);
  EXPECT_FALSE(set.GetList(65005, list));
  EXPECT_TRUE(copy.GetList(65005, list));
}

TEST(TurnRestrictions, BadSequencesRaise) {
  TTurnRestrictions set(10);
  // Sequences must have 2 to 6 links; the binary test stores six.
  EXPECT_THROW(set.Add(Sequence({1}, -1)), EInvalidParameter);
  EXPECT_THROW(set.Add(Sequence({1, 2, 3, 4, 5, 6, 7}, -1)), EInvalidParameter);
  // Links must lie in 1..Size; here Size is 10.
  EXPECT_THROW(set.AddSimple(0, 2, -1), EOutOfRange);
  EXPECT_THROW(set.AddSimple(1, 11, -1), EOutOfRange);
  // NaN, infinity and negative values other than -1 are rejected; only -1 and finite values of
  // zero or more are accepted.
  for (const float value : {std::numeric_limits<float>::quiet_NaN(), -5.0f, -0.5f,
                            std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(set.AddSimple(1, 2, value), EInvalidParameter) << value;
  }
  // Failed adds leave nothing behind.
  EXPECT_EQ(set.Count(), 0);
  EXPECT_THROW(set.GetTR(0), EOutOfRange);
  TIntegerList list;
  // For links outside the range, GetList returns false instead of throwing.
  EXPECT_FALSE(set.GetList(11, list));
  EXPECT_FALSE(set.GetList(-3, list));
}

TEST(TurnRestrictions, ValueTextReadsBackAsTheSameSingle) {
  // -1 is written as a bare integer; other values are padded to eight characters with three
  // decimals.
  EXPECT_EQ(TurnValueText(-1), "-1");
  EXPECT_EQ(TurnValueText(2.5f), "   2.500");
  EXPECT_EQ(TurnValueText(1234.5f), "1234.500");
  // Three decimals would turn these into other values, the first into 0 (a removal).
  for (const float value : {0.0001f, 0.0004999f, 1.2345678f, 1e-30f, 3e38f, 7.0f}) {
    double back = 0;
    ASSERT_TRUE(TryParseFloat(TurnValueText(value), back)) << TurnValueText(value);
    EXPECT_EQ(static_cast<float>(back), value) << TurnValueText(value);
  }
}

TEST(TurnRestrictions, TextExportWritesReachableRulesInBucketOrder) {
  const test::TTempDir dir;
  TTurnRestrictions set(70000);
  // An empty set writes only the header, with CRLF line ends.
  set.ExportTxt(dir.File("empty.txt"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("empty.txt")), kHeader);

  set.Add(Sequence({65005, 4, 65004}, 2.5f));  // bucket 1
  set.AddSimple(3, 2, -1);                     // bucket 2
  set.AddSimple(1, 2, 0.0001f);                // bucket 2
  set.AddSimple(5, 6, 3);
  set.AddSimple(5, 6, 0);  // removed: not written
  set.ExportTxt(dir.File("set.txt"));
  // Lines follow bucket order, not insertion order: the 65005 rule added first comes first, then 3
  // -> 2 before 1 -> 2 within bucket 2.
  EXPECT_EQ(test::ReadFileBytes(dir.File("set.txt")),
            kHeader + "6 65005 4 65004    2.500\r\n1 3 2 -1\r\n1 1 2   0.0001\r\n");

  // Renumbered: 1 and 3 both become 7, 2 becomes 8; 4 and 65004 merge into 9 (two links left);
  // link 6 has no new number (0).
  TIntegerArray ia(70001, 0);
  ia[1] = 7;
  ia[2] = 8;
  ia[3] = 7;
  ia[4] = 9;
  ia[65004] = 9;
  ia[65005] = 10;
  // Link 6 maps to 0, so this rule is dropped from the renumbered output; 5 -> 6 was already
  // removed.
  set.AddSimple(6, 1, -1);
  set.ExportTxt(dir.File("renumbered.txt"), ia);
  EXPECT_EQ(test::ReadFileBytes(dir.File("renumbered.txt")),
            kHeader + "1 10 9    2.500\r\n1 7 8 -1\r\n1 7 8   0.0001\r\n");
  ia[2] = 7;  // 1 -> 2 and 3 -> 2 collapse to one link: not written
  set.ExportTxt(dir.File("collapsed.txt"), ia);
  EXPECT_EQ(test::ReadFileBytes(dir.File("collapsed.txt")), kHeader + "1 10 9    2.500\r\n");
  // The array needs Size + 1 entries, indexed by link number; 70000 entries is one short.
  EXPECT_THROW(set.ExportTxt(dir.File("short.txt"), TIntegerArray(70000, 1)), EInvalidParameter);
}

TEST(TurnRestrictions, BinaryFilesRoundTripAndSwapReverses) {
  const test::TTempDir dir;
  TTurnRestrictions set(20);
  set.AddSimple(1, 2, -1);
  // Six links, the largest sequence allowed.
  set.Add(Sequence({3, 4, 5, 6, 7, 8}, 0.0001f));
  set.AddSimple(9, 10, 7.25f);
  set.AddSimple(9, 10, 0);
  // Only the two live rules are written; the removed 9 -> 10 has no record.
  set.ExportBin(dir.File("set.bin"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("set.bin")),
            TurnRecord(-1, {1, 2}) + TurnRecord(0.0001f, {3, 4, 5, 6, 7, 8}));

  TTurnRestrictions back(20);
  // ImportBin merges into the rules already held instead of replacing them, as the expected map
  // shows.
  back.AddSimple(11, 12, 4);
  back.ImportBin(dir.File("set.bin"));
  auto expected = Rules(set);
  expected[{11, 12}] = 4;
  EXPECT_EQ(Rules(back), expected);

  test::WriteFileBytes(dir.File("empty.bin"), "");
  // An empty file adds nothing and raises nothing.
  back.ImportBin(dir.File("empty.bin"));
  EXPECT_EQ(Rules(back), expected);

  // Swap returns a new set of the same size with each sequence reversed; both reversed rules have
  // the value -1, including the one stored as 0.0001.
  const TTurnRestrictions swapped = set.Swap();
  EXPECT_EQ(swapped.Size(), 20);
  EXPECT_EQ(Rules(swapped),
            (std::map<std::vector<std::int32_t>, float>{{{2, 1}, -1}, {{8, 7, 6, 5, 4, 3}, -1}}));
}

TEST(TurnRestrictions, BinaryRecordsWithZeroRemoveTheirSequence) {
  const test::TTempDir dir;
  TTurnRestrictions set(20);
  set.AddSimple(1, 2, -1);
  set.Add(Sequence({3, 4, 5}, 2));
  set.AddSimple(6, 7, 4);
  // In file order: 1 -> 2 removed, 3 -> 4 -> 5 removed and stored again, a sequence that is not
  // held removed (nothing happens), 6 -> 7 stored with another value, then removed.
  test::WriteFileBytes(dir.File("zero.bin"), TurnRecord(0, {1, 2}) + TurnRecord(0, {3, 4, 5}) +
                                                 TurnRecord(9, {3, 4, 5}) + TurnRecord(0, {8, 9}) +
                                                 TurnRecord(5, {6, 7}) + TurnRecord(-0.0f, {6, 7}));
  // Records are applied in file order, so a later record overrides an earlier one; the final -0.0
  // counts as zero and removes 6 -> 7.
  set.ImportBin(dir.File("zero.bin"));
  EXPECT_EQ(Rules(set), (std::map<std::vector<std::int32_t>, float>{{{3, 4, 5}, 9}}));
  // A removed sequence is not written.
  set.ExportBin(dir.File("back.bin"));
  // Only the surviving rule 3 -> 4 -> 5 is written back.
  EXPECT_EQ(test::ReadFileBytes(dir.File("back.bin")), TurnRecord(9, {3, 4, 5}));
}

TEST(TurnRestrictions, CorruptBinaryFilesRaiseBeforeAdding) {
  const test::TTempDir dir;
  const std::string good = TurnRecord(-1, {1, 2});
  struct TCase {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Records are numbered from 1 in the messages; the third argument of TurnRecord overrides the
  // stored link count.
  const TCase cases[] = {
      {"cut in the head", good + good.substr(0, 6), "the file ends inside record 2"},
      {"cut in the links", good + good.substr(0, 12), "the file ends inside record 2"},
      {"one link", good + TurnRecord(-1, {1}), "record 2 has 1 links"},
      {"seven links", TurnRecord(-1, {1, 2, 3, 4, 5, 6, 7}), "record 1 has 7 links"},
      {"huge count", TurnRecord(-1, {1, 2}, 0x7FFFFFFF), "record 1 has 2147483647 links"},
      {"negative count", TurnRecord(-1, {}, -4), "record 1 has -4 links"},
      {"link 0", good + TurnRecord(-1, {0, 2}), "link 0 of record 2 is outside 1..10"},
      {"link too large", TurnRecord(5, {1, 11}), "link 11 of record 1 is outside 1..10"},
      {"NaN", TurnRecord(std::nanf(""), {1, 2}), "record 1 has the value NAN"},
      {"minus five", TurnRecord(-5, {1, 2}), "record 1 has the value -5"},
      {"minus a half", good + TurnRecord(-0.5f, {1, 2}), "record 2 has the value -0.5"},
      {"infinite", TurnRecord(std::numeric_limits<float>::infinity(), {1, 2}),
       "record 1 has the value INF"},
  };
  // Each case uses a fresh set, and Count 0 afterwards shows the whole file is checked before any
  // record is added.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.File("bad.bin"), c.bytes);
    TTurnRestrictions set(10);
    try {
      set.ImportBin(dir.File("bad.bin"));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The message names the file path, followed by the case's specific reason.
      EXPECT_EQ(std::string(e.what()),
                "Turn restriction file " + dir.File("bad.bin") + " is corrupt: " + c.message);
    }
    EXPECT_EQ(set.Count(), 0);
  }
}

}  // namespace
}  // namespace kvnet
