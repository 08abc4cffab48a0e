// The files of a network directory, and the replacement of the network in a directory by one that
// was built in a folder of its own.
//
// A network directory holds the network's files under fixed lower-case names: kvnet_config.ini,
// link.bin, node.bin, coord.bin, length.bin, coord3.bin, coord3i.bin, spatialindex.bin,
// attribute.bin, limit<N>.bin, the road-name sets roadname<NN>.bin with roadnumber<NN>.bin, the
// external-id index index1.bin with index2.bin, and the import's temporary coordfrom.bin and
// coordto.bin. Everything else in the folder (network_report.txt, turn_report.txt, files of the
// caller's own) is not part of the network and is left alone here.
#pragma once

#include <string>
#include <string_view>

namespace kvnet {

// Whether a file name (without folder) is one of the network files above.
bool IsNetworkFile(std::string_view name);

// Creates an empty folder in which a network for `directory` (an existing folder) can be built and
// returns its path with a trailing '/': beside the directory (".<name>.kvnet-build-XXXXXX" in its
// parent folder) when that is possible on the same file system, else inside it
// (".kvnet-build-XXXXXX"), so that ReplaceNetwork can move files by renaming them.
std::string CreateBuildDirectory(const std::string& directory);

// Makes the network files of `built` (a folder from CreateBuildDirectory) the network of
// `directory` (both paths end in '/'): the network files of the directory, including those the new
// network lacks (an attribute file, limits, road names, an external-id index, a spatial index), are
// moved out, then the new ones moved in, kvnet_config.ini last, and `built` is removed with the old
// files. Other files of the directory stay. When a move fails, the files moved so far are moved
// back and the error is raised: the directory holds its previous network again.
//
// Crash safety: kvnet_config.ini leaves first and arrives last, so at every moment the directory
// holds either its complete previous network, or no kvnet_config.ini (TNetwork::Open refuses it
// as missing), or the complete new network. A run stopped in between leaves the previous
// network's files in `built`/previous/ and the new ones in `built`.
void ReplaceNetwork(const std::string& built, const std::string& directory);

// Removes a folder from CreateBuildDirectory with everything in it; errors are ignored. A folder
// whose previous/ still holds files (a replacement that could not put them back) stays, so that
// the previous network is not lost.
void RemoveBuildDirectory(const std::string& built) noexcept;

// A network built in several steps (the import of the geometry, then of the attributes, limits,
// road names and external ids) that replaces the directory's network only when the last step has
// succeeded: every step writes into Folder(), and Commit makes what is there the network of the
// directory. Without Commit (a step raised) the folder is removed when the object goes and the
// directory keeps its previous network, or none.
class TNetworkBuild {
 public:
  explicit TNetworkBuild(const std::string& directory);  // an existing folder
  ~TNetworkBuild();
  TNetworkBuild(const TNetworkBuild&) = delete;
  TNetworkBuild& operator=(const TNetworkBuild&) = delete;

  // The folder the steps write into, with '/' at its end.
  const std::string& Folder() const { return FBuilt; }
  // The other files the steps wrote (network_report.txt, say) move into the directory, then the
  // network replaces the directory's as ReplaceNetwork does (when that fails and is undone, those
  // other files stay moved). Once only.
  void Commit();

 private:
  std::string FDirectory;
  std::string FBuilt;
  bool FCommitted = false;
};

}  // namespace kvnet
