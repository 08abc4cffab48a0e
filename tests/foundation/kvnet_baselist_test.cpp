/*
 * Exercises the list classes through their public calls only: growth and truncation of an unsorted
 * integer list, writes and inserts past the end, and the sorted flag of the sortable lists as
 * items change. The quicksort's order for equal keys is pinned down twice: once by a hand-traced
 * case and once against a reference copy over random input, with the reverse index checked
 * alongside. The selection sort can be resumed, and must stay correct when the list is changed
 * between its steps. String, step, pair and nested lists are covered by short checks of their own
 * rules.
 */
#include "foundation/kvnet_baselist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "foundation/kvnet_bitarray.h"

namespace kvnet {
namespace {

// Copies any list into a vector of its element type, which is taken from what operator[] returns
// with const and reference stripped, so the same helper serves integer, float and item lists; the
// list must offer begin and end.
template <class List>
std::vector<typename std::remove_cvref_t<decltype(std::declval<List>()[0])>> Items(
    const List& list) {
  return {list.begin(), list.end()};
}

// Collects each item's index field, which is where the tie order of a sort on the value field
// shows.
std::vector<std::int32_t> Indexes(const TInt64List& list) {
  std::vector<std::int32_t> out;
  for (const auto& item : list)
    out.push_back(item.index);
  return out;
}

// Records a capacity only when it changes. The expected values step by 4 up to 12, by 16 up to 76,
// and then by a quarter of the old capacity rounded down: 76 + 19 = 95, 95 + 23 = 118, 183 + 45 =
// 228.
TEST(BaseList, CapacityGrowsByFourSixteenAndAQuarter) {
  TIntegerListUnsorted list;
  std::vector<std::int32_t> capacities;
  for (std::int32_t v = 0; v < 200; ++v) {
    list.Add(v);
    if (capacities.empty() || capacities.back() != list.Capacity()) {
      capacities.push_back(list.Capacity());
    }
  }
  EXPECT_EQ(capacities,
            (std::vector<std::int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
  EXPECT_EQ(list.Count(), 200);
  EXPECT_EQ(list.Last(), 199);
}

TEST(BaseList, SetItemAndInsertBeyondTheEnd) {
  TIntegerListUnsorted list;
  // Writing index 100 into an empty list sets the count to 101 and the capacity to 128, not to a
  // value from the Add steps; slots 0 to 99 read as zero.
  list.SetItem(100, 7);
  EXPECT_EQ(list.Capacity(), 128);
  EXPECT_EQ(list.Count(), 101);
  EXPECT_EQ(list[99], 0);
  EXPECT_EQ(list[100], 7);

  // Slots between the old end and a far write hold defaults, even where deleted items were.
  TIntegerListUnsorted reused;
  for (std::int32_t v = 1; v <= 5; ++v)
    reused.Add(v);
  // After both deletes the count is 3, but the old values 4 and 5 may still sit in the storage;
  // the write at index 5 must not bring them back.
  reused.Delete(4);
  reused.Delete(3);
  reused.SetItem(5, 9);
  EXPECT_EQ(Items(reused), (std::vector<std::int32_t>{1, 2, 3, 0, 0, 9}));

  TIntegerListUnsorted inserted;
  inserted.Add(1);
  inserted.Add(3);
  // Traced: 1,3 becomes 1,2,3, then 0,1,2,3; inserting at 6 with a count of 4 fills indexes 4 and
  // 5 with zeros before the 6.
  inserted.Insert(1, 2);
  inserted.Insert(0, 0);
  inserted.Insert(6, 6);  // beyond the end
  EXPECT_EQ(Items(inserted), (std::vector<std::int32_t>{0, 1, 2, 3, 0, 0, 6}));
  EXPECT_THROW(inserted.Insert(-1, 5), EOutOfRange);
  EXPECT_THROW(inserted.SetItem(-1, 5), EOutOfRange);
}

TEST(BaseList, DeleteExtractSwapCloneAndCapacity) {
  TIntegerListUnsorted list;
  for (std::int32_t v = 1; v <= 6; ++v)
    list.Add(v);
  // Extract removes the item and returns it. Delete(2) then removes the value 4 from 2,3,4,5,6,
  // which leaves 2,3,5,6.
  EXPECT_EQ(list.Extract(0), 1);
  list.Delete(2);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{2, 3, 5, 6}));
  // Swap with no arguments reverses the whole list; with two indexes it exchanges only those two
  // items.
  list.Swap();
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{6, 5, 3, 2}));
  list.Swap(0, 3);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{2, 5, 3, 6}));
  TIntegerListUnsorted copy;
  list.Clone(copy);
  EXPECT_EQ(Items(copy), Items(list));
  EXPECT_EQ(copy.Capacity(), list.Capacity());
  // A capacity below the count drops the items that no longer fit.
  list.SetCapacity(2);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{2, 5}));
  list.SetCapacity(-1);  // ignored
  EXPECT_EQ(list.Capacity(), 2);
  // Clear frees the storage as well as the items.
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Capacity(), 0);
  TIntegerListUnsorted empty;
  // Reversing an empty list must do nothing and must not fail.
  empty.Swap();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(SortList, AddWithoutDuplicatesKeepsTheListSorted) {
  TIntegerList list;
  // With duplicates refused, Add returns -1 for a value already present and stores nothing.
  list.SetAllowDuplicates(false);
  EXPECT_EQ(list.Add(5), 0);
  EXPECT_EQ(list.Add(1), 1);  // the index before sorting
  EXPECT_EQ(list.Add(3), 2);
  EXPECT_EQ(list.Add(3), -1);
  // The items read back in order after the adds, so an index returned by Add need not be the
  // item's position afterwards; here 5 was added at 0 and ends at 2.
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(list.IndexOf(5), 2);
  EXPECT_EQ(list.IndexOf(4), -1);
}

