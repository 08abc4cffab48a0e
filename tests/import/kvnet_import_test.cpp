// The import pipeline: nodes, numbering, network files, clean-up and the report, on small layers
// written for the test and on the real Baltimore layer in its three formats.
#include "import/kvnet_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswritershp.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_networkdirectory.h"
#include "support/kvnet_network_shapefile.h"
#include "support/kvnet_network_writer.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

using Line = std::vector<TFloatPoint>;

// The files both the import and the test network writer produce.
const char* const kNetworkFiles[] = {"coord.bin",        "coord3.bin",      "coord3i.bin",
                                     "length.bin",       "link.bin",        "node.bin",
                                     "spatialindex.bin", "kvnet_config.ini"};

// Writes a polyline shape file; with levels, the attribute table gets the fields FZ and TZ.
std::string WriteLayer(const test::TTempDir& dir, const std::string& name,
                       const std::vector<Line>& lines,
                       const std::vector<std::pair<int, int>>& levels = {},
                       const std::string& prj = "") {
  // The layer gets one record for each entry of lines. An empty entry becomes a null shape.
  TGISWriterSHP writer;
  writer.FileName = dir.File(name);
  if (!prj.empty()) writer.PRJ = prj;
  // The field count is declared before the fields: ID alone, or ID, FZ and TZ.
  writer.StartHeader(levels.empty() ? 1 : 3, otPline);
  writer.AddField("ID", gfInteger, 0, 0);
  if (!levels.empty()) {
    writer.AddField("FZ", gfInteger, 0, 0);
    writer.AddField("TZ", gfInteger, 0, 0);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // ID is the 1-based object number, which the attribute imports later use as a value.
    std::string attrib = std::to_string(i + 1);
    if (!levels.empty()) {
      attrib += "," + std::to_string(levels[i].first) + "," + std::to_string(levels[i].second);
    }
    // Passing 0 sections writes a null shape. The import reports such a record as not geocoded
    // (see the test of refused objects).
    writer.AddObject(lines[i].empty() ? 0 : 1, false, attrib);
    if (!lines[i].empty()) {
      TFloatPointArrayEx section = test::MakeSection(lines[i]);
      writer.AddSection(0, section);
    }
  }
  writer.Close();
  return dir.File(name + ".shp");
}

// A projected system with a Meter unit. The import reports cuM for it and gives lengths in km: a 2
// m link reads 0.002.
const char* kMetrePrj = "PROJCS[\"x\",GEOGCS[\"g\"],UNIT[\"Meter\",1]]";

// Runs a whole import into its own temporary folder when constructed. out is declared before
// import, so the folder outlives the importer when both are destroyed.
struct TImported {
  explicit TImported(const std::vector<std::string>& files, std::int64_t key = 0) {
    import.SetDirectory(out.Path().string());
    import.AddFiles(files);
    import.SetEncryptionKey(key);
    import.Execute();
  }
  std::string File(const char* name) const { return out.File(name); }
  test::TTempDir out;
  TImport import;
};

void OpenNetwork(TNetwork& net, const std::string& dir, std::int64_t key = 0) {
  net.SetDirectory(dir);
  net.SetEncryptionKey(key);
  // The first flag is false here because attribute.bin exists only after an attribute import (see
  // the test where opening with true throws EFileMissing).
  net.Open(false, true, true, 0);  // attributes come with the attribute import
}

