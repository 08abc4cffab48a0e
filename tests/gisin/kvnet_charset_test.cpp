/*
 * Checks the charset table and the dBASE code-page list through their lookup calls. The charset
 * list maps code pages to MIF charset names and numeric IDs and back, matching names without
 * regard to case, and gives an empty name or 0 for a page or name it does not hold. Every page in
 * the charset list must appear once and be convertible, every page on either list must hold all of
 * ASCII without replacement, and the dBASE list keeps a fixed order.
 */
#include "gisin/kvnet_charset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/kvnet_codepage.h"

namespace kvnet {
namespace {

TEST(CharSetList, LooksUpNamesIdsAndCodePages) {
  const TCharSetList& list = CharSetList();
  EXPECT_EQ(list.Count(), 36);
  EXPECT_EQ(list.CodePage2Charset(1252), "WindowsLatin1");
  EXPECT_EQ(list.CodePage2Charset(28595), "ISO8859_5");
  EXPECT_EQ(list.CodePage2Charset(737), "");  // a MIF header cannot name 737
  EXPECT_EQ(list.CodePage2Charset(65001), "UTF-8");
  EXPECT_EQ(list.CodePage2ID(65001), 57);
  EXPECT_EQ(list.CodePage2ID(28599), 9);
  EXPECT_EQ(list.CodePage2ID(864), 43);
  EXPECT_EQ(list.CodePage2ID(737), 0);
  EXPECT_EQ(list.Charset2CodePage("windowslatin2"), 1250);
  EXPECT_EQ(list.Charset2CodePage("ISO8859_1"), 28591);
  EXPECT_EQ(list.Charset2CodePage("utf-16"), 1200);
  EXPECT_EQ(list.Charset2CodePage("Neutral"), 0);
  EXPECT_EQ(list.Charset2CodePage(""), 0);
  // The last row is marked EFALonly and the first is not.
  EXPECT_TRUE(list[list.Count() - 1].EFALonly);
  EXPECT_FALSE(list[0].EFALonly);
}

TEST(CharSetList, EveryCodePageAppearsOnceAndCanBeConverted) {
  std::set<std::uint16_t> seen;
  for (const TCharSet& row : CharSetList()) {
    // set::insert returns false in .second for a page already seen, so a duplicate row fails here.
    EXPECT_TRUE(seen.insert(row.codepage).second) << row.codepage << " listed twice";
    EXPECT_TRUE(CodePageSupported(row.codepage)) << row.codepage;
  }
}

TEST(CodePageDBFList, ListsTheDBaseCodePagesInOrder) {
  const TCodePageDBFList& list = CodePageDBFList();
  ASSERT_EQ(list.Count(), 27);
  EXPECT_EQ(list.First(), 1252);
  EXPECT_EQ(list[20], 737);  // a dBASE table can be written in 737
  EXPECT_EQ(list.Last(), 10029);
  for (const std::uint16_t codepage : list)
    EXPECT_TRUE(CodePageSupported(codepage)) << codepage;
}

// The road-name check skips names that are plain ASCII: every page on both lists must hold it.
TEST(CodePageDBFList, EveryListedPageHoldsAscii) {
  std::string ascii;
  // Bytes 1 to 127, leaving out NUL.
  for (int c = 1; c < 0x80; ++c)
    ascii += static_cast<char>(c);
  // Pages from both lists are checked together, so a page on both is converted twice.
  std::vector<std::uint16_t> pages(CodePageDBFList().begin(), CodePageDBFList().end());
  for (const TCharSet& row : CharSetList())
    pages.push_back(row.codepage);
  for (const std::uint16_t page : pages) {
    bool replaced = false;
    // The converted text is thrown away; only the replacement flag is checked.
    Utf8ToCodePage(ascii, page, &replaced);
    EXPECT_FALSE(replaced) << page;
  }
}

}  // namespace
}  // namespace kvnet
