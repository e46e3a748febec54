// Every event kind of the main application, one class each, made from the
// one table in EventTable.def: each class derives from OMEvent only, sets its
// own id when built, answers isTypeOf for that id alone and carries its
// parameters as public members in constructor order.
//
//   gen(new EvTestAborted(36));                        // storage from the memory manager
//   if (isCurrentEvent(EvTestAborted::Id))
//       int error = static_cast<EvTestAborted*>(getCurrentEvent())->error;
//
// Texts handed in by pointer (UTF-16 texts, MoxString pointers) are copied
// into the event: the public member points at the event's own copy (null
// stays null), so a window that sent it may go away before the receiver
// reads it. Other pointers (the client, a TestParameters record) are passed
// as they are; their owners keep them alive. Calibration results travel by
// value (MoxManCalResults).
#pragma once

#include "core/MoxManCalResults.h"
#include "core/MoxString.h"
#include "core/TestParameters.h"
#include "platform/oxf/OMEvent.h"

class OMReactive;

// A constructor argument of parameter type T.
template <typename T>
using MoxEventArg = const T&;

// How a parameter of type T is kept: as it is, except texts behind a
// pointer, which the event copies and points at.
template <typename T>
struct MoxEventCopy {
    const T& keep(const T& value) { return value; }
};

template <>
struct MoxEventCopy<const unsigned short*> {
    MoxString text;
    const unsigned short* keep(const unsigned short* value) {
        if (value == nullptr) return nullptr;
        text = MoxString(value);
        static const unsigned short empty[1] = {0};
        return text.length() > 0 ? text.getBuffer() : empty;
    }
};

template <>
struct MoxEventCopy<MoxString*> {
    MoxString text;
    MoxString* keep(MoxString* value) {
        if (value == nullptr) return nullptr;
        text = *value;
        return &text;
    }
};

// The generic message: two words of payload, never sent.
class EvMoxMessage : public OMEvent {
public:
    static constexpr short Id = 1;
    EvMoxMessage() { setId(Id); }
    bool isTypeOf(short id) const override { return id == Id; }
    int word0 = 0;
    int word1 = 0;
};

#define MOX_EVENT_BEGIN(Name, EventId)       \
    class Name : public OMEvent {            \
    public:                                  \
        static constexpr short Id = EventId; \
        bool isTypeOf(short id) const override { return id == Id; }
#define MOX_EVENT_MEMBER(T, m)                      \
    T m{};                                          \
                                                    \
private:                                            \
    [[no_unique_address]] MoxEventCopy<T> m##Copy_; \
                                                    \
public:

#define MOX_EVENT0(Name, EventId)  \
    MOX_EVENT_BEGIN(Name, EventId) \
    Name() {                       \
        setId(Id);                 \
    }                              \
    }                              \
    ;
#define MOX_EVENT1(Name, EventId, T1, m1) \
    MOX_EVENT_BEGIN(Name, EventId)        \
    MOX_EVENT_MEMBER(T1, m1)              \
    explicit Name(MoxEventArg<T1> a1) {   \
        setId(Id);                        \
        m1 = m1##Copy_.keep(a1);          \
    }                                     \
    }                                     \
    ;
#define MOX_EVENT2(Name, EventId, T1, m1, T2, m2)  \
    MOX_EVENT_BEGIN(Name, EventId)                 \
    MOX_EVENT_MEMBER(T1, m1)                       \
    MOX_EVENT_MEMBER(T2, m2)                       \
    Name(MoxEventArg<T1> a1, MoxEventArg<T2> a2) { \
        setId(Id);                                 \
        m1 = m1##Copy_.keep(a1);                   \
        m2 = m2##Copy_.keep(a2);                   \
    }                                              \
    }                                              \
    ;
#define MOX_EVENT3(Name, EventId, T1, m1, T2, m2, T3, m3)              \
    MOX_EVENT_BEGIN(Name, EventId)                                     \
    MOX_EVENT_MEMBER(T1, m1)                                           \
    MOX_EVENT_MEMBER(T2, m2)                                           \
    MOX_EVENT_MEMBER(T3, m3)                                           \
    Name(MoxEventArg<T1> a1, MoxEventArg<T2> a2, MoxEventArg<T3> a3) { \
        setId(Id);                                                     \
        m1 = m1##Copy_.keep(a1);                                       \
        m2 = m2##Copy_.keep(a2);                                       \
        m3 = m3##Copy_.keep(a3);                                       \
    }                                                                  \
    }                                                                  \
    ;
