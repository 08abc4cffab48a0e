// The sample region imported and opened once per test program, and the helpers the demo's
// tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "gisin/kvnet_dbffiles.h"
#include "gisout/kvnet_giswriter.h"
#include "import/kvnet_importattributes.h"
#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_support.h"

namespace kvnet::demo {

namespace fs = std::filesystem;

inline TDemoFolders FoldersIn(const fs::path& root) {
  return {(root / "shp_data").string() + "/", (root / "work" / "bin_data").string() + "/",
          (root / "work" / "output").string() + "/"};
}

inline const TDemoCommand& Command(const std::string& name) {
  for (const TDemoPage& page : DemoPages()) {
    for (const TDemoCommand& command : page.Commands) {
      if (name == command.Name) return command;
    }
  }
  throw std::runtime_error("no command " + name);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// The numbers printed one per line after the header line of a memo.
inline std::vector<std::int32_t> NumbersAfter(const std::string& memo, const std::string& header) {
  const std::vector<std::string> lines = Lines(memo);
  auto it = std::find(lines.begin(), lines.end(), header);
  std::vector<std::int32_t> numbers;
  if (it == lines.end()) return numbers;
  for (++it; it != lines.end() && !it->empty() &&
             it->find_first_not_of("-0123456789") == std::string::npos;
       ++it) {
    numbers.push_back(std::stoi(*it));
  }
  return numbers;
}

// The node two links share, or 0.
inline std::int32_t Shared(const TNetwork& net, std::int32_t a, std::int32_t b) {
  for (const std::int32_t n : {net.Link2FromNode(a), net.Link2ToNode(a)}) {
    if (n != 0 && (n == net.Link2FromNode(b) || n == net.Link2ToNode(b))) return n;
  }
  return 0;
}

// Whether turn set 0 holds the sequence with the value.
inline bool HasRule(const TNetwork& net, const std::vector<std::int32_t>& links, float value) {
  TIntegerList positions;
  if (!net.TurnList(0).GetList(links.back(), positions)) return false;
  for (const std::int32_t p : positions) {
    const TTurnRestriction& rule = net.TurnList(0).GetTR(p);
    if (rule.value == value &&
        std::equal(links.begin(), links.end(), rule.links.begin(), rule.links.end())) {
      return true;
    }
  }
  return false;
}

// Whether the signed route passes from link a straight onto link b.
inline bool Drives(const std::vector<std::int32_t>& links, std::int32_t a, std::int32_t b) {
  for (std::size_t i = 0; i + 1 < links.size(); ++i) {
    if (std::abs(links[i]) == a && std::abs(links[i + 1]) == b) return true;
  }
  return false;
}

// Planar crossing of two segments, without touching at their ends.
inline bool Cross(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                  const TFloatPoint& d) {
  const auto side = [](const TFloatPoint& p, const TFloatPoint& q, const TFloatPoint& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

// The polyline of a link; empty for the link that has none.
inline std::vector<TFloatPoint> Points(const TNetwork& net, std::int32_t link) {
  if (net.LinkLength(link) == 0) return {};
  const TFloatPointArrayEx line = net.GetGISSection(link);
  return {line.Pnt.begin(), line.Pnt.begin() + line.Count};
}

// The sample region, imported and opened by the demo once for the tests of this file.
struct TDemoRun {
  test::TTempDir dir;
  TDemoFolders folders = FoldersIn(dir.Path());
  std::ostringstream memo;
  std::ostringstream progress;
  TSampleRegion region = WriteSampleRegion(folders.Source);
  TDemoSession session{memo, progress, folders};
  std::string openMemo;
};

class DemoRegion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run = new TDemoRun;
    Command("import1").Run(run->session);
    Command("open").Run(run->session);
    run->openMemo = run->memo.str();
  }
  static void TearDownTestSuite() {
    delete run;
    run = nullptr;
  }
  static TNetwork& Net() { return run->session.Network(); }
  static TDemoSession& Session() { return run->session; }
  static const TDemoFolders& Folders() { return run->folders; }
  // What a command printed into the memo.
  static std::string Memo(const std::string& command) {
    run->memo.str("");
    Command(command).Run(run->session);
    return run->memo.str();
  }

  static inline TDemoRun* run = nullptr;
};

}  // namespace kvnet::demo
