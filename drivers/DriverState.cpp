/*
 * Passes the reset on to one hook per driver, beginning with the board's.
 */
#include "drivers/DriverState.h"

#include "drivers/DriverCommon.h"

void drv_forget_state() {
    board_forget_state();
    cs_forget_state();
    relay_forget_state();
    mux_forget_state();
    adc_forget_state();
    rtc_forget_state();
    buzzer_forget_state();
    dac_forget_state();
}
