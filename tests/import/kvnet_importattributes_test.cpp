// Attribute import onto small networks: attribute words and limits from dBASE, CSV and events,
// read back through TNetwork for plain and enciphered networks; road names from .mid, CSV and
// events; external-id indexes of every kind found again link by link; and the checks that keep
// bad input from reaching the files.
#include "import/kvnet_importattributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_inifile.h"
#include "store/kvnet_network.h"
#include "support/kvnet_test_dbf.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using test::TNetworkDir;
using test::TTestDbfField;

// A nonzero key that the tests use to build enciphered networks; the fixture's key 0 builds plain
// ones.
constexpr std::int64_t kKey = 7654321;

// A chain of n valid links along the x axis.
std::vector<test::TSupportLink> Chain(std::int32_t n) {
  // Each link runs from x = 10i to 10i + 10 at y = 0, and links are separated by ";". For n = 2
  // the text is "0 0, 10 0;10 0, 20 0", so every link shares its end point with the start of the
  // next.
  std::string text;
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0) text += ";";
    text += std::to_string(10 * i) + " 0, " + std::to_string(10 * i + 10) + " 0";
  }
  return test::ParseLinks(text);
}

// Only key and writeAttributes are set; every other writer option keeps its default. With
// attributes false the network directory starts without an attribute file.
test::TNetworkWriterOptions Options(std::int64_t key, bool attributes = true) {
  test::TNetworkWriterOptions options;
  options.key = key;
  options.writeAttributes = attributes;
  return options;
}

// Every line, the last one included, ends in CRLF: {"7,200", "8,0"} becomes "7,200\r\n8,0\r\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

// Used to prove that a refused or cancelled import created no output file.
bool Exists(const std::string& file) {
  return std::filesystem::exists(file);
}

// The message of the exception fn raises, or "no exception".
using test::Failure;

// Each test gets a fresh input directory and importer. Make replaces the network, but the importer
// keeps its file list until Clear is called, so tests that call Make twice clear or re-add their
// input.
class ImportAttributesTest : public ::testing::Test {
 protected:
  // A network of n links with the given key; the importer points at it.
  void Make(std::int32_t n, std::int64_t key = 0, bool attributes = true) {
    // The importer's key is set to the network's key, so imports into an enciphered network
    // succeed unless a test changes the key afterwards.
    network = std::make_unique<TNetworkDir>(Chain(n), Options(key, attributes));
    importer.SetDirectory(network->Path());
    importer.SetEncryptionKey(key);
  }
  // The key is taken from the importer, not from the network options, so Open follows any key a
  // test set. The externalid argument is passed on to Open; tests that look up external ids pass 1
  // or 3, and the others pass 0.
  void Open(TNetwork& net, std::int32_t externalid = 0) const {
    net.SetDirectory(network->Path());
    net.SetEncryptionKey(importer.EncryptionKey());
    net.Open(true, false, false, externalid);
  }
  std::string Input(const std::string& name) const { return input.File(name); }
  std::string Output(const std::string& name) const { return network->File(name); }

  test::TTempDir input;
  std::unique_ptr<TNetworkDir> network;
  TImportAttributes importer;
};

// Limit indexes run 1..9 and road-name indexes 1..99. Both bounds are tried on each side.
TEST_F(ImportAttributesTest, FileIndexesAreChecked) {
  for (const std::int32_t bad : {0, 10, -1}) {
    EXPECT_EQ(Failure([&] { importer.SetLimitFileIndex(bad); }), "Limit file index should be 1..9");
  }
  for (const std::int32_t bad : {0, 100}) {
    EXPECT_EQ(Failure([&] { importer.SetRoadNameFileIndex(bad); }),
              "Roadname file index should be 1..99");
  }
  // The failure is raised as EOutOfRange. A refused value leaves the index at its default of 1.
  EXPECT_THROW(importer.SetLimitFileIndex(10), EOutOfRange);
  EXPECT_EQ(importer.LimitFileIndex(), 1);
  importer.SetLimitFileIndex(9);
  importer.SetRoadNameFileIndex(99);
  EXPECT_EQ(importer.LimitFileIndex(), 9);
  EXPECT_EQ(importer.RoadNameFileIndex(), 99);
}