// An empty list counts as sorted, and appending values in order keeps the flag; overwriting with a
// larger value clears it.
TEST(SortList, SortedFlagFollowsChanges) {
  TIntegerList list;
  EXPECT_TRUE(list.Sorted());
  list.Add(1);
  list.Add(2);
  EXPECT_TRUE(list.Sorted());
  list.SetItem(0, 3);
  EXPECT_FALSE(list.Sorted());
  list.Sort();
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{2, 3}));
  list.SetItem(4, 9);  // fills zeros below 9 after the 3: no longer sorted
  EXPECT_FALSE(list.Sorted());
  // After this sort the list is 0,0,2,3,9. Inserting 5 at the front gives 5,0,0,2,3,9, so 9 is
  // found at position 5.
  list.Sort();
  list.Insert(0, 5);
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.IndexOf(9), 5);  // linear search while unsorted
}

// Traced through the reference quicksort below with the middle pivot: the 1s come out as index 3
// before index 1, and the 2s as 4, 0, 2, so the sort is not stable.
TEST(SortList, QuickSortOrderOfEqualKeys) {
  // Worked by hand through the partitioning: items (value, index).
  TInt64List list;
  const std::int64_t values[] = {2, 1, 2, 1, 2};
  for (std::int32_t i = 0; i < 5; ++i)
    list.Add({values[i], i});
  list.Sort();
  EXPECT_EQ(Indexes(list), (std::vector<std::int32_t>{3, 1, 4, 0, 2}));
}

// The quicksort as first written: recursion into the left part, loop over the right one.
void ReferenceQuickSort(std::vector<TInt64Item>& a, int l, int r) {
  do {
    int i = l;
    int j = r;
    // The pivot is copied, because the swaps below can move the item at the middle index.
    const TInt64Item pivot = a[static_cast<std::size_t>((l + r) / 2)];
    do {
      // Both scans stop on keys equal to the pivot, so equal keys get swapped across the pivot;
      // this is what fixes their final order.
      while (a[static_cast<std::size_t>(i)].value < pivot.value)
        ++i;
      while (a[static_cast<std::size_t>(j)].value > pivot.value)
        --j;
      if (i <= j) {
        // When i equals j the item is already in place, and the indexes are only moved past it.
        if (i != j) std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Sorts the left part by recursion and the right part by looping with l = i; the loop stops
    // once the right part has at most one item.
    if (l < j) ReferenceQuickSort(a, l, j);
    l = i;
    if (i >= r) break;
  } while (true);
}

// With at most six distinct values and up to 400 items, ties are frequent. The list's sort must
// give exactly the reference's permutation of indexes, and GetReverse(i) must give the original
// index of the item now at position i.
TEST(SortList, QuickSortGivesTheSameTieOrderAsTheLeftFirstRecursion) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 400);
    const int distinct = 1 + static_cast<int>(rng() % 6);  // many ties
    TInt64List list;
    std::vector<TInt64Item> reference;
    for (int i = 0; i < n; ++i) {
      const TInt64Item item{static_cast<std::int64_t>(rng() % distinct), i};
      list.Add(item);
      reference.push_back(item);
    }
    list.SetReverseIndex(true);
    list.Sort();
    if (n > 1) ReferenceQuickSort(reference, 0, n - 1);
    std::vector<std::int32_t> expected;
    for (const auto& item : reference)
      expected.push_back(item.index);
    ASSERT_EQ(Indexes(list), expected) << "round " << round;
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(list.GetReverse(i), expected[static_cast<std::size_t>(i)]);
  }
}

