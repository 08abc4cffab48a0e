// kvnet_demo: the KV Net demo as a command-line program. Each command is a button of the demo's
// pages; several commands in one run share the open network (kvnet_demo import1 open
// route-node2node). "kvnet_demo help" lists them, "kvnet_demo all" runs everything.
#include <iostream>
#include <string>
#include <vector>

#include "kvnet_demo_session.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kvnet::demo::RunDemo(args, std::cout, std::cerr);
}