// Attribute words and limits from dBASE, with a factor on a decimal field, read back by the
// network with and without a key.
TEST_F(ImportAttributesTest, DbfAttributesAndLimitsReadBackThroughTheNetwork) {
  // The same import is run once on a plain network and once on an enciphered one.
  for (const std::int64_t key : {std::int64_t{0}, kKey}) {
    SCOPED_TRACE(key);
    Make(4, key);
    test::WriteTestDbf(
        Input("a.dbf"), {{"ID", 'N', 5, 0}, {"ATTR", 'N', 6, 0}, {"WEIGHT", 'N', 8, 2}},
        {{"1", "3", "12.34"}, {"2", "65535", "0.09"}, {"3", "0", "25.5"}, {"4", "1029", "25.59"}});
    importer.Clear();
    importer.Add(Input("a.dbf"));
    // A field name takes precedence over the index: index 0 would be ID, but "attr" selects ATTR
    // regardless of case.
    importer.ExecuteAttribute(0, "attr", fkDBF);
    importer.SetLimitFileIndex(3);
    // WEIGHT times 10 gives 123.4, 0.9, 255 and 255.9, which are stored as 123, 0, 255 and 255.
    // The fractional part is dropped rather than rounded, and 255.9 still fits.
    importer.ExecuteLimit(2, "", fkDBF, 0, 10);  // weight x 10, cut to a whole number
    importer.SetLimitFileIndex(4);
    // With constant 1 and factor 1 the ids 1..4 become limits 0..3 in limit file 4.
    importer.ExecuteLimit(0, "id", fkDBF, 1, 1);  // id - 1

    TNetwork net;
    Open(net);
    // Limit file 3 is opened into slot 1 and file 4 into slot 2; GetLimit reads by slot, not by
    // file index.
    net.OpenLimit(3, 1, false);
    net.OpenLimit(4, 2, false);
    const std::uint16_t words[] = {3, 65535, 0, 1029};
    const std::uint8_t weights[] = {123, 0, 255, 255};
    for (std::int32_t l = 1; l <= 4; ++l) {
      EXPECT_EQ(net.AttributeGet(l), words[l - 1]) << l;
      EXPECT_EQ(net.GetLimit(1, l), weights[l - 1]) << l;
      EXPECT_EQ(net.GetLimit(2, l), l - 1) << l;
    }
  }
}

// The records of the files are taken in the order the files were added. a.csv supplies links 1 and
// 2 and b.csv supplies link 3. Field 0 gives the attribute and field 1 the limit, written to the
// default limit file 1.
TEST_F(ImportAttributesTest, CsvAttributesAndLimitsOverSeveralFiles) {
  Make(3, kKey);
  test::WriteFileBytes(Input("a.csv"), Lines({"7,200", "8,0"}));
  test::WriteFileBytes(Input("b.csv"), Lines({"9"}));  // no limit value: 0
  importer.AddFiles({Input("a.csv"), Input("b.csv")});
  importer.ExecuteAttribute(0, "", fkCSV);
  importer.ExecuteLimit(1, "", fkCSV, 0, 1);
  TNetwork net;
  Open(net);
  net.OpenLimit(1, 1, false);
  EXPECT_EQ(net.AttributeGet(1), 7);
  EXPECT_EQ(net.AttributeGet(3), 9);
  EXPECT_EQ(net.GetLimit(1, 1), 200);
  EXPECT_EQ(net.GetLimit(1, 2), 0);
  EXPECT_EQ(net.GetLimit(1, 3), 0);

  // A factor or constant needs numbers of dBASE tables, and is refused before any file exists.
  for (const auto& [constant, factor] : {std::pair{0.0, 10.0}, std::pair{1.0, 1.0}}) {
    importer.SetLimitFileIndex(5);
    EXPECT_EQ(Failure([&] { importer.ExecuteLimit(1, "", fkCSV, constant, factor); }),
              "Factor or constant can not be applied to CSV format");
    EXPECT_FALSE(Exists(Output("limit5.bin")));
  }
}