#define MOX_EVENT4(Name, EventId, T1, m1, T2, m2, T3, m3, T4, m4)                          \
    MOX_EVENT_BEGIN(Name, EventId)                                                         \
    MOX_EVENT_MEMBER(T1, m1)                                                               \
    MOX_EVENT_MEMBER(T2, m2)                                                               \
    MOX_EVENT_MEMBER(T3, m3)                                                               \
    MOX_EVENT_MEMBER(T4, m4)                                                               \
    Name(MoxEventArg<T1> a1, MoxEventArg<T2> a2, MoxEventArg<T3> a3, MoxEventArg<T4> a4) { \
        setId(Id);                                                                         \
        m1 = m1##Copy_.keep(a1);                                                           \
        m2 = m2##Copy_.keep(a2);                                                           \
        m3 = m3##Copy_.keep(a3);                                                           \
        m4 = m4##Copy_.keep(a4);                                                           \
    }                                                                                      \
    }                                                                                      \
    ;
#define MOX_EVENT5(Name, EventId, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5)                                      \
    MOX_EVENT_BEGIN(Name, EventId)                                                                             \
    MOX_EVENT_MEMBER(T1, m1)                                                                                   \
    MOX_EVENT_MEMBER(T2, m2)                                                                                   \
    MOX_EVENT_MEMBER(T3, m3)                                                                                   \
    MOX_EVENT_MEMBER(T4, m4)                                                                                   \
    MOX_EVENT_MEMBER(T5, m5)                                                                                   \
    Name(MoxEventArg<T1> a1, MoxEventArg<T2> a2, MoxEventArg<T3> a3, MoxEventArg<T4> a4, MoxEventArg<T5> a5) { \
        setId(Id);                                                                                             \
        m1 = m1##Copy_.keep(a1);                                                                               \
        m2 = m2##Copy_.keep(a2);                                                                               \
        m3 = m3##Copy_.keep(a3);                                                                               \
        m4 = m4##Copy_.keep(a4);                                                                               \
        m5 = m5##Copy_.keep(a5);                                                                               \
    }                                                                                                          \
    }                                                                                                          \
    ;
#define MOX_EVENT6(Name, EventId, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5, T6, m6)                            \
    MOX_EVENT_BEGIN(Name, EventId)                                                                           \
    MOX_EVENT_MEMBER(T1, m1)                                                                                 \
    MOX_EVENT_MEMBER(T2, m2)                                                                                 \
    MOX_EVENT_MEMBER(T3, m3)                                                                                 \
    MOX_EVENT_MEMBER(T4, m4)                                                                                 \
    MOX_EVENT_MEMBER(T5, m5)                                                                                 \
    MOX_EVENT_MEMBER(T6, m6)                                                                                 \
    Name(MoxEventArg<T1> a1, MoxEventArg<T2> a2, MoxEventArg<T3> a3, MoxEventArg<T4> a4, MoxEventArg<T5> a5, \
         MoxEventArg<T6> a6) {                                                                               \
        setId(Id);                                                                                           \
        m1 = m1##Copy_.keep(a1);                                                                             \
        m2 = m2##Copy_.keep(a2);                                                                             \
        m3 = m3##Copy_.keep(a3);                                                                             \
        m4 = m4##Copy_.keep(a4);                                                                             \
        m5 = m5##Copy_.keep(a5);                                                                             \
        m6 = m6##Copy_.keep(a6);                                                                             \
    }                                                                                                        \
    }                                                                                                        \
    ;

#include "core/EventTable.def"

#undef MOX_EVENT_MEMBER
#undef MOX_EVENT_BEGIN

// One row per event kind of the table (EvMoxMessage not included): its id
// and name, for the remote test interface's traces and for checks.
struct MoxEventKind {
    short id;
    const char* name;
};
extern const MoxEventKind moxEventKinds[];
extern const int moxEventKindCount;
// The name of an event id ("" for an id no kind has).
const char* moxEventName(short id);

// 0 when `path` exists, else error 6.
int checkFileAccess(const char* path);
