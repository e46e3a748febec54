#include "measurement/ADC.h"

#include <atomic>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "drivers/Adc.h"
#include "measurement/DAC.h"
#include "measurement/Mains.h"

namespace {

ADC* instance = nullptr;
FrontEndLock* frontEndLock = nullptr;
std::atomic<uint32_t> sampleCount{50};
std::atomic<uint32_t> sampleRate{2500};

// 50 samples are one period at either rate: 50 Hz at 2500 Hz, 60 Hz at 3000 Hz.
uint32_t rateFor(double hertz) {
    return hertz < 55.0 ? 2500 : 3000;
}

}  // namespace

ADC* ADC::getInstance() {
    if (instance == nullptr) instance = new ADC;
    return instance;
}

void ADC::resetInstance() {
    delete instance;
    instance = nullptr;
    delete frontEndLock;
    frontEndLock = nullptr;
}

const FrontEndLock& ADC::frontEnd() {
    // Built by the first reader, before any second thread reads (the
    // hardware initialisation of start-up reads first).
    if (frontEndLock == nullptr) frontEndLock = new FrontEndLock;
    return *frontEndLock;
}

uint32_t ADC::standardCount() {
    return sampleCount.load();
}
uint32_t ADC::standardRate() {
    // The supply of the moment, not only the one at start-up: an instrument
    // started on battery, or plugged into another supply since, would
    // otherwise take a 50 Hz window of a 60 Hz supply, and every reading would
    // swing with the phase it starts at. A frequency that cannot be read
    // keeps the rate there was.
    double hertz = 0.0;
    if (DAC::getInstance()->getFrequency(&hertz) == 0) sampleRate = rateFor(hertz);
    return sampleRate.load();
}

ADC::ADC() {
    status = initAttributes();
    open = status == 0;
}

ADC::~ADC() {
    if (handle != nullptr) ADC_Close(handle);
    handle = nullptr;
    std::cout << "DESTRUCTOR: Oh dear, ADC was destroyed" << std::endl;
}

int ADC::initAttributes() {
    {
        // Opening reads a first sample: under the front end's lock, as every
        // reading is, so that it neither reads nor abandons another
        // program's reading (the service shell's, during start-up).
        FrontEndLock::Guard g(frontEnd());
        if (!frontEnd().boardHeldByCurrentTask() || ADC_Open(&handle, &buffer, &bufferBytes) != Success) {
            handle = nullptr;
            std::cout << "Failed to open the ADC:" << std::endl;
            return err::InitFailed;
        }
    }
    double hertz = 0.0;
    int r = Mains::getInstance()->getMainsFrequency(&hertz);
    if (r != 0 && r != err::FrequencyRange) {
        std::cout << "ADC::initAttributes - Failed to open get frequency" << std::endl;
        // Not open for the run: the converter goes back rather than stay busy.
        ADC_Close(handle);
        handle = nullptr;
        return r;
    }
    sampleCount = 50;
    sampleRate = rateFor(hertz);
    return 0;
}

int ADC::getRMS(uint32_t count, uint32_t rateHz, double* volts) {
    if (!open || volts == nullptr) return err::TestFailed;
    const FrontEndLock& lock = frontEnd();
    lock.lock();
    auto unlock = [&lock] { lock.unlock(); };
    if (!lock.boardHeldByCurrentTask()) {
        unlock();
        return err::AdcTimedSample;
    }
    // Made by this task, which waits for it anyway.
    int r = ADC_TimedRun(handle, count, rateHz);
    if (r != 0) {
        if (r == IllegalLength || r == ObjectIsInUse)
            std::cout << "Failed to start timed sampling:" << r << std::endl;
        else
            std::cout << "Failed to wait for the timed sampling operation to finish: " << r << std::endl;
        unlock();
        return err::AdcTimedSample;
    }
    if (ADC_CheckClipping(buffer, count, kClipLimitPercent, kClipDivisor, kFullScale) != 0) {
        unlock();
        return err::AdcClipped;
    }
    *volts = ADC_Rms(buffer, count) * kReferenceVolts / kFullScale;
    unlock();
    return 0;
}

int ADC::startSampling(uint32_t count) {
    if (!open) return err::TestFailed;
    frontEnd().lock();
    if (!frontEnd().boardHeldByCurrentTask()) {
        frontEnd().unlock();
        return err::AdcSample;
    }
    int r = ADC_StartSample(handle, count);
    if (r != 0) {
        std::cout << "Failed to get ADC samples:" << r << std::endl;
        frontEnd().unlock();
        return err::AdcSample;
    }
    readHoldsLock = true;
    return 0;
}

int ADC::waitSampling(int timeoutMs) {
    if (!open) return err::Unknown;
    int r = ADC_WaitSample(handle, timeoutMs);
    // Only the end of the read gives the lock back: a caller that polls
    // must not add a count to the lock with every time-out.
    if (r != OperationTimedOut && readHoldsLock) {
        readHoldsLock = false;
        frontEnd().unlock();
    }
    return r;
}

int ADC::getSamples(uint32_t count) {
    if (!open) return err::TestFailed;
    FrontEndLock::Guard g(frontEnd());
    if (!frontEnd().boardHeldByCurrentTask()) return err::AdcSample;
    int r = ADC_Sample(handle, count, ADC_SampleLimitMs(count));
    if (r != 0) {
        std::cout << "Failed to get ADC samples:" << r << std::endl;
        return err::AdcSample;
    }
    return 0;
}