TEST(Import, NodesAreNumberedByDegreeThenPosition) {
  const test::TTempDir in;
  // A T-junction at (5, 5) and a separate two-link chain.
  const std::string shp = WriteLayer(in, "t",
                                     {{{5, 5}, {0, 5}},
                                      {{5, 5}, {10, 5}},
                                      {{5, 5}, {5, 0}},
                                      {{20, 0}, {21, 0}, {22, 0}},
                                      {{22, 0}, {23, 1}}},
                                     {}, kMetrePrj);
  TImported net({shp});
  const TImport& import = net.import;
  EXPECT_EQ(import.CoordinateUnit(), cuM);
  EXPECT_EQ(import.LinkCount(), 5);
  EXPECT_EQ(import.NodeCount(), 7);
  EXPECT_EQ(import.MaxDegree(), 3);
  TNetwork network;
  network.SetDirectory(net.out.Path().string());
  network.Open(false, true, true, 0);
  // Node 1 has degree 3; then degree 2; then the dead ends by x, then y.
  const std::vector<TFloatPoint> expected = {{5, 5},  {22, 0}, {0, 5}, {5, 0},
                                             {10, 5}, {20, 0}, {23, 1}};
  for (std::int32_t n = 1; n <= 7; ++n)
    EXPECT_EQ(network.Node2Coordinate(n), expected[static_cast<std::size_t>(n) - 1]) << n;
  // Link 4 runs from (20, 0) to (22, 0), which is 2 m or 0.002 km.
  EXPECT_FLOAT_EQ(network.LinkLength(4), 0.002f);  // 2 m
  // Three 5 m links, one of 2 m and one of √2 m, summed in km.
  EXPECT_DOUBLE_EQ(import.TotalLength(), 0.005 + 0.005 + 0.005 + 0.002 + std::sqrt(2.0) * 0.001);
  // Link 4 keeps its middle vertex (21, 0).
  EXPECT_EQ(network.GetGISSection(4).Count, 3);
}

TEST(Import, SignedZerosMeetAtOneNode) {
  // Ends compare as numbers: (0, 0), (-0, 0) and (0, -0) are one place.
  const test::TTempDir in;
  // The ends traced: (0, 0) joins links 1, 2 and 3, giving degree 3. (10, 0) joins links 1 and 4,
  // and (0, 10) joins links 2 and 4. (-10, 0) is a dead end. That makes four nodes. (10, -0) is a
  // middle vertex, not an end.
  const std::string shp = WriteLayer(in, "zeros",
                                     {{{0.0, 0.0}, {10, 0}},
                                      {{-0.0, 0.0}, {0, 10}},
                                      {{0.0, -0.0}, {-10, 0}},
                                      {{10, 0}, {10, -0.0}, {-0.0, 10}}},
                                     {}, kMetrePrj);
  TImported net({shp});
  EXPECT_EQ(net.import.NodeCount(), 4);
  EXPECT_EQ(net.import.MaxDegree(), 3);
}

TEST(Import, ObjectsThatCannotBeLinksKeepTheirNumbers) {
  const test::TTempDir in;
  const std::string shp = WriteLayer(in, "e",
                                     {{{0, 0}, {1, 0}},
                                      {},                         // null shape
                                      {{2, 2}, {2, 2}, {2, 2}},   // one vertex after cleaning
                                      {{0, 0}, {0, 1}, {0, 0}},   // loop
                                      {{1, 0}, {1, 0}, {2, 0}}},  // repeated vertex removed
                                     {}, kMetrePrj);
  TImported net({shp});
  const auto& errors = net.import.ImportErrorList();
  // Object 5 is not listed: after its repeated vertex is dropped, two vertices remain and it
  // becomes a normal link.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].link, 2);
  EXPECT_EQ(errors[0].errorcode, ecNotGeoCoded);
  EXPECT_EQ(errors[1].link, 3);
  EXPECT_EQ(errors[1].errorcode, ecZeroOrOneVertices);
  EXPECT_EQ(errors[1].value, 1);
  EXPECT_EQ(errors[2].link, 4);
  EXPECT_EQ(errors[2].errorcode, ecLoopLink);
  TNetwork network;
  OpenNetwork(network, net.out.Path().string());
  EXPECT_EQ(network.LinkCount(), 5);
  // A refused object still holds its link number, with length 0.
  EXPECT_EQ(network.LinkLength(2), 0);
  // Object 5 now starts at (1, 0), where link 1 ends, so the two share a node.
  EXPECT_EQ(network.Link2FromNode(5), network.Link2ToNode(1));
  EXPECT_EQ(network.GetGISSection(5).Count, 2);

  // With loops allowed the closed line is a link whose ends share one node.
  test::TTempDir out;
  TImport loops;
  loops.SetDirectory(out.Path().string());
  loops.Add(shp);
  loops.SetAllowLoops(true);
  loops.Execute();
  // Only the null shape and the one-vertex line remain refused.
  EXPECT_EQ(loops.ImportErrorList().size(), 2u);
}