// Values that do not fit raise at the offending record and leave the earlier file untouched.
TEST_F(ImportAttributesTest, ValuesOutOfRangeRaise) {
  // The network is built with attributes, so attribute.bin exists and its bytes are kept to prove
  // that the failed imports leave it unchanged.
  Make(2);
  const std::string before = test::ReadFileBytes(Output("attribute.bin"));
  struct Case {
    const char* name;
    std::vector<std::string> values;  // one CSV line per link
    bool limit;
    double constant;
    double factor;
    const char* message;
  };
  // Attributes must fit 0..65535 and limits 0..255, checked after the factor is applied: 25.6 × 10
  // is 256. A blank limit with factor 2 is refused, whereas a missing CSV limit without a factor
  // reads as 0.
  const Case cases[] = {
      {"attribute 70000", {"1", "70000"}, false, 0, 1, "Attribute value out of range"},
      {"attribute -1", {"-1", "1"}, false, 0, 1, "Attribute value out of range"},
      {"limit 256", {"255", "256"}, true, 0, 1, "Limit value out of range"},
      {"limit -1", {"-1", "0"}, true, 0, 1, "Limit value out of range"},
      {"limit 25.6 x 10", {"1", "25.6"}, true, 0, 10, "Limit value out of range"},
      {"blank limit x 2", {"1", ""}, true, 0, 2, "Limit value out of range"},
  };
  // Each case rewrites v.dbf with one numeric field of width 8 and one decimal, holding one record
  // per link of the two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> records;
    for (const std::string& v : c.values)
      records.push_back({v});
    test::WriteTestDbf(Input("v.dbf"), {{"V", 'N', 8, 1}}, records);
    importer.Clear();
    importer.Add(Input("v.dbf"));
    try {
      if (c.limit) {
        importer.ExecuteLimit(0, "", fkDBF, c.constant, c.factor);
      } else {
        importer.ExecuteAttribute(0, "", fkDBF);
      }
      // Reached only if the import returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const EOutOfRange& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // No case replaced the attribute file, and no limit case created limit1.bin, the default limit
  // file.
  EXPECT_EQ(test::ReadFileBytes(Output("attribute.bin")), before);
  EXPECT_FALSE(Exists(Output("limit1.bin")));
}

// t.dbf has two fields, so the valid indexes are 0 and 1.
TEST_F(ImportAttributesTest, FieldSelectionErrors) {
  Make(2);
  test::WriteTestDbf(Input("t.dbf"), {{"A", 'N', 4, 0}, {"B", 'N', 4, 0}},
                     {{"1", "2"}, {"3", "4"}});
  importer.Add(Input("t.dbf"));
  try {
    importer.ExecuteAttribute(0, "Speed", fkDBF);
    ADD_FAILURE() << "no exception";
  } catch (const EFieldNameNotFound& e) {
    EXPECT_STREQ(e.what(), "Field Speed not found");
  }
  // Both an index past the last field and a negative index raise EInvalidFieldIndex, with the
  // valid range in the message.
  for (const std::int32_t index : {2, -1}) {
    try {
      importer.ExecuteAttribute(index, "", fkDBF);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidFieldIndex& e) {
      EXPECT_EQ(e.what(), "Field " + std::to_string(index) + " not valid - should be 0..1");
    }
  }
  // By name, any case: field B.
  importer.ExecuteAttribute(7, "b", fkDBF);
  TNetwork net;
  Open(net);
  EXPECT_EQ(net.AttributeGet(2), 4);

  // An importer with no input files refuses to run, even for CSV.
  TImportAttributes empty;
  empty.SetDirectory(network->Path());
  EXPECT_EQ(Failure([&] { empty.ExecuteAttribute(0, "", fkCSV); }),
            "Cannot find input file to import.");
}

// Input that does not hold one record per link is refused before any output file exists.
TEST_F(ImportAttributesTest, RecordCountMustMatchTheNetwork) {
  // The network is built without attributes, so the final loop can also require that attribute.bin
  // was never created.
  Make(3, 0, false);
  const std::string expected3 =
      "The input holds 2 records but the network in " + network->Path() + " has 3 links";
  test::WriteTestDbf(Input("two.dbf"), {{"A", 'N', 4, 0}}, {{"1"}, {"2"}});
  test::WriteFileBytes(Input("four.csv"), Lines({"1", "2", "3", "4"}));
  importer.Add(Input("two.dbf"));
  // The same record-count check applies to attributes, integer ids and road names when the input
  // is dBASE.
  EXPECT_EQ(Failure([&] { importer.ExecuteAttribute(0, "", fkDBF); }), expected3);
  EXPECT_EQ(Failure([&] { importer.ExecuteExternalIDint(0, "", fkDBF, false); }), expected3);
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadname(0, "", fkDBF); }), expected3);
  importer.Clear();
  // Four CSV records against three links fail for limits, text ids and road names alike.
  importer.Add(Input("four.csv"));
  const std::string expected4 =
      "The input holds 4 records but the network in " + network->Path() + " has 3 links";
  EXPECT_EQ(Failure([&] { importer.ExecuteLimit(0, "", fkCSV, 0, 1); }), expected4);
  EXPECT_EQ(Failure([&] { importer.ExecuteExternalIDstring(0, "", fkCSV); }), expected4);
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadname(0, "", fkCSV); }), expected4);

  // Events: too few links, or a last link that never comes.
  importer.OnReadAttribute = [](TImportAttributes&, std::int32_t link, std::uint16_t& value,
                                bool& lastlink) {
    value = 1;
    // Reporting the last link at link 2 means the event gives too few links, and it fails with the
    // same message as a two-record file.
    lastlink = link == 2;
  };
  EXPECT_EQ(Failure([&] { importer.ExecuteAttributeEvent(); }), expected3);
  std::int32_t asked = 0;
  // This event never reports a last link. It is asked for links 1..3, and at link 3 the run fails
  // instead of asking for a fourth.
  importer.OnReadLimit = [&](TImportAttributes&, std::int32_t, std::uint8_t&, bool&) { ++asked; };
  EXPECT_EQ(Failure([&] { importer.ExecuteLimitEvent(); }),
            "The event gives more links than the network in " + network->Path() + " has (3)");
  EXPECT_EQ(asked, 3);

  // Outputs are named by their index: limit1 for limit file 1, index1 and index2 for the
  // external-id files, and two-digit roadname01 and roadnumber01 for road-name file 1.
  for (const char* file : {"attribute.bin", "limit1.bin", "index1.bin", "index2.bin",
                           "roadname01.bin", "roadnumber01.bin"}) {
    EXPECT_FALSE(Exists(Output(file))) << file;
  }
}

