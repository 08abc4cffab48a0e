/*
 * Gives the test executables scoped resources and small probes. A TTempDir owns one folder for its
 * lifetime, the file helpers read and write whole files in binary, and the probes run shell
 * commands through std::system and look only at the exit status.
 */
#include "support/kvnet_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_giswritershp.h"

namespace kvnet::test {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvnet_test_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the name of the
  // folder it created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fileName);
  std::ostringstream bytes;
  // Streaming rdbuf copies the whole file, and binary mode keeps the bytes unchanged.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + fileName);
}

std::string TurnRecord(float value, const std::vector<std::int32_t>& links,
                       std::optional<std::int32_t> count) {
  // Fields are copied in the machine's byte order; TurnRecord(1.5f, {7, 9}) gives 16 bytes: the
  // float, then 2, 7 and 9.
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  // A given count may differ from links.size(), which lets a test write a record whose count
  // disagrees with its links.
  const std::int32_t n = count.value_or(static_cast<std::int32_t>(links.size()));
  bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
  for (const std::int32_t link : links)
    bytes.append(reinterpret_cast<const char*>(&link), sizeof link);
  return bytes;
}

std::string FixturePath(const std::string& relative) {
  return (std::filesystem::path(KVNET_FIXTURES_DIR) / relative).string();
}

std::string DataSetPath(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(KVNET_DATA_DIR) / name;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into an empty string instead of
  // an exception.
  return std::filesystem::is_directory(folder, ec) ? folder.string() : std::string();
}

TFloatPointArrayEx MakeSection(const std::vector<TFloatPoint>& points) {
  TFloatPointArrayEx section;
  section.Pnt = points;
  section.Count = static_cast<std::int32_t>(points.size());
  return section;
}

std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts; "1" or "TRUE" do not.
  return ci != nullptr && std::string(ci) == "true";
}

bool PythonHasModule(const std::string& module) {
  return CommandRuns("/usr/bin/python3 -c 'import " + module + "'");
}

bool CommandRuns(const std::string& command) {
  // Redirecting both output streams keeps probe noise out of the test log.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TFileLimit::TFileLimit(std::int64_t bytes) {
  TGISWriterDBF::SetFileLimitForTesting(bytes);
}

TFileLimit::~TFileLimit() {
  // The destructor always passes 0, so when TFileLimit objects are nested, the inner one's end
  // does not restore the outer limit.
  TGISWriterDBF::SetFileLimitForTesting(0);
}

}  // namespace kvnet::test
