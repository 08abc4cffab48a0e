// Driving directions through the file writers, read back by GDAL: the same table in every file
// format the build has, and tours on the Baltimore network whose leg records equal the routes'
// costs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "routes/kvnet_drivingdirections.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadnamefile.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

// The records of an array writer as field name -> value text.
std::vector<std::map<std::string, std::string>> ArrayRows(const TGISArray& array) {
  // Each record becomes one map whose keys are the field names, so later comparisons look values
  // up by name and do not depend on the order of the fields.
  std::vector<std::map<std::string, std::string>> rows;
  for (std::int32_t r = 0; r < array.RecCount; ++r) {
    std::map<std::string, std::string> row;
    for (std::size_t f = 0; f < array.Field.size(); ++f) {
      // Attr is indexed by the same position f as Field, which pairs each value with its field's
      // name.
      row[array.Field[f].Name] = GISValueToText(array.Rec[static_cast<std::size_t>(r)].Attr[f]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(DrivingDirectionsOutput, EveryFileFormatHoldsTheSameTable) {
  KVNET_REQUIRE_OGRINFO();
  // A 3 x 3 grid in kilometres with a name per row and column.
  std::vector<test::TSupportLink> links;
  // The CSV lines follow the order in which links are pushed, so each link gets its name by
  // position. The row names hold doubled quotes and a comma, for example y = 1 gives Row "1",
  // north, which tests quoting in every format.
  std::string names;
  for (int y = 0; y <= 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      links.push_back({{{double(x), double(y)}, {x + 1.0, double(y)}}});
      names += "\"Row \"\"" + std::to_string(y) + "\"\", north\"\r\n";
    }
  }
  for (int x = 0; x <= 2; ++x) {
    for (int y = 0; y < 2; ++y) {
      // Each column link has a bend point 0.1 km east of its middle, so column geometry has three
      // points and row geometry has two.
      links.push_back({{{double(x), double(y)}, {x + 0.1, y + 0.5}, {double(x), y + 1.0}}});
      names += "\"Column " + std::to_string(x) + "\"\r\n";
    }
  }
  test::TNetworkWriterOptions options;
  options.unit = cuKm;
  test::TNetworkDir dir(links, options);
  test::TTempDir work;
  test::WriteFileBytes(work.File("names.csv"), names);
  TRoadNameFile writer;
  // The names are loaded as road-name set 1, which OpenRoadName and SetRoadFileID use below.
  writer.Import1({work.File("names.csv")}, dir.Path(), 65001, 1, 0);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  net.OpenRoadName(1, true);
  net.CreateArrayTime(1);
  TRouteCalc calc(net);
  calc.SetFastest(false);
  TTurnTexts texts;
  TLocationList ll;
  // There are three stops, and the via list below gives each of them a name and a stop time.
  ll.Add2(1, 0.5);
  ll.Add2(6, 0.25);
  ll.Add2(10, 0.5);
  for (const TConcatenationMode mode : {cmDrivingDirections, cmSeparate, cmCompact}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TDrivingDirections dd(calc);
    dd.SetConcatenationMode(mode);
    dd.SetRoadFileID(1);
    dd.SetTurnText(&texts);
    dd.SetViaList({{"First", 2}, {"Second \"stop\"", 0}, {"Third", 1}});
    dd.SetTimeStampFormat(tf12hour);
    // A start of 0.75 of a day is 18:00, so the 12-hour timestamps begin in the afternoon.
    dd.SetStarttime(0.75f);
    TGISArray array;
    std::unique_ptr<TGISWriter> arrayWriter = net.GISoutputInit("dd", gfArray);
    arrayWriter->GISarray = &array;
    dd.RouteListDyn(arrayWriter.get(), ll);
    // The in-memory array output is the reference table. Every file format below must reproduce it
    // row by row.
    const auto want = ArrayRows(array);
    // This guards against comparing an empty or near-empty table, which would pass without
    // checking anything.
    ASSERT_GT(want.size(), 3u);
    const std::pair<TGISFormat, const char*> formats[] = {
        {gfMIF, ".mif"}, {gfSHP, ".shp"}, {gfDBF, ".dbf"}, {gfCSV, ".csv"}};
    for (const auto& [format, extension] : formats) {
      SCOPED_TRACE(extension);
      // The mode and format numbers go into the file name, so every output gets its own file in
      // the shared work directory.
      const std::string base = work.File("dd" + std::to_string(static_cast<int>(mode)) + "_" +
                                         std::to_string(static_cast<int>(format)));
      // The temporary writer is released when this statement ends, before GDAL opens the file.
      dd.RouteListDyn(net.GISoutputInit(base, format).get(), ll);
      const test::TOgrLayer layer = test::OgrLayer(base + extension);
      ASSERT_TRUE(layer.opened) << layer.messages;
      ASSERT_EQ(layer.features.size(), want.size());
      for (std::size_t r = 0; r < want.size(); ++r) {
        const auto& got = layer.features[r].values;
        // A missing field yields the text "(missing)" so that it shows up as a readable mismatch
        // instead of an exception from at().
        const auto field = [&](const std::string& name) {
          const auto at = got.find(name);
          if (at == got.end()) return std::string("(missing)");
          // dBASE stores an empty text as blanks, which GDAL reads as null.
          return at->second == "(null)" ? std::string() : at->second;
        };
        EXPECT_EQ(field("Name"), want[r].at("Name")) << r;
        EXPECT_EQ(field("TimeStamp"), want[r].at("TimeStamp")) << r;
        EXPECT_NEAR(std::stod(field("TotalDist")), std::stod(want[r].at("TotalDist")), 1e-6);
        // dBASE field names hold ten characters.
        const bool dbase = format == gfSHP || format == gfDBF;
        // TotDirDist is exactly ten characters, which fits the dBASE limit that the full name
        // exceeds.
        const std::string totalDirect = dbase ? "TotDirDist" : "TotalDirectDist";
        EXPECT_NEAR(std::stod(field(totalDirect)), std::stod(want[r].at("TotalDirectDist")), 1e-6);
        if (mode == cmDrivingDirections) {
          EXPECT_EQ(field("TurnText"), want[r].at("TurnText")) << r;
          EXPECT_EQ(field("Turn"), want[r].at("Turn")) << r;
        }
        // DBF and CSV output carry no geometry here, so only the MIF and SHP layers are checked.
        if (format != gfDBF && format != gfCSV) {
          // Records with a line have one; via records have none.
          EXPECT_EQ(layer.features[r].geometry.empty(),
                    array.Rec[r].Coord.empty() || array.Rec[r].Coord[0].empty())
              << r;
        }
      }
    }
  }
}

// Road names with letters outside ASCII keep every letter in the route writers' layers written
// in a double-byte code page (the column counts two bytes a letter there), read back by GDAL: the
// driving directions (a record per link) and the interrupted names along random routes, on a
// road of three links whose middle link has another, longer name.
TEST(DrivingDirectionsOutput, DoubleByteCodePagesKeepWholeRoadNames) {
  KVNET_REQUIRE_OGRINFO();
  // The first and third names are equal and the middle one is longer, so the middle link
  // interrupts one name.
  const std::vector<std::string> names = {"丸の内通り", "千代田区丸の内中央通り", "丸の内通り"};
  test::TNetworkWriterOptions options;
  options.unit = cuKm;
  // The network is three 1 km links along the x axis. Stops in the middle of links 1 and 3 force
  // the route over link 2.
  const test::TNetworkDir dir(test::ParseLinks("0 0, 1 0; 1 0, 2 0; 2 0, 3 0"), options);
  test::WriteRoadNames(dir, 1, names);
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.Open(true, true, false, 0);
  net.OpenRoadName(1, true);
  TRouteCalc calc(net);
  calc.SetShortest(false);
  TLocationList ll;
  ll.Add2(1, 0.5);
  ll.Add2(3, 0.5);
  for (const auto& [codepage, format, extension] :
       {std::tuple{932, gfSHP, ".shp"}, std::tuple{936, gfMIF, ".mif"}}) {
    SCOPED_TRACE(codepage);
    // Each name is first checked to convert without replacement, so any lost letter can only come
    // from the writers.
    for (const std::string& name : names) {
      bool replaced = false;
      Utf8ToCodePage(name, static_cast<std::uint16_t>(codepage), &replaced);
      ASSERT_FALSE(replaced) << name;
    }
    // The code page is set before any of this round's writers are created.
    net.SetCodepage(static_cast<std::uint16_t>(codepage));
    // A record per link and per via stop.
    const std::string directions = dir.File("dd" + std::to_string(codepage));
    TDrivingDirections dd(calc);
    dd.SetConcatenationMode(cmSeparate);
    dd.SetRoadFileID(1);
    dd.SetViaList({{"東京駅八重洲口前の停留所", 0}, {"丸の内", 0}});
    dd.RouteListDyn(net.GISoutputInit(directions, format).get(), ll);
    const test::TOgrLayer links = test::OgrLayer(directions + extension);
    ASSERT_TRUE(links.opened) << links.messages;
    std::set<std::size_t> seen;
    std::set<std::string> vias;
    for (const auto& feature : links.features) {
      const auto id = feature.values.find("LinkID");
      const std::string& name = feature.values.at("Name");
      // A record without a LinkID, or with LinkID 0, belongs to a via stop.
      if (id == feature.values.end() || id->second == "0") {
        vias.insert(name);
        continue;
      }
      const std::size_t link = std::stoul(id->second);
      // LinkIDs start at 1 and follow the order of names, hence the offset.
      EXPECT_EQ(name, names.at(link - 1)) << link;
      seen.insert(link);
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{1, 2, 3}));
    EXPECT_EQ(vias, (std::set<std::string>{"東京駅八重洲口前の停留所", "丸の内"}));
    // Turn texts in the same code page.
    TTurnTexts texts;
    // Every turn gets the same text, so the expected TurnText is known whatever turn the route
    // takes.
    for (std::int32_t i = 0; i < texts.Count(); ++i)
      texts.SetTurnText(i, "ここで右に曲がってください");
    dd.SetConcatenationMode(cmDrivingDirections);
    // Clearing the via list leaves only road records, and each of them carries a turn text.
    dd.SetViaList({});
    dd.SetTurnText(&texts);
    dd.RouteListDyn(net.GISoutputInit(directions + "t", format).get(), ll);
    const test::TOgrLayer turns = test::OgrLayer(directions + "t" + extension);
    ASSERT_TRUE(turns.opened) << turns.messages;
    ASSERT_FALSE(turns.features.empty());
    for (const auto& feature : turns.features)
      EXPECT_EQ(feature.values.at("TurnText"), "ここで右に曲がってください");
    // The middle link interrupts the name of the links on either side.
    const std::string interrupted = dir.File("names" + std::to_string(codepage));
    // Exactly one record is expected. It is link 2, with its own name and its neighbours' name as
    // the suggestion.
    calc.RoadNameTest(interrupted, format, 40, 1, 3);
    const test::TOgrLayer suggested = test::OgrLayer(interrupted + extension);
    ASSERT_TRUE(suggested.opened) << suggested.messages;
    ASSERT_EQ(suggested.features.size(), 1u);
    EXPECT_EQ(suggested.features[0].values.at("ID"), "2");
    EXPECT_EQ(suggested.features[0].values.at("RoadName"), names[1]);
    EXPECT_EQ(suggested.features[0].values.at("Suggestion"), names[0]);
  }
}

struct TBaltimoreNetwork {
  // dir is declared before net, so the network is destroyed before its temporary directory.
  test::TTempDir dir;
  TNetwork net;
  explicit TBaltimoreNetwork(const std::string& data) {
    TImport import;
    import.SetDirectory(dir.Path().string());
    import.Add(data + "/link.shp");
    import.Execute();
    // Attributes and road names are added to the network the import has just written, and the
    // network is opened only after both steps.
    TImportAttributes attributes;
    attributes.SetDirectory(dir.Path().string());
    attributes.Add(data + "/link.dbf");
    attributes.ExecuteAttribute(0, "attribute4", fkDBF);
    attributes.ExecuteRoadname(0, "streetname", fkDBF);
    net.SetDirectory(dir.Path().string());
    net.Open(true, true, false, 0);
    net.OpenRoadName(1, true);
    net.CreateArrayTime(1);
  }
};

TEST(DrivingDirectionsOutput, BaltimoreToursAddUpToTheirRoutes) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  KVNET_REQUIRE_OGRINFO();
  TBaltimoreNetwork fx(data);
  TNetwork& net = fx.net;
  test::TTempDir out;
  TTurnTexts texts;
  TRandom random;
  // A fixed seed makes the random tours the same on every run.
  random.SetSeed(20261213);
  std::int32_t tours = 0;
  std::int32_t instructions = 0;
  for (const bool turnmode : {false, true}) {
    TRouteCalc calc(net, turnmode);
    calc.SetShortest(false);
    calc.UTurnAllowed = true;
    for (int t = 0; t < 10; ++t) {
      SCOPED_TRACE(testing::Message() << "turn mode " << turnmode << " tour " << t);
      const std::int32_t n = 5 + random.NextInt(16);
      // Odd tours route between locations with RouteDynEx and RouteListDyn. Even tours route
      // between nodes with Route and RouteList.
      const bool locations = t % 2 == 1;
      // Stops drawn until every leg has a route (the network has a few islands); leg j ends at
      // stop j (leg 0 is the closing leg from the last stop).
      TIntegerList nl;
      TLocationList ll;
      // legs starts with an empty slot for the closing leg. After each accepted stop, legs.size()
      // equals the number of stops: the first stop leaves it at 1, the second pushes it to 2, and
      // so on until n.
      std::vector<TRoute> legs(1);
      const auto route = [&](std::int32_t from, std::int32_t to, const TLocation& a,
                             const TLocation& b, TRoute& r) {
        // In location mode the node arguments are unused placeholders. In node mode the locations
        // are unused.
        if (locations) return calc.RouteDynEx(a, b, r) != -1;
        if (calc.Route(from, to) == -1) return false;
        r = calc.RouteFind(to);
        return true;
      };
      while (static_cast<std::int32_t>(legs.size()) < n) {
        const std::int32_t node = net.RandomNode(random);
        const TLocation loc = net.RandomLocation(random);
        const std::int32_t count = locations ? ll.Count() : nl.Count();
        if (count > 0) {
          TRoute r;
          TRoute back;
          // Zero nodes and default locations fill the arguments the current mode does not use.
          const std::int32_t last = locations ? 0 : nl[count - 1];
          const std::int32_t first = locations ? 0 : nl[0];
          const TLocation lastLoc = locations ? ll[count - 1].loc : TLocation{};
          const TLocation firstLoc = locations ? ll[0].loc : TLocation{};
          // The stop must be reached from the last one and reach the first one.
          if (!route(last, node, lastLoc, loc, r) || !route(node, first, loc, firstLoc, back)) {
            continue;
          }
          legs.push_back(r);
        }
        if (locations) {
          ll.Add1(loc);
        } else {
          nl.Add(node);
        }
      }
      // This fills the reserved slot legs[0] with the leg from stop n − 1 back to stop 0.
      ASSERT_TRUE(route(locations ? 0 : nl[n - 1], locations ? 0 : nl[0],
                        locations ? ll[n - 1].loc : TLocation{},
                        locations ? ll[0].loc : TLocation{}, legs[0]));
      double total = 0;
      double totalTime = 0;
      for (const TRoute& r : legs) {
        total += net.RouteLength(r);
        totalTime += calc.RouteTime(r);
      }
      for (const TConcatenationMode mode : {cmCompact, cmDrivingDirections}) {
        TDrivingDirections dd(calc);
        dd.SetConcatenationMode(mode);
        dd.SetRoadFileID(1);
        dd.SetTurnText(&texts);
        dd.SetSharpTurn(60);
        const std::string file =
            out.File("tour" + std::to_string(tours) + "_" + std::to_string(mode));
        std::unique_ptr<TGISWriter> writer = net.GISoutputInit(file, gfSHP);
        if (locations) {
          dd.RouteListDyn(writer.get(), ll);
        } else {
          dd.RouteList(writer.get(), nl);
        }
        const test::TOgrLayer layer = test::OgrLayer(file + ".shp");
        ASSERT_TRUE(layer.opened) << layer.messages;
        ASSERT_FALSE(layer.features.empty());
        const auto value = [](const test::TOgrLayerFeature& f, const std::string& name) {
          return std::stod(f.values.at(name));
        };
        // Links not for driving (footways) add no distance to instructions.
        if (mode == cmCompact) {
          // Compact records add up to the full route length, while instructions can only be
          // shorter.
          EXPECT_NEAR(value(layer.features.back(), "TotalDist"), total, 1e-4 * (1 + total));
        } else {
          EXPECT_LE(value(layer.features.back(), "TotalDist"), total + 1e-4 * (1 + total));
        }
        // Time is compared in both modes, because links that add no distance still add their time.
        EXPECT_NEAR(value(layer.features.back(), "TotalTime"), totalTime, 1e-4 * (1 + totalTime));
        if (mode == cmCompact) {
          // One record per leg, in tour order: leg i ends at stop i + 1, the last at stop 0.
          ASSERT_EQ(layer.features.size(), static_cast<std::size_t>(n));
          for (std::int32_t i = 0; i < n; ++i) {
            // For example, with n = 5, records 0 to 3 compare with legs 1 to 4 and record 4 with
            // legs[0], the closing leg.
            const double want = net.RouteLength(legs[static_cast<std::size_t>((i + 1) % n)]);
            EXPECT_NEAR(value(layer.features[static_cast<std::size_t>(i)], "Dist"), want,
                        1e-4 * (1 + want))
                << i;
          }
        } else {
          instructions += static_cast<std::int32_t>(layer.features.size());
          for (const auto& f : layer.features) {
            const auto turn = std::stoi(f.values.at("Turn"));
            // With turn texts set, a code of 380 or more raises instead of being written, so every
            // written turn is below 380.
            EXPECT_TRUE(turn >= 0 && turn < 380) << turn;
            EXPECT_FALSE(f.geometry.empty());
          }
        }
      }
      ++tours;
    }
  }
  // Two turn modes with ten tours each give 20 tours.
  EXPECT_EQ(tours, 20);
  // Instructions are counted only in driving-directions mode, so the 20 tours must average more
  // than five records each.
  EXPECT_GT(instructions, 20 * 5);
}

}  // namespace
}  // namespace kvnet
