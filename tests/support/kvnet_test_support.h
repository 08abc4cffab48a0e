// Helpers shared by the test executables: temporary folders, whole-file reads and writes, and
// the locations of committed fixtures and of the real road data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kvnet_types.h"

namespace kvnet::test {

// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes out of scope.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // Path of a file inside the folder, as a string.
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

std::string ReadFileBytes(const std::string& fileName);
void WriteFileBytes(const std::string& fileName, const std::string& bytes);

// A record of a binary turn file: value, link count (count when given, else the number of links)
// and the links, little-endian.
std::string TurnRecord(float value, const std::vector<std::int32_t>& links,
                       std::optional<std::int32_t> count = std::nullopt);

// A committed fixture under tests/fixtures.
std::string FixturePath(const std::string& relative);

// A polyline section holding exactly these points.
TFloatPointArrayEx MakeSection(const std::vector<TFloatPoint>& points);

// The folder of a real data set (../shared/data/<name>), or an empty string when it is absent.
std::string DataSetPath(const std::string& name);

// The message of the library exception fn raises, or "no exception".
std::string Failure(const std::function<void()>& fn);

// Whether this is a CI run (the environment variable CI is "true"): there every oracle tool and
// data set must be present, so a test that misses one fails instead of skipping.
bool UnderCI();

// Whether the system's Python (/usr/bin/python3) imports the module.
bool PythonHasModule(const std::string& module);

// Whether a shell command runs and exits with 0 (its output is discarded).
bool CommandRuns(const std::string& command);

// Lowers the dBASE and shape files' size limit while it lives.
struct TFileLimit {
  explicit TFileLimit(std::int64_t bytes);
  ~TFileLimit();
  TFileLimit(const TFileLimit&) = delete;
  TFileLimit& operator=(const TFileLimit&) = delete;
};

}  // namespace kvnet::test

// Ends the current test because an oracle tool or a data set it needs is missing: a failure under
// CI, a skip with the message elsewhere. message is anything that streams into a test message.
#define KVNET_MISSING(message)                                                   \
  do {                                                                           \
    if (::kvnet::test::UnderCI()) {                                              \
      GTEST_FAIL() << "CI=true and this test cannot run its check: " << message; \
    } else {                                                                     \
      GTEST_SKIP() << message;                                                   \
    }                                                                            \
  } while (false)

// Ends the current test (KVNET_MISSING) unless the system's Python has Shapely.
#define KVNET_REQUIRE_SHAPELY()                                                              \
  do {                                                                                       \
    if (!::kvnet::test::PythonHasModule("shapely")) {                                        \
      KVNET_MISSING("Shapely under /usr/bin/python3 is missing (Debian's python3-shapely)"); \
    }                                                                                        \
  } while (false)

// Ends the current test (KVNET_MISSING) when the real data set is not available.
// NOLINTBEGIN(bugprone-macro-parentheses): var is a variable name
#define KVNET_REQUIRE_DATA_SET(var, name)                                            \
  const std::string var = ::kvnet::test::DataSetPath(name);                          \
  if (var.empty()) {                                                                 \
    KVNET_MISSING("real data set '" << (name) << "' not found under " KVNET_DATA_DIR \
                                    << "; this test needs it");                      \
  }
// NOLINTEND(bugprone-macro-parentheses)