// A million items: even positions hold their own index, odd ones hold n - v (0, 999999, 2, 999997,
// ...), then a strictly descending list. The test checks only that sorting finishes and yields
// nondecreasing order.
TEST(SortList, QuickSortStaysShallowOnLargeOrderedInput) {
  TIntegerList list;
  const std::int32_t n = 1000000;
  for (std::int32_t v = 0; v < n; ++v)
    list.Add(v % 2 == 0 ? v : n - v);  // organ-pipe-like
  list.Sort();
  for (std::int32_t k = 1; k < n; ++k)
    ASSERT_LE(list[k - 1], list[k]);
  TIntegerList descending;
  for (std::int32_t v = n; v > 0; --v)
    descending.Add(v);
  descending.Sort();
  EXPECT_EQ(descending.First(), 1);
  EXPECT_EQ(descending.Last(), n);
}

TEST(SortList, ReverseIndexAfterSort) {
  TIntegerList list;
  list.SetReverseIndex(true);
  for (const std::int32_t v : {30, 10, 20})
    list.Add(v);
  list.Sort();
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{10, 20, 30}));
  // GetReverse(k) gives the position before sorting of the item now at k: 10 came from 1, 20 from
  // 2 and 30 from 0. Positions outside the list give -1.
  EXPECT_EQ(list.GetReverse(0), 1);
  EXPECT_EQ(list.GetReverse(1), 2);
  EXPECT_EQ(list.GetReverse(2), 0);
  EXPECT_EQ(list.GetReverse(3), -1);
  EXPECT_EQ(list.GetReverse(-1), -1);
  // An already sorted list still builds its reverse index when asked to.
  TIntegerList sorted;
  sorted.Add(1);
  sorted.Add(2);
  // The list is already in order, yet the reverse index must still be built, here as the identity.
  sorted.SetReverseIndex(true);
  sorted.Sort();
  EXPECT_EQ(sorted.GetReverse(1), 1);
}

TEST(SortList, SelectionSortContinuesWhereItStopped) {
  TIntegerList list;
  for (const std::int32_t v : {5, 3, 4, 1})
    list.Add(v);
  // The first pass moves 1 to the front, and 3 is already the next smallest. The list is then
  // fully ordered, but only two places count as done, so Sorted stays false until the second call
  // reaches 4.
  list.SelectionSortN(2);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(list.SelectionSorted(), 2);
  EXPECT_FALSE(list.Sorted());
  list.SelectionSortN(2);
  EXPECT_EQ(list.SelectionSorted(), 4);
  EXPECT_TRUE(list.Sorted());
  // The first of equal smallest items is taken.
  TInt64List ties;
  for (std::int32_t i = 0; i < 4; ++i)
    ties.Add({i == 0 ? 9 : 1, i});
  // Smallest values 1 at indexes 1, 2 and 3; the first one found is swapped with position 0, so 9
  // moves to position 1.
  ties.SelectionSortN(1);
  EXPECT_EQ(Indexes(ties), (std::vector<std::int32_t>{1, 0, 2, 3}));
}

