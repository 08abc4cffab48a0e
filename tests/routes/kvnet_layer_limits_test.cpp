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

// Lowers the dBASE and shape files' size limit while it lives.
struct TFileLimit {
  explicit TFileLimit(std::int64_t bytes) { TGISWriterDBF::SetFileLimitForTesting(bytes); }
  ~TFileLimit() { TGISWriterDBF::SetFileLimitForTesting(0); }
  TFileLimit(const TFileLimit&) = delete;
  TFileLimit& operator=(const TFileLimit&) = delete;
};

std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(LayerLimits, AFullFileOrACancelLeavesNoLayer) {
  test::TKmNetwork grid(Grid(), true);
  // Links 2 and 5, the middles of the first two rows, interrupt the name of the rest.
  std::vector<std::string> names(17, "Main");
  names[1] = names[4] = "Side";
  test::WriteRoadNames(grid.dir, 1, names);
  grid.net.OpenRoadName(1, true);
  TRouteCalc calc(grid.net);
  TDrivingDirections directions(calc);
  directions.SetConcatenationMode(cmSeparate);  // a record per link
  directions.SetRoadFileID(1);
  TIntegerList corners;
  corners.Add(grid.Node(0, 0));
  corners.Add(grid.Node(3, 2));
  TIntegerList one;
  one.Add(grid.Node(0, 0));
  TStepList steps;
  steps.Add(1.5f);
  steps.Add(2.5f);
  TTrafficList trips;
  trips.Add({{0, 0}, {3, 2}, 10});
  trips.Add({{0.5, 2}, {2.5, 0}, 5});
  std::unique_ptr<TIntegerList> errors;
  struct TCase {
    const char* name;
    TGISFormat gf;
    bool cancel;  // else the file fills up
    std::function<void(const std::string&, TGISFormat)> run;
  };
  const TCase cases[] = {
      {"tree", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { calc.Tree(f, gf, grid.Node(1, 1), corners); }},
      {"drive-time links", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkDriveTime(f, gf, one, nullptr, &steps, nullptr);
       }},
      {"drive-time links from a position", gfDBF, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkDriveTimeDyn(f, gf, {5, 0.5}, 0, &steps);
       }},
      {"service area", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkServiceArea(f, gf, corners, nullptr);
       }},
      {"drive-time bands", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.DriveTimeSimpleDyn(f, gf, {5, 0.5}, &steps, 0, false, false);
       }},
      {"traffic", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { calc.TrafficAssignment(f, gf, trips, errors); }},
      {"traffic at positions", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) {
         calc.TrafficAssignmentDyn(f, gf, trips, errors);
       }},
      {"road names", gfSHP, false,
       [&](const std::string& f, TGISFormat gf) { calc.RoadNameTest(f, gf, 40, 1, 3); }},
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
       [&](const std::string& f, TGISFormat gf) {
         calc.IsoLinkServiceArea(f, gf, corners, nullptr);
       }},
      {"road names", gfDBF, true,
       [&](const std::string& f, TGISFormat gf) { calc.RoadNameTest(f, gf, 40, 1, 3); }},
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

}  // namespace
}  // namespace kvnet