TEST_F(ImportAttributesTest, EventsWriteEncipheredFiles) {
  // The network is enciphered with kKey and already holds an attribute file, so only limit1.bin
  // shows whether the event-less runs wrote anything.
  Make(3, kKey);
  // Nothing happens without an event.
  importer.ExecuteAttributeEvent();
  importer.ExecuteLimitEvent();
  importer.ExecuteRoadnameEvent();
  importer.ExecuteExternalIDintEvent(false);
  importer.ExecuteExternalIDStringEvent(3);
  EXPECT_FALSE(Exists(Output("limit1.bin")));

  // Link l gets attribute 1000·l + 1 (1001, 2002, 3003) and limit 100 + l (101..103). Both values
  // fit their ranges.
  importer.OnReadAttribute = [](TImportAttributes&, std::int32_t link, std::uint16_t& value,
                                bool& lastlink) {
    value = static_cast<std::uint16_t>(1000 * link + 1);
    lastlink = link == 3;
  };
  importer.OnReadLimit = [](TImportAttributes&, std::int32_t link, std::uint8_t& value,
                            bool& lastlink) {
    value = static_cast<std::uint8_t>(100 + link);
    lastlink = link == 3;
  };
  importer.ExecuteAttributeEvent();
  // The limits go to limit file 2, which is then opened into slot 1.
  importer.SetLimitFileIndex(2);
  importer.ExecuteLimitEvent();
  TNetwork net;
  Open(net);
  net.OpenLimit(2, 1, false);
  for (std::int32_t l = 1; l <= 3; ++l) {
    EXPECT_EQ(net.AttributeGet(l), 1000 * l + 1);
    EXPECT_EQ(net.GetLimit(1, l), 100 + l);
  }
}

// The network is enciphered with kKey, and the event alone would succeed; only the key differs
// between the calls.
TEST_F(ImportAttributesTest, WrongKeysAreRefused) {
  Make(2, kKey);
  importer.OnReadAttribute = [](TImportAttributes&, std::int32_t link, std::uint16_t& value,
                                bool& lastlink) {
    value = 5;
    lastlink = link == 2;
  };
  // A zero key on an enciphered network raises EEncryptedData, and a negative key raises
  // EInvalidParameter.
  importer.SetEncryptionKey(0);
  EXPECT_THROW(importer.ExecuteAttributeEvent(), EEncryptedData);
  importer.SetEncryptionKey(-3);
  EXPECT_THROW(importer.ExecuteAttributeEvent(), EInvalidParameter);

  // A plain network ignores a key, as opening it does.
  Make(2);
  // On the new plain network a nonzero key is accepted and the data is written unenciphered. It is
  // then read back with no key at all.
  importer.SetEncryptionKey(kKey);
  importer.ExecuteAttributeEvent();
  TNetwork net;
  net.SetDirectory(network->Path());
  net.Open(true, false, false, 0);
  EXPECT_EQ(net.AttributeGet(2), 5);
}

// ---- road names

TEST_F(ImportAttributesTest, RoadNamesFromAMidFileTakeColumnAndCharsetFromTheMif) {
  // The .mif beside the .mid supplies the column names and the charset. Name is the third column,
  // after Names and Kind.
  Make(3);
  // "Names" comes first: only the whole name selects a column.
  test::WriteFileBytes(Input("roads.mif"),
                       "Version 300\r\nCharset \"WindowsCyrillic\"\r\nDelimiter \",\"\r\n"
                       "Columns 3\r\n  Names Char(10)\r\n  Kind Integer\r\n  Name Char(20)\r\n"
                       "Data\r\n");
  // Line 2 holds "Мир" in code page 1251.
  test::WriteFileBytes(Input("roads.mid"), Lines({"\"x\",1,\"Elm St\"", "\"y\",2,\"\xCC\xE8\xF0\"",
                                                  "\"z\",3,\"Main St\""}));
  importer.Add(Input("roads.mid"));
  importer.SetRoadNameFileIndex(7);
  // The index 0 is overridden by the name. "NAME" matches Name regardless of case but not Names,
  // and the charset sets CodepageCSV to 1251.
  importer.ExecuteRoadname(0, "NAME", fkCSV);
  EXPECT_EQ(importer.CodepageCSV(), 1251);

  TNetwork net;
  Open(net);
  // Names are written to road-name file 7 and read back as text in UTF-8.
  net.OpenRoadName(7, true);
  EXPECT_EQ(net.Link2RoadName(7, 1), "Elm St");
  EXPECT_EQ(net.Link2RoadName(7, 2), "Мир");
  EXPECT_EQ(net.Link2RoadName(7, 3), "Main St");

  // An unknown name and a mere prefix of a column name both fail. The message names the .mif.
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadname(0, "Street", fkCSV); }),
            "Field Street not found in " + Input("roads.mif"));
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadname(0, "Nam", fkCSV); }),
            "Field Nam not found in " + Input("roads.mif"));
  // With the .mif removed, even selection by index fails, because the .mid cannot be read without
  // it.
  std::filesystem::remove(Input("roads.mif"));
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadname(2, "", fkCSV); }),
            "Corresponding MIF file is missing for MID file " + Input("roads.mid"));
}