TEST(Import, ZLevelsSeparateEndsAtOnePlace) {
  const test::TTempDir in;
  // Links 1 and 2 meet at (10, 0) on levels 1 and 0; links 3 and 4 meet at (10, 10) both on 1.
  const std::string shp = WriteLayer(in, "z",
                                     {{{0, 0}, {10, 0}},
                                      {{10, 0}, {20, 0}},
                                      {{0, 10}, {10, 10}},
                                      {{10, 10}, {20, 10}},
                                      {{0, 20}, {5, 25}, {0, 20}}},
                                     {{0, 1}, {0, 0}, {0, 1}, {1, 0}, {0, 1}}, kMetrePrj);
  TImport import;
  const test::TTempDir out;
  import.SetDirectory(out.Path().string());
  import.Add(shp);
  import.SetZFromField(1);
  import.SetZToField(2);
  import.Execute();
  // Object 5's ends lie at one place but on levels 0 and 1, so it is not treated as a loop.
  EXPECT_TRUE(import.ImportErrorList().empty());  // the closed line has two levels: a link
  TNetwork net;
  OpenNetwork(net, out.Path().string());
  EXPECT_NE(net.Link2ToNode(1), net.Link2FromNode(2));
  EXPECT_EQ(net.Link2ToNode(3), net.Link2FromNode(4));
  // The shifted end lies 10 cm away in the direction of level 1 (20 degrees east of north).
  const TFloatPoint end = net.Node2Coordinate(net.Link2ToNode(1));
  // Traced for level 1: 0.1 m at π/9 (20°) from north puts x at 10 + 0.1 sin 20° and y at 0.1 cos
  // 20°.
  EXPECT_NEAR(end.x, 10 + 0.1 * std::sin(std::numbers::pi / 9), 1e-12);
  EXPECT_NEAR(end.y, 0.1 * std::cos(std::numbers::pi / 9), 1e-12);

  // A level of 10 stops the import and leaves nothing.
  const std::string bad = WriteLayer(in, "zbad", {{{0, 0}, {1, 0}}}, {{0, 10}}, kMetrePrj);
  TImport failing;
  const test::TTempDir failOut;
  failing.SetDirectory(failOut.Path().string());
  failing.Add(bad);
  failing.SetZFromField(1);
  failing.SetZToField(2);
  try {
    failing.Execute();
    ADD_FAILURE();
  } catch (const EOutOfRange& e) {
    EXPECT_STREQ(e.what(), "Z-levels of out range (-9..9)");
  }
  // The failed import leaves its output folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(failOut.Path()));
}

TEST(Import, NodeDegreeLimit) {
  const test::TTempDir in;
  // 255 links at one node are accepted. With 256 the import throws and writes nothing.
  for (const int count : {255, 256}) {
    std::vector<Line> star;
    for (int i = 0; i < count; ++i) {
      // The spokes are spread evenly around the circle, so every outer end is a separate node of
      // degree 1.
      const double a = 2 * std::numbers::pi * i / count;
      star.push_back({{0, 0}, {100 * std::cos(a), 100 * std::sin(a)}});
    }
    const std::string shp = WriteLayer(in, "star" + std::to_string(count), star, {}, kMetrePrj);
    TImport import;
    const test::TTempDir out;
    import.SetDirectory(out.Path().string());
    import.Add(shp);
    if (count == 255) {
      import.Execute();
      EXPECT_EQ(import.MaxDegree(), 255);
    } else {
      EXPECT_THROW(import.Execute(), ETooManyLinksAtNode);
      EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
    }
  }
}

// Every regular file of a folder with its bytes, by name.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = test::ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A network of two links from good.shp with its attribute words, limits and external ids (the
// dBASE field ID: 1 and 2), its report and a file of the caller's own.
void ImportWithAttributes(const std::string& dir, const test::TTempDir& in) {
  TImport importer;
  importer.SetDirectory(dir);
  importer.Add(in.File("good.shp"));
  importer.Execute();
  importer.CreateReport();
  TImportAttributes attributes;
  attributes.SetDirectory(dir);
  attributes.Add(in.File("good.dbf"));
  attributes.ExecuteAttribute(0, "ID", fkDBF);
  attributes.ExecuteLimit(0, "ID", fkDBF, 0, 1);
  attributes.ExecuteExternalIDint(0, "ID", fkDBF, false);
  test::WriteFileBytes(dir + "/notes.txt", "the caller's own file");
}

