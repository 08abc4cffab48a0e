// Page "Import / Open": the two imports of the sample region and the opening of the network
// with its costs, times, limits, road names and turn rules.
#include <filesystem>
#include <string>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_random.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "kvnet_demo_sample.h"
#include "kvnet_demo_session.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_networkdirectory.h"
#include "store/kvnet_roadclassspeed.h"

namespace kvnet::demo {
namespace {

// How many connected pieces the new network has (one-way rules ignored) and how large the
// largest is: a layer whose lines were not split where they cross or meet falls into many pieces,
// since the import joins only end points with equal coordinates.
void PrintPieces(TDemoSession& session, std::int64_t key) {
  TNetwork net;
  net.SetDirectory(session.Folders().Network);
  net.SetEncryptionKey(key);
  net.Open(/*attributes=*/false, /*coord3Cache=*/false, /*spatialindex=*/false, /*externalid=*/0);
  TCalc calc(net);
  TIntegerArray pieces;
  const std::int32_t highest = calc.SubNet(pieces);
  std::int32_t links = 0;
  std::int32_t largest = 0;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LinkLength(link) == 0) continue;
    ++links;
    if (pieces[static_cast<std::size_t>(link)] == 0) ++largest;  // the largest piece is 0
  }
  session.Memo() << "Connected pieces: " << highest + 1 << ", the largest with " << largest
                 << " of " << links << " links\n";
  if (highest > 0) {
    session.Memo() << "Links join only where their end points have equal coordinates\n";
  }
}

// Import 1 reads link.shp and link.dbf; Import 2 the same records from two halves.
void Import(TDemoSession& session, const std::vector<std::string>& layers) {
  const TDemoFolders& folders = session.Folders();
  for (const std::string& layer : layers) {
    if (!std::filesystem::exists(session.SourceFile(layer + ".shp"))) {
      throw Exception("The sample region is missing: " + session.SourceFile(layer + ".shp") +
                      " (the command 'sample' writes it)");
    }
  }
  std::filesystem::create_directories(folders.Network);
  const std::int64_t key = session.Encrypted() ? kDemoEncryptionKey : 0;
  // Both steps write into a folder of their own; the network folder gets the new network only
  // when both have succeeded, and otherwise keeps the network it had.
  TNetworkBuild build(folders.Network);
  {
    TImport import;
    import.SetDirectory(build.Folder());
    for (const std::string& layer : layers)
      import.Add(session.SourceFile(layer + ".shp"));
    import.OnProgress = session.Progress();
    import.SetEncryptionKey(key);
    import.Execute();
    import.CreateReport();
  }
  TImportAttributes attributes;
  attributes.SetDirectory(build.Folder());
  for (const std::string& layer : layers)
    attributes.Add(session.SourceFile(layer + ".dbf"));
  attributes.OnProgress = session.Progress();
  attributes.SetEncryptionKey(key);
  attributes.ExecuteAttribute(0, "attribute4", fkDBF);
  attributes.ExecuteLimit(0, "max_weight", fkDBF, 0.0, 1.0);
  attributes.SetLimitFileIndex(2);
  attributes.ExecuteLimit(0, "bridges", fkDBF, 0.0, 1.0);
  attributes.ExecuteRoadname(0, "streetname", fkDBF);
  attributes.ExecuteExternalIDstring(0, "ext_id", fkDBF);
  build.Commit();
  session.Memo() << "Import done\n"
                 << "Check file network_report.txt for details on the process\n";
  PrintPieces(session, key);
}

void Import1(TDemoSession& session) {
  Import(session, {"link"});
}

void Import2(TDemoSession& session) {
  Import(session, {"link_1", "link_2"});
}

void Open(TDemoSession& session) {
  session.Publish(OpenNetwork(session));
}

constexpr TDemoCommand kCommands[] = {
    {"import1", "Import 1 SHP files", Import1},
    {"import2", "Import 2 SHP files", Import2},
    {"open", "Open", Open},
};

}  // namespace

// The steps of Open on a network of the session's own; the session gets it only when all of
// them have succeeded.
std::unique_ptr<TNetwork> OpenNetwork(TDemoSession& session) {
  auto net = std::make_unique<TNetwork>();
  net->SetDirectory(session.Folders().Network);
  net->OnProgress = session.Progress();
  if (session.Encrypted()) net->SetEncryptionKey(kDemoEncryptionKey);
  net->Open(/*attributes=*/true, /*coord3Cache=*/true, /*spatialindex=*/true, /*externalid=*/1);
  net->OpenLimit(1, 1, /*bitpattern=*/false);  // weight limits
  net->OpenLimit(2, 2, /*bitpattern=*/true);   // bridge bits
  net->OpenRoadName(1, /*cache=*/false);
  net->CreateArrayTime(3);
  net->CreateArrayCost(1);
  // Time array 0 from speeds per road class.
  TRoadClassSpeed speeds;
  const float kmh[] = {110, 80, 65, 55, 45, 25};
  for (std::int32_t roadClass = 1; roadClass <= 6; ++roadClass) {
    speeds.Put(roadClass, kmh[roadClass - 1]);
  }
  net->CalculateTime(0, speeds);
  // Time array 1 from random speeds of 60 to 99 km/h, the same on every run.
  TRandom random;
  random.SetSeed(987654321);
  for (std::int32_t link = 1; link <= net->LinkCount(); ++link) {
    net->SetSpeed(1, link, static_cast<float>(random.NextInt(40) + 60));
  }
  // Time array 2 from the speed field (records without a speed keep 60 km/h).
  net->ReadSpeed(2, session.SourceFile("link.dbf"), 0, "speed", /*mph=*/false);
  // Cost array 0: the times of array 0, and 10 more on two links named by external id.
  for (std::int32_t link = 1; link <= net->LinkCount(); ++link) {
    net->SetCost(0, link, net->GetTime(0, link));
  }
  for (const char* id : kCostIds) {
    const std::int32_t link = net->ExternalID2Link(id);
    if (link == 0) throw Exception(std::string("External id ") + id + " is not in the network");
    net->SetCost(0, link, net->GetCost(0, link) + 10);
  }
  const std::int32_t errors = net->TurnImportTxt(0, session.SourceFile("turn.txt"));
  session.Memo() << errors << " errors during turn import\n";
  net->TurnRestriction(0, kTurnFrom, kTurnTo, -1);
  net->UpdateAlphas();
  net->TurnRestrictionComplex(0, kChain[0], kChain[1], kChain[2], 0, 0, 0, -1);
  return net;
}

std::span<const TDemoCommand> ImportPageCommands() {
  return kCommands;
}

}  // namespace kvnet::demo
