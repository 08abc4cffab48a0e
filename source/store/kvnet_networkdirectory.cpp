/*
 * Builds a network in a separate folder and then swaps it into a target directory by renaming
 * files, so the swap works only within one file system. CreateBuildDirectory picks that folder,
 * beside the directory when possible and inside it otherwise. TNetworkBuild owns the folder: steps
 * write into it, and Commit moves the non-network files across and then calls ReplaceNetwork.
 * ReplaceNetwork parks the old network files in `built`/previous/, moves the new ones in, and
 * renames everything back if a move fails. RemoveBuildDirectory, run by the destructor when
 * nothing was committed, keeps the folder while previous/ still holds files.
 */
#include "store/kvnet_networkdirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "store/kvnet_configfile.h"

namespace kvnet {

namespace fs = std::filesystem;

namespace {

// Names matched exactly by IsNetworkFile; the numbered families limit<N>, roadname<NN> and
// roadnumber<NN> are checked by NumberedName instead.
constexpr const char* kFixedNames[] = {
    "kvnet_config.ini", "link.bin",      "node.bin",         "coord.bin",     "length.bin",
    "coord3.bin",       "coord3i.bin",   "spatialindex.bin", "attribute.bin", "index1.bin",
    "index2.bin",       "coordfrom.bin", "coordto.bin"};

// Where ReplaceNetwork keeps the previous network's files until the new ones are in place.
constexpr const char* kPreviousFolder = "previous/";

// name is prefix, then digits (exactly `count` of them, or at least one for 0), then ".bin".
bool NumberedName(std::string_view name, std::string_view prefix, std::size_t count) {
  if (!name.starts_with(prefix) || !name.ends_with(".bin")) return false;
  // The starts_with and ends_with tests guarantee at least prefix plus ".bin" characters, so this
  // length cannot wrap. For "roadname07.bin" it yields "07"; for "limit.bin" it yields "", which
  // is rejected.
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty() || (count != 0 && digits.size() != count)) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// False when either path cannot be stat'ed, so an unreadable path counts as a different file
// system.
bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A new folder made from a mkdtemp pattern, or an empty text when it cannot be made.
std::string MakeFolder(std::string pattern) {
  // mkdtemp rewrites the XXXXXX in place in the by-value copy, and that copy is returned as the
  // new name.
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The network files of a folder (with '/' at its end), kvnet_config.ini first or last.
std::vector<std::string> NetworkFilesIn(const std::string& folder, bool configurationFirst) {
  std::vector<std::string> names;
  std::error_code ec;
  // On a listing error the iterator is the end iterator, the loop is skipped, and `ec` is reported
  // below. An entry whose type cannot be read is skipped, and so are subfolders such as previous/.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    if (IsNetworkFile(name) && entry.is_regular_file(typeError)) names.push_back(name);
  }
  if (ec) throw EReadError("Cannot list the folder " + folder + ": " + ec.message());
  std::sort(names.begin(), names.end(),
            [configurationFirst](const std::string& a, const std::string& b) {
              const bool aConfig = a == kConfigFileName;
              const bool bConfig = b == kConfigFileName;
              // Places the configuration file before or after every other file, which keep name
              // order. With configurationFirst false, {"node.bin", kvnet_config.ini, "link.bin"}
              // sorts to link.bin, node.bin, kvnet_config.ini.
              return aConfig != bConfig ? (configurationFirst ? aConfig : bConfig) : a < b;
            });
  return names;
}

void Move(const std::string& from, const std::string& to) {
  std::error_code ec;
  // A plain rename: it fails across file systems and replaces an existing file of the same name.
  fs::rename(from, to, ec);
  if (ec) throw EWriteError("Cannot move " + from + " to " + to + ": " + ec.message());
}

}  // namespace

bool IsNetworkFile(std::string_view name) {
  return std::find(std::begin(kFixedNames), std::end(kFixedNames), name) != std::end(kFixedNames) ||
         NumberedName(name, "limit", 0) || NumberedName(name, "roadname", 2) ||
         NumberedName(name, "roadnumber", 2);
}

std::string CreateBuildDirectory(const std::string& directory) {
  std::error_code ec;
  // Resolving symlinks first puts the folder beside the real directory, whose device
  // SameFileSystem then compares.
  const fs::path target = fs::canonical(directory, ec);
  if (ec || !fs::is_directory(target, ec)) throw Exception("Output directory does not exist");
  const std::string name = target.filename().string();
  // The root has no parent to build beside, so it goes straight to the inside folder.
  if (!name.empty() && target != target.root_path()) {
    const std::string beside =
        MakeFolder((target.parent_path() / ("." + name + ".kvnet-build-XXXXXX")).string());
    if (!beside.empty()) {
      // A directory that is a mount point gives a sibling on another device; that sibling is
      // removed, and the build falls back to a folder inside.
      if (SameFileSystem(beside, target.string())) return beside + "/";
      ::rmdir(beside.c_str());
    }
  }
  // The leading '.' and the suffix keep this folder out of IsNetworkFile, so ReplaceNetwork never
  // moves it.
  const std::string inside = MakeFolder((target / ".kvnet-build-XXXXXX").string());
  if (inside.empty()) throw Exception("Output directory is not writeable");
  return inside + "/";
}

void ReplaceNetwork(const std::string& built, const std::string& directory) {
  const std::string previous = built + kPreviousFolder;
  {
    std::error_code ec;
    // An existing previous/ is not an error here.
    fs::create_directory(previous, ec);
    if (ec) throw EWriteError("Cannot create the folder " + previous + ": " + ec.message());
  }
  // The previous configuration leaves first, so that the directory stops being a network at
  // once; the new one arrives last.
  const std::vector<std::string> oldFiles = NetworkFilesIn(directory, true);
  const std::vector<std::string> newFiles = NetworkFilesIn(built, false);
  std::vector<std::string> movedOut;
  std::vector<std::string> movedIn;
  try {
    // A name is recorded only after its move succeeded, so the rollback undoes exactly the
    // completed moves.
    for (const std::string& name : oldFiles) {
      Move(directory + name, previous + name);
      movedOut.push_back(name);
    }
    for (const std::string& name : newFiles) {
      Move(built + name, directory + name);
      movedIn.push_back(name);
    }
  } catch (...) {
    // Back as it was: the new files out (a new configuration first), the old ones in (the old
    // configuration last).
    std::error_code ec;
    bool restored = true;
    // Reverse order undoes the configuration file first, because it was moved in last.
    for (auto it = movedIn.rbegin(); it != movedIn.rend(); ++it) {
      fs::rename(directory + *it, built + *it, ec);
      // `ec` is reused on every call, so `restored` accumulates whether every rename succeeded.
      restored = restored && !ec;
    }
    for (auto it = movedOut.rbegin(); it != movedOut.rend(); ++it) {
      fs::rename(previous + *it, directory + *it, ec);
      restored = restored && !ec;
    }
    // This error replaces the original one, because previous/ now holds files and
    // RemoveBuildDirectory will keep it.
    if (!restored) {
      throw EWriteError("The network in " + directory +
                        " could not be replaced nor put back; its files are in " + previous);
    }
    throw;
  }
  // The new network is in place: the previous one's files go with the folder.
  std::error_code ec;
  // Failures are ignored; this also deletes previous/ and the old network in it.
  fs::remove_all(built, ec);
}

// FDirectory must be declared before FBuilt, because FBuilt's initializer reads it. If
// CreateBuildDirectory throws, no object exists and no destructor runs.
TNetworkBuild::TNetworkBuild(const std::string& directory)
    : FDirectory(directory.ends_with('/') ? directory : directory + "/"),
      FBuilt(CreateBuildDirectory(FDirectory)) {}

TNetworkBuild::~TNetworkBuild() {
  // After a Commit that failed and was rolled back fully, previous/ is empty and the folder goes;
  // after a failed rollback it stays.
  if (!FCommitted) RemoveBuildDirectory(FBuilt);
}

void TNetworkBuild::Commit() {
  if (FCommitted) throw Exception("The network has been committed already");
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(FBuilt, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    // Only regular files outside the network set are moved here, before the swap, so they stay in
    // the directory even if ReplaceNetwork fails.
    if (!IsNetworkFile(name) && entry.is_regular_file(typeError)) {
      Move(FBuilt + name, FDirectory + name);
    }
  }
  if (ec) throw EReadError("Cannot list the folder " + FBuilt + ": " + ec.message());
  ReplaceNetwork(FBuilt, FDirectory);
  // Set only after ReplaceNetwork returns, so the destructor still cleans up after a failed
  // Commit.
  FCommitted = true;
}

void RemoveBuildDirectory(const std::string& built) noexcept {
  std::error_code ec;
  const std::string previous = built + kPreviousFolder;
  // If previous/ exists and is non-empty, or its emptiness cannot be read (is_empty then gives
  // false), the folder is kept.
  if (fs::exists(previous, ec) && !fs::is_empty(previous, ec)) return;
  fs::remove_all(built, ec);
}

}  // namespace kvnet
