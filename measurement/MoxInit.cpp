#include "measurement/MoxInit.h"

#include <algorithm>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"

namespace {

// The pins start-up drives or turns into inputs; every other pin is left as it is.
constexpr int kOutputLow[] = {0, 1, 4, 14, 20, 21, 22, 23, 27, 28, 29, 36, 38, 45, 53};
constexpr int kOutputHigh[] = {2, 5, 6, 12};
constexpr int kInput[] = {16, 66, 67, 70, 71, 76, 77};

template <size_t N>
constexpr bool listed(const int (&pins)[N], int pin) {
    return std::find(std::begin(pins), std::end(pins), pin) != std::end(pins);
}

}  // namespace

MoxInit* MoxInit::getInstance() {
    static MoxInit init;
    return &init;
}

MoxInit::PinMode MoxInit::pinMode(int pin) {
    if (listed(kOutputLow, pin)) return OutputLow;
    if (listed(kOutputHigh, pin)) return OutputHigh;
    if (listed(kInput, pin)) return Input;
    return Unchanged;
}

int MoxInit::Init() {
    IOD* iod = IOD::getInstance();
    for (int pin = 0; pin < IOD::PinCount; ++pin) {
        int r = 0;
        // The level is latched before the line becomes an output, so an output
        // never drives its old level first (pin 5 low would switch the power
        // switch on for the 100 ms it waits).
        switch (pinMode(pin)) {
            case OutputHigh:
                r = iod->setPin(pin);
                if (r == 0) r = iod->makeOutput(pin);
                break;
            case OutputLow:
                r = iod->resetPin(pin);
                if (r == 0) r = iod->makeOutput(pin);
                break;
            case Input:
                r = iod->makeInput(pin);
                break;
            case Unchanged:
                break;
        }
        if (r != 0) {
            std::cout << "MoxInit::Init() Error - could not reset IO Pin " << pin << std::endl;
            return err::IoFailure;
        }
    }
    return 0;
}

int MoxInit::initHardware() {
    CleanUp* cleanUp = CleanUp::getInstance();
    IOD::getInstance();
    ADC* adc = ADC::getInstance();
    {
        // The pins' set-up drives the multiplexer's select, bank and gain
        // lines low and the multiplexer's set-up does it again: both move
        // the front end, as a select does, so not under another program's
        // reading (the service shell's, during start-up).
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        int r = ADC::frontEnd().boardHeldByCurrentTask() ? Init() : err::IoFailure;
        if (r != 0) {
            std::cout << "Error - Unable to init io pins: " << r << std::endl;
            return r;
        }
        r = Relay_Init();
        if (r != 0) {
            std::cout << "Error - Unable to init relay driver: " << r << std::endl;
            return err::TestFailed;
        }
        r = Mux_Init();
        if (r != 0) {
            std::cout << "Error - Unable to init mux io driver: " << r << std::endl;
            return err::TestFailed;
        }
    }
    // Start-up must not go on with relays it could not release.
    if (cleanUp->cleanAll() != 0) {
        std::cout << "Error - Unable to bring the hardware to its safe state" << std::endl;
        return err::TestFailed;
    }
    {
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        if (!ADC::frontEnd().boardHeldByCurrentTask() || Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 ||
            Mux_Select(MOX_GROUND) != 0)
            return err::TestFailed;
        double warmUp = 0.0;
        adc->getRMS(ADC::standardCount(), ADC::standardRate(), &warmUp);
    }
    int r = adc->getStatus();
    if (r != 0) {
        std::cout << "Error - ADC Init failed " << r << std::endl;
        return r;
    }
    return 0;
}
