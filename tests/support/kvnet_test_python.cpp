/*
 * Runs a Python script as a test oracle once the system's Python imports every listed module. The
 * script receives the input file's path, and its standard output is captured in a file inside a
 * TTempDir and returned whole.
 */
#include "support/kvnet_test_python.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/kvnet_test_networkx.h"
#include "support/kvnet_test_support.h"

namespace kvnet::test {

std::optional<std::string> RunPythonOracle(const std::string& script, const std::string& input,
                                           const std::vector<std::string>& modules,
                                           std::string* reason) {
  // The first module that fails to import ends the probe; a missing interpreter fails the first
  // probe the same way.
  for (const std::string& module : modules) {
    const std::string probe =
        std::string(kSystemPython) + " -c 'import " + module + "' 2>/dev/null";
    if (std::system(probe.c_str()) != 0) {
      if (reason != nullptr) {
        *reason = std::string(kSystemPython) + " cannot import " + module + " (Debian's python3-" +
                  module + "); this test compares with it";
      }
      return std::nullopt;
    }
  }
  const TTempDir dir;
  WriteFileBytes(dir.File("oracle.py"), script);
  WriteFileBytes(dir.File("input.txt"), input);
  const std::string command = std::string(kSystemPython) + " " + dir.File("oracle.py") + " " +
                              dir.File("input.txt") + " > " + dir.File("output.txt");
  // Output is read only after a zero exit, so a failing script throws instead of returning partial
  // output.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("oracle failed: " + command);
  return ReadFileBytes(dir.File("output.txt"));
}

}  // namespace kvnet::test
