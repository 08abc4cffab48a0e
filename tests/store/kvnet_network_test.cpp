/*
 * Tests of TNetwork against network directories written by the test helpers. Each test writes
 * links into a TNetworkDir, points a TNetwork at it, sets the key and calls Open, then compares
 * the answers with what the writer recorded or with values worked out by hand. The parameterised
 * suite repeats one topology check over coordinate units, encryption keys and cache settings.
 * Other tests cover argument checks, open failures, configuration and stream overrides, and
 * cloning. A reference pairing search written here is compared with FindDuplicateLinks on random
 * link bundles.
 */
#include "store/kvnet_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_random.h"
#include "store/kvnet_coord3file.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::ReadFileBytes;
using test::SampleLinks;
using test::TNetworkDir;
using test::TNetworkWriterOptions;
using test::WriteFileBytes;

// The key is set before Open so that an enciphered directory can be read. The second Open argument
// is the cache flag. With a first argument of false, attributes read 0 until OpenAttributes is
// called. A third argument of true, or a fourth of 1, makes Open require files that the sample
// directory lacks, as OpenFailuresAreSpecific shows.
void OpenNetwork(TNetwork& net, const TNetworkDir& dir, std::int64_t key = 0, bool cache = true) {
  net.SetDirectory(dir.Path());
  net.SetEncryptionKey(key);
  net.Open(true, cache, false, 0);
}

