// The parameter text of a test-group run's log rows, shared by both
// families: the class (or extension lead), the appliance voltage, the expert
// mode and, for the tests that have two kinds, which one ran.
#pragma once

#include <string>

namespace grouplog {

enum class TestKind { Other, Bond, Insulation, Rcd, Flash };

// `prefix` starts the text ("Velmor Group - Test Class: "); supplyVoltage is
// the start-event code (1 230 V, 2 120 V, 3 110 V); firstType: the test's
// first kind (10 A, 250 V, 30 mA, 1500 V) rather than its second.
std::string parameters(const char* prefix, bool extensionLead, int applianceClass, int supplyVoltage, bool expertMode,
                       TestKind kind, bool firstType);

}  // namespace grouplog
