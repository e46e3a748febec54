// The event kinds without parameters, as rows for EventsTest.
#include <iterator>

#include "core/MoxEvents.h"
#include "tests/core/EventKinds.h"

namespace {

template <typename N>
OMEvent* make() {
    return new N;
}

// The null in the last field means there are no members to compare; EventsTest expects it for each
// row without parameters.
#define MOX_EVENT_ROW(N, I) {I, N::Id, #N, sizeof(N), 0, &make<N>, nullptr},
#define MOX_EVENT0(N, I) MOX_EVENT_ROW(N, I)
// Kinds with parameters expand to nothing, so the shared table yields only plain rows here.
#define MOX_EVENT1(...)
#define MOX_EVENT2(...)
#define MOX_EVENT3(...)
#define MOX_EVENT4(...)
#define MOX_EVENT5(...)
#define MOX_EVENT6(...)
const EventKindRow kPlainRows[] = {
#include "core/EventTable.def"
    MOX_EVENT_ROW(EvMoxMessage, 1)};
#undef MOX_EVENT_ROW

}  // namespace

EventKindRows eventKindsWithoutParameters() {
    return {kPlainRows, std::size(kPlainRows)};
}
