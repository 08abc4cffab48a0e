// Network-analysis scenarios of the Route page (sub-networks, traps, bridges, unused links,
// trees, the centre, alternative routes and traffic assignment) and the barrier scenario of the
// Spatial search page.
#pragma once

#include "kvnet_demo_session.h"

namespace kvnet::demo {

void SubNetScenario(TDemoSession& session);
void SubNetExScenario(TDemoSession& session);
void BridgesScenario(TDemoSession& session);
void UnusedLinksScenario(TDemoSession& session);
void SubNetSimpleScenario(TDemoSession& session);
void TreeScenario(TDemoSession& session);
void CenterLocationScenario(TDemoSession& session);
void AltRouteScenario(TDemoSession& session);
void TrafficAssignmentScenario(TDemoSession& session);
void NearestLocationScenario(TDemoSession& session);

}  // namespace kvnet::demo
