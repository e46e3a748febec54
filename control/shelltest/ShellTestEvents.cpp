/*
 * Expands the event table into an array of id and name pairs and counts them.
 */
#include "control/shelltest/ShellTestEvents.h"

namespace ShellTestEvents {

#define MOX_SHELLTEST_EVENT(Name, EventId) {EventId, #Name},
const Kind kinds[] = {
#include "control/shelltest/ShellTestEventTable.def"
};
#undef MOX_SHELLTEST_EVENT

const int kindCount = sizeof kinds / sizeof kinds[0];

}  // namespace ShellTestEvents