// Each .mid is split by the delimiter its .mif declares; quoted values may hold it.
TEST_F(ImportAttributesTest, MidFilesAreSplitByTheDelimiterOfTheirMif) {
  // a.mif declares ";" and b.mif declares a tab; both files have a name column and then a number.
  Make(3);
  const auto mif = [](const std::string& delimiter) {
    return "Version 300\r\nCharset \"WindowsLatin1\"\r\nDelimiter \"" + delimiter +
           "\"\r\nColumns 2\r\n  Name Char(10)\r\n  Attr Integer\r\nData\r\n";
  };
  test::WriteFileBytes(Input("a.mif"), mif(";"));
  // The quoted first name keeps its semicolon, while "Oak;8" is split into two fields.
  test::WriteFileBytes(Input("a.mid"), Lines({"\"Elm; St\";7", "Oak;8"}));
  test::WriteFileBytes(Input("b.mif"), mif("\t"));
  test::WriteFileBytes(Input("b.mid"), Lines({"\t9"}));  // an empty name, then 9
  importer.AddFiles({Input("a.mid"), Input("b.mid")});
  // Field 1 supplies both the attribute and the limit, giving 7, 8 and 9 for links 1..3. The names
  // go to road-name file 1 and the text ids to the external-id files.
  importer.ExecuteAttribute(1, "", fkCSV);
  importer.SetLimitFileIndex(2);
  importer.ExecuteLimit(1, "", fkCSV, 0, 1);
  importer.ExecuteRoadname(0, "Name", fkCSV);
  importer.ExecuteExternalIDstring(0, "", fkCSV);

  TNetwork net;
  Open(net, 1);
  net.OpenLimit(2, 1, false);
  net.OpenRoadName(1, true);
  const char* const names[] = {"Elm; St", "Oak", ""};
  for (std::int32_t l = 1; l <= 3; ++l) {
    EXPECT_EQ(net.AttributeGet(l), 6 + l) << l;
    EXPECT_EQ(net.GetLimit(1, l), 6 + l) << l;
    // Names are compared trimmed because the stored name may be padded.
    EXPECT_EQ(Trim(net.Link2RoadName(1, l)), names[l - 1]) << l;
  }
  EXPECT_EQ(net.ExternalID2Link("Elm; St"), 1);
  EXPECT_EQ(net.ExternalID2Link("Oak"), 2);

  // A delimiter that is not one character (or is the quote) cannot be used.
  for (const char* bad : {"", ";;", "\""}) {
    test::WriteFileBytes(Input("b.mif"), mif(bad));
    const std::string message = Failure([&] { importer.ExecuteAttribute(1, "", fkCSV); });
    EXPECT_NE(message.find(Input("b.mif")), std::string::npos) << message;
    EXPECT_NE(message.find("delimiter"), std::string::npos) << message;
  }
}

TEST_F(ImportAttributesTest, RoadNamesFromDbfAndEvents) {
  // Road names come from the dBASE text field STREET, matched by name regardless of case; the
  // third record is blank.
  Make(3);
  test::WriteTestDbf(Input("n.dbf"), {{"ID", 'N', 3, 0}, {"STREET", 'C', 12, 0}},
                     {{"1", "Main St"}, {"2", "Elm St"}, {"3", ""}});
  importer.Add(Input("n.dbf"));
  importer.ExecuteRoadname(0, "street", fkDBF);

  // These names go to road-name file 2 through the event.
  const std::vector<std::string> names = {" Oak Ave ", "", "Oak Ave"};
  importer.OnReadRoadName = [&](TImportAttributes&, std::int32_t link, std::string& name,
                                bool& lastlink) {
    name = names[static_cast<std::size_t>(link) - 1];
    lastlink = link == 3;
  };
  importer.SetRoadNameFileIndex(2);
  importer.ExecuteRoadnameEvent();

  TNetwork net;
  Open(net);
  net.OpenRoadName(1, false);
  net.OpenRoadName(2, true);
  EXPECT_EQ(net.Link2RoadName(1, 1), "Main St");
  // The blank third dBASE name gets name id 1, ahead of the other names.
  EXPECT_EQ(net.Link2RoadNameID(1, 3), 1);  // the one-space name sorts first
  // Trimmed names: " Oak Ave " and "Oak Ave" are one name.
  EXPECT_EQ(net.Link2RoadNameID(2, 1), net.Link2RoadNameID(2, 3));
  EXPECT_EQ(net.Link2RoadName(2, 1), "Oak Ave");
  EXPECT_EQ(net.Link2RoadName(2, 2), "");
  // The road-number file holds one four-byte number per link of the three.
  EXPECT_EQ(test::ReadFileBytes(Output("roadnumber02.bin")),
            std::string("\2\0\0\0\1\0\0\0\2\0\0\0", 12));
  net.Close();

  // A second round that differs from the first fails and leaves the earlier files.
  const std::string before = test::ReadFileBytes(Output("roadname02.bin"));
  // round counts the passes over the links: the first pass gives every link "A" and the second
  // gives "B". The mismatch on link 1 in the second pass raises the error, and roadname02.bin
  // keeps the bytes of the previous import.
  std::int32_t round = 0;
  importer.OnReadRoadName = [&](TImportAttributes&, std::int32_t link, std::string& name,
                                bool& lastlink) {
    if (link == 1) ++round;
    name = round == 1 ? "A" : "B";
    lastlink = link == 3;
  };
  EXPECT_EQ(Failure([&] { importer.ExecuteRoadnameEvent(); }),
            "The event gives link 1 a name it did not give the first time");
  EXPECT_EQ(test::ReadFileBytes(Output("roadname02.bin")), before);
}