// The bytes are read as 32-bit words in host byte order. Trailing bytes past a multiple of four
// are dropped, so 10 bytes give 2 words.
std::vector<std::uint32_t> Words(const std::string& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

TEST(Network, WorkedNodeFileExampleRoundTrips) {
  // Links 1 (A-B), 2 (B-C), 3 (B-D): B has degree 3 and becomes node 1; A, C, D follow by x.
  const TNetworkDir dir(test::ParseLinks("0 0, 10 0; 10 0, 5 10; 10 0, 20 0"));
  // The raw words of node.bin are checked before the network is opened, so the file layout itself
  // is pinned and not only what the reader makes of it.
  EXPECT_EQ(Words(ReadFileBytes(dir.File("node.bin"))),
            (std::vector<std::uint32_t>{3, 1, 1, 4, 1, 2, 3, 1, 2, 3}));
  TNetwork net;
  OpenNetwork(net, dir);
  EXPECT_EQ(net.NodeCount(), 4);
  EXPECT_EQ(net.MaxDegree(), 3);
  EXPECT_EQ(net.Degree(1), 3);
  for (std::int32_t k = 1; k <= 3; ++k)
    EXPECT_EQ(net.Node2Link(1, k), k);
  // A has x 0, C has x 5 and D has x 20, so A, C and D get nodes 2, 3 and 4. Link 1 therefore
  // starts at node 2, and links 2 and 3 end at nodes 3 and 4.
  EXPECT_EQ(net.Link2FromNode(1), 2);
  EXPECT_EQ(net.Link2ToNode(2), 3);
  EXPECT_EQ(net.Link2ToNode(3), 4);
}

// The sample network opened in each storage variant answers the same topology questions.
struct TVariant {
  // With cuDeg the sample shape is rescaled before writing. Any other value leaves it in metres.
  TCoordinateUnit unit;
  // Zero writes a plain network. Any other value is given both to the writer and to OpenNetwork.
  std::int64_t key;
  // Passed as the cache argument of Open.
  bool cache;
};

// Google Test calls this to print a parameter in failure messages. Every unit other than cuDeg
// prints as metres.
void PrintTo(const TVariant& v, std::ostream* os) {
  *os << (v.unit == cuDeg ? "degrees" : "metres") << ", key " << v.key
      << (v.cache ? ", cached" : ", uncached");
}

class NetworkVariants : public testing::TestWithParam<TVariant> {};

TEST_P(NetworkVariants, OpensWithTheTopologyItWasWrittenWith) {
  const TVariant v = GetParam();
  auto links = SampleLinks();
  // A sample point (100, 300) becomes (7.1, 51.3).
  if (v.unit == cuDeg) {  // the same shape, scaled into degrees near 51 N
    for (auto& link : links) {
      for (auto& p : link.points)
        p = {7 + p.x / 1000, 51 + p.y / 1000};
    }
  }
  TNetworkWriterOptions options;
  options.unit = v.unit;
  options.key = v.key;
  const TNetworkDir dir(links, options);
  TNetwork net;
  OpenNetwork(net, dir, v.key, v.cache);
  const auto& written = dir.Written();
  ASSERT_EQ(net.LinkCount(), 12);
  ASSERT_EQ(net.NodeCount(), 8);
  EXPECT_EQ(net.MaxDegree(), 4);
  for (std::int32_t link = 1; link <= 12; ++link) {
    // Lengths are compared exactly, including link 8's.
    EXPECT_EQ(net.LinkLength(link), written.length[static_cast<std::size_t>(link)]) << link;
    // Link 8 is non-valid: GetGISSection raises for it, so its nodes and shape are not compared.
    if (link == 8) continue;
    EXPECT_EQ(net.Link2FromNode(link), written.fromNode[static_cast<std::size_t>(link)]);
    EXPECT_EQ(net.Link2ToNode(link), written.toNode[static_cast<std::size_t>(link)]);
    const TFloatPointArrayEx line = net.GetGISSection(link);
    // The links vector is 0-based, so link k is links[k - 1], while the written tables are indexed
    // by link number from 1.
    ASSERT_EQ(line.Count,
              static_cast<std::int32_t>(links[static_cast<std::size_t>(link - 1)].points.size()));
    for (std::int32_t k = 0; k < line.Count; ++k) {
      EXPECT_EQ(line.Pnt[static_cast<std::size_t>(k)],
                links[static_cast<std::size_t>(link - 1)].points[static_cast<std::size_t>(k)]);
    }
  }
  for (std::int32_t node = 1; node <= 8; ++node) {
    EXPECT_EQ(net.Node2Coordinate(node), written.nodes[static_cast<std::size_t>(node)]);
  }
  // Degrees by node number: C G | A B D | H E | F.
  const std::int32_t degrees[] = {4, 4, 3, 3, 3, 2, 2, 1};
  // Here the degree never rises with the node number.
  for (std::int32_t node = 1; node <= 8; ++node)
    EXPECT_EQ(net.Degree(node), degrees[node - 1]);
  EXPECT_EQ(net.Link2FromNode(1), 3);  // A
  EXPECT_EQ(net.Link2ToNode(1), 4);    // B
  EXPECT_TRUE(net.LoopLink(9));
  EXPECT_FALSE(net.LoopLink(8));
  EXPECT_TRUE(net.LoopLinks());
  EXPECT_EQ(net.Node2Link(2, 3), 9);  // the loop fills two slots of G
  EXPECT_EQ(net.Node2Link(2, 4), 9);
  // A (3) and B (4) share link 1. A and C (1) share no link.
  EXPECT_TRUE(net.NodesConnected(3, 4));
  EXPECT_FALSE(net.NodesConnected(3, 1));
  // The twin relation is checked in both directions.
  EXPECT_EQ(net.GetDuplicateLink(10), 11);
  EXPECT_EQ(net.GetDuplicateLink(11), 10);
  EXPECT_EQ(net.GetDuplicateLink(6), 0);  // parallel, but not one-way twins
  // One-way signs: 10 may not be entered at H (its to-node), 11 not at A (its from-node).
  const auto slotOf = [&](std::int32_t node, std::int32_t link) {
    // Returns the signed slot entry of the link at the node, or 0 if the node has no slot for it.
    for (const std::int32_t s : net.NodeSlots(node)) {
      if (std::abs(s) == link) return s;
    }
    return 0;
  };
  EXPECT_EQ(slotOf(6, 10), -10);
  EXPECT_EQ(slotOf(3, 10), 10);
  EXPECT_EQ(slotOf(3, 11), -11);
  EXPECT_EQ(slotOf(6, 11), 11);
  // The dead-end chain F-E-D is cul-de-sac up to the junction D.
  for (std::int32_t link = 1; link <= 12; ++link) {
    // Only links 4 and 5 are reported as cul-de-sac.
    EXPECT_EQ(net.GetCulDeSac(link), link == 4 || link == 5) << link;
  }
}

// Six variants. The name generator builds names such as MetresKey987654321Cached, which Google
// Test needs to be distinct. The key 123456789012 does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Storage, NetworkVariants,
                         testing::Values(TVariant{cuM, 0, true}, TVariant{cuM, 0, false},
                                         TVariant{cuM, 987654321, true}, TVariant{cuM, 5, false},
                                         TVariant{cuDeg, 0, true},
                                         TVariant{cuDeg, 123456789012LL, false}),
                         [](const testing::TestParamInfo<TVariant>& param) {
                           const TVariant& v = param.param;
                           return std::string(v.unit == cuDeg ? "Degrees" : "Metres") +
                                  (v.key == 0 ? "Plain" : "Key" + std::to_string(v.key)) +
                                  (v.cache ? "Cached" : "Uncached");
                         });