// An import that fails or is cancelled leaves the directory as it was, byte for byte: with the
// previous network (which opens as before, attributes, limits and external ids included) or with
// none. No build folder is left behind either.
TEST(Import, FailuresLeaveThePreviousNetworkOrNone) {
  const test::TTempDir in;
  WriteLayer(in, "good", {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}}, {}, kMetrePrj);
  // Both objects are refused, a null shape and a line with one repeated point, so there is no link
  // at all.
  const std::string nothing = WriteLayer(in, "nothing", {{}, {{3, 3}, {3, 3}}}, {}, kMetrePrj);
  // A damaged copy: the second record cut off.
  std::vector<Line> many;
  for (int i = 0; i < 200; ++i)
    many.push_back({{i * 1.0, 5}, {i + 1.0, 5}});
  const std::string manyLinks = WriteLayer(in, "many", many, {}, kMetrePrj);
  std::string cut = test::ReadFileBytes(manyLinks);
  // The .shx is copied intact while the .shp loses its last 20 bytes, so the index points past the
  // end of the data.
  cut.resize(cut.size() - 20);
  std::filesystem::copy_file(in.File("many.shx"), in.File("cut.shx"));
  std::filesystem::copy_file(in.File("many.prj"), in.File("cut.prj"));
  test::WriteFileBytes(in.File("cut.shp"), cut);
  // The second coordinate line "x y" is not a pair of numbers.
  test::WriteFileBytes(in.File("bad.mif"),
                       "Version 300\r\nCoordSys Earth Projection 1, 104\r\nColumns 1\r\n  A "
                       "Integer\r\nData\r\nPline 3\r\n1 2\r\nx y\r\n3 4\r\n");
  test::WriteFileBytes(in.File("bad.mid"), "1\r\n");
  struct TCase {
    const char* what;
    std::vector<std::string> files;
    int cancelAt;  // progress at which the import is cancelled; 0 for none
  };
  const TCase cases[] = {
      {"every object refused", {nothing}, 0},
      {"cut short", {in.File("cut.shp")}, 0},
      {"bad coordinate line", {in.File("bad.mif")}, 0},
      {"mixed kinds", {manyLinks, in.File("bad.mif")}, 0},
      {"unknown kind", {in.File("x.txt")}, 0},
      {"cancelled while reading", {manyLinks}, 10},
      {"cancelled while building", {manyLinks}, 90},
  };
  for (const TCase& c : cases) {
    // Every case runs once over a previous network and once over an empty folder.
    for (const bool previous : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (previous ? ", previous network" : ", first import"));
      const test::TTempDir root;
      const std::string dir = root.File("net");
      std::filesystem::create_directory(dir);
      if (previous) ImportWithAttributes(dir, in);
      const auto before = Snapshot(dir);

      TImport importer;
      importer.SetDirectory(dir);
      importer.AddFiles(c.files);
      if (c.cancelAt > 0) {
        // Setting cancel makes Execute return normally, with Cancelled() true instead of an
        // exception.
        importer.OnProgress = [&c](TProgress&, int p, bool& cancel) {
          if (p >= c.cancelAt) cancel = true;
        };
        importer.Execute();
        EXPECT_TRUE(importer.Cancelled());
      } else {
        EXPECT_THROW(importer.Execute(), Exception);
      }
      // The folder must match byte for byte. The next line checks that no build folder is left
      // beside it.
      EXPECT_EQ(Snapshot(dir), before);
      EXPECT_EQ(Names(root.Path().string()), std::set<std::string>{"net"});
      TNetwork net;
      net.SetDirectory(dir);
      if (!previous) {
        // With no previous network, opening finds nothing.
        EXPECT_THROW(net.Open(false, false, false, 0), EFileMissing);
        continue;
      }
      net.Open(true, true, true, 1);
      net.OpenLimit(1, 1, false);
      EXPECT_EQ(net.LinkCount(), 2);
      for (std::int32_t link = 1; link <= 2; ++link) {
        EXPECT_EQ(net.AttributeGet(link), link);
        EXPECT_EQ(net.GetLimit(1, link), link);
        EXPECT_EQ(net.ExternalID2Link(std::to_string(link)), link);
      }
    }
  }
}

