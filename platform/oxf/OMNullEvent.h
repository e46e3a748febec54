// The null event (id -1): what the framework dispatches to take completion
// (null) transitions. Statecharts recognise it with isTypeOf(OMEvent::NullEventId).
#pragma once

#include "platform/oxf/OMEvent.h"

class OMNullEvent : public OMEvent {
public:
    explicit OMNullEvent(OMReactive* destination = nullptr) : OMEvent(NullEventId, destination) {}
};
