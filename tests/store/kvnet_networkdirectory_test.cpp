// The replacement of a directory's network by one built beside it: which files belong to a
// network, and a replacement that fails half-way puts the previous network back.
#include "store/kvnet_networkdirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

namespace fs = std::filesystem;

// Every entry of a folder with the bytes of the files ("<folder>" for a folder).
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? "<folder>" : test::ReadFileBytes(entry.path().string());
  }
  return contents;
}

TEST(NetworkDirectory, NetworkFilesByName) {
  for (const char* name : {"kvnet_config.ini", "link.bin", "node.bin", "coord.bin", "length.bin",
                           "coord3.bin", "coord3i.bin", "spatialindex.bin", "attribute.bin",
                           "limit1.bin", "limit12.bin", "roadname01.bin", "roadnumber99.bin",
                           "index1.bin", "index2.bin", "coordfrom.bin", "coordto.bin"}) {
    EXPECT_TRUE(IsNetworkFile(name)) << name;
  }
  for (const char* name :
       {"network_report.txt", "turn_report.txt", "limit.bin", "limitx.bin", "roadname1.bin",
        "roadname001.bin", "attribute.bin.tmp42", "Link.bin", "notes.txt", "index3.bin"}) {
    EXPECT_FALSE(IsNetworkFile(name)) << name;
  }
}

TEST(NetworkDirectory, ReplacesTheWholeNetworkOrPutsThePreviousBack) {
  const test::TTempDir root;
  const std::string dir = root.File("net") + "/";
  fs::create_directory(dir);
  const auto fill = [](const std::string& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files)
      test::WriteFileBytes(folder + name, bytes);
  };
  const std::map<std::string, std::string> previous = {
      {"kvnet_config.ini", "old config"}, {"link.bin", "old links"}, {"attribute.bin", "old"},
      {"limit3.bin", "old limits"},       {"notes.txt", "mine"},     {"network_report.txt", "r"}};
  fill(dir, previous);

  // A folder named like a file of the new network cannot be replaced: every move is undone.
  {
    const std::string built = CreateBuildDirectory(dir);
    EXPECT_EQ(fs::path(built).parent_path().parent_path(), fs::canonical(root.Path()));
    fill(built, {{"kvnet_config.ini", "new config"}, {"link.bin", "new"}, {"node.bin", "new"}});
    fs::create_directory(dir + "node.bin");
    EXPECT_THROW(ReplaceNetwork(built, dir), EWriteError);
    auto expected = previous;
    expected["node.bin"] = "<folder>";
    EXPECT_EQ(Contents(dir), expected);
    RemoveBuildDirectory(built);
    fs::remove(dir + "node.bin");
  }
  // Then it succeeds: the previous network's files go, the others stay, nothing is left beside.
  const std::string built = CreateBuildDirectory(dir);
  fill(built, {{"kvnet_config.ini", "new config"}, {"link.bin", "new"}, {"node.bin", "new"}});
  ReplaceNetwork(built, dir);
  EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"kvnet_config.ini", "new config"},
                                                               {"link.bin", "new"},
                                                               {"node.bin", "new"},
                                                               {"notes.txt", "mine"},
                                                               {"network_report.txt", "r"}}));
  EXPECT_EQ(Contents(root.Path().string()).size(), 1u);
}

}  // namespace
}  // namespace kvnet
