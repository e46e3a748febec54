/*
 * Expands the event table into rows of id and name, looks names up in them, and turns a file check
 * into an error number.
 */
#include "core/MoxEvents.h"

#include "platform/vfs/Vfs.h"

// Each arity drops the parameter types and members, so a row keeps just the id and the class name
// as text.
#define MOX_EVENT0(Name, EventId) {EventId, #Name},
#define MOX_EVENT1(Name, EventId, ...) {EventId, #Name},
#define MOX_EVENT2(Name, EventId, ...) {EventId, #Name},
#define MOX_EVENT3(Name, EventId, ...) {EventId, #Name},
#define MOX_EVENT4(Name, EventId, ...) {EventId, #Name},
#define MOX_EVENT5(Name, EventId, ...) {EventId, #Name},
#define MOX_EVENT6(Name, EventId, ...) {EventId, #Name},
const MoxEventKind moxEventKinds[] = {
#include "core/EventTable.def"
};

const int moxEventKindCount = sizeof moxEventKinds / sizeof moxEventKinds[0];

const char* moxEventName(short id) {
    // Answered apart because the table has no row for it.
    if (id == EvMoxMessage::Id) return "EvMoxMessage";
    for (int i = 0; i < moxEventKindCount; ++i) {
        if (moxEventKinds[i].id == id) return moxEventKinds[i].name;
    }
    return "";
}

int checkFileAccess(const char* path) {
    if (path == nullptr || vfs::access(path, 0) != 0) return 6;  // ERROR 6 - Opening file
    return 0;
}
