// Network checks of the Network page (parallel links, topological join, object check, down and
// up stream) and topology repair scenarios of the Spatial search page (overpasses, non-connected
// ends, split and snap).
#pragma once

#include "kvnet_demo_session.h"

namespace kvnet::demo {

void ParallelLinksScenario(TDemoSession& session);
void TopologicalJoinScenario(TDemoSession& session);
void ObjectCheckScenario(TDemoSession& session);
void DownStreamScenario(TDemoSession& session);
void UpStreamScenario(TDemoSession& session);
void OverpassesScenario(TDemoSession& session);
void NonConnectedScenario(TDemoSession& session);
void SplitAndSnapScenario(TDemoSession& session);

}  // namespace kvnet::demo