TEST(SortList, SwapOnASortedListClearsTheSortedFlag) {
  const std::vector<std::pair<const char*, std::function<void(TIntegerList&)>>> cases = {
      {"reverse", [](TIntegerList& l) { l.Swap(); }},
      {"exchange", [](TIntegerList& l) { l.Swap(0, 4); }},
  };
  for (const auto& [name, swap] : cases) {
    SCOPED_TRACE(name);
    TIntegerList list;
    for (const std::int32_t v : {1, 2, 3, 4, 5})
      list.Add(v);
    // Reversal and exchange both clear the flag, even where the result could still be in order.
    // IndexOf must then search linearly and find every value.
    ASSERT_TRUE(list.Sorted());
    swap(list);
    EXPECT_FALSE(list.Sorted());
    for (const std::int32_t v : {1, 2, 3, 4, 5})
      EXPECT_GE(list.IndexOf(v), 0) << v;
    list.Sort();
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  }
  // Lists that stay in order keep the flag.
  TIntegerList same;
  for (const std::int32_t v : {7, 7, 7})
    same.Add(v);
  same.Swap();
  same.Swap(0, 2);
  // Reversing or exchanging equal values leaves the list in order, and the flag stays set.
  EXPECT_TRUE(same.Sorted());
}

TEST(SortList, ChangesAfterASelectionSortKeepOnlyTheValidPrefix) {
  // 5, 3, 4, 1, 2 with two items placed: 1, 2 | 4, 5, 3. Each change below invalidates some or all
  // of the placed prefix; finishing the selection sort must still give the full order.
  const std::vector<std::pair<const char*, std::function<void(TIntegerList&)>>> cases = {
      {"delete inside the prefix", [](TIntegerList& l) { l.Delete(0); }},
      {"extract inside the prefix", [](TIntegerList& l) { l.Extract(1); }},
      {"set a larger item inside the prefix", [](TIntegerList& l) { l.SetItem(1, 9); }},
      {"set a smaller item behind the prefix", [](TIntegerList& l) { l.SetItem(4, 0); }},
      {"set beyond the end (zeros fill the gap)", [](TIntegerList& l) { l.SetItem(7, 8); }},
      {"add a smaller item", [](TIntegerList& l) { l.Add(0); }},
      {"insert inside the prefix", [](TIntegerList& l) { l.Insert(1, 7); }},
      {"exchange into the prefix", [](TIntegerList& l) { l.Swap(0, 3); }},
      {"reverse", [](TIntegerList& l) { l.Swap(); }},
      {"clear and refill",
       [](TIntegerList& l) {
         l.Clear();
         for (const std::int32_t v : {9, 8, 7, 6, 5})
           l.Add(v);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    TIntegerList list;
    for (const std::int32_t v : {5, 3, 4, 1, 2})
      list.Add(v);
    // Traced: 1 swaps with 5 (1,3,4,5,2), then 2 swaps with 3 (1,2,4,5,3). Each change is applied
    // here, and the expected result is computed from the items after it.
    list.SelectionSortN(2);
    ASSERT_EQ(Items(list), (std::vector<std::int32_t>{1, 2, 4, 5, 3}));
    change(list);
    std::vector<std::int32_t> expected = Items(list);
    std::sort(expected.begin(), expected.end());
    list.SelectionSort();
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(Items(list), expected);
    for (const std::int32_t v : expected)
      EXPECT_GE(list.IndexOf(v), 0) << v;
  }
}

TEST(SortList, DuplicatesUniqueMinMaxAndEquality) {
  TIntegerList list;
  for (const std::int32_t v : {4, 1, 4, 2, 1, 4})
    list.Add(v);
  // RemoveDuplicates returns true only when it removed something. The result comes back sorted, so
  // a second call returns false.
  EXPECT_EQ(list.MinValue(), 1);
  EXPECT_EQ(list.MaxValue(), 4);
  EXPECT_FALSE(list.Unique());
  EXPECT_TRUE(list.RemoveDuplicates());
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 2, 4}));
  EXPECT_FALSE(list.RemoveDuplicates());
  EXPECT_TRUE(list.Unique());
  TIntegerList other;
  for (const std::int32_t v : {1, 2, 4})
    other.Add(v);
  // EqualLists compares items, so a different count makes the lists unequal.
  EXPECT_TRUE(list.EqualLists(other));
  other.Add(5);
  EXPECT_FALSE(list.EqualLists(other));
}