// ---- external ids

// Integer ids of both widths from dBASE, CSV and the event, several in one bucket, each found by
// its text and given back for its link.
TEST_F(ImportAttributesTest, IntegerIdsAreFoundForEveryLink) {
  // The 32-bit ids include both extremes ±2147483647 and a negative id, and the 64-bit ids go
  // beyond 32 bits, both positive and negative. Each list has eight entries, one per link.
  const std::vector<std::int64_t> ids = {256, 512, 0, -256, 1, -2147483647, 2147483647, 7};
  const std::vector<std::int64_t> wide = {5000000000, 5000000256, -5000000000, 256, 1, 0, 2, 3};
  Make(static_cast<std::int32_t>(ids.size()));
  enum Source { kDbf, kCsv, kEvent };
  struct Case {
    const char* name;
    bool int64;
    Source source;
  };
  // Each width is fed from dBASE, CSV and the event, and all six runs write the same index1 and
  // index2 files.
  for (const Case& c : {Case{"int32 dbf", false, kDbf}, Case{"int32 csv", false, kCsv},
                        Case{"int32 event", false, kEvent}, Case{"int64 dbf", true, kDbf},
                        Case{"int64 csv", true, kCsv}, Case{"int64 event", true, kEvent}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int64_t>& values = c.int64 ? wide : ids;
    std::vector<std::vector<std::string>> records;
    std::string csv;
    for (const std::int64_t v : values) {
      records.push_back({std::to_string(v)});
      csv += std::to_string(v) + "\r\n";
    }
    importer.Clear();
    if (c.source == kDbf) {
      // The numeric field has width 18, wide enough for the 64-bit ids and their signs.
      test::WriteTestDbf(Input("i.dbf"), {{"EXT", 'N', 18, 0}}, records);
      importer.Add(Input("i.dbf"));
      importer.ExecuteExternalIDint(0, "ext", fkDBF, c.int64);
    } else if (c.source == kCsv) {
      test::WriteFileBytes(Input("i.csv"), csv);
      importer.Add(Input("i.csv"));
      importer.ExecuteExternalIDint(0, "", fkCSV, c.int64);
    } else {
      // The event reads the current case's values by reference, and the last link is the eighth.
      importer.OnReadExternalIDInt = [&](TImportAttributes&, std::int32_t link, std::int64_t& id,
                                         bool& lastlink) {
        id = values[static_cast<std::size_t>(link) - 1];
        lastlink = link == static_cast<std::int32_t>(values.size());
      };
      importer.ExecuteExternalIDintEvent(c.int64);
    }
    const std::string index1 = test::ReadFileBytes(Output("index1.bin"));
    // The index starts with a four-byte header, which is all 0xFF for 64-bit ids and all zeros for
    // 32-bit ids, followed by 8 or 4 bytes per link. Eight 64-bit ids give 4 + 64 = 68 bytes.
    EXPECT_EQ(index1.size(), 4 + values.size() * (c.int64 ? 8 : 4));
    EXPECT_EQ(index1.substr(0, 4),
              c.int64 ? std::string("\xFF\xFF\xFF\xFF") : std::string(4, '\0'));
    TNetwork net;
    Open(net, 3);
    // Every link is checked in both directions: Link2ExternalID gives the decimal text, and
    // looking up that text gives the link back.
    for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
      const std::string text = std::to_string(values[static_cast<std::size_t>(l) - 1]);
      EXPECT_EQ(net.Link2ExternalID(l), text);
      EXPECT_EQ(net.ExternalID2Link(text), l) << text;
    }
    // 768 is not among the ids, and a lookup that misses gives 0.
    EXPECT_EQ(net.ExternalID2Link("768"), 0);  // bucket 0, not present
  }
}

