// The route and area layers on a full file and on a cancel: a layer that would stop at the size
// limit raises and leaves none of its files, so nothing cut short passes for the whole result.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_giswritershp.h"
#include "routes/kvnet_drivingdirections.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_trafficlist.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

// A 3 x 2 km grid of 1 km links, so every layer below holds several records.
std::vector<test::TSupportLink> Grid() {
  std::string text;
  const auto add = [&](int x1, int y1, int x2, int y2) {
    if (!text.empty()) text += ';';
    text += std::to_string(x1) + ' ' + std::to_string(y1) + ", " + std::to_string(x2) + ' ' +
            std::to_string(y2);
  };
  for (int y = 0; y <= 2; ++y) {
    for (int x = 0; x < 3; ++x)
      add(x, y, x + 1, y);
  }
  for (int x = 0; x <= 3; ++x) {
    for (int y = 0; y < 2; ++y)
      add(x, y, x, y + 1);
  }
  return test::ParseLinks(text);
}

using test::Failure;
using test::TFileLimit;

// The layer-writing operations of the calculators on a small grid, each run by name and format.
class LayerWriters : public ::testing::Test {
 public:
  struct TCase {
    const char* name;
    TGISFormat gf;
    bool cancel;  // else the file fills up
    std::function<void(const std::string&, TGISFormat)> run;
  };

  LayerWriters() {
    // Links 2 and 5, the middles of the first two rows, interrupt the name of the rest.
    std::vector<std::string> names(17, "Main");
    names[1] = names[4] = "Side";
    test::WriteRoadNames(grid.dir, 1, names);
    grid.net.OpenRoadName(1, true);
    directions.SetConcatenationMode(cmSeparate);  // a record per link
    directions.SetRoadFileID(1);
    corners.Add(grid.Node(0, 0));
    corners.Add(grid.Node(3, 2));
    one.Add(grid.Node(0, 0));
    steps.Add(1.5f);
    steps.Add(2.5f);
    trips.Add({{0, 0}, {3, 2}, 10});
    trips.Add({{0.5, 2}, {2.5, 0}, 5});
  }

  void Tree(const std::string& f, TGISFormat gf) { calc.Tree(f, gf, grid.Node(1, 1), corners); }
  void DriveTimeLinks(const std::string& f, TGISFormat gf) {
    calc.IsoLinkDriveTime(f, gf, one, nullptr, &steps, nullptr);
  }
  void ServiceArea(const std::string& f, TGISFormat gf) {
    calc.IsoLinkServiceArea(f, gf, corners, nullptr);
  }
  void Bands(const std::string& f, TGISFormat gf) {
    calc.DriveTimeSimpleDyn(f, gf, {5, 0.5}, &steps, 0, false, false);
  }
  void RoadNames(const std::string& f, TGISFormat gf) { calc.RoadNameTest(f, gf, 40, 1, 3); }

  test::TKmNetwork grid{Grid(), true};
  TRouteCalc calc{grid.net};
  TDrivingDirections directions{calc};
  TIntegerList corners;
  TIntegerList one;
  TStepList steps;
  TTrafficList trips;
  std::unique_ptr<TIntegerList> errors;
};

TEST_F(LayerWriters, AFullFileOrACancelLeavesNoLayer) {
  const TCase cases[] = {
      {"tree", gfSHP, false, [&](const std::string& f, TGISFormat gf) { Tree(f, gf); }},
      {"drive-time links", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { DriveTimeLinks(f, gf); }},
      {"drive-time links from a position", gfDBF, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkDriveTimeDyn(f, gf, {5, 0.5}, 0, &steps);
       }},
      {"service area", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { ServiceArea(f, gf); }},
      {"drive-time bands", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { Bands(f, gf); }},
      {"traffic", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { calc.TrafficAssignment(f, gf, trips, errors); }},
      {"traffic at positions", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.TrafficAssignmentDyn(f, gf, trips, errors);
       }},
      {"road names", gfSHP, false, [&](const std::string& f, TGISFormat gf) { RoadNames(f, gf); }},
      // The writer is the caller's, still open after the failure: the caller closes it.
      {"driving directions", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         const std::unique_ptr<TGISWriter> writer = grid.net.GISoutputInit(f, gf);
         try {
           directions.Route(writer.get(), grid.Node(0, 0), grid.Node(3, 2));
         } catch (...) {
           writer->Close();
           throw;
         }
         writer->Close();
       }},
      // Cancelled after the first of two facilities: the layer would lack the second.
      {"service area", gfSHP, true,
       [&](const std::string& f, TGISFormat gf) { ServiceArea(f, gf); }},
      {"road names", gfDBF, true, [&](const std::string& f, TGISFormat gf) { RoadNames(f, gf); }},
      {"drive-time links", gfMIF, true,
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkDriveTime(f, gf, corners, nullptr, &steps, nullptr);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.cancel ? " cancelled" : " full"));
    const test::TTempDir out;
    if (c.cancel) {
      calc.OnProgress = [](TProgress&, int value, bool& cancel) {
        if (value >= 50) cancel = true;
      };
      c.run(out.File("layer"), c.gf);
      EXPECT_TRUE(calc.Cancelled());
      calc.OnProgress = nullptr;
    } else {
      const TFileLimit limit(100);
      EXPECT_EQ(Failure([&] { c.run(out.File("layer"), c.gf); }),
                "Layer could not be completed (2 GB limit reached)");
    }
    for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
      ADD_FAILURE() << "left behind: " << entry.path().filename();
    // The same layer without the limit or the cancel is written.
    c.run(out.File("layer"), c.gf);
    EXPECT_FALSE(std::filesystem::is_empty(out.Path()));
  }
}

// Without a file name a GeoJSON layer is text, which the calculator keeps. Each call's text
// replaces the one before, so a call whose text were lost would show the previous call's.
TEST_F(LayerWriters, InMemoryGeoJSONReachesTheCalculator) {
  using TCall = void (LayerWriters::*)(const std::string&, TGISFormat);
  const std::pair<const char*, TCall> calls[] = {
      {"tree", &LayerWriters::Tree},
      {"drive-time links", &LayerWriters::DriveTimeLinks},
      {"service area", &LayerWriters::ServiceArea},
      {"drive-time bands", &LayerWriters::Bands},
      {"road names", &LayerWriters::RoadNames},
  };
  std::string previous;
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    (this->*call)("", gfGeoJSON);
    const std::string& text = calc.GeoJSON();
    EXPECT_TRUE(text.starts_with("{\"type\":\"FeatureCollection\"")) << text.substr(0, 80);
    EXPECT_NE(text.find("\"type\":\"Feature\""), std::string::npos);
    EXPECT_NE(text, previous);
    previous = text;
  }
}

}  // namespace
}  // namespace kvnet