TEST(SortList, CloneCarriesTheSortState) {
  TIntegerList unsorted;
  for (const std::int32_t v : {3, 1, 2})
    unsorted.Add(v);
  TIntegerList copy;
  // Clone carries the source's sorted flag, so an unsorted copy still needs Sort.
  unsorted.Clone(copy);
  EXPECT_FALSE(copy.Sorted());
  copy.Sort();
  EXPECT_EQ(Items(copy), (std::vector<std::int32_t>{1, 2, 3}));
  // Items copied from an unsortable list are not assumed to be in order.
  TIntegerListUnsorted plain;
  for (const std::int32_t v : {2, 1})
    plain.Add(v);
  TIntegerList target;
  // Items cloned from a list that cannot sort are not marked sorted, so IndexOf searches linearly
  // and finds 1 at position 1.
  plain.Clone(target);
  EXPECT_FALSE(target.Sorted());
  EXPECT_EQ(target.IndexOf(1), 1);
}

TEST(IntegerList, BlanksBitArraysAndSigns) {
  TIntegerList list;
  for (const std::int32_t v : {0, -3, 0, -1, 0})
    list.Add(v);
  // The zeros do not make AllNegative false; only the positive 2 added later does. RemoveBlanks
  // drops the zeros.
  EXPECT_TRUE(list.AllNegative());
  list.RemoveBlanks();
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{-3, -1}));
  list.Add(2);
  EXPECT_FALSE(list.AllNegative());

  TBitArray bits(10);
  bits.SetBit(0, true);  // position 0 is never listed
  bits.SetBit(3, true);
  bits.SetBit(9, true);
  // SetFromBitArray replaces the items with the set positions from 1 upwards. A null array leaves
  // the list as it was.
  list.SetFromBitArray(&bits);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{3, 9}));
  list.SetFromBitArray(nullptr);
  EXPECT_EQ(Items(list), (std::vector<std::int32_t>{3, 9}));
}

TEST(StringList, OrdinalOrderAndLengthInCharacters) {
  TKVStringList list;
  list.Add({"b", 0});
  list.Add({"B", 1});
  list.Add({"\xC3\xA4\xC3\xA4\xC3\xA4", 2});  // three characters, six bytes
  list.Add({"a", 3});
  // The sort compares bytes: "B" comes before "a" and "b", and the text whose first byte is 0xC3
  // comes last. MaxLength counts characters, not bytes, and gives -1 for an empty list.
  list.Sort();
  std::vector<std::string> values;
  for (const auto& item : list)
    values.push_back(item.value);
  EXPECT_EQ(values, (std::vector<std::string>{"B", "a", "b", "\xC3\xA4\xC3\xA4\xC3\xA4"}));
  EXPECT_EQ(list.MaxLength(), 3);
  EXPECT_EQ(TKVStringList().MaxLength(), -1);
}

TEST(StepList, AcceptsPositiveValuesOnceInOrder) {
  TStepList steps;
  // Zero, negative and NaN values throw. Add returns the position in sorted order: 5 goes to 0
  // ahead of 10, and a second 10 returns the index of the existing one without adding it again.
  EXPECT_THROW(steps.Add(0), Exception);
  EXPECT_THROW(steps.Add(-1), Exception);
  EXPECT_THROW(steps.Add(std::numeric_limits<float>::quiet_NaN()), Exception);
  EXPECT_EQ(steps.Add(10), 0);
  EXPECT_EQ(steps.Add(5), 0);
  EXPECT_EQ(steps.Add(10), 1);
  EXPECT_EQ(Items(steps), (std::vector<float>{5, 10}));
  EXPECT_EQ(steps.Max(), 10);
  try {
    steps.Add(0);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Only values >0 are allowed in TStepList");
  }
}

TEST(PairAndListLists, HoldTheirItems) {
  TPairList pairs;
  pairs.Add(1, 2);
  pairs.Add(TPair{3, 4});
  EXPECT_EQ(pairs[1].i, 3);
  EXPECT_EQ(pairs[1].j, 4);

  TIntegerLists lists;
  // Add(lists[0]) stores a separate list: adding 8 to item 1 leaves item 0 with its single
  // element. ItemRef gives write access to an item in place.
  lists.Add(TIntegerList());
  lists.ItemRef(0).Add(7);
  lists.Add(lists[0]);
  lists.ItemRef(1).Add(8);
  EXPECT_EQ(lists[0].Count(), 1);
  EXPECT_EQ(lists[1].Count(), 2);
}

}  // namespace
}  // namespace kvnet