// Text ids: stored trimmed and found by their trimmed text, several in one bucket ("A1", "0R",
// "1A" and "20" all hash to 130), with the width the input declares or needs.
TEST_F(ImportAttributesTest, TextIdsAreFoundForEveryLink) {
  Make(6);
  // Three of the ids carry a leading or trailing space; the fifth is the longest, six characters
  // once trimmed.
  const std::vector<std::string> texts = {"A1",
                                          " 0R",
                                          "1A ",
                                          "20",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "x"};
  const auto check = [&](std::int32_t width) {
    const std::string index1 = test::ReadFileBytes(Output("index1.bin"));
    // The first header byte is the width, followed by three zero bytes, and each link takes
    // 2·width bytes. Width 9 gives 4 + 6·18 = 112 bytes.
    EXPECT_EQ(index1.substr(0, 4), std::string(1, static_cast<char>(width)) + std::string(3, '\0'));
    EXPECT_EQ(index1.size(), 4 + 6 * 2 * static_cast<std::size_t>(width));
    TNetwork net;
    Open(net, 1);
    for (std::int32_t l = 1; l <= 6; ++l) {
      const std::string trimmed = Trim(texts[static_cast<std::size_t>(l) - 1]);
      EXPECT_EQ(net.Link2ExternalID(l), trimmed);
      EXPECT_EQ(net.ExternalID2Link(trimmed), l) << trimmed;
      // Lookups trim the query too, so an id padded with spaces still finds its link.
      EXPECT_EQ(net.ExternalID2Link(" " + trimmed + " "), l) << trimmed;
    }
    EXPECT_EQ(net.ExternalID2Link("A"), 0);
  };

  // dBASE: the widest declaration over the files (1252 text).
  test::WriteTestDbf(Input("a.dbf"), {{"EXT", 'C', 6, 0}}, {{"A1"}, {" 0R"}, {"1A"}});
  test::WriteTestDbf(Input("b.dbf"), {{"EXT", 'C', 9, 0}},
                     {{"20"},
                      {"Stra\xDF"
                       "e"},
                      {"x"}});
  importer.AddFiles({Input("a.dbf"), Input("b.dbf")});
  importer.ExecuteExternalIDstring(0, "EXT", fkDBF);
  check(9);

  // CSV: the longest trimmed id; quotes keep the spaces that the trim then removes.
  test::WriteFileBytes(Input("t.csv"), Lines({"A1", "\" 0R\"", "\"1A \"", "20",
                                              "Stra\xDF"
                                              "e",
                                              "  x  "}));
  importer.Clear();
  importer.Add(Input("t.csv"));
  importer.ExecuteExternalIDstring(0, "", fkCSV);
  check(6);

  // The event: ids padded to the width asked for.
  importer.OnReadExternalIDString = [&](TImportAttributes&, std::int32_t link, std::string& id,
                                        bool& lastlink) {
    id = texts[static_cast<std::size_t>(link) - 1];
    lastlink = link == 6;
  };
  // The event ids are padded to the requested width of 12, even though none needs more than 6.
  importer.ExecuteExternalIDStringEvent(12);
  check(12);
}

TEST_F(ImportAttributesTest, TextIdWidthLimits) {
  Make(2);
  // Ids cut to the event's width are stored and found as cut: "AB CD" at width 3 is "AB".
  importer.OnReadExternalIDString = [](TImportAttributes&, std::int32_t link, std::string& id,
                                       bool& lastlink) {
    // At width 3, "AB CD" is cut to "AB ", which is stored and found as "AB". The second id keeps
    // its two-unit character and "y".
    id = link == 1 ? "AB CD"
                   : "\xF0\x9D\x84\x9E"
                     "yz";  // a character of two code units, then yz
    lastlink = link == 2;
  };
  importer.ExecuteExternalIDStringEvent(3);
  {
    TNetwork net;
    Open(net, 1);
    EXPECT_EQ(net.Link2ExternalID(1), "AB");
    EXPECT_EQ(net.ExternalID2Link("AB"), 1);
    EXPECT_EQ(net.Link2ExternalID(2),
              "\xF0\x9D\x84\x9E"
              "y");
  }
  // At width 2 the pair would be split: only the character fits.
  importer.OnReadExternalIDString = [](TImportAttributes&, std::int32_t link, std::string& id,
                                       bool& lastlink) {
    id = link == 1 ? "a"
                   : "\xF0\x9D\x84\x9E"
                     "yz";
    lastlink = link == 2;
  };
  // At width 2 only the two-unit character of link 2 remains.
  importer.ExecuteExternalIDStringEvent(2);
  {
    TNetwork net;
    Open(net, 1);
    EXPECT_EQ(net.Link2ExternalID(2), "\xF0\x9D\x84\x9E");
  }
  // The event width must be 1..254, and 0 and 255 are both refused with the value in the message.
  for (const std::int32_t width : {0, 255}) {
    EXPECT_EQ(Failure([&] { importer.ExecuteExternalIDStringEvent(width); }),
              "External ID width should be 1..254, not " + std::to_string(width));
  }

  // A CSV id of 255 characters does not fit the index.
  test::WriteFileBytes(Input("w.csv"), Lines({std::string(255, 'w'), "a"}));
  importer.Add(Input("w.csv"));
  EXPECT_THROW(importer.ExecuteExternalIDstring(0, "", fkCSV), EOutOfRange);

  // No id at all: width 1, the empty id found as such.
  Make(1);
  test::WriteFileBytes(Input("e.csv"), Lines({"x,"}));
  importer.Clear();
  importer.Add(Input("e.csv"));
  importer.ExecuteExternalIDstring(1, "", fkCSV);
  EXPECT_EQ(test::ReadFileBytes(Output("index1.bin")), std::string("\1\0\0\0 \0", 6));
  TNetwork net;
  Open(net, 1);
  EXPECT_EQ(net.ExternalID2Link(""), 1);
}