// A new network replaces the whole old one: no attribute, limit or external-id file of the old
// network stays to be opened with the new one (of the same link count here, so that nothing else
// would refuse them). The report and the caller's own files stay.
TEST(Import, ANewNetworkReplacesEveryFileOfTheOldOne) {
  const test::TTempDir in;
  WriteLayer(in, "good", {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}}, {}, kMetrePrj);
  // Both layers have two links. A leftover file sized for two links would therefore still fit, and
  // only its absence proves it was removed.
  const std::string other =
      WriteLayer(in, "other", {{{0, 0}, {0, 5}}, {{7, 7}, {9, 9}}}, {}, kMetrePrj);
  const test::TTempDir root;
  const std::string dir = root.File("net");
  std::filesystem::create_directory(dir);
  ImportWithAttributes(dir, in);
  for (const bool skipIndex : {false, true}) {
    SCOPED_TRACE(skipIndex);
    TImport importer;
    importer.SetDirectory(dir);
    importer.Add(other);
    importer.SetSkipSpatialIndex(skipIndex);
    importer.Execute();
    // The new network's files plus the report and notes.txt. attribute.bin, the limit files and
    // the external-id files of the old network are not there.
    std::set<std::string> expected = {"coord.bin",        "coord3.bin",         "coord3i.bin",
                                      "length.bin",       "link.bin",           "node.bin",
                                      "kvnet_config.ini", "network_report.txt", "notes.txt"};
    if (!skipIndex) expected.insert("spatialindex.bin");
    EXPECT_EQ(Names(dir), expected);
    EXPECT_EQ(Names(root.Path().string()), std::set<std::string>{"net"});
    EXPECT_EQ(test::ReadFileBytes(dir + "/notes.txt"), "the caller's own file");
    TNetwork net;
    net.SetDirectory(dir);
    // Asking for attributes needs attribute.bin, which the new import does not write.
    EXPECT_THROW(net.Open(true, true, !skipIndex, 0), EFileMissing);  // no attribute.bin
    net.Open(false, true, !skipIndex, 0);
    EXPECT_EQ(net.LinkCount(), 2);
    // (7, 7) is the first vertex of the new layer's second link, so the geometry is the new one.
    EXPECT_EQ(net.GetGISSection(2).Pnt[0], (TFloatPoint{7, 7}));
  }
}

// The geometry and the attributes built together: a corrupt attribute table after a good geometry
// import leaves the previous network byte for byte (nothing of the new one in the directory, no
// build folder); when both steps succeed the directory gets the new network with its attributes
// and its report.
TEST(Import, ABuildOfGeometryAndAttributesCommitsBothOrNeither) {
  const test::TTempDir in;
  WriteLayer(in, "good", {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}}, {}, kMetrePrj);
  WriteLayer(in, "other", {{{0, 0}, {0, 5}}, {{0, 5}, {9, 9}}, {{9, 9}, {0, 0}}}, {}, kMetrePrj);
  std::string table = test::ReadFileBytes(in.File("other.dbf"));
  table.resize(table.size() - 5);  // the last record cut short
  test::WriteFileBytes(in.File("cut.dbf"), table);
  const test::TTempDir root;
  const std::string dir = root.File("net");
  std::filesystem::create_directory(dir);
  ImportWithAttributes(dir, in);
  const auto before = Snapshot(dir);
  // Both steps write into the staged folder. Commit is reached only if neither throws, so the
  // attribute failure on the cut table skips it.
  const auto build = [&](const std::string& dbf) {
    TNetworkBuild staged(dir);
    TImport importer;
    importer.SetDirectory(staged.Folder());
    importer.Add(in.File("other.shp"));
    importer.Execute();
    importer.CreateReport();
    TImportAttributes attributes;
    attributes.SetDirectory(staged.Folder());
    attributes.Add(dbf);
    attributes.ExecuteAttribute(0, "ID", fkDBF);
    staged.Commit();
  };
  EXPECT_THROW(build(in.File("cut.dbf")), Exception);
  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_EQ(Names(root.Path().string()), std::set<std::string>{"net"});
  build(in.File("other.dbf"));
  EXPECT_EQ(Names(root.Path().string()), std::set<std::string>{"net"});
  TNetwork net;
  net.SetDirectory(dir);
  net.Open(true, true, true, 0);
  EXPECT_EQ(net.LinkCount(), 3);
  EXPECT_EQ(net.AttributeGet(3), 3);
  // limit1.bin came from the old network and was not rebuilt here, so committing removed it.
  EXPECT_FALSE(std::filesystem::exists(dir + "/limit1.bin"));  // the old network's
  // The report was rewritten for the new build.
  EXPECT_NE(test::ReadFileBytes(dir + "/network_report.txt"), before.at("network_report.txt"));
}

