/*
 * Hands back the stored sub-state, reporting an error when it is 0.
 */
#include "platform/oxf/OMHistory.h"

#include "platform/oxf/OXF.h"

int OMHistory::resume() const {
    int state = last_;
    if (state == 0) OXF::errorOutput(NoLastStateText);
    return state;
}