// Duplicate ids write no index: an index from an earlier run stays as it was, and a network
// without one gets none.
TEST_F(ImportAttributesTest, DuplicateIdsLeaveTheIndexAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool text;
  };
  // The integer ids 5 and 5 repeat exactly. The text " A1 " duplicates "A1" only after trimming.
  const Case cases[] = {
      {"integers", {"5", "261", "5"}, false},
      {"texts equal once trimmed", {"A1", "B2", "\" A1 \""}, true},
  };
  // Every case is run both with an index left by an earlier good import and on a network that has
  // none.
  for (const bool earlier : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier index" : ", no index"));
      Make(3);
      std::string index1;
      std::string index2;
      if (earlier) {
        // The earlier index comes from 32-bit integer ids 1, 2 and 3. The failing integer case
        // later uses 64-bit ids, so a run of either width leaves the old files untouched.
        test::WriteFileBytes(Input("ok.csv"), Lines({"1", "2", "3"}));
        importer.Clear();
        importer.Add(Input("ok.csv"));
        importer.ExecuteExternalIDint(0, "", fkCSV, false);
        index1 = test::ReadFileBytes(Output("index1.bin"));
        index2 = test::ReadFileBytes(Output("index2.bin"));
      }
      test::WriteFileBytes(Input("dup.csv"), Lines(c.lines));
      importer.Clear();
      importer.Add(Input("dup.csv"));
      EXPECT_EQ(Failure([&] {
                  if (c.text) {
                    importer.ExecuteExternalIDstring(0, "", fkCSV);
                  } else {
                    importer.ExecuteExternalIDint(0, "", fkCSV, true);
                  }
                }),
                "External ID has duplicate values");
      // The duplicate check runs before either index file is written: the old files stay, or no
      // files exist.
      EXPECT_EQ(Exists(Output("index1.bin")), earlier);
      EXPECT_EQ(Exists(Output("index2.bin")), earlier);
      if (earlier) {
        EXPECT_EQ(test::ReadFileBytes(Output("index1.bin")), index1);
        EXPECT_EQ(test::ReadFileBytes(Output("index2.bin")), index2);
        TNetwork net;
        Open(net, 1);
        // The preserved index still maps id 2 to link 2.
        EXPECT_EQ(net.ExternalID2Link("2"), 2);
      }
    }
  }
}

// Progress reaches the caller; a cancelled run writes nothing and ends with progress 0.
TEST_F(ImportAttributesTest, ProgressAndCancellation) {
  // Fifty links without attributes, so the progress runs have enough steps to report, and
  // attribute.bin exists only when an import writes it.
  Make(50, 0, false);
  std::string lines;
  for (int i = 1; i <= 50; ++i)
    lines += std::to_string(i) + "\r\n";
  test::WriteFileBytes(Input("p.csv"), lines);
  importer.Add(Input("p.csv"));

  std::vector<int> reports;
  // A full run reports at least three values, peaks at 100 and ends with 0.
  importer.OnProgress = [&](TProgress&, int progress, bool&) { reports.push_back(progress); };
  importer.ExecuteAttribute(0, "", fkCSV);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back(), 0);
  EXPECT_EQ(*std::max_element(reports.begin(), reports.end()), 100);

  for (const bool ids : {false, true}) {
    SCOPED_TRACE(ids);
    reports.clear();
    // Cancelling once progress reaches 30 must stop both the attribute import and the text-id
    // import.
    importer.OnProgress = [&](TProgress&, int progress, bool& cancel) {
      reports.push_back(progress);
      if (progress >= 30) cancel = true;
    };
    // Removes the attribute file of the first run, so the check below shows whether the cancelled
    // run wrote one.
    std::filesystem::remove(Output("attribute.bin"));
    if (ids) {
      importer.ExecuteExternalIDstring(0, "", fkCSV);
    } else {
      importer.ExecuteAttribute(0, "", fkCSV);
    }
    // After cancellation Cancelled is true, progress still ends at 0, and neither the attribute
    // file nor any index file exists.
    EXPECT_TRUE(importer.Cancelled());
    EXPECT_EQ(reports.back(), 0);
    for (const char* file : {"attribute.bin", "index1.bin", "index2.bin"})
      EXPECT_FALSE(Exists(Output(file))) << file;
  }

  // The next run starts afresh.
  importer.OnProgress = nullptr;
  importer.ExecuteExternalIDstring(0, "", fkCSV);
  EXPECT_FALSE(importer.Cancelled());
  EXPECT_TRUE(Exists(Output("index2.bin")));
}

}  // namespace
}  // namespace kvnet
