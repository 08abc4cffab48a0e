// A Python script run by the system's Python (where Debian's networkx and Shapely live) as an
// oracle: the test writes its input as text, the script prints its answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/kvnet_test_support.h"

namespace kvnet::test {

// Runs script with the path of a file holding input as its one argument and returns what it
// printed. nullopt when the system's Python or one of modules is missing; why is then in
// *reason (for the skip message). Throws when the script fails.
std::optional<std::string> RunPythonOracle(const std::string& script, const std::string& input,
                                           const std::vector<std::string>& modules,
                                           std::string* reason = nullptr);

}  // namespace kvnet::test

// Skips the test when the oracle could not run; var receives its output.
// NOLINTBEGIN(bugprone-macro-parentheses): var is a variable name
#define KVNET_PYTHON_ORACLE(var, script, input, ...)                                       \
  std::string var;                                                                         \
  {                                                                                        \
    std::string why_;                                                                      \
    const auto out_ = ::kvnet::test::RunPythonOracle(script, input, {__VA_ARGS__}, &why_); \
    if (!out_) KVNET_MISSING(why_);                                                         \
    var = *out_;                                                                           \
  }
// NOLINTEND(bugprone-macro-parentheses)