TEST(Import, CancelledImportLeavesNoNetwork) {
  const test::TTempDir in;
  std::vector<Line> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back({{i * 1.0, 0}, {i + 1.0, 0}});
  const std::string shp = WriteLayer(in, "c", lines, {}, kMetrePrj);
  // Cancelling early, midway or late must each leave none of the network files.
  for (const int at : {10, 50, 90}) {
    const test::TTempDir out;
    TImport import;
    import.SetDirectory(out.Path().string());
    import.Add(shp);
    import.OnProgress = [at](TProgress&, int p, bool& cancel) { if (p >= at) cancel = true;
  };
  import.Execute();
  EXPECT_TRUE(import.Cancelled()) << at;
  for (const char* name : kNetworkFiles)
    EXPECT_FALSE(std::filesystem::exists(out.File(name))) << at << " " << name;
}
}  // namespace

TEST(Import, EncipheredNetworkOpensWithItsKey) {
  const test::TTempDir in;
  const std::string shp = WriteLayer(
      in, "k", {{{0, 0}, {5, 1}, {10, 0}}, {{10, 0}, {10, 10}}, {{10, 10}, {0, 0}}}, {}, kMetrePrj);
  TImported plain({shp});
  TImported secret({shp}, 424242);
  // The key changes link.bin, yet the spatial index bytes are the same for both imports.
  EXPECT_NE(test::ReadFileBytes(plain.File("link.bin")),
            test::ReadFileBytes(secret.File("link.bin")));
  EXPECT_EQ(test::ReadFileBytes(plain.File("spatialindex.bin")),
            test::ReadFileBytes(secret.File("spatialindex.bin")));
  TNetwork a;
  TNetwork b;
  OpenNetwork(a, plain.out.Path().string());
  // Opened with its key, the enciphered network reads the same lengths, nodes and vertices as the
  // plain one.
  OpenNetwork(b, secret.out.Path().string(), 424242);
  for (std::int32_t l = 1; l <= 3; ++l) {
    EXPECT_EQ(a.LinkLength(l), b.LinkLength(l));
    EXPECT_EQ(a.Link2FromNode(l), b.Link2FromNode(l));
    EXPECT_EQ(a.GetGISSection(l).Count, b.GetGISSection(l).Count);
    EXPECT_EQ(a.GetGISSection(l).Pnt[1], b.GetGISSection(l).Pnt[1]);
  }
}

TEST(Import, ReportListsInputsErrorsAndFigures) {
  const test::TTempDir in;
  const std::string shp =
      WriteLayer(in, "r", {{{0, 0}, {1000, 0}}, {}, {{1000, 0}, {1000, 2500}}}, {}, kMetrePrj);
  TImported net({shp});
  net.import.CreateReport();
  std::string text = test::ReadFileBytes(net.File("network_report.txt"));
  // Times and the build line vary; the rest is fixed.
  const auto mask = [&text](const std::string& prefix, const std::string& replacement) {
    const auto at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << prefix;
    const auto end = text.find('\r', at);
    text.replace(at + prefix.size(), end - at - prefix.size(), replacement);
  };
  mask("Library version: ", "<build>");
  mask("Start: ", "<time>");
  mask("End: ", "<time>");
  const std::string stars(45, '*');
  const std::string expected =
      stars +
      "\r\n\r\nReport for creation of network with KV Net 4.44\r\n"
      "Library version: <build>\r\nInternal version date: 2023-08-28\r\n\r\nStart: <time>\r\n\r\n" +
      stars + "\r\n\r\nCoordinate unit: Meter (7)\r\n\r\nInput files:\r\n" + shp +
      "\r\n\r\nNo Z-level modification\r\n\r\nLoop links were not allowed\r\n\r\n"
      "Coordinate system(s):\r\nCoordSys NonEarth Units \"m\" Bounds (0, 0) (1000, 2500)\r\n"
      "PRJ: " +
      kMetrePrj +
      "\r\n\r\n+++ Error-report +++\r\n(1) Object 2 is not geocoded\r\n"
      "+++ Error-report +++\r\n\r\nMaximum degree: 2\r\n\r\n"
      "Total length of streets: 3.500 km\r\nAverage per link:        1.167 km\r\n\r\n"
      "Links in database: 3\r\nNodes created: 3\r\n\r\nEnd: <time>\r\n";
  EXPECT_EQ(text, expected);
}

