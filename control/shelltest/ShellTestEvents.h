// The remote test controller's own events (ids 22801..22813), made from the
// table in ShellTestEventTable.def: each derives from OMEvent only, sets its
// own id when built and answers isTypeOf for that id alone. They live in a
// namespace of their own: some carry the plain names of the controller's
// steps ("start", "otherTest").
//
//   MoxShellTestController::getInstance()->gen(new ShellTestEvents::EvStartShellController());
#pragma once

#include "platform/oxf/OMEvent.h"

namespace ShellTestEvents {

#define MOX_SHELLTEST_EVENT(Name, EventId)                          \
    class Name : public OMEvent {                                   \
    public:                                                         \
        static constexpr short Id = EventId;                        \
        Name() { setId(Id); }                                       \
        bool isTypeOf(short id) const override { return id == Id; } \
    };
#include "control/shelltest/ShellTestEventTable.def"
#undef MOX_SHELLTEST_EVENT

struct Kind {
    short id;
    const char* name;
};
// Every kind of the table, in its order.
extern const Kind kinds[];
extern const int kindCount;

}  // namespace ShellTestEvents
