// Drives the simulated board from test code the way the firmware's drivers
// will: relay latch protocol on Port A and the strobe window, mux and gain
// lines, converter reads into the SPI receive region, DAC words through the
// serial controller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace boardtest {

struct MappedRegion {
    MemoryRegion phys = 0, virt = 0;
    Address first = 0, last = 0;
};

class BoardDriver {
public:
    explicit BoardDriver(const std::string& password);
    ~BoardDriver();

    IODevice device(const std::string& name);
    MappedRegion map(const std::string& name);

    Error relay(int n, bool on);
    Error select(int channel);
    Error gain(int code);
    Error pin(int pin, bool high);
    bool readPin(int pin);
    // A plain read of `count` samples (as ADC_Sample).
    std::vector<uint16_t> sample(uint32_t count);
    // One sample every 1/rate s (as a timed run).
    std::vector<uint16_t> timedSample(uint32_t count, uint32_t rate);
    // RMS volts at the converter of the standard burst (50 samples at 2500 Hz);
    // returns 32 when 0.5 % or more of the samples clipped.
    int rms(double* volts, uint32_t count = 50, uint32_t rate = 2500);
    // Calibrated reading: gain, channel, 30 ms, rms x constant.
    int read(int channel, int gainCode, int constantId, double* value, uint32_t count = 50, uint32_t rate = 2500);
    // DAC words through SSC1: register 1 = divider, 5 = repeats; waits for completion.
    Error dac(const std::vector<uint32_t>& words, uint32_t divider = 1, uint32_t repeats = 0, bool wait = true);
    Error waitDac(int64_t ms);
    Error rtc(bool write, int reg, std::vector<uint8_t>* data);

    IODevice ports[3]{};
    IODevice adc = 0, ssc = 0, rtcDev = 0;
    MappedRegion latches, matrix, adcRegion, rtcRegion;
    std::string password;
};

}  // namespace boardtest