TEST(Network, DistancesUseTheCoordinateUnit) {
  const TNetworkDir metres(SampleLinks());
  TNetwork net;
  OpenNetwork(net, metres);
  // Sample coordinates are in metres and distances come back in kilometres. Nodes 3 (A) and 8 (F)
  // lie 100 and 300 apart, so the distance is 316.23 / 1000, about 0.3162.
  EXPECT_DOUBLE_EQ(net.DistanceBetweenNodes(3, 8), std::hypot(100, 300) / 1000);
  // Link 6 is two straight legs of (50, 50), so 2 x 70.71 / 1000, about 0.1414 km, held as a
  // single.
  EXPECT_FLOAT_EQ(net.LinkLength(6), static_cast<float>(2 * std::hypot(50, 50) / 1000));
  // The network length equals the sum of all link lengths. Link 8 adds 0 to it.
  EXPECT_FLOAT_EQ(net.Length(), static_cast<float>([&] {
                    double sum = 0;
                    for (std::int32_t l = 1; l <= 12; ++l)
                      sum += net.LinkLength(l);
                    return sum;
                  }()));
  // LengthAlpha: link 1 is straight, so the largest ratio is 1.
  EXPECT_EQ(net.LengthAlpha(), 1.0f);

  TNetworkWriterOptions degrees;
  degrees.unit = cuDeg;
  const TNetworkDir geo(test::ParseLinks("0 0, 0 1; 0 1, 1 1"), degrees);
  TNetwork g;
  OpenNetwork(g, geo);
  // One degree of latitude on a sphere of 6378.13 km.
  EXPECT_NEAR(g.DistanceBetweenPoints({0, 0}, {0, 1}), 6378.13 * std::numbers::pi / 180, 1e-9);
  // A looser tolerance, since link lengths are singles.
  EXPECT_NEAR(g.LinkLength(1), 6378.13 * std::numbers::pi / 180, 1e-3);
}

TEST(Network, RandomNodeFollowsTheSeededGenerator) {
  const TNetworkDir dir(SampleLinks());
  TNetwork net;
  OpenNetwork(net, dir);
  TRandom r;
  TRandom reference;
  // Both generators share a seed, so each RandomNode call must take exactly one NextInt(8) draw
  // and add 1. The two streams then stay in step for all 100 calls.
  r.SetSeed(987654321);
  reference.SetSeed(987654321);
  for (int i = 0; i < 100; ++i) {
    const std::int32_t node = net.RandomNode(r);
    EXPECT_EQ(node, reference.NextInt(8) + 1);
    EXPECT_GE(node, 1);
    EXPECT_LE(node, 8);
  }
}

