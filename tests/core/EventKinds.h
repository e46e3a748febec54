// One row per event kind of the table, for EventsTest. The rows are made in
// EventKinds*.cpp without the test framework, as plain functions: one file
// for the kinds without parameters and one for those with, so that no file
// has to compile all 218 kinds together with the framework's assertions.
#pragma once

#include <cstddef>

class OMEvent;

struct EventKindRow {
    short id;       // the id the table gives
    short classId;  // the id its class answers
    const char* name;
    std::size_t size;
    int parameterCount;
    // Builds the kind with eventSample<T>(p) as its p-th argument (p from 1).
    OMEvent* (*make)();
    // The first member of an event from make() that does not hold the sample
    // given in its place, or null when every one does.
    const char* (*firstMemberAstray)(const OMEvent* event);
};

struct EventKindRows {
    const EventKindRow* rows;
    std::size_t count;
};

// EvMoxMessage and every MOX_EVENT0 kind.
EventKindRows eventKindsWithoutParameters();
// Every MOX_EVENT1..MOX_EVENT6 kind.
EventKindRows eventKindsWithParameters();

// The argument given at position p (1..6) of a parameter type: distinct for
// each position, none the type's default; texts behind a pointer point at
// storage the sender owns, other pointers at distinct addresses never used.
template <typename T>
T eventSample(int p);
