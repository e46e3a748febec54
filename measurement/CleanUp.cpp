#include "measurement/CleanUp.h"

#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"

CleanUp* CleanUp::getInstance() {
    static CleanUp cleanUp;
    return &cleanUp;
}

int CleanUp::cleanAll() {
    int r = Relay_ResetAll();
    if (r == 0) r = Mux_SelectGain(MOX_SELECT_GAIN_0);
    if (r == 0) r = Mux_Select(MOX_GROUND);
    // A ramp or burst left running would keep a source driven after the test.
    int stopped = dac_emergency_stop();
    return r != 0 || stopped != 0 ? 22 : 0;
}