// ---- the Baltimore layer

// Node count, degrees and lengths computed from the shape file's own vertices.
struct TIndependentNetwork {
  explicit TIndependentNetwork(const std::string& shp) {
    for (const Line& raw : test::ReadShapefileLines(shp)) {
      Line line;
      for (const TFloatPoint& p : raw) {
        // Consecutive repeated vertices are dropped before measuring.
        if (line.empty() || !(line.back() == p)) line.push_back(p);
      }
      double angle = 0;
      for (std::size_t i = 1; i < line.size(); ++i) {
        const double f = std::numbers::pi / 180;
        // The haversine terms, with x and y read as degrees of longitude and latitude. The summed
        // central angle times 6378.13 gives km.
        const double a = std::sin((line[i].y - line[i - 1].y) * f / 2);
        const double b = std::sin((line[i].x - line[i - 1].x) * f / 2);
        angle +=
            2 * std::asin(std::min(1.0, std::sqrt(a * a + std::cos(line[i - 1].y * f) *
                                                              std::cos(line[i].y * f) * b * b)));
      }
      // Closed lines are refused as loop links: no length, no nodes.
      const bool link = line.size() >= 2 && !(line.front() == line.back());
      // lengths follows the layer's object order, so lengths[l - 1] belongs to link l. Refused
      // objects keep a 0.
      lengths.push_back(link ? angle * 6378.13 : 0);
      if (!link) continue;
      // Ends are keyed by their exact coordinates, so the map's size is the node count.
      ++degree[{line.front().x, line.front().y}];
      ++degree[{line.back().x, line.back().y}];
    }
  }
  std::vector<double> lengths;
  std::map<std::pair<double, double>, int> degree;
};

TEST(ImportBaltimore, EveryFormatGivesTheSameNetwork) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  TImported shp({data + "/link.shp"});
  // The two halves read in order number the links as the whole layer does.
  TImported halves({data + "/link_1.shp", data + "/link_2.shp"});
  TImported mif({data + "/mif/link.mif"});
  TImported tab({data + "/tab/link.tab"});
  EXPECT_EQ(shp.import.LinkCount(), 9777);
  for (const char* name : kNetworkFiles) {
    const std::string expected = test::ReadFileBytes(shp.File(name));
    EXPECT_TRUE(test::ReadFileBytes(halves.File(name)) == expected) << name;
    // Only the MIF comparison skips these two files. The halves must match on every file.
    if (std::string(name) == "kvnet_config.ini" || std::string(name) == "spatialindex.bin") {
      continue;  // the coordinate-system texts of the three formats differ
    }
    EXPECT_TRUE(test::ReadFileBytes(mif.File(name)) == expected) << "MIF " << name;
  }
  // The native table keeps coordinates as integers on a grid of 1e-6 degrees, so its network
  // equals the others up to half a grid step in every coordinate.
  {
    TNetwork a;
    TNetwork b;
    OpenNetwork(a, shp.out.Path().string());
    OpenNetwork(b, tab.out.Path().string());
    ASSERT_EQ(b.LinkCount(), a.LinkCount());
    EXPECT_EQ(b.NodeCount(), a.NodeCount());
    const auto near = [](const TFloatPoint& p, const TFloatPoint& q) {
      // 5e-7 is half the 1e-6 grid step, plus a little slack.
      return std::fabs(p.x - q.x) <= 5e-7 + 1e-12 && std::fabs(p.y - q.y) <= 5e-7 + 1e-12;
    };
    for (std::int32_t l = 1; l <= a.LinkCount(); ++l) {
      if (a.LinkLength(l) == 0) {
        EXPECT_EQ(b.LinkLength(l), 0) << l;
        continue;
      }
      const TFloatPointArrayEx la = a.GetGISSection(l);
      const TFloatPointArrayEx lb = b.GetGISSection(l);
      ASSERT_EQ(la.Count, lb.Count) << l;
      for (std::int32_t i = 0; i < la.Count; ++i) {
        EXPECT_TRUE(near(la.Pnt[static_cast<std::size_t>(i)], lb.Pnt[static_cast<std::size_t>(i)]))
            << l << " " << i;
      }
      EXPECT_NEAR(b.LinkLength(l), a.LinkLength(l), 2e-4) << l;  // km: 0.2 m
      EXPECT_EQ(b.Degree(b.Link2FromNode(l)), a.Degree(a.Link2FromNode(l))) << l;
    }
  }

  // Against a computation of its own from the shape file.
  const TIndependentNetwork independent(data + "/link.shp");
  TNetwork net;
  OpenNetwork(net, shp.out.Path().string());
  // Every independent end must be a network node, with the same degree and the same histogram.
  ASSERT_EQ(net.NodeCount(), static_cast<std::int32_t>(independent.degree.size()));
  std::map<int, int> histogram;
  for (const auto& [point, d] : independent.degree)
    ++histogram[d];
  std::map<int, int> networkHistogram;
  for (std::int32_t n = 1; n <= net.NodeCount(); ++n) {
    const TFloatPoint p = net.Node2Coordinate(n);
    const auto it = independent.degree.find({p.x, p.y});
    ASSERT_NE(it, independent.degree.end()) << n;
    EXPECT_EQ(net.Degree(n), it->second) << n;
    ++networkHistogram[net.Degree(n)];
  }
  EXPECT_EQ(networkHistogram, histogram);
  for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
    const double expected = independent.lengths[static_cast<std::size_t>(l) - 1];
    // A relative tolerance of 1e-6 with a small absolute floor for short links.
    EXPECT_NEAR(net.LinkLength(l), expected, 1e-6 * expected + 1e-9) << l;
  }
}