// Every argument check, with its class and exact message.
TEST(Network, ArgumentChecksRaiseTheirMessages) {
  const TNetworkDir dir(SampleLinks());
  TNetwork net;
  // Never opened, so every check on it raises "Network is not open".
  TNetwork closed;
  OpenNetwork(net, dir);
  TIntegerList emptyNodes;
  TIntegerList badNodes;
  badNodes.Add(1);
  badNodes.Add(9);
  TLocationList emptyLocations;
  TLocationList badLink;
  badLink.Add2(13, 0.5);
  TLocationList badPercent;
  badPercent.Add2(1, 0.5);
  // The bad item is at index 1. The list message prints the value with two decimals (1.50), while
  // CheckLocation prints it as given (-0.25).
  badPercent.Add2(2, 1.5);
  TLocationList nonValid;
  nonValid.Add2(8, 0.5);
  TLocationList badPoint;
  // The link and percent are valid, and only the coordinate lies far outside the search area.
  badPoint.Add(TLocationListItem{{1, 0}, {1e9, 0}});
  // NaN fails every range comparison, and the messages print it as NAN.
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct TCase {
    // Labels the case in failure output.
    const char* what;
    std::function<void()> call;
    // Compared in full with what().
    const char* message;
  };
  const TCase cases[] = {
      {"closed", [&] { closed.CheckLink(1); }, "Network is not open"},
      {"closed nodes connected", [&] { (void)closed.NodesConnected(1, 2); }, "Network is not open"},
      {"link 0", [&] { net.CheckLink(0); }, "Link-ID must be >=1: 0"},
      {"link 13", [&] { net.CheckLink(13); }, "Link-ID must be <=12: 13"},
      {"non-valid", [&] { net.CheckLink(8); }, "Link 8 is a non-valid link"},
      {"section", [&] { net.GetGISSection(8); }, "Link 8 is a non-valid link"},
      {"node 0", [&] { net.CheckNode(0); }, "Node-ID must be >=1: 0"},
      {"node 9", [&] { net.Degree(9); }, "Node-ID must be =<8: 9"},
      {"slot", [&] { net.Node2Link(8, 2); }, "Link index of node 8 must be between 1 and 1: 2"},
      {"empty nodes", [&] { net.CheckNodeList(emptyNodes); }, "Nodelist is empty"},
      {"bad nodes", [&] { net.CheckNodeList(badNodes); },
       "Node at index 1 in list, 9, must be between 1 and 8"},
      {"percent", [] { TNetwork::CheckPercent(1.5); }, "Percent need to be from 0 to 1"},
      {"percent nan", [&] { TNetwork::CheckPercent(nan); }, "Percent need to be from 0 to 1"},
      {"location link",
       [&] {
         net.CheckLocation({0, 0.5});
       },
       "Link-ID must be >=1: 0"},
      {"location percent",
       [&] {
         net.CheckLocation({1, -0.25});
       },
       "Percentage must be 0<=percent<=1: -0.25"},
      {"location nan",
       [&] {
         net.CheckLocation({1, nan});
       },
       "Percentage must be 0<=percent<=1: NAN"},
      {"location non-valid",
       [&] {
         net.CheckLocation({8, 0.5});
       },
       "Location (link 8), is a non-valid link"},
      {"empty locations", [&] { net.CheckLocationList(emptyLocations); }, "Locationlist is empty"},
      {"empty points", [&] { net.CheckLocationListP(emptyLocations); }, "Locationlist is empty"},
      {"list link", [&] { net.CheckLocationList(badLink); },
       "Location (link) at index 0 in list, 13, must be between 1 and 12"},
      {"list percent", [&] { net.CheckLocationList(badPercent); },
       "Location (percentage) at index 1 in list, 1.50, must be between 0 and 1"},
      {"list non-valid", [&] { net.CheckLocationList(nonValid); },
       "Location (link) at index 0 in list, 8, is a non-valid link"},
      {"list point", [&] { net.CheckLocationListP(badPoint); },
       "Coordinates (1000000000 , 0) are beyond search area"},
      {"beyond",
       [&] {
         net.CheckCoordinate({-71, 0});
       },
       "Coordinates (-71 , 0) are beyond search area"},
      {"nan point",
       [&] {
         net.CheckCoordinate({nan, 0});
       },
       "(NAN , 0) are not valid coordinates"},
      {"road file 0", [&] { net.CheckRoadNameFile(0); },
       "RoadFileID should be from 1 to 99, not 0"},
      {"road file 100", [&] { net.CheckRoadNameFile(100); },
       "RoadFileID should be from 1 to 99, not 100"},
      {"road file closed", [&] { net.CheckRoadNameFile(1); }, "Roadnamefile 1 is not open"},
      {"external", [&] { net.CheckExternalOpen(); }, "External ID is not open"},
      {"turn index", [&] { net.CheckTurnIndex(1); }, "Turn index must be between 0 and 0"},
      {"turn index -1", [&] { net.TurnList(-1); }, "Turn index must be between 0 and 0"},
  };
  // A call that returns is a failure. An exception not derived from Exception escapes the loop and
  // fails the test.
  for (const TCase& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // The search area is the MBR widened by 20 % (the MBR itself is the data widened by 0.05 %).
  EXPECT_NO_THROW(net.CheckCoordinate({-70, 0}));
  // A window of -1 turns the area check off, so even (-1e9, 1e9) passes.
  net.SetCoordinateWindow(-1);
  EXPECT_NO_THROW(net.CheckCoordinate({-1e9, 1e9}));
  EXPECT_EQ(net.LinkLength(8), 0);  // a range check only
  // Unlike LinkLength, LoopLink rejects an out-of-range link.
  EXPECT_THROW(net.LoopLink(0), EOutOfRange);
}

TEST(Network, AngularCoordinatesAreCheckedAgainstTheirUnit) {
  struct TCase {
    TCoordinateUnit unit;
    TFloatPoint bad;
    const char* message;
  };
  const TCase cases[] = {
      {cuDeg, {181, 0}, "(181 , 0) are not valid degree coordinates"},
      {cuDeg, {0, -90.5}, "(0 , -90.5) are not valid degree coordinates"},
      {cuRad, {3.2, 0}, "(3.2 , 0) are not valid radian coordinates"},
      {cuGrad, {0, 101}, "(0 , 101) are not valid grad coordinates"},
  };
  for (const TCase& c : cases) {
    TNetworkWriterOptions options;
    options.unit = c.unit;
    const TNetworkDir dir(test::ParseLinks("0 0, 0.1 0.1"), options);
    TNetwork net;
    OpenNetwork(net, dir);
    // The window is off, so only the range check of the unit applies. Degrees fail past 180 or
    // past 90 in magnitude, radians at 3.2, and grads at 101.
    net.SetCoordinateWindow(-1);
    try {
      net.CheckCoordinate(c.bad);
      ADD_FAILURE() << c.message;
    } catch (const ECoordinateCheck& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The middle of the written link passes in every unit.
    EXPECT_NO_THROW(net.CheckCoordinate({0.05, 0.05}));
  }
}

TEST(Network, OpenFailuresAreSpecific) {
  TNetworkWriterOptions enciphered;
  enciphered.key = 77;
  const TNetworkDir secret(SampleLinks(), enciphered);
  const TNetworkDir plain(SampleLinks());
  TNetwork net;

  net.SetDirectory(secret.Path());
  // No key is set, so opening the enciphered directory raises and leaves the network closed.
  EXPECT_THROW(net.Open(true, true, false, 0), EEncryptedData);
  EXPECT_FALSE(net.IsOpen());

  net.SetDirectory(plain.Path());
  net.SetEncryptionKey(99);  // a plain network ignores the key
  net.Open(true, true, false, 0);
  // The key of 99 is reset to 0 when the network turns out to be plain.
  EXPECT_EQ(net.EncryptionKey(), 0);
  // Opening again while open closes first and succeeds.
  net.Open(true, false, false, 0);
  EXPECT_TRUE(net.IsOpen());
  net.Close();

  // Missing optional parts only matter when asked for.
  try {
    // Requiring the spatial index fails. The message joins Path() and the file name directly, so
    // Path() ends with a separator.
    net.Open(false, true, true, 0);
    FAIL();
  } catch (const EFileMissing& e) {
    EXPECT_EQ(std::string(e.what()), "File is missing: " + plain.Path() + "spatialindex.bin");
  }
  EXPECT_FALSE(net.IsOpen());
  // A fourth argument of 1 also needs a file that is not there.
  EXPECT_THROW(net.Open(false, true, false, 1), EFileMissing);
  net.Open(false, true, false, 0);
  EXPECT_EQ(net.AttributeGet(10), 0);  // attributes not loaded yet
  net.OpenAttributes();
  // Link 10 carries the one-way code 0x0200 once attributes are loaded.
  EXPECT_EQ(net.AttributeGet(10), 0x0200);
}

TEST(Network, OnConfigReplacesTheConfigurationFile) {
  const TNetworkDir dir(SampleLinks());
  // Without the configuration file, Open can only succeed through OnConfig.
  std::filesystem::remove(dir.File("kvnet_config.ini"));
  TNetwork net;
  net.SetDirectory(dir.Path());
  EXPECT_THROW(net.Open(true, true, false, 0), EFileMissing);
  net.OnConfig = [](TNetwork&, TConfig& config) {
    config.VersionCode = 400;
    config.Cu = cuM;
    config.LinkCount = 12;
    // The bounding rectangle of the sample network.
    config.Mbr = {0, -50, 350, 300};
  };
  net.Open(true, true, false, 0);
  EXPECT_EQ(net.LinkCount(), 12);
  net.OnConfig = [](TNetwork&, TConfig& config) { config.VersionCode = 399; };
  // Version code 400 is accepted and 399 is refused.
  EXPECT_THROW(net.Open(true, true, false, 0), EWrongVersion);
  net.OnConfig = [](TNetwork&, TConfig& config) { config.VersionCode = 400; };
  try {
    net.Open(true, true, false, 0);
    FAIL();
  } catch (const Exception& e) {
    // The handler sets only the version here, and opening then fails in DistFactor.
    EXPECT_STREQ(e.what(), "Undefined coordinate in DistFactor");
  }
}

TEST(Network, StreamsReplaceTheFiles) {
  const TNetworkDir dir(SampleLinks());
  const char* names[] = {"length.bin",    "link.bin",   "coord.bin",  "node.bin",
                         "attribute.bin", "coord3.bin", "coord3i.bin"};
  // The streams are declared before net, so they are destroyed after it and outlive its use of
  // them.
  std::vector<std::unique_ptr<TKVMemoryStream>> streams;
  for (const char* name : names) {
    auto stream = std::make_unique<TKVMemoryStream>();
    stream->LoadFromFile(dir.File(name));
    // With each file deleted after loading, Open can only read the streams.
    std::filesystem::remove(dir.File(name));
    streams.push_back(std::move(stream));
  }
  TNetwork net;
  net.SetDirectory(dir.Path());
  net.LengthStream = streams[0].get();
  net.LinkStream = streams[1].get();
  net.CoordStream = streams[2].get();
  net.NodeStream = streams[3].get();
  net.AttributeStream = streams[4].get();
  net.Coord3Stream = streams[5].get();
  net.Coord3iStream = streams[6].get();
  // Opened uncached.
  net.Open(true, false, false, 0);
  EXPECT_EQ(net.Link2ToNode(12), 1);
  EXPECT_EQ(net.GetGISSection(9).Count, 4);
  EXPECT_EQ(net.OneWayGet(10), 0x0200);
}

TEST(Network, CloneIsIndependent) {
  const TNetworkDir dir(SampleLinks());
  TNetwork net;
  // Uncached, so shape points come from the network's reader rather than memory.
  OpenNetwork(net, dir, 0, false);
  TNetwork copy;
  net.Clone(copy);
  EXPECT_TRUE(copy.IsOpen());
  copy.AttributeSet(1, 0x0200);
  copy.FindDuplicateLinks();
  // Changing the copy's attributes leaves the original's link 1 at 3.
  EXPECT_EQ(net.AttributeGet(1), 3);
  EXPECT_EQ(copy.AttributeGet(1), 0x0200);
  net.Close();  // the clone keeps its own shape-point reader and tables
  EXPECT_EQ(copy.GetGISSection(6).Count, 3);
  EXPECT_EQ(copy.GetDuplicateLink(10), 11);
  EXPECT_EQ(copy.TurnListCount(), 1);
  // The closed original raises, while its clone still answers.
  EXPECT_THROW(net.Degree(1), ENetworkIsClosed);
}

// One-way twins as a junction-by-junction search finds them: nodes in number order, the slots
// of each node in order, a link paired with the first later slot that qualifies.
std::vector<std::int32_t> TwinsNodeByNode(const TNetwork& net) {
  // Indexed by link number, with 0 meaning no twin.
  std::vector<std::int32_t> twin(static_cast<std::size_t>(net.LinkCount()) + 1, 0);
  // Bits 9 and 10 of the attribute: 0x0200 gives 1 and 0x0400 gives 2.
  const auto code = [&](std::int32_t link) { return (net.AttributeOf(link) >> 9) & 3; };
  // A link already paired, or a loop, is never paired again.
  const auto taken = [&](std::int32_t link) {
    return twin[static_cast<std::size_t>(link)] != 0 ||
           net.Link2FromNode(link) == net.Link2ToNode(link);
  };
  for (std::int32_t node = 1; node <= net.NodeCount(); ++node) {
    const auto slots = net.NodeSlots(node);
    for (std::size_t j = 0; j < slots.size(); ++j) {
      for (std::size_t k = j + 1; k < slots.size(); ++k) {
        const std::int32_t a = std::abs(slots[j]);
        const std::int32_t b = std::abs(slots[k]);
        const int e = code(a);
        const int f = code(b);
        // Both links must be one-way with opposite codes. Code 0 and code 3 (0x0600) never
        // qualify.
        if (taken(a) || taken(b) || (e != 1 && e != 2) || (f != 1 && f != 2) || e == f) continue;
        const auto lineA = net.GetGISSection(a);
        const auto lineB = net.GetGISSection(b);
        // Shapes must match point for point in the same order.
        if (lineA.Count != lineB.Count ||
            !std::equal(lineA.Pnt.begin(), lineA.Pnt.begin() + lineA.Count, lineB.Pnt.begin())) {
          continue;
        }
        // The earliest qualifying pair in node and slot order wins, because both links count as
        // taken afterwards.
        twin[static_cast<std::size_t>(a)] = b;
        twin[static_cast<std::size_t>(b)] = a;
      }
    }
  }
  return twin;
}

TEST(Network, OneWayTwinsPairAsTheJunctionByJunctionSearch) {
  // Bundles of parallel links between a few points, straight or bent the same way, some digitised
  // backwards, with random one-way codes: groups of three or more twins where the pairing order
  // decides, loops, and parallel links that differ in shape.
  std::int32_t pairs = 0;
  // 25 seeds of 70 links each, built from six grid points.
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    std::mt19937 random(seed);
    std::vector<test::TSupportLink> links;
    for (int i = 0; i < 70; ++i) {
      const auto point = [&](std::uint32_t p) {
        // Points form a 3 x 2 grid 100 apart: p = 4 gives (100, 100).
        return TFloatPoint{static_cast<double>(p % 3) * 100, static_cast<double>(p / 3) * 100};
      };
      const std::uint32_t p = random() % 6;
      const std::uint32_t q = random() % 6;
      test::TSupportLink link;
      link.points = {point(p), point(q)};
      // About a third of the links bend through (40, 260), and about half are reversed.
      if (random() % 3 == 0) link.points.insert(link.points.begin() + 1, {40, 260});
      if (random() % 2 == 0) std::reverse(link.points.begin(), link.points.end());
      // The one-way codes 0x0200 and 0x0400 are each drawn twice as often as 0 or 0x0600.
      const std::uint16_t codes[] = {0, 0x0200, 0x0400, 0x0600, 0x0200, 0x0400};
      link.attribute = codes[random() % 6];
      links.push_back(link);
    }
    const TNetworkDir dir(links);
    TNetwork net;
    OpenNetwork(net, dir);
    const auto expected = TwinsNodeByNode(net);
    // The count covers both links of each pair, hence twins / 2 pairs below.
    const std::int32_t found = net.FindDuplicateLinks();
    std::int32_t twins = 0;
    for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
      EXPECT_EQ(net.GetDuplicateLink(link), expected[static_cast<std::size_t>(link)])
          << "seed " << seed << ", link " << link;
      if (expected[static_cast<std::size_t>(link)] != 0) ++twins;
    }
    EXPECT_EQ(found, twins) << "seed " << seed;
    pairs += twins / 2;
  }
  EXPECT_GT(pairs, 100);  // the bundles make many twins, so the pairing order is exercised
}

TEST(Network, CoordinateUnitNamesAndFactors) {
  EXPECT_EQ(CoordinateUnitFromName("METER"), cuM);
  EXPECT_EQ(CoordinateUnitFromName("survey feet"), cuSurveyft);
  EXPECT_EQ(CoordinateUnitFromName("parsec"), cuUnknown);
  EXPECT_EQ(CoordinateUnitName(cuNmi), "Nautical Miles");
  // Kilometres per coordinate unit: a nautical mile is 1.853184 km, and a degree uses 6378.13.
  EXPECT_EQ(DistFactor(cuNmi), 1.853184);
  EXPECT_EQ(DistFactor(cuDeg), 6378.13);
  // An unknown unit has no factor and raises.
  EXPECT_THROW(DistFactor(cuUnknown), Exception);
  // Every unit value from 1 to cuNmi must survive the round trip from unit to name and back.
  for (int u = 1; u <= cuNmi; ++u) {
    const auto unit = static_cast<TCoordinateUnit>(u);
    EXPECT_EQ(CoordinateUnitFromName(CoordinateUnitName(unit)), unit);
  }
}

}  // namespace
}  // namespace kvnet
