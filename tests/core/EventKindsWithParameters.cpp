// The event kinds with parameters, as rows for EventsTest: each is built
// with a distinct sample at each position and each member is read back, so
// a member filled from the wrong argument, or a text kept by the sender's
// pointer instead of copied, shows by the member's name.
#include <iterator>

#include "core/MoxEvents.h"
#include "tests/core/EventKinds.h"

namespace {

// Addresses handed in as pointers; never dereferenced.
alignas(16) char anchor[7 * 16];
template <typename P>
P anchorAt(int p) {
    return reinterpret_cast<P>(&anchor[p * 16]);
}

const char16_t* const kTexts[] = {u"", u"first text", u"second text ÄÖ", u"third", u"fourth", u"fifth", u"sixth"};

// The sender's own texts, made once so that their storage stays put.
MoxString* senderString(int p) {
    static MoxString strings[] = {kTexts[0], kTexts[1], kTexts[2], kTexts[3], kTexts[4], kTexts[5], kTexts[6]};
    return &strings[p];
}

}  // namespace

template <>
int eventSample<int>(int p) {
    return 1000 + 11 * p;
}
template <>
bool eventSample<bool>(int) {
    return true;
}
template <>
unsigned char eventSample<unsigned char>(int p) {
    return static_cast<unsigned char>(200 + p);
}
template <>
double eventSample<double>(int p) {
    return p + 0.25;
}
template <>
OMReactive* eventSample<OMReactive*>(int p) {
    return anchorAt<OMReactive*>(p);
}
template <>
TestParameters* eventSample<TestParameters*>(int p) {
    return anchorAt<TestParameters*>(p);
}
template <>
void* eventSample<void*>(int p) {
    return anchorAt<void*>(p);
}
template <>
const void* eventSample<const void*>(int p) {
    return anchorAt<const void*>(p);
}
// Calibration results travel by value: ten distinct doubles.
template <>
MoxManCalResults eventSample<MoxManCalResults>(int p) {
    MoxManCalResults r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = p * 100.0 + static_cast<double>(i) + 0.5;
    return r;
}
template <>
const unsigned short* eventSample<const unsigned short*>(int p) {
    return senderString(p)->getBuffer();
}
template <>
MoxString* eventSample<MoxString*>(int p) {
    return senderString(p);
}
template <>
MoxString eventSample<MoxString>(int p) {
    return MoxString(kTexts[p]);
}

namespace {

// Whether a member holds the sample of position p: the same value, or for a
// text behind a pointer the same text in the event's own storage.
template <typename T>
bool holds(const T& kept, int p) {
    return kept == eventSample<T>(p);
}
bool holds(const unsigned short* kept, int p) {
    const unsigned short* sent = eventSample<const unsigned short*>(p);
    return kept != nullptr && kept != sent && MoxString(kept) == MoxString(sent);
}
bool holds(MoxString* kept, int p) {
    return kept != nullptr && kept != senderString(p) && *kept == MoxString(kTexts[p]);
}

#define S(T, p) eventSample<T>(p)
#define H(m, p) \
    if (!holds(e->m, p)) return #m;
#define MOX_EVENT_ROW(N, I, n, args, checks)        \
    {I,                                             \
     N::Id,                                         \
     #N,                                            \
     sizeof(N),                                     \
     n,                                             \
     []() -> OMEvent* { return new N args; },       \
     [](const OMEvent* event) -> const char* {      \
         const N* e = static_cast<const N*>(event); \
         checks return nullptr;                     \
     }},
#define MOX_EVENT0(...)
#define MOX_EVENT1(N, I, T1, m1) MOX_EVENT_ROW(N, I, 1, (S(T1, 1)), H(m1, 1))
#define MOX_EVENT2(N, I, T1, m1, T2, m2) MOX_EVENT_ROW(N, I, 2, (S(T1, 1), S(T2, 2)), H(m1, 1) H(m2, 2))
#define MOX_EVENT3(N, I, T1, m1, T2, m2, T3, m3) \
    MOX_EVENT_ROW(N, I, 3, (S(T1, 1), S(T2, 2), S(T3, 3)), H(m1, 1) H(m2, 2) H(m3, 3))
#define MOX_EVENT4(N, I, T1, m1, T2, m2, T3, m3, T4, m4) \
    MOX_EVENT_ROW(N, I, 4, (S(T1, 1), S(T2, 2), S(T3, 3), S(T4, 4)), H(m1, 1) H(m2, 2) H(m3, 3) H(m4, 4))
#define MOX_EVENT5(N, I, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5)               \
    MOX_EVENT_ROW(N, I, 5, (S(T1, 1), S(T2, 2), S(T3, 3), S(T4, 4), S(T5, 5)), \
                  H(m1, 1) H(m2, 2) H(m3, 3) H(m4, 4) H(m5, 5))
#define MOX_EVENT6(N, I, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5, T6, m6)                 \
    MOX_EVENT_ROW(N, I, 6, (S(T1, 1), S(T2, 2), S(T3, 3), S(T4, 4), S(T5, 5), S(T6, 6)), \
                  H(m1, 1) H(m2, 2) H(m3, 3) H(m4, 4) H(m5, 5) H(m6, 6))
const EventKindRow kParameterRows[] = {
#include "core/EventTable.def"
};
#undef MOX_EVENT_ROW
#undef S
#undef H

}  // namespace

EventKindRows eventKindsWithParameters() {
    return {kParameterRows, std::size(kParameterRows)};
}