TEST(ImportBaltimore, TheTestWriterWritesWhatTheImportWrites) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  TImported imported({data + "/link.shp"});
  std::vector<test::TSupportLink> links;
  for (const Line& line : test::ReadShapefileLines(data + "/link.shp"))
    links.push_back({line, 0});
  const test::TTempDir written;
  test::TNetworkWriterOptions options;
  options.unit = cuDeg;
  options.allowLoops = false;
  options.writeAttributes = false;
  options.spatialIndex = true;
  // Without the layer's own .prj text, kvnet_config.ini would not match.
  options.prj = test::ReadFileBytes(data + "/link.prj");  // the import keeps the layer's text
  test::WriteNetwork(written.Path().string(), links, options);
  for (const char* name : kNetworkFiles) {
    EXPECT_TRUE(test::ReadFileBytes(written.File(name)) == test::ReadFileBytes(imported.File(name)))
        << name;
  }
}

TEST(ImportBaltimore, ImportOpenRouteAndWrite) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  KVNET_REQUIRE_OGRINFO();
  TImported imported({data + "/link.shp"});
  TNetwork net;
  OpenNetwork(net, imported.out.Path().string());
  TRouteCalc calc(net);
  const std::int32_t from = 1;
  std::int32_t to = 0;
  float km = -1;
  // Searches from the last node downward for the first route longer than 1 km. km starts at -1 so
  // the loop runs at least once. It stops at node 2 if no route is that long.
  for (std::int32_t candidate = net.NodeCount(); candidate > 1 && km <= 1; --candidate) {
    km = calc.Route(from, candidate);
    to = candidate;
  }
  ASSERT_GT(km, 1);
  const TRoute route = calc.RouteFind(to);
  TFloatPointArrayEx line = net.GetGISSectionRoute(route);
  ASSERT_GE(line.Count, 2);
  {
    TGISWriterSHP writer;
    writer.FileName = imported.File("route");
    writer.StartHeader(1, otPline);
    writer.AddField("km", gfFloat, 0, 0);
    // The value is passed as text, like every attribute row.
    writer.AddObject(1, false, FormatGeneral(km));
    writer.AddSection(0, line);
    writer.Close();
  }
  // The route is read back through OGR, which is why the test requires ogrinfo.
  const test::TOgrLayer read = test::OgrLayer(imported.File("route.shp"));
  ASSERT_EQ(read.features.size(), 1u);
  // rfind from position 0 is a prefix check.
  EXPECT_EQ(read.features[0].geometry.rfind("LINESTRING (", 0), 0u);
  EXPECT_NEAR(std::stod(read.features[0].values.at("km")), km, 1e-4);
}

}  // namespace kvnet
}  // namespace kvnet
