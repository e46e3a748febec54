/*
 * Joins the parts of one log text from left to right: prefix, lead or class, appliance voltage,
 * expert mode and, except for TestKind::Other, the test type.
 */
#include "flows/GroupLogText.h"

namespace grouplog {

// For prefix "P: ", no lead, class 1, supply code 1, expert mode on and Bond with firstType, the
// result is "P: 1   <--> Appliance Voltage: 230V <--> Expert Mode: ON  <--> Test Type: 10A". An
// extension lead hides the class.
std::string parameters(const char* prefix, bool extensionLead, int applianceClass, int supplyVoltage, bool expertMode,
                       TestKind kind, bool firstType) {
    // prefix must not be null, since std::string is built from it.
    std::string text = prefix;
    if (extensionLead)
        text += "EXT <--> ";
    else
        text += applianceClass == 1 ? "1   <--> " : "2   <--> ";
    text += "Appliance Voltage: ";
    switch (supplyVoltage) {
        case 1:
            text += "230V <--> ";
            break;
        case 2:
            text += "120V <--> ";
            break;
        case 3:
            text += "110V <--> ";
            break;
        default:
            text += "Unknown <--> ";
            break;
    }
    text += "Expert Mode: ";
    text += expertMode ? "ON  " : "OFF ";
    switch (kind) {
        case TestKind::Bond:
            text += firstType ? "<--> Test Type: 10A" : "<--> Test Type: 25A";
            break;
        case TestKind::Insulation:
            text += firstType ? "<--> Test Type: 250V" : "<--> Test Type: 500V";
            break;
        case TestKind::Rcd:
            text += firstType ? "<--> Test Type: 30mA" : "<--> Test Type: Full";
            break;
        case TestKind::Flash:
            text += firstType ? "<--> Test Type: 1500V" : "<--> Test Type: 3000V";
            break;
        case TestKind::Other:
            break;
    }
    return text;
}

}  // namespace grouplog
